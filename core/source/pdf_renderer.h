// The PDF page renderer and the page text it extracts.
//
// This is the one file that reaches the MuPDF library; its types, its
// error jumps and its messages stay inside. PdfRenderer parses a document
// from bytes that it shares with the caller and keeps alive. Rendering
// gives 8-bit RGB drawn over opaque white (no alpha: on an opaque
// background it would be 255 everywhere) at a scale of the page size in
// points, with the renderer's default anti-aliasing and a fresh render
// cache per call; a page whose pixmap would exceed 65,535 pixels a side or
// 512 MiB is refused before anything is allocated. Drawing and text
// extraction are tolerant: content that cannot be parsed is passed over,
// and an image that cannot be loaded or decoded is left out (the others
// are drawn), so only a page that shows nothing without it, or that runs
// out of memory, fails. The library's
// warnings are kept quiet, and its allocations for one document are capped
// so a hostile file fails instead of exhausting memory.
//
// A renderer belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/result.h"

namespace core {

struct RenderedPage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgb;  // R, G, B; rows without padding
};

// Why a page could not be rendered.
struct RenderFailure {
  // TooWide: a side beyond 65,535 pixels; TooLarge: beyond 512 MiB.
  enum class Kind : std::uint8_t { TooWide, TooLarge, Failed };
  Kind kind = Kind::Failed;
  std::string reason;  // for TooWide and TooLarge, the size ("9917x14034 pixels")
};

class PdfRenderer {
 public:
  // Parses the document. The error is "Invalid" for a document the
  // renderer cannot read, "Decryption(...)" with the failure kind for one
  // it cannot decrypt without a password.
  static support::Result<PdfRenderer, std::string> open(
      std::shared_ptr<const std::vector<std::uint8_t>> bytes);

  PdfRenderer();
  ~PdfRenderer();
  PdfRenderer(PdfRenderer&&) noexcept;
  PdfRenderer& operator=(PdfRenderer&&) noexcept;

  // The renderer's own page list length.
  std::uint32_t page_count() const;

  // Renders page `index` (from 0) scaled by `scale` on both axes.
  support::Result<RenderedPage, RenderFailure> render(std::uint32_t index, float scale) const;

  // Whether the page's extracted text holds anything but white space; text
  // drawn invisibly counts. Absent when extraction fails.
  std::optional<bool> has_text(std::uint32_t index) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace core
