// External-data sources: where an ONNX tensor stored outside the model file
// gets its bytes.
//
// FolderExternalData is rooted at a model file's folder. create() resolves
// the model file's real path, so a missing model fails there, and roots the
// source at the folder holding it. Model files are outside input, so read()
// accepts only a relative location whose real path (links followed) lies
// inside that folder: absolute paths, ".." components and links leading out
// are refused. The offset and length are checked against the file's size
// before anything is allocated. NoExternalData refuses every external
// tensor; it serves models given as a byte block, which have no folder.
//
// Both are immutable after creation; read() opens the file anew on each
// call, so one source may be used from several threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "mdlx/onnx/onnx_error.h"
#include "mdlx/onnx/onnx_model.h"

namespace mdlx::onnx {

class ExternalDataSource {
 public:
  virtual ~ExternalDataSource() = default;
  // The length bytes at ref.offset of the file ref.location names.
  virtual OnnxResult<std::vector<std::uint8_t>> read(const OnnxExternalRef& ref,
                                                     std::uint64_t length) const = 0;
};

class FolderExternalData final : public ExternalDataSource {
 public:
  // Fails (ExternalData, with the OS error) when model_path cannot be resolved.
  static OnnxResult<std::unique_ptr<FolderExternalData>> create(const std::filesystem::path& model_path);

  OnnxResult<std::vector<std::uint8_t>> read(const OnnxExternalRef& ref, std::uint64_t length) const override;

  // The real path of the folder the source is rooted at.
  const std::filesystem::path& folder() const { return folder_; }

 private:
  explicit FolderExternalData(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::filesystem::path folder_;
};

class NoExternalData final : public ExternalDataSource {
 public:
  OnnxResult<std::vector<std::uint8_t>> read(const OnnxExternalRef& ref, std::uint64_t length) const override;
};

}  // namespace mdlx::onnx
