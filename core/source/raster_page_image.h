// One page of a PNG, JPEG or TIFF file as a PageImage, and compositing of
// alpha onto white.
//
// raster_page_image opens the file anew on every call and closes it before
// returning. PNG and JPEG have one page and are decoded by the decoder that
// the file name's extension names (png, apng; jpg, jpeg, jfif; tif, tiff;
// any case); a TIFF page is its index-th image, read when its samples are
// unsigned 8-bit Gray, RGB or RGBA. The result never has alpha, has dpi 300,
// no `encoded`, `has_text` false and source Image. Failures are
// Error::UnsupportedInput with the path (Error::Io when a TIFF cannot be
// opened); no partial image is returned. An image that would decode to more
// than 512 MiB is refused before it is allocated.
#pragma once

#include <cstdint>

#include "core/error.h"
#include "core/source/page_image.h"
#include "core/source/source.h"
#include "imageproc/decoded_image.h"

namespace core {

Result<PageImage> raster_page_image(const RasterSource& source, std::uint32_t index);

// Images without alpha come back unchanged; the others become 8-bit RGB
// composited onto white: out = round(c × a + (1 − a) × 255), a = A / 255.
imageproc::DecodedImage flatten_alpha(imageproc::DecodedImage image);

}  // namespace core
