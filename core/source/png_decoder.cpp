// libpng reports errors by jumping out of its calls. Everything the jump
// could leave behind lives in one heap record that is set up before the
// jump point and never replaced after it, so no destructor is skipped and
// no local changes between setjmp and longjmp.
#include <png.h>

#include <cctype>
#include <csetjmp>
#include <memory>
#include <string>

#include "core/source/image_decoders.h"

namespace core {

namespace {

using imageproc::DecodedImage;
using imageproc::PixelLayout;

struct PngJob {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::string message;
  DecodedImage image;
  std::vector<png_bytep> rows;
  std::string too_large;

  ~PngJob() {
    if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  }
};

void on_error(png_structp png, png_const_charp message) {
  auto* job = static_cast<PngJob*>(png_get_error_ptr(png));
  job->message = message != nullptr ? message : "PNG decoding failed";
  png_longjmp(png, 1);
}

// libpng reports a chunk beyond its size or count limits as a benign
// error, which reading turns into a warning before it allocates and zeroes
// whatever the chunk claims. Such a warning ends the decode at once; the
// others stay quiet.
bool signals_limit(png_const_charp message) {
  std::string text = message != nullptr ? message : "";
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  for (const char* key : {"too large", "memory", "limit", "chunk cache"})
    if (text.find(key) != std::string::npos) return true;
  return false;
}

void on_warning(png_structp png, png_const_charp message) {
  if (signals_limit(message)) on_error(png, message);
}

void read_file(png_structp png, png_bytep data, size_t length) {
  auto* file = static_cast<std::FILE*>(png_get_io_ptr(png));
  if (std::fread(data, 1, length, file) != length) png_error(png, "the file ends before the image does");
}

PixelLayout layout_for(int channels, int depth) {
  static constexpr PixelLayout k8[] = {PixelLayout::Gray8, PixelLayout::GrayAlpha8, PixelLayout::Rgb8,
                                       PixelLayout::Rgba8};
  static constexpr PixelLayout k16[] = {PixelLayout::Gray16, PixelLayout::GrayAlpha16, PixelLayout::Rgb16,
                                        PixelLayout::Rgba16};
  return depth == 16 ? k16[channels - 1] : k8[channels - 1];
}

// Reads the whole image into job->image; false when libpng gave up or the
// image is too large (job->too_large then says why).
bool read_png(PngJob* job, std::FILE* file) {
  if (setjmp(png_jmpbuf(job->png))) return false;
  png_set_read_fn(job->png, file, read_file);
  png_read_info(job->png, job->info);

  const png_uint_32 width = png_get_image_width(job->png, job->info);
  const png_uint_32 height = png_get_image_height(job->png, job->info);
  const int color = png_get_color_type(job->png, job->info);
  const int depth = png_get_bit_depth(job->png, job->info);

  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(job->png);
  if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(job->png);
  if (png_get_valid(job->png, job->info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(job->png);
  if (depth == 16) png_set_swap(job->png);  // native little-endian samples
  png_set_interlace_handling(job->png);
  png_read_update_info(job->png, job->info);

  const int channels = png_get_channels(job->png, job->info);
  const int out_depth = png_get_bit_depth(job->png, job->info);
  if (channels < 1 || channels > 4 || (out_depth != 8 && out_depth != 16)) {
    job->message = "unexpected PNG sample layout";
    return false;
  }
  const std::uint64_t sample_bytes = std::uint64_t(out_depth / 8);
  job->too_large = decoded_size_problem(width, height, sample_bytes * std::uint64_t(channels));
  if (!job->too_large.empty()) return false;

  DecodedImage& image = job->image;
  image.layout = layout_for(channels, out_depth);
  image.width = width;
  image.height = height;
  const std::size_t row_samples = std::size_t(width) * std::size_t(channels);
  job->rows.resize(height);
  if (out_depth == 16) {
    image.u16.resize(row_samples * height);
    for (png_uint_32 y = 0; y < height; ++y)
      job->rows[y] = reinterpret_cast<png_bytep>(image.u16.data() + row_samples * y);
  } else {
    image.u8.resize(row_samples * height);
    for (png_uint_32 y = 0; y < height; ++y) job->rows[y] = image.u8.data() + row_samples * y;
  }
  png_read_image(job->png, job->rows.data());
  png_read_end(job->png, nullptr);
  return true;
}

}  // namespace

support::Result<DecodedImage, std::string> decode_png_file(std::FILE* file) {
  auto job = std::make_unique<PngJob>();
  job->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, job.get(), on_error, on_warning);
  if (job->png == nullptr) return support::err(std::string("cannot start the PNG decoder"));
  job->info = png_create_info_struct(job->png);
  if (job->info == nullptr) return support::err(std::string("cannot start the PNG decoder"));
  // Ancillary chunks may not make the decoder hold more than this, nor
  // be kept in greater number.
  png_set_chunk_malloc_max(job->png, 8u << 20);
  png_set_chunk_cache_max(job->png, 1000);
  if (!read_png(job.get(), file)) {
    if (!job->too_large.empty()) return support::err(std::move(job->too_large));
    return support::err("PNG: " + job->message);
  }
  return std::move(job->image);
}

}  // namespace core
