// The ONNX probe: does a byte block hold an ONNX model?
//
// A serialised ModelProto is a run of top-level fields, written in field
// order, so it nearly always opens with ir_version (byte 0x08). The probe
// says yes when, reading from the first byte, every top-level field that
// starts within the first kOnnxProbePrefix bytes
//   - has a ModelProto field number with that field's wire type
//     (ir_version and model_version varints; producer name and version,
//     domain, doc string, graph, opset imports, metadata, training info and
//     functions length-delimited),
//   - is complete, its length fitting inside the whole block,
// the scan ends exactly at the end of the block or at a field starting past
// the prefix, and ir_version or graph was among the fields seen.
// Anything else is no: junk fails within a few bytes, and the headerless
// mdlx form, whose first bytes 0C 00 00 00 read as an end-group tag of
// field 1, fails at its first byte. Yes does not promise the model decodes
// (the reader still checks everything); it only chooses the reader.
// Pure, thread-safe, and reads at most the prefix's fields' tags and lengths.
#pragma once

#include <cstddef>

#include "mdlx/onnx/wire_reader.h"

namespace mdlx::onnx {

inline constexpr std::size_t kOnnxProbePrefix = 4096;

bool probe_onnx(Bytes block);

}  // namespace mdlx::onnx
