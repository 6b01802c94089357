/*
 * Runs the checks that come before graph construction on one file's bytes, and lists the metadata
 * strings of a verified root. open_model_data chains read_container, an alignment step,
 * verify_model_root and the schema version test. Whichever stage fails is wrapped in a
 * ModelDataError. Its stage tag tells the three accessors which concrete type to cast the shared
 * payload back to.
 */
#include "mdlx-model-file/model_data.h"

#include <cstring>

namespace mdlx::model_file {

ModelDataError::ModelDataError(HeaderError e)
    : stage_(Stage::Header), payload_(std::make_shared<HeaderError>(e)) {}
ModelDataError::ModelDataError(VerifyError e)
    : stage_(Stage::Verify), payload_(std::make_shared<VerifyError>(std::move(e))) {}
ModelDataError::ModelDataError(SchemaVersionError e)
    : stage_(Stage::SchemaVersion), payload_(std::make_shared<SchemaVersionError>(e)) {}

const HeaderError* ModelDataError::header_error() const {
  // The cast holds only because each constructor pairs a stage with the payload type it stores. A
  // new stage needs a constructor and an accessor that agree.
  return stage_ == Stage::Header ? static_cast<const HeaderError*>(payload_.get()) : nullptr;
}
const VerifyError* ModelDataError::verify_error() const {
  return stage_ == Stage::Verify ? static_cast<const VerifyError*>(payload_.get()) : nullptr;
}
const SchemaVersionError* ModelDataError::schema_version_error() const {
  return stage_ == Stage::SchemaVersion ? static_cast<const SchemaVersionError*>(payload_.get()) : nullptr;
}

support::Result<ModelData, ModelDataError> open_model_data(std::span<const std::uint8_t> bytes) {
  using support::err;
  auto container = read_container(bytes);
  if (!container) return err(ModelDataError(container.error()));

  ModelData out;
  out.container = *container;
  std::span<const std::uint8_t> data = container->model_data;
  // The test is on the model-data span, not on `bytes`. A container's model data starts at its
  // header offset, so an aligned buffer can still give an unaligned span.
  if (reinterpret_cast<std::uintptr_t>(data.data()) % alignof(std::uint64_t) != 0) {
    // Rounds up to whole uint64 words. For example, 13 bytes give (13 + 7) / 8 = 2 words, which is
    // 16 bytes of storage.
    auto copy = std::make_shared<std::uint64_t[]>((data.size() + 7) / 8);
    std::memcpy(copy.get(), data.data(), data.size());
    data = {reinterpret_cast<const std::uint8_t*>(copy.get()), data.size()};
    out.copied = true;
    out.aligned_copy = std::move(copy);
  }

  // Verification runs on `data`, so when a copy was made, root points into it rather than into
  // `bytes`.
  auto root = verify_model_root(data);
  if (!root) return err(ModelDataError(std::move(root).error()));

  const std::int32_t version = (*root)->schema_version();
  if (version != kSchemaVersion) return err(ModelDataError(SchemaVersionError(version)));
  out.root = *root;
  return out;
}

std::vector<std::pair<std::string_view, std::string_view>> metadata_entries(const schema::ModelRoot& root) {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  const schema::ModelMetadata* m = root.metadata();
  if (m == nullptr) return out;
  const std::pair<std::string_view, const flatbuffers::String*> fields[] = {
      {"onnx_hash", m->onnx_hash()},
      {"description", m->description()},
      {"license", m->license()},
      {"commit", m->commit()},
      {"code_repository", m->code_repository()},
      {"model_repository", m->model_repository()},
      {"run_id", m->run_id()},
      {"run_url", m->run_url()},
  };
  for (const auto& [key, s] : fields) {
    if (s != nullptr) out.emplace_back(key, s->string_view());
  }
  return out;
}

}  // namespace mdlx::model_file
