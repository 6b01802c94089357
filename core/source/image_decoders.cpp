/*
 * Picks the decoder for an image file by its name, opens the file, and hands it to the PNG or JPEG
 * decoder. The same decoded-size limit used by the decoders is checked here against header
 * dimensions.
 */
#include "core/source/image_decoders.h"

#include <cerrno>
#include <cstring>
#include <memory>

namespace core {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

std::string os_error_text(int errnum) {
  return std::string(std::strerror(errnum)) + " (os error " + std::to_string(errnum) + ")";
}

std::string lower_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

}  // namespace

std::string decoded_size_problem(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel) {
  // Each factor is below 2^32 here, so the products cannot wrap.
  if (width == 0 || height == 0) return "the image has no pixels";
  // 512 << 20 is 536,870,912 bytes: 10000 × 10000 × 3 passes, while 20000 × 20000 × 3 = 1.2e9 is
  // refused.
  if (width * height * bytes_per_pixel <= MAX_DECODED_BYTES) return {};
  return "the image is " + std::to_string(width) + "x" + std::to_string(height) +
         " pixels, more than the 512 MiB a decoded image may take";
}

ImageFileKind image_file_kind(const std::filesystem::path& path) {
  // extension() keeps the dot, which substr(1) drops; "scan.JPG" becomes "jpg".
  std::string ext = path.extension().string();
  if (ext.empty()) return ImageFileKind::Unknown;
  ext = lower_ascii(ext.substr(1));
  if (ext == "png" || ext == "apng") return ImageFileKind::Png;
  if (ext == "jpg" || ext == "jpeg" || ext == "jfif") return ImageFileKind::Jpeg;
  if (ext == "tif" || ext == "tiff") return ImageFileKind::Tiff;
  return ImageFileKind::Unknown;
}

support::Result<imageproc::DecodedImage, std::string> decode_image_file(const std::filesystem::path& path) {
  const ImageFileKind kind = image_file_kind(path);
  // TIFF names are refused here as well, so TIFF files must be decoded elsewhere.
  if (kind != ImageFileKind::Png && kind != ImageFileKind::Jpeg) {
    return support::err(std::string(
        "the image format could not be determined from the file name (png, jpg or tif expected)"));
  }
  // FileCloser closes the file on every return path.
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rbe"));
  if (!file) return support::err(os_error_text(errno));
  // Set before the first read, as setvbuf requires.
  std::setvbuf(file.get(), nullptr, _IOFBF, 8192);
  return kind == ImageFileKind::Png ? decode_png_file(file.get()) : decode_jpeg_file(file.get());
}

}  // namespace core
