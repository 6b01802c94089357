// The PNG and JPEG decoders, and decoding an image file chosen by its name.
//
// These are the files that reach libpng and libjpeg: their error jumps and
// messages stay inside and come out as text. decode_image_file opens the
// file through an 8,192-byte buffered reader and picks the decoder by the
// extension (png, apng; jpg, jpeg, jfif; any ASCII case); image_file_kind
// tells callers which one that is, or that the name is a TIFF's. A failure
// to open the file gives the operating system's error text. decode_jpeg
// decodes a JPEG held in
// memory; CMYK and YCCK JPEGs come out as RGB. A truncated stream is a
// failure, not a grey-filled image. An image whose samples would exceed
// 512 MiB is refused from its header, before any pixel memory is taken.
// Pure functions of their input; safe from any thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>

#include "imageproc/decoded_image.h"
#include "support/result.h"

namespace core {

// The most memory a decoded image may take.
inline constexpr std::uint64_t MAX_DECODED_BYTES = 512ull << 20;

// Empty when width × height × bytes_per_pixel fits the limit, else the reason.
std::string decoded_size_problem(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel);

enum class ImageFileKind : std::uint8_t { Png, Jpeg, Tiff, Unknown };
ImageFileKind image_file_kind(const std::filesystem::path& path);

support::Result<imageproc::DecodedImage, std::string> decode_image_file(const std::filesystem::path& path);

support::Result<imageproc::DecodedImage, std::string> decode_jpeg(std::span<const std::uint8_t> bytes);

// The decoders behind decode_image_file, reading an open file from where
// it stands.
support::Result<imageproc::DecodedImage, std::string> decode_png_file(std::FILE* file);
support::Result<imageproc::DecodedImage, std::string> decode_jpeg_file(std::FILE* file);

}  // namespace core
