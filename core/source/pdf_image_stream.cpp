/*
 * Classifies an image stream by reading its dictionary entries as stored, and turns decoded
 * samples or stored bytes into the records the page code keeps. color_kind_of and decode_kind_of
 * reject by returning absent or Unsupported rather than failing, and decode_kind_of leans on
 * collect_numbers to read the Decode array. check_raw_samples repeats the colour lookup itself, so
 * it needs only the dictionary and the samples.
 */
#include "core/source/pdf_image_stream.h"

#include <utility>

namespace core {

using imageproc::DecodedImage;
using imageproc::PixelLayout;

std::optional<ColorKind> color_kind_of(const PdfObject& dict) {
  const auto entry = dict.get("ColorSpace");
  if (!entry) return std::nullopt;
  const auto name = entry->as_name();
  if (!name) return std::nullopt;
  // The short names and the calibrated spaces are grouped with the device space that has the same
  // channel count.
  if (*name == "G" || *name == "DeviceGray" || *name == "CalGray") return ColorKind::Gray;
  if (*name == "RGB" || *name == "DeviceRGB" || *name == "CalRGB") return ColorKind::Rgb;
  return std::nullopt;
}

DecodeKind decode_kind_of(const PdfObject& dict, ColorKind color) {
  const DecodeKind unsupported{DecodeKind::Type::Unsupported, {}};
  const auto entry = dict.get("Decode");
  // With no Decode entry the default mapping applies, which is identity.
  if (!entry) return DecodeKind{};
  if (entry->type() != PdfObject::Type::Array) return unsupported;
  const std::vector<PdfObject> items = entry->items();
  auto values = collect_numbers(items);
  if (!values) return unsupported;
  // One lo/hi pair per channel: one pair for grey, three for RGB, so an RGB array of [1 0 1 0 1 0]
  // reads as Inverted.
  const std::size_t expected = color == ColorKind::Gray ? 2 : 6;
  if (values->size() != expected) return unsupported;
  // Both flags start true and each pair can only clear them, so a mixed array such as [0 1 1 0 0
  // 1] clears both and is Unsupported.
  bool identity = true, inverted = true;
  for (std::size_t i = 0; i < values->size(); i += 2) {
    const float lo = (*values)[i], hi = (*values)[i + 1];
    identity = identity && lo == 0.0f && hi == 1.0f;
    inverted = inverted && lo == 1.0f && hi == 0.0f;
  }
  if (identity) return DecodeKind{};
  if (inverted) return DecodeKind{DecodeKind::Type::Inverted, std::move(*values)};
  return unsupported;
}

std::optional<DecodedImage> check_raw_samples(const PdfObject& dict, std::uint32_t width,
                                              std::uint32_t height, std::vector<std::uint8_t> samples,
                                              bool inverted) {
  const auto bits = dict.get("BitsPerComponent");
  // Comparing the optional with 8 is false when the entry is not an integer, so a real or a
  // reference also rejects.
  if (!bits || bits->as_integer() != 8) return std::nullopt;
  const auto color = color_kind_of(dict);
  if (!color) return std::nullopt;
  // Each byte becomes 255 minus itself (0 to 255, 200 to 55), which happens before the trailing
  // bytes are cut off.
  if (inverted)
    for (std::uint8_t& b : samples) b = std::uint8_t(255 - b);
  const std::uint64_t channels = *color == ColorKind::Gray ? 1 : 3;
  // Both factors are below 2^32, so the 64-bit product cannot wrap.
  const std::uint64_t needed = std::uint64_t(width) * height * channels;
  // A 100x50 RGB image needs 15000 bytes: 14999 rejects, and 15010 is trimmed to 15000.
  if (samples.size() < needed) return std::nullopt;
  samples.resize(std::size_t(needed));
  DecodedImage image;
  image.layout = *color == ColorKind::Gray ? PixelLayout::Gray8 : PixelLayout::Rgb8;
  image.width = width;
  image.height = height;
  image.u8 = std::move(samples);
  return image;
}

EncodedImage encoded_from_stream(std::vector<std::uint8_t> stored, std::uint32_t width, std::uint32_t height,
                                 ColorKind color, std::optional<ImageFilter> filter,
                                 std::optional<std::vector<float>> decode) {
  EncodedImage encoded;
  encoded.data = std::move(stored);
  encoded.width = width;
  encoded.height = height;
  encoded.color = color;
  encoded.filter = filter;
  // The bit depth is set to 8 whatever the dictionary says.
  encoded.bits_per_component = 8;
  encoded.decode = std::move(decode);
  return encoded;
}

std::optional<std::vector<float>> collect_numbers(std::span<const PdfObject> items) {
  std::vector<float> values;
  values.reserve(items.size());
  for (const PdfObject& item : items) {
    if (const auto i = item.as_integer()) {
      values.push_back(float(*i));
    } else if (const auto r = item.as_real()) {
      values.push_back(float(*r));
    } else {
      // One element that is neither integer nor real makes the whole result absent; it is never
      // skipped.
      return std::nullopt;
    }
  }
  return values;
}

}  // namespace core
