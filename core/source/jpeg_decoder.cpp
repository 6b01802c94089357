// libjpeg reports errors through error_exit, which must not return; it
// jumps back to decode_with. As in the PNG decoder, all state sits in one
// heap record made before the jump point.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

#include <csetjmp>
#include <memory>

#include "core/source/image_decoders.h"

namespace core {

namespace {

using imageproc::DecodedImage;
using imageproc::PixelLayout;

// More scans than any real progressive JPEG has; each scan may cost a pass
// over the whole image, so a file of many tiny scans would decode for ages.
constexpr int kMaxScans = 1000;

struct JpegJob {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr errors{};
  jpeg_progress_mgr progress{};
  std::jmp_buf jump{};
  bool created = false;
  std::string message;
  std::string too_large;
  DecodedImage image;
  std::vector<std::uint8_t> row;

  ~JpegJob() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

JpegJob* job_of(j_common_ptr cinfo) { return static_cast<JpegJob*>(cinfo->client_data); }

[[noreturn]] void fail(j_common_ptr cinfo) {
  char text[JMSG_LENGTH_MAX] = {};
  (*cinfo->err->format_message)(cinfo, text);
  job_of(cinfo)->message = text;
  std::longjmp(job_of(cinfo)->jump, 1);
}

void on_error_exit(j_common_ptr cinfo) { fail(cinfo); }

// Warnings are quiet, except that a stream ending early is an error: the
// library would fill the rest of the image with grey.
void on_emit_message(j_common_ptr cinfo, int level) {
  if (level == -1 && cinfo->err->msg_code == JWRN_JPEG_EOF) fail(cinfo);
}

void on_output_message(j_common_ptr) {}

void on_progress(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > kMaxScans) {
    job_of(cinfo)->message = "JPEG has more than 1000 scans";
    std::longjmp(job_of(cinfo)->jump, 1);
  }
}

// CMYK from the decoder to RGB. Adobe's files store the inks inverted.
void cmyk_to_rgb(const std::uint8_t* cmyk, std::uint8_t* rgb, std::size_t pixels, bool inverted) {
  for (std::size_t i = 0; i < pixels; ++i) {
    unsigned c = cmyk[4 * i], m = cmyk[4 * i + 1], y = cmyk[4 * i + 2], k = cmyk[4 * i + 3];
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    rgb[3 * i] = std::uint8_t((c * k + 127) / 255);
    rgb[3 * i + 1] = std::uint8_t((m * k + 127) / 255);
    rgb[3 * i + 2] = std::uint8_t((y * k + 127) / 255);
  }
}

template <class SetSource>
bool decode_with(JpegJob* job, SetSource set_source) {
  if (setjmp(job->jump)) return false;
  jpeg_decompress_struct& cinfo = job->cinfo;
  jpeg_create_decompress(&cinfo);
  job->created = true;
  set_source(&cinfo);
  jpeg_read_header(&cinfo, TRUE);

  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  const bool gray = cinfo.jpeg_color_space == JCS_GRAYSCALE;
  cinfo.out_color_space = cmyk ? JCS_CMYK : gray ? JCS_GRAYSCALE : JCS_RGB;
  const unsigned out_channels = gray ? 1 : 3;
  job->too_large = decoded_size_problem(cinfo.image_width, cinfo.image_height, cmyk ? 4 : out_channels);
  if (!job->too_large.empty()) return false;

  jpeg_start_decompress(&cinfo);
  const std::uint32_t width = cinfo.output_width;
  const std::uint32_t height = cinfo.output_height;
  DecodedImage& image = job->image;
  image.layout = gray ? PixelLayout::Gray8 : PixelLayout::Rgb8;
  image.width = width;
  image.height = height;
  image.u8.resize(std::size_t(width) * height * out_channels);
  job->row.resize(std::size_t(width) * cinfo.output_components);
  const bool adobe_inverted = cinfo.saw_Adobe_marker;
  while (cinfo.output_scanline < height) {
    std::uint8_t* out = image.u8.data() + std::size_t(cinfo.output_scanline) * width * out_channels;
    JSAMPROW target = cmyk ? job->row.data() : out;
    if (jpeg_read_scanlines(&cinfo, &target, 1) != 1) {
      job->message = "JPEG data ends early";
      return false;
    }
    if (cmyk) cmyk_to_rgb(job->row.data(), out, width, adobe_inverted);
  }
  jpeg_finish_decompress(&cinfo);
  return true;
}

template <class SetSource>
support::Result<DecodedImage, std::string> decode(SetSource set_source) {
  auto job = std::make_unique<JpegJob>();
  job->cinfo.err = jpeg_std_error(&job->errors);
  job->errors.error_exit = on_error_exit;
  job->errors.emit_message = on_emit_message;
  job->errors.output_message = on_output_message;
  job->cinfo.client_data = job.get();
  job->progress.progress_monitor = on_progress;
  job->cinfo.progress = &job->progress;
  if (!decode_with(job.get(), set_source)) {
    if (!job->too_large.empty()) return support::err(std::move(job->too_large));
    return support::err("JPEG: " + job->message);
  }
  return std::move(job->image);
}

}  // namespace

support::Result<DecodedImage, std::string> decode_jpeg(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return support::err(std::string("JPEG: empty stream"));
  return decode([&](j_decompress_ptr cinfo) {
    jpeg_mem_src(cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  });
}

support::Result<DecodedImage, std::string> decode_jpeg_file(std::FILE* file) {
  return decode([&](j_decompress_ptr cinfo) { jpeg_stdio_src(cinfo, file); });
}

}  // namespace core
