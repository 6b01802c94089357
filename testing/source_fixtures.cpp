/*
 * Builds test input files in memory. PNG and TIFF bytes are assembled field by field, with zlib
 * for compression and CRCs, while JPEG comes from libjpeg writing into a memory buffer. PdfBuilder
 * collects numbered objects in an ordered map and writes them with a matching xref table, and
 * OnePage uses it to wire page, Pages node and catalog together. ScratchDir gives the files a
 * temporary home that is deleted with it.
 */
#include "testing/source_fixtures.h"

#include <jpeglib.h>
#include <stdlib.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace core::test {

Bytes to_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }
std::string to_string(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// mkdtemp replaces the trailing XXXXXX in place and creates the folder, so the name is unique;
// failure throws rather than leaving an empty path.
ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "source_XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

// The error_code overload keeps the destructor from throwing if removal fails.
ScratchDir::~ScratchDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path ScratchDir::write(const std::string& name, const Bytes& bytes) const {
  const std::filesystem::path p = path_ / name;
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return p;
}

// compressBound sizes the buffer for the worst case; after level 9 compression it is shrunk to the
// length compress2 reports.
Bytes zlib_compress(const Bytes& data) {
  uLongf size = compressBound(uLong(data.size()));
  Bytes out(size);
  if (compress2(out.data(), &size, data.data(), uLong(data.size()), 9) != Z_OK)
    throw std::runtime_error("compress2 failed");
  out.resize(size);
  return out;
}

namespace {

// PNG fields are big-endian, most significant byte first.
void put_u32be(Bytes& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(std::uint8_t(v >> s));
}

// The length field counts only the body, while the CRC covers the four type bytes plus the body;
// IEND with an empty body is 12 bytes in all.
void png_chunk(Bytes& out, const char* type, const Bytes& body) {
  put_u32be(out, std::uint32_t(body.size()));
  Bytes typed(type, type + 4);
  typed.insert(typed.end(), body.begin(), body.end());
  out.insert(out.end(), typed.begin(), typed.end());
  put_u32be(out, std::uint32_t(crc32(0, typed.data(), uInt(typed.size()))));
}

}  // namespace

Bytes png_bytes(std::uint32_t width, std::uint32_t height, int color_type, int depth, const Bytes& samples,
                const Bytes& palette) {
  // Indexed by PNG colour type; 1 and 5 are not valid types and map to zero channels.
  static constexpr int kChannels[] = {1, 0, 3, 1, 2, 0, 4};
  // Bytes per row rounded up to whole bytes: width 5 at 1-bit grey gives (5 + 7) / 8 = 1, width 3
  // RGB at 8 bits gives 9.
  const std::size_t row = (std::size_t(width) * kChannels[color_type] * depth + 7) / 8;
  Bytes raw;
  for (std::uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);  // filter: none
    const std::size_t at = y * row;
    // Rows are cut from samples at y * row; any bytes past its end are written as zero, so short
    // input still gives a full image.
    for (std::size_t i = 0; i < row; ++i) raw.push_back(at + i < samples.size() ? samples[at + i] : 0);
  }
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes ihdr;
  put_u32be(ihdr, width);
  put_u32be(ihdr, height);
  ihdr.insert(ihdr.end(), {std::uint8_t(depth), std::uint8_t(color_type), 0, 0, 0});
  png_chunk(out, "IHDR", ihdr);
  if (color_type == 3) png_chunk(out, "PLTE", palette);
  png_chunk(out, "IDAT", zlib_compress(raw));
  png_chunk(out, "IEND", {});
  return out;
}

Bytes png_header_only(std::uint32_t width, std::uint32_t height) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes ihdr;
  put_u32be(ihdr, width);
  put_u32be(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  png_chunk(out, "IHDR", ihdr);
  // Sixteen zero bytes are compressed whatever size the header claims, so large headers carry far
  // too little data.
  png_chunk(out, "IDAT", zlib_compress(Bytes(16, 0)));
  png_chunk(out, "IEND", {});
  return out;
}

Bytes png_claiming_chunk(const char* type, std::uint32_t length) {
  const Bytes full = png_bytes(1, 1, 0, 8, {0});
  // Signature and IHDR stay; the claiming chunk goes before IDAT.
  const std::size_t after_ihdr = 8 + 12 + 13;
  Bytes out(full.begin(), full.begin() + after_ihdr);
  png_chunk(out, type, to_bytes(std::string("Comment\0a few bytes", 19)));
  // The length field is overwritten after the chunk is written, so the CRC still matches the 19
  // bytes really present but the claimed length does not.
  for (int i = 0; i < 4; ++i) out[after_ihdr + i] = std::uint8_t(length >> (24 - 8 * i));
  out.insert(out.end(), full.begin() + after_ihdr, full.end());
  return out;
}

