// JPEG encoding of 8-bit grey or RGB pixels, the one place the pipeline
// reaches the JPEG library for writing.
//
// encode_jpeg writes a baseline JFIF stream (4:2:0 for colour) that a PDF
// DCTDecode filter reads, at quality 1 to 100 (values outside are
// clamped). A failure is the encoder's own message as a value; nothing is
// thrown and no state is kept, so calls may run on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imageproc/image.h"
#include "support/result.h"

namespace core {

support::Result<std::vector<uint8_t>, std::string> encode_jpeg(const imageproc::ImageView8& pixels,
                                                               uint8_t quality);

}  // namespace core
