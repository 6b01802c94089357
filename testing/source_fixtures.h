// Small input files made by the tests: PNG, JPEG, TIFF and PDF bytes built
// in memory, and a scratch folder to write them to.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace core::test {

using Bytes = std::vector<std::uint8_t>;

Bytes to_bytes(const std::string& text);
std::string to_string(const Bytes& bytes);

// A folder under the test temp dir, removed when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path write(const std::string& name, const Bytes& bytes) const;

 private:
  std::filesystem::path path_;
};

Bytes zlib_compress(const Bytes& data);

// A PNG of the given colour type (0 grey, 2 RGB, 3 palette, 4 grey+alpha,
// 6 RGBA) and depth; `samples` are the unfiltered rows (16-bit big-endian).
// `palette` is RGB triples for colour type 3.
Bytes png_bytes(std::uint32_t width, std::uint32_t height, int color_type, int depth, const Bytes& samples,
                const Bytes& palette = {});

// An RGB PNG whose header claims width × height pixels but whose data is
// a single short row.
Bytes png_header_only(std::uint32_t width, std::uint32_t height);

// A 1 × 1 grey PNG of about 100 bytes with a `type` chunk after IHDR that
// claims `length` bytes of data but holds only a few.
Bytes png_claiming_chunk(const char* type, std::uint32_t length);

// A baseline JPEG from interleaved samples; channels 1 (grey), 3 (RGB) or
// 4 (CMYK, stored with an Adobe marker as libjpeg writes it).
Bytes jpeg_bytes(std::uint32_t width, std::uint32_t height, int channels, const Bytes& samples,
                 int quality = 95);

// One uncompressed image of a little-endian TIFF.
struct TiffImage {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::vector<std::uint16_t> bits{8};  // per sample
  std::uint16_t photometric = 1;       // 0 white is zero, 1 black is zero, 2 RGB, 3 palette
  std::uint16_t extra_samples = 0;     // 2: one unassociated alpha sample
  Bytes data;                          // the strip
  // When set, these are stored one per strip of `rows_per_strip` rows in
  // place of `data`.
  std::vector<Bytes> strips;
  std::uint32_t rows_per_strip = 0;
  std::uint16_t compression = 1;  // 1 none, 7 JPEG (each strip a whole JPEG)
};
// The images chained in order; `damage_last` writes a directory for the
// last image whose entry count no reader can accept.
Bytes tiff_bytes(const std::vector<TiffImage>& images, bool damage_last = false);

// Builds a PDF from numbered objects and writes a correct xref table.
class PdfBuilder {
 public:
  // Reserves the next object number.
  int reserve();
  int add(const std::string& body);
  void set(int id, const std::string& body);
  // A stream object: `dict` holds the entries without Length.
  int add_stream(const std::string& dict, const Bytes& data);
  int add_stream(const std::string& dict, const std::string& data) {
    return add_stream(dict, to_bytes(data));
  }
  Bytes finish(int root) const;

 private:
  std::map<int, Bytes> objects_;
  int next_ = 1;
};

// A one-page PDF: the page has `page_entries` (e.g. its MediaBox and
// Resources) and draws `content`; the Pages node gets `pages_entries`.
// Extra objects are added through `extra` before the page is made.
struct OnePage {
  PdfBuilder pdf;
  int pages = 0;
  int page = 0;
  Bytes finish(const std::string& page_entries, const std::string& content,
               const std::string& pages_entries = "");
};

std::string hex_encode(const Bytes& data);

}  // namespace core::test