// samples must hold width * channels bytes for each of the height rows; row y is read at row * y.
// Any channel count other than 1 or 3 is treated as CMYK.
Bytes jpeg_bytes(std::uint32_t width, std::uint32_t height, int channels, const Bytes& samples, int quality) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr jerr{};
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = channels;
  cinfo.in_color_space = channels == 1 ? JCS_GRAYSCALE : channels == 3 ? JCS_RGB : JCS_CMYK;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const std::size_t row = std::size_t(width) * channels;
  while (cinfo.next_scanline < height) {
    JSAMPROW r = const_cast<JSAMPROW>(samples.data() + row * cinfo.next_scanline);
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes out(buffer, buffer + size);
  // jpeg_mem_dest allocated the output with malloc, so it is copied out and released with free.
  std::free(buffer);
  return out;
}

namespace {

// TIFF here is little-endian ("II"), unlike the PNG helpers.
void put16(Bytes& out, std::uint16_t v) {
  out.push_back(std::uint8_t(v));
  out.push_back(std::uint8_t(v >> 8));
}
void put32(Bytes& out, std::uint32_t v) {
  for (int s = 0; s < 32; s += 8) out.push_back(std::uint8_t(v >> s));
}
void set32(Bytes& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = std::uint8_t(v >> (8 * i));
}

struct Entry {
  std::uint16_t tag;
  std::uint16_t type;  // 3 SHORT, 4 LONG
  std::vector<std::uint32_t> values;
};

}  // namespace

