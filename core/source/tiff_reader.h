// A TIFF file read image by image.
//
// This is the one file that reaches the libtiff library. TiffDecoder opens
// a file through an 8,192-byte buffered reader and stands at its first
// image; next_image steps along the image chain. The library's warnings
// and errors are collected per file, never printed: a failing call returns
// the last message the library gave. Samples are read only as unsigned
// 8-bit Gray, RGB or RGBA (white-is-zero grey is turned the right way up,
// JPEG-compressed YCbCr comes out as RGB); anything wider or any other
// layout is refused by the caller from color_type(). An image that would
// exceed 512 MiB of samples is refused before it is allocated.
//
// A decoder belongs to one thread at a time; it is movable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/result.h"

namespace core {

// The current image's sample layout and depth, as the TIFF tags give it.
struct TiffColorType {
  enum class Layout : std::uint8_t { Gray, RGB, Palette, GrayA, RGBA, CMYK, CMYKA, YCbCr, Multiband };
  enum class Sample : std::uint8_t { Unsigned, Signed, Float, Other };
  Layout layout = Layout::Gray;
  std::uint16_t bits = 8;
  std::uint16_t samples = 1;  // per pixel
  Sample sample = Sample::Unsigned;

  // "Gray(8)", "RGB(16)", "Palette(8)", "Multiband(8 bits, 5 samples)".
  std::string text() const;
};

class TiffDecoder {
 public:
  // Errors: `io` set (an errno value) when the file cannot be opened, else
  // the library's message.
  struct OpenError {
    int io = 0;
    std::string message;
  };
  static support::Result<TiffDecoder, OpenError> open(const std::filesystem::path& path);

  TiffDecoder();
  ~TiffDecoder();
  TiffDecoder(TiffDecoder&&) noexcept;
  TiffDecoder& operator=(TiffDecoder&&) noexcept;

  // Steps to the next image; fails at the end of the chain or on a damaged
  // directory.
  support::Result<void, std::string> next_image();

  std::uint32_t width() const;
  std::uint32_t height() const;
  support::Result<TiffColorType, std::string> color_type() const;

  // The current image's samples, interleaved, rows top to bottom. Only for
  // 8-bit unsigned Gray, GrayA, RGB or RGBA images. A strip or tile whose
  // data gives fewer bytes than its rows need (stored short, or a codec
  // whose data ends early) ends the samples before its rows, so the result
  // is shorter than the image; its rows are never made up.
  support::Result<std::vector<std::uint8_t>, std::string> read_samples8();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace core
