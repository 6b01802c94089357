// Reading an ONNX model from a file or from a borrowed byte block into its
// decoded form (onnx_model.h).
//
// read_onnx_bytes decodes a block the caller keeps alive for as long as the
// model is used; raw tensor data stays in that block. read_onnx_file reads
// the whole file into one buffer, shared by the returned OnnxFile, and
// decodes from it, so the model's borrowed spans live as long as the buffer
// reference does. A file that cannot be read is ReadFailed with the OS error;
// decoding failures keep their own kind (onnx_decoder.h). External tensors
// are not read here: decode_tensor_data does that, through the source the
// caller chose. Pure and thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "mdlx/onnx/onnx_decoder.h"
#include "mdlx/onnx/onnx_error.h"
#include "mdlx/onnx/onnx_model.h"

namespace mdlx::onnx {

struct OnnxFile {
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;  // the whole file
  OnnxModel model;                                         // borrows from *bytes
};

OnnxResult<OnnxModel> read_onnx_bytes(Bytes block);

OnnxResult<OnnxFile> read_onnx_file(const std::filesystem::path& path);

}  // namespace mdlx::onnx
