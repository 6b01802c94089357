// libFuzzer target for the whole input side: the bytes are written to a
// file named for the kind they sniff as, opened, and every page (up to a
// few) is turned into a page image, both by taking and by rendering.
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include "core/source/pdf_page_image.h"
#include "core/source/raster_page_image.h"
#include "core/source/sniff.h"
#include "core/source/source.h"

namespace {

const std::filesystem::path& scratch_dir() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "fuzz_source_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return std::filesystem::path(pattern);
  }();
  return dir;
}

const char* extension_for(const core::InputKind& kind) {
  if (kind.is_pdf()) return "pdf";
  switch (kind.format) {
    case core::RasterFormat::Png: return "png";
    case core::RasterFormat::Jpeg: return "jpg";
    case core::RasterFormat::Tiff: return "tif";
  }
  return "bin";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  auto kind = core::sniff_bytes(bytes.first(std::min(size, core::SNIFF_BYTES)), "fuzz");
  if (!kind) return 0;
  const std::filesystem::path path = scratch_dir() / (std::string("input.") + extension_for(*kind));
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  auto source = core::open_source(path);
  if (!source) return 0;
  const std::uint32_t pages = std::min<std::uint32_t>(source->page_count(), 4);
  for (std::uint32_t i = 0; i < pages; ++i) {
    if (const core::PdfSource* pdf = source->pdf()) {
      (void)core::pdf_page_image(*pdf, i, 50, core::TextPolicy::Redo);
      if (i == 0) (void)core::pdf_page_image(*pdf, i, 50, core::TextPolicy::Skip);
    } else {
      (void)core::raster_page_image(*source->raster(), i);
    }
  }
  return 0;
}
