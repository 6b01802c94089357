// MuPDF reports errors by jumping (fz_try/fz_catch). Each call into it sits
// in a small function that holds only plain pointers across the jump and
// creates no C++ object inside the try block; results are copied into our
// own types afterwards.
#include "core/source/pdf_renderer.h"

#include <malloc.h>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <algorithm>
#include <cstdlib>

namespace core {

namespace {

// All the library may hold for one document at once: decoded images,
// fonts and the scratch buffers of drawing. The page pixmap itself is ours.
constexpr std::size_t kMemoryCap = std::size_t(1536) << 20;
constexpr std::uint64_t kMaxSide = 65535;
constexpr std::uint64_t kMaxPixmapBytes = std::uint64_t(512) << 20;

// Form XObjects are searched this deep for images that cannot be drawn.
constexpr int kFormDepth = 8;

struct MemoryBudget {
  std::size_t used = 0;
  std::size_t refused = 0;  // requests turned down, so a failure can tell it was memory
};

void* budget_malloc(void* user, size_t size) {
  auto* budget = static_cast<MemoryBudget*>(user);
  if (size > kMemoryCap - budget->used) {
    ++budget->refused;
    return nullptr;
  }
  void* p = std::malloc(size);
  if (p != nullptr)
    budget->used += malloc_usable_size(p);
  else
    ++budget->refused;
  return p;
}

void budget_free(void* user, void* p) {
  if (p == nullptr) return;
  static_cast<MemoryBudget*>(user)->used -= malloc_usable_size(p);
  std::free(p);
}

void* budget_realloc(void* user, void* old, size_t size) {
  auto* budget = static_cast<MemoryBudget*>(user);
  const std::size_t before = old != nullptr ? malloc_usable_size(old) : 0;
  if (size > before && size - before > kMemoryCap - budget->used) {
    ++budget->refused;
    return nullptr;
  }
  if (size == 0) {
    budget_free(user, old);
    return nullptr;
  }
  void* p = std::realloc(old, size);
  if (p == nullptr) {
    ++budget->refused;
    return nullptr;
  }
  budget->used = budget->used - before + malloc_usable_size(p);
  return p;
}

void quiet(void*, const char*) {}

bool is_white_space(int c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

struct RendererState {
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
  std::unique_ptr<MemoryBudget> budget = std::make_unique<MemoryBudget>();
  fz_alloc_context alloc{};
  fz_context* ctx = nullptr;
  fz_document* doc = nullptr;
  int pages = 0;

  ~RendererState() {
    if (ctx != nullptr) {
      fz_drop_document(ctx, doc);
      fz_drop_context(ctx);
    }
  }
};

}  // namespace

struct PdfRenderer::Impl : RendererState {};

namespace {

enum class OpenStatus { Ok, Invalid, NeedsPassword };

OpenStatus open_document(RendererState& r) {
  fz_context* ctx = r.ctx;
  fz_stream* volatile stream = nullptr;
  fz_document* volatile doc = nullptr;
  volatile int pages = 0;
  volatile OpenStatus status = OpenStatus::Ok;
  fz_try(ctx) {
    fz_register_document_handlers(ctx);
    stream = fz_open_memory(ctx, r.bytes->data(), r.bytes->size());
    doc = fz_open_document_with_stream(ctx, "application/pdf", stream);
    if (fz_needs_password(ctx, doc) && !fz_authenticate_password(ctx, doc, "")) {
      status = OpenStatus::NeedsPassword;
    } else {
      pages = fz_count_pages(ctx, doc);
    }
  }
  fz_always(ctx) { fz_drop_stream(ctx, stream); }
  fz_catch(ctx) { status = OpenStatus::Invalid; }
  r.doc = doc;
  r.pages = pages < 0 ? 0 : pages;
  return status;
}

// The page's pixel box at `scale`, or false when it cannot be loaded.
bool page_box(const RendererState& r, int index, float scale, fz_irect* box) {
  fz_context* ctx = r.ctx;
  fz_page* volatile page = nullptr;
  volatile bool ok = true;
  fz_try(ctx) {
    page = fz_load_page(ctx, r.doc, index);
    *box = fz_round_rect(fz_transform_rect(fz_bound_page(ctx, page), fz_scale(scale, scale)));
  }
  fz_always(ctx) { fz_drop_page(ctx, page); }
  fz_catch(ctx) { ok = false; }
  return ok;
}

// Draws the page into `samples` (box-sized RGB, rows without padding),
// cleared to white first. A cookie makes the interpreter pass over content
// it cannot parse instead of giving up. False when the library gave up.
bool draw_page(const RendererState& r, int index, float scale, fz_irect box, unsigned char* samples) {
  fz_context* ctx = r.ctx;
  fz_page* volatile page = nullptr;
  fz_device* volatile dev = nullptr;
  fz_pixmap* volatile pix = nullptr;
  volatile bool ok = true;
  fz_try(ctx) {
    page = fz_load_page(ctx, r.doc, index);
    pix = fz_new_pixmap_with_bbox_and_data(ctx, fz_device_rgb(ctx), box, nullptr, 0, samples);
    fz_clear_pixmap_with_value(ctx, pix, 0xff);
    dev = fz_new_draw_device(ctx, fz_identity, pix);
    fz_cookie cookie{};
    fz_run_page(ctx, page, dev, fz_scale(scale, scale), &cookie);
    fz_close_device(ctx, dev);
  }
  fz_always(ctx) {
    fz_drop_device(ctx, dev);
    fz_drop_pixmap(ctx, pix);
    fz_drop_page(ctx, page);
  }
  fz_catch(ctx) { ok = false; }
  return ok;
}

bool image_decodes(fz_context* ctx, pdf_document* doc, pdf_obj* stream) {
  fz_image* volatile image = nullptr;
  fz_pixmap* volatile pix = nullptr;
  volatile bool ok = true;
  fz_try(ctx) {
    image = pdf_load_image(ctx, doc, stream);
    pix = fz_get_pixmap_from_image(ctx, image, nullptr, nullptr, nullptr, nullptr);
  }
  fz_always(ctx) {
    fz_drop_pixmap(ctx, pix);
    fz_drop_image(ctx, image);
  }
  fz_catch(ctx) { ok = false; }
  return ok;
}

// Renames the Subtype of every image XObject under `resources` (and the
// Form XObjects there, `depth` levels down) that cannot be loaded or
// decoded, so that the interpreter passes over it with a warning instead
// of giving up on the whole page. Only the renderer's copy in memory is
// changed. Returns how many images it set aside.
int set_aside_broken_images(fz_context* ctx, pdf_document* doc, pdf_obj* resources, int depth) {
  volatile int count = 0;
  fz_try(ctx) {
    pdf_obj* xobjects = pdf_dict_get(ctx, resources, PDF_NAME(XObject));
    const int n = pdf_dict_len(ctx, xobjects);
    for (int i = 0; i < n; ++i) {
      pdf_obj* x = pdf_dict_get_val(ctx, xobjects, i);
      pdf_obj* subtype = pdf_dict_get(ctx, x, PDF_NAME(Subtype));
      if (pdf_name_eq(ctx, subtype, PDF_NAME(Image))) {
        if (!image_decodes(ctx, doc, x)) {
          pdf_dict_put_name(ctx, x, PDF_NAME(Subtype), "Undrawable");
          count = count + 1;
        }
      } else if (pdf_name_eq(ctx, subtype, PDF_NAME(Form)) && depth > 0 && !pdf_mark_obj(ctx, x)) {
        count =
            count + set_aside_broken_images(ctx, doc, pdf_dict_get(ctx, x, PDF_NAME(Resources)), depth - 1);
        pdf_unmark_obj(ctx, x);
      }
    }
  }
  fz_catch(ctx) {}
  return count;
}

int set_aside_broken_images_of_page(const RendererState& r, int index) {
  fz_context* ctx = r.ctx;
  fz_page* volatile page = nullptr;
  volatile int count = 0;
  fz_try(ctx) {
    page = fz_load_page(ctx, r.doc, index);
    pdf_page* p = pdf_page_from_fz_page(ctx, page);
    pdf_document* doc = pdf_document_from_fz_document(ctx, r.doc);
    if (p != nullptr && doc != nullptr)
      count = set_aside_broken_images(ctx, doc, pdf_page_resources(ctx, p), kFormDepth);
  }
  fz_always(ctx) { fz_drop_page(ctx, page); }
  fz_catch(ctx) {}
  return count;
}

// Runs `attempt`; when it fails for another reason than memory, sets the
// page's broken images aside and runs it once more. `set_aside` tells
// whether any were.
template <class Attempt>
bool tolerant(const RendererState& r, int index, Attempt attempt, bool* set_aside) {
  *set_aside = false;
  r.budget->refused = 0;
  if (attempt()) return true;
  if (r.budget->refused != 0) return false;
  const int count = set_aside_broken_images_of_page(r, index);
  // An image too large for the budget is not broken.
  if (count == 0 || r.budget->refused != 0) return false;
  *set_aside = true;
  return attempt() && r.budget->refused == 0;
}

// 1: some text other than white space; 0: none; -1: extraction failed.
int page_has_text(const RendererState& r, int index) {
  fz_context* ctx = r.ctx;
  fz_page* volatile page = nullptr;
  fz_stext_page* volatile text = nullptr;
  volatile int found = 0;
  fz_try(ctx) {
    page = fz_load_page(ctx, r.doc, index);
    text = fz_new_stext_page_from_page(ctx, page, nullptr);
    for (fz_stext_block* b = text->first_block; b != nullptr && !found; b = b->next) {
      if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
      for (fz_stext_line* l = b->u.t.first_line; l != nullptr && !found; l = l->next)
        for (fz_stext_char* c = l->first_char; c != nullptr && !found; c = c->next)
          if (!is_white_space(c->c)) found = 1;
    }
  }
  fz_always(ctx) {
    fz_drop_stext_page(ctx, text);
    fz_drop_page(ctx, page);
  }
  fz_catch(ctx) { found = -1; }
  return found;
}

}  // namespace

PdfRenderer::PdfRenderer() = default;
PdfRenderer::~PdfRenderer() = default;
PdfRenderer::PdfRenderer(PdfRenderer&&) noexcept = default;
PdfRenderer& PdfRenderer::operator=(PdfRenderer&&) noexcept = default;

support::Result<PdfRenderer, std::string> PdfRenderer::open(
    std::shared_ptr<const std::vector<std::uint8_t>> bytes) {
  auto impl = std::make_unique<Impl>();
  impl->bytes = std::move(bytes);
  impl->alloc = fz_alloc_context{impl->budget.get(), budget_malloc, budget_realloc, budget_free};
  impl->ctx = fz_new_context(&impl->alloc, nullptr, FZ_STORE_DEFAULT);
  if (impl->ctx == nullptr) return support::err(std::string("Invalid"));
  fz_set_warning_callback(impl->ctx, quiet, nullptr);
  fz_set_error_callback(impl->ctx, quiet, nullptr);
  switch (open_document(*impl)) {
    case OpenStatus::Invalid: return support::err(std::string("Invalid"));
    case OpenStatus::NeedsPassword: return support::err(std::string("Decryption(IncorrectPassword)"));
    case OpenStatus::Ok: break;
  }
  PdfRenderer renderer;
  renderer.impl_ = std::move(impl);
  return renderer;
}

std::uint32_t PdfRenderer::page_count() const { return std::uint32_t(impl_->pages); }

support::Result<RenderedPage, RenderFailure> PdfRenderer::render(std::uint32_t index, float scale) const {
  if (index >= page_count()) return support::err(RenderFailure{RenderFailure::Kind::Failed, "no such page"});
  fz_irect box{};
  if (!page_box(*impl_, int(index), scale, &box))
    return support::err(RenderFailure{RenderFailure::Kind::Failed, "the page cannot be loaded"});
  const std::int64_t w = std::int64_t(box.x1) - box.x0;
  const std::int64_t h = std::int64_t(box.y1) - box.y0;
  if (w <= 0 || h <= 0)
    return support::err(RenderFailure{RenderFailure::Kind::Failed, "the page has no area"});
  const std::string size = std::to_string(w) + "x" + std::to_string(h) + " pixels";
  if (std::uint64_t(w) > kMaxSide || std::uint64_t(h) > kMaxSide)
    return support::err(RenderFailure{RenderFailure::Kind::TooWide, size});
  if (std::uint64_t(w) * std::uint64_t(h) * 3 > kMaxPixmapBytes)
    return support::err(RenderFailure{RenderFailure::Kind::TooLarge, size});
  // The pixmap draws straight into our buffer: one page-sized allocation.
  RenderedPage page;
  page.width = std::uint32_t(w);
  page.height = std::uint32_t(h);
  page.rgb.resize(std::size_t(w) * std::size_t(h) * 3);
  bool set_aside = false;
  bool drawn = tolerant(
      *impl_, int(index), [&] { return draw_page(*impl_, int(index), scale, box, page.rgb.data()); },
      &set_aside);
  // Nothing cached for this page is kept for the next.
  fz_empty_store(impl_->ctx);
  // Without its broken images, a page that shows nothing cannot be drawn
  // at all.
  if (drawn && set_aside)
    drawn = std::any_of(page.rgb.begin(), page.rgb.end(), [](std::uint8_t v) { return v != 0xff; });
  if (!drawn) return support::err(RenderFailure{RenderFailure::Kind::Failed, "the page cannot be drawn"});
  return page;
}

std::optional<bool> PdfRenderer::has_text(std::uint32_t index) const {
  if (index >= page_count()) return std::nullopt;
  int found = -1;
  bool set_aside = false;
  tolerant(
      *impl_, int(index),
      [&] {
        found = page_has_text(*impl_, int(index));
        return found >= 0;
      },
      &set_aside);
  fz_empty_store(impl_->ctx);
  if (found < 0) return std::nullopt;
  return found == 1;
}

}  // namespace core
