// Opened inputs: a PDF parsed for reading and for rendering, or an image
// file with its page count.
//
// open_source sniffs a file and opens it as a Source. A PDF is read whole
// once; the same bytes are parsed by the PDF object model (`doc`) and by the
// page renderer (`render_doc`), which share them. An image file is not read
// when opened, except that a TIFF is walked once to count its images. Every
// failure is a value: Error::Io when the file cannot be opened or read,
// Error::UnsupportedInput (with the path) when its content cannot be used.
// No input is ever written to.
//
// A Source belongs to one thread at a time; it is movable, not copyable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/source/pdf_document.h"
#include "core/source/pdf_renderer.h"
#include "core/source/sniff.h"
#include "core/source/tiff_reader.h"

namespace core {

// An opened PDF. Page index i (from 0) is page number i + 1.
struct PdfSource {
  std::filesystem::path path;
  PdfDocument doc;
  PdfRenderer render_doc;
  std::vector<PdfObjectId> page_ids;  // page objects in page-tree order
};

// An opened image file; pages are decoded from the file when asked for.
struct RasterSource {
  std::filesystem::path path;
  std::uint32_t page_count = 1;  // 1 for PNG and JPEG; the TIFF's image count
  RasterFormat format = RasterFormat::Png;
};

// One opened input, PDF or raster image.
class Source {
 public:
  explicit Source(std::unique_ptr<PdfSource> pdf) : value_(std::move(pdf)) {}
  explicit Source(RasterSource raster) : value_(std::move(raster)) {}

  bool is_pdf() const { return value_.index() == 0; }
  // The PDF, or nullptr for a raster source.
  PdfSource* pdf();
  const PdfSource* pdf() const;
  // The raster source, or nullptr for a PDF.
  RasterSource* raster();
  const RasterSource* raster() const;

  std::uint32_t page_count() const;

 private:
  std::variant<std::unique_ptr<PdfSource>, RasterSource> value_;
};

// sniff_input, then open_pdf or open_raster.
Result<Source> open_source(const std::filesystem::path& path);

Result<std::unique_ptr<PdfSource>> open_pdf(const std::filesystem::path& path);

Result<RasterSource> open_raster(const std::filesystem::path& path, RasterFormat format);

// A TIFF decoder over the file, at its first image.
Result<TiffDecoder> open_tiff(const std::filesystem::path& path);

}  // namespace core
