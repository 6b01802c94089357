// What an input file is, told from its first bytes.
//
// sniff_input reads at most the first 1024 bytes of a file and classifies
// them with sniff_bytes: a PDF when "%PDF-" occurs anywhere in them, else a
// PNG, JPEG or TIFF image by its signature. The file name plays no part.
// Other image formats that the signature table knows, and anything
// unrecognised, are refused with Error::UnsupportedInput; open or read
// failures are Error::Io. Nothing is decoded and the file is closed before
// returning. Pure apart from that one read; safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "core/error.h"

namespace core {

// The raster formats the pipeline reads.
enum class RasterFormat : std::uint8_t { Png, Jpeg, Tiff };

// The result of sniffing: a PDF, or a raster image of one format.
struct InputKind {
  enum class Type : std::uint8_t { Pdf, Image };
  Type type = Type::Pdf;
  RasterFormat format = RasterFormat::Png;  // meaningful for Image only

  static InputKind pdf() { return InputKind{}; }
  static InputKind image(RasterFormat format) { return InputKind{Type::Image, format}; }
  bool is_pdf() const { return type == Type::Pdf; }

  friend bool operator==(const InputKind&, const InputKind&) = default;
};

// Sniffing reads no more than this many leading bytes.
inline constexpr std::size_t SNIFF_BYTES = 1024;

Result<InputKind> sniff_input(const std::filesystem::path& path);

// Classifies the leading bytes of a file; `path` is only put in the error.
Result<InputKind> sniff_bytes(std::span<const std::uint8_t> head, const std::filesystem::path& path);

}  // namespace core
