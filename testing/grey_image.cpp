/*
 * Reads a PNG or JPEG file into an 8-bit greyscale image. read_grey_image loads the bytes, picks a
 * decoder from the leading bytes and adds the path as context to any error. Both decoders refuse
 * empty images and ones past kMaxPageSide or kMaxPagePixels before sizing the pixel buffer. The
 * JPEG path turns libjpeg's long-jump failures and corrupt-data warnings into error strings, and
 * the PNG path composites any alpha over white.
 */
#include "testing/grey_image.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include <jpeglib.h>
#include <png.h>

#include "support/result.h"
#include "support/text.h"

namespace scanlet::testing {
namespace {

using support::ErrorChain;
using support::Expected;

Expected<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Open and read failures give different messages; an empty file that opens returns an empty
  // vector and later matches neither format.
  if (!in) return support::err(ErrorChain::msg("cannot open " + support::path_text(path)));
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return support::err(ErrorChain::msg("cannot read " + support::path_text(path)));
  return bytes;
}

Expected<void> check_size(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) return support::err(ErrorChain::msg("image has no pixels"));
  // The product is taken in 64 bits, and only after each side has passed the kMaxPageSide check.
  if (width > kMaxPageSide || height > kMaxPageSide || width * height > kMaxPagePixels) {
    return support::err(
        ErrorChain::msg("image too large: " + std::to_string(width) + " x " + std::to_string(height)));
  }
  return support::ok;
}

// libjpeg reports fatal errors through error_exit, which must not return:
// jump back to the decoding call with the library's message.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
};

void jpeg_fail(j_common_ptr info) {
  // mgr is the first member, so the error-manager pointer libjpeg passes back is also the
  // JpegError's address.
  auto* e = reinterpret_cast<JpegError*>(info->err);
  (*info->err->format_message)(info, e->text);
  std::longjmp(e->jump, 1);
}

// A warning (level -1) means damaged data that libjpeg would paper over
// with grey; keep its text so the page is refused rather than read wrong.
void jpeg_warn(j_common_ptr info, int level) {
  if (level >= 0) return;
  auto* e = reinterpret_cast<JpegError*>(info->err);
  // Only the first warning's text is kept, while num_warnings counts every warning and is what
  // decode_jpeg_into checks.
  if (e->text[0] == '\0') (*info->err->format_message)(info, e->text);
  ++info->err->num_warnings;
}

// Only trivially destructible locals live between setjmp and the
// decoder's calls, so the long jump skips no destructor.
bool decode_jpeg_into(const std::vector<std::uint8_t>& bytes, GreyImage& image, std::string& error) {
  jpeg_decompress_struct info;
  JpegError jerr;
  info.err = jpeg_std_error(&jerr.mgr);
  jerr.mgr.error_exit = jpeg_fail;
  jerr.mgr.emit_message = jpeg_warn;
  jerr.text[0] = '\0';
  // setjmp returns nonzero when jpeg_fail jumps back from inside a libjpeg call; the decompressor
  // is destroyed here before the error is reported.
  if (setjmp(jerr.jump)) {
    jpeg_destroy_decompress(&info);
    error.assign("JPEG decode error: ").append(jerr.text);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) {
    jpeg_destroy_decompress(&info);
    error.assign("CMYK JPEG images are not supported");
    return false;
  }
  info.out_color_space = JCS_GRAYSCALE;
  jpeg_start_decompress(&info);
  // A failed size check gives this generic message instead of its own.
  if (info.output_components != 1 || !check_size(info.output_width, info.output_height)) {
    jpeg_destroy_decompress(&info);
    error.assign("unsupported or too large JPEG image");
    return false;
  }
  image.width = info.output_width;
  image.height = info.output_height;
  image.pixels.resize(std::size_t{image.width} * image.height);
  while (info.output_scanline < info.output_height) {
    // Each call decodes one scanline straight into its row of the packed buffer, and
    // output_scanline moves on by one.
    JSAMPROW row = image.pixels.data() + std::size_t{info.output_scanline} * image.width;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  const bool damaged = jerr.mgr.num_warnings > 0;
  jpeg_destroy_decompress(&info);
  // Even with warnings the decode filled every row; that image is dropped and the first warning's
  // text is reported.
  if (damaged) {
    error.assign("damaged JPEG data: ").append(jerr.text);
    return false;
  }
  return true;
}

Expected<GreyImage> decode_jpeg(const std::vector<std::uint8_t>& bytes) {
  GreyImage image;
  std::string error;
  if (!decode_jpeg_into(bytes, image, error)) return support::err(ErrorChain::msg(error));
  return image;
}

Expected<GreyImage> decode_png(const std::vector<std::uint8_t>& bytes) {
  png_image png;
  // begin_read needs a zeroed struct with only version set; it parses the header and fills in
  // width and height.
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
    std::string text = std::string("PNG decode error: ") + png.message;
    png_image_free(&png);
    return support::err(ErrorChain::msg(text));
  }
  if (auto size = check_size(png.width, png.height); !size) {
    png_image_free(&png);
    return support::err(std::move(size).error());
  }
  png.format = PNG_FORMAT_GRAY;
  GreyImage image;
  image.width = png.width;
  image.height = png.height;
  // With format set to one grey channel, PNG_IMAGE_SIZE is one byte per pixel.
  image.pixels.resize(PNG_IMAGE_SIZE(png));
  const png_color white{255, 255, 255};
  // A row stride of 0 asks for packed rows; white is the background used to flatten alpha.
  if (!png_image_finish_read(&png, &white, image.pixels.data(), 0, nullptr)) {
    std::string text = std::string("PNG decode error: ") + png.message;
    png_image_free(&png);
    return support::err(ErrorChain::msg(text));
  }
  if (image.pixels.size() != std::size_t{image.width} * image.height) {
    return support::err(ErrorChain::msg("PNG decode error: unexpected row layout"));
  }
  return image;
}

}  // namespace

Expected<GreyImage> read_grey_image(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return support::err(std::move(bytes).error());
  const std::vector<std::uint8_t>& b = *bytes;
  static constexpr std::uint8_t kPngMagic[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // The error is set up front, so a file that matches neither signature falls through to it.
  Expected<GreyImage> image = support::err(ErrorChain::msg("not a PNG or JPEG image"));
  if (b.size() >= 8 && std::memcmp(b.data(), kPngMagic, 8) == 0) {
    image = decode_png(b);
  } else if (b.size() >= 3 && b[0] == 0xff && b[1] == 0xd8 && b[2] == 0xff) {
    image = decode_jpeg(b);
  }
  // The path becomes an outer context layer, so message() names the file and the decoder's text
  // becomes its cause.
  if (!image) return support::err(std::move(image).error().context(support::path_text(path)));
  return image;
}

}  // namespace scanlet::testing
