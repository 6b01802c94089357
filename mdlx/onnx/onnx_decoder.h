// Decoding an ONNX ModelProto from its wire bytes into an OnnxModel.
//
// The decoder reads the fields the runtime needs and skips every other
// field, known or unknown, of any wire type. It refuses what it cannot
// represent faithfully: sparse initializers and segmented tensors
// (Unsupported), a missing graph, a wrong wire type on a known field,
// negative tensor dims, malformed external_data entries, and every wire
// fault (Malformed). Body graphs (If/Loop/Scan attributes) nest at most
// kMaxGraphDepth deep and type descriptions kMaxTypeDepth deep, so hostile
// nesting ends in an error, not a stack overflow. No allocation is sized by
// a length that was not first checked against the remaining bytes.
//
// The result borrows raw_data from bytes (see onnx_model.h). Pure and
// thread-safe.
#pragma once

#include "mdlx/onnx/onnx_error.h"
#include "mdlx/onnx/onnx_model.h"
#include "mdlx/onnx/wire_reader.h"

namespace mdlx::onnx {

inline constexpr int kMaxGraphDepth = 16;
inline constexpr int kMaxTypeDepth = 16;

OnnxResult<OnnxModel> decode_onnx_model(Bytes bytes);

// A lone TensorProto (as in a .pb tensor file), for tests and tools.
OnnxResult<OnnxTensor> decode_onnx_tensor(Bytes bytes);

}  // namespace mdlx::onnx
