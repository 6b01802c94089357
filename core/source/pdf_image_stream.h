// The checks that decide whether a PDF image stream can be taken over
// unchanged, and the record made from it.
//
// All entries are read directly from the stream dictionary: a reference
// where a value is expected counts as a value of the wrong type. Each
// check either gives its answer or says the image is unsupported, which
// makes the caller render the page. Pure functions of their arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/source/page_image.h"
#include "core/source/pdf_document.h"
#include "imageproc/decoded_image.h"

namespace core {

// The colour of an image stream: a ColorSpace name for grey or RGB;
// absent for any other colour space, an array, a reference or none.
std::optional<ColorKind> color_kind_of(const PdfObject& dict);

// What the Decode entry does to the samples.
struct DecodeKind {
  enum class Type : std::uint8_t { Identity, Inverted, Unsupported };
  Type type = Type::Identity;
  std::vector<float> values;  // the array, for Inverted
};
DecodeKind decode_kind_of(const PdfObject& dict, ColorKind color);

// The 8-bit grey or RGB image held by `samples` (inverted first when asked;
// extra bytes are ignored), or absent when BitsPerComponent is not 8 or the
// bytes are too few.
std::optional<imageproc::DecodedImage> check_raw_samples(const PdfObject& dict, std::uint32_t width,
                                                         std::uint32_t height,
                                                         std::vector<std::uint8_t> samples, bool inverted);

// The record that embeds the stream's stored bytes unchanged.
EncodedImage encoded_from_stream(std::vector<std::uint8_t> stored, std::uint32_t width, std::uint32_t height,
                                 ColorKind color, std::optional<ImageFilter> filter,
                                 std::optional<std::vector<float>> decode);

// The values of integers and reals, or absent when any element is of
// another type (a reference included).
std::optional<std::vector<float>> collect_numbers(std::span<const PdfObject> items);

}  // namespace core
