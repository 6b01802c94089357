// One page of an opened PDF as a PageImage.
//
// pdf_page_image takes a scanned page's single image unchanged when it can
// do so faithfully: the stream's stored bytes go into `encoded` and its
// decoded pixels into `image` (source ScannedPdf, dpi from the image width
// and the page's MediaBox, else 300). Every other page is rendered on white
// at `dpi` (source Rendered, 8-bit RGB). A page that already carries text is
// rendered unless the policy is Redo; `has_text` tells whether it does.
// A taken image is stored unturned, so its `turns` are the page's /Rotate
// (inherited too, brought into 0..3); a rendered page is drawn turned and
// has none. A page whose /Rotate is a number but not a multiple of 90 is
// rendered.
//
// Only these are errors (Error::UnsupportedInput with the source's path):
// an index past the page list, a page the renderer cannot load or that
// would render beyond 65,535 pixels a side or 512 MiB, and an unusable
// rendered buffer. Any other difficulty with a page leads to rendering.
// Main thread only; the source is not changed in any way a caller sees.
#pragma once

#include <cstdint>

#include "core/error.h"
#include "core/options.h"
#include "core/source/page_image.h"
#include "core/source/source.h"

namespace core {

Result<PageImage> pdf_page_image(const PdfSource& source, std::uint32_t index, std::uint32_t dpi,
                                 TextPolicy policy);

}  // namespace core
