// The model data of one mdlx file, checked and ready to read.
//
// open_model_data runs every check that comes before graph construction:
// the container header (or the headerless form), verification of the model
// data, and the schema version. On success it hands back the segments and
// the verified root view; the graph reader then walks root->graph() with the
// generated accessors and addresses external constants through
// `container.tensor_data_offset`. Everything returned borrows the caller's
// bytes, with one exception: model data that does not start at an
// 8-byte-aligned address (a container whose model-data offset is not a
// multiple of 8) is first copied into aligned storage that the ModelData
// owns, because the generated accessors load scalars in place; `root` then
// points into that copy, `copied` is set, and the copy lives as long as any
// copy of the ModelData. Pure function; safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mdlx-model-file/container_header.h"
#include "mdlx-model-file/schema_generated.h"
#include "mdlx-model-file/verifier.h"
#include "support/error.h"
#include "support/result.h"

namespace mdlx::model_file {

// The only schema version this reader accepts.
inline constexpr std::int32_t kSchemaVersion = 1;

struct ModelData {
  Container container;
  const schema::ModelRoot* root = nullptr;  // verified; schema_version is 1
  // Set when `root` lies in `aligned_copy` instead of the caller's bytes;
  // data read in place through `root` then belongs to the copy.
  bool copied = false;
  std::shared_ptr<const std::uint64_t[]> aligned_copy;
};

// A schema_version other than 1 (absent reads 0).
class SchemaVersionError final : public support::ErrorBase<SchemaVersionError> {
 public:
  explicit SchemaVersionError(std::int32_t version) : version_(version) {}
  std::int32_t version() const { return version_; }
  std::string message() const override {
    return "unsupported model schema version " + std::to_string(version_);
  }

 private:
  std::int32_t version_;
};

// Why open_model_data refused the bytes. A HeaderError becomes the loader's
// InvalidHeader; a VerifyError or SchemaVersionError its ParseFailed.
// message() is the payload's own message, without the loader's prefix. The
// payload is immutable and shared between copies.
class ModelDataError final : public support::ErrorBase<ModelDataError> {
 public:
  enum class Stage : std::uint8_t { Header, Verify, SchemaVersion };

  ModelDataError(HeaderError e);         // NOLINT: implicit by design
  ModelDataError(VerifyError e);         // NOLINT
  ModelDataError(SchemaVersionError e);  // NOLINT

  Stage stage() const { return stage_; }
  bool is_header_error() const { return stage_ == Stage::Header; }
  const HeaderError* header_error() const;
  const VerifyError* verify_error() const;
  const SchemaVersionError* schema_version_error() const;
  // The payload as an error value, for wrapping (clone() it to own a copy).
  const support::ErrorValue& payload() const { return *payload_; }

  std::string message() const override { return payload_->message(); }
  std::string debug() const override { return payload_->debug(); }

 private:
  Stage stage_;
  std::shared_ptr<const support::ErrorValue> payload_;
};

// Header (or headerless form), verification, then schema version, in that
// order; the first failure is returned.
support::Result<ModelData, ModelDataError> open_model_data(std::span<const std::uint8_t> bytes);

// The metadata strings that are present, as (key, text) pairs in field
// order: onnx_hash, description, license, commit, code_repository,
// model_repository, run_id, run_url. Empty when the table is absent.
std::vector<std::pair<std::string_view, std::string_view>> metadata_entries(const schema::ModelRoot& root);

}  // namespace mdlx::model_file