Bytes tiff_bytes(const std::vector<TiffImage>& images, bool damage_last) {
  // The header's last four bytes hold the first directory offset, patched below through
  // next_pointer.
  Bytes out = {'I', 'I', 42, 0, 0, 0, 0, 0};
  std::size_t next_pointer = 4;
  for (std::size_t n = 0; n < images.size(); ++n) {
    const TiffImage& im = images[n];
    const std::vector<Bytes> strips = im.strips.empty() ? std::vector<Bytes>{im.data} : im.strips;
    std::vector<std::uint32_t> offsets, counts;
    for (const Bytes& strip : strips) {
      offsets.push_back(std::uint32_t(out.size()));
      counts.push_back(std::uint32_t(strip.size()));
      out.insert(out.end(), strip.begin(), strip.end());
      // Padding keeps every strip and directory at an even offset as TIFF expects.
      if (out.size() % 2) out.push_back(0);
    }

    const auto spp = std::uint32_t(im.bits.size());
    // Entries are listed in ascending tag order, as TIFF directories require; 284 set to 1 means
    // samples are interleaved.
    std::vector<Entry> entries = {
        {256, 4, {im.width}},
        {257, 4, {im.height}},
        {258, 3, std::vector<std::uint32_t>(im.bits.begin(), im.bits.end())},
        {259, 3, {im.compression}},
        {262, 3, {im.photometric}},
        {273, 4, offsets},
        {277, 3, {spp}},
        {278, 4, {im.rows_per_strip != 0 ? im.rows_per_strip : im.height}},
        {279, 4, counts},
        {284, 3, {1}},
    };
    if (im.photometric == 3) {
      // A grey ramp of three equal channel tables: for 8 bits, index 255 maps to 255 * 257 = 65535
      // in each.
      const std::uint32_t colors = 1u << im.bits[0];
      std::vector<std::uint32_t> map(3 * colors);
      for (std::uint32_t i = 0; i < 3 * colors; ++i) map[i] = (i % colors) * 257;
      entries.push_back({320, 3, map});
    }
    if (im.extra_samples) entries.push_back({338, 3, {im.extra_samples}});

    // Values longer than four bytes go before the directory.
    std::vector<std::uint32_t> value_at(entries.size(), 0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const Entry& e = entries[i];
      const std::size_t bytes = e.values.size() * (e.type == 3 ? 2 : 4);
      // Values of four bytes or less are stored in the entry itself; a value_at of zero marks
      // them, which cannot clash because offset 0 is the header.
      if (bytes <= 4) continue;
      value_at[i] = std::uint32_t(out.size());
      for (std::uint32_t v : e.values) e.type == 3 ? put16(out, std::uint16_t(v)) : put32(out, v);
    }
    const std::size_t ifd_at = out.size();
    set32(out, next_pointer, std::uint32_t(ifd_at));
    const bool damaged = damage_last && n + 1 == images.size();
    // A damaged directory claims 65535 entries but still writes only the real ones.
    put16(out, damaged ? 0xffff : std::uint16_t(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const Entry& e = entries[i];
      put16(out, e.tag);
      put16(out, e.type);
      put32(out, std::uint32_t(e.values.size()));
      if (value_at[i] != 0) {
        put32(out, value_at[i]);
      } else {
        Bytes inline_value;
        for (std::uint32_t v : e.values)
          e.type == 3 ? put16(inline_value, std::uint16_t(v)) : put32(inline_value, v);
        // Inline values are left-aligned and zero-padded to the four-byte field, so one SHORT
        // occupies the first two bytes.
        inline_value.resize(4, 0);
        out.insert(out.end(), inline_value.begin(), inline_value.end());
      }
    }
    // Records where this directory's next-image offset sits so the following image can patch it;
    // the last one stays zero, ending the chain.
    next_pointer = out.size();
    put32(out, 0);
  }
  return out;
}

// Object numbers start at 1; number 0 is the free head of the xref table.
int PdfBuilder::reserve() { return next_++; }

int PdfBuilder::add(const std::string& body) {
  const int id = reserve();
  set(id, body);
  return id;
}

void PdfBuilder::set(int id, const std::string& body) { objects_[id] = to_bytes(body); }

int PdfBuilder::add_stream(const std::string& dict, const Bytes& data) {
  // Length is the exact byte count of data, which sits between the stream and endstream keywords.
  Bytes body = to_bytes("<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n");
  body.insert(body.end(), data.begin(), data.end());
  const std::string tail = "\nendstream";
  body.insert(body.end(), tail.begin(), tail.end());
  const int id = reserve();
  objects_[id] = std::move(body);
  return id;
}

Bytes PdfBuilder::finish(int root) const {
  // The second comment line holds bytes above 127, marking the file as binary.
  Bytes out = to_bytes("%PDF-1.7\n%\xe2\xe3\xcf\xd3\n");
  std::vector<std::size_t> offsets(std::size_t(next_), 0);
  // The map iterates in increasing id order, so objects appear in the file by number.
  for (const auto& [id, body] : objects_) {
    offsets[std::size_t(id)] = out.size();
    const Bytes head = to_bytes(std::to_string(id) + " 0 obj\n");
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), body.begin(), body.end());
    const Bytes tail = to_bytes("\nendobj\n");
    out.insert(out.end(), tail.begin(), tail.end());
  }
  const std::size_t xref = out.size();
  std::string table = "xref\n0 " + std::to_string(next_) + "\n0000000000 65535 f \n";
  for (int id = 1; id < next_; ++id) {
    char line[32];
    // Each xref line is exactly 20 bytes, a ten-digit offset then generation 00000, as the format
    // requires.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offsets[std::size_t(id)]);
    table += line;
  }
  table += "trailer\n<< /Size " + std::to_string(next_) + " /Root " + std::to_string(root) +
           " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  const Bytes t = to_bytes(table);
  out.insert(out.end(), t.begin(), t.end());
  return out;
}

Bytes OnePage::finish(const std::string& page_entries, const std::string& content,
                      const std::string& pages_entries) {
  // The Pages number is reserved first so the page can name its parent before the Pages body,
  // which needs the page number, is filled in.
  if (pages == 0) pages = pdf.reserve();
  const int contents = pdf.add_stream("", content);
  page = pdf.add("<< /Type /Page /Parent " + std::to_string(pages) + " 0 R " + page_entries + " /Contents " +
                 std::to_string(contents) + " 0 R >>");
  pdf.set(pages,
          "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 " + pages_entries + " >>");
  const int catalog = pdf.add("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>");
  return pdf.finish(catalog);
}

std::string hex_encode(const Bytes& data) {
  static const char* kDigits = "0123456789ABCDEF";
  std::string out;
  for (std::uint8_t b : data) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  // Digits are upper case and only the closing > is appended, so the caller writes the opening <;
  // {0x0A, 0xFF} gives "0AFF>".
  return out + ">";
}

}  // namespace core::test
