#include "core/model_source.h"

#include <cstdlib>
#include <memory>
#include <system_error>
#include <utility>

#include "core/ocr_error.h"
#include "models/embedded_models.h"

namespace core {

namespace {

using mdlx::model::Model;

// Unset and empty both mean no folder; the value is taken as bytes.
std::optional<std::filesystem::path> model_dir_from_env() {
  const char* value = std::getenv("SCANLET_MODEL_DIR");
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::filesystem::path(value);
}

// Follows links; a path that cannot be inspected counts as no file.
bool names_regular_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

Result<Model> load_model(std::span<const std::uint8_t> bytes) { return load_model_bytes(bytes); }
Result<Model> load_model(const std::filesystem::path& path) { return load_model_file(path); }

// The aliasing pointer keeps the whole model, and the bytes its constants
// borrow, alive for as long as the engine runs its graph.
std::unique_ptr<lumo::ModelRunner> runner_for(Model model) {
  auto held = std::make_shared<const Model>(std::move(model));
  return std::make_unique<lumo::GraphRunner>(std::shared_ptr<const mdlx::Graph>(held, &held->graph()));
}

}  // namespace

std::string_view ModelSource::label() const {
  return std::holds_alternative<Explicit>(value_) ? "explicit" : "embedded";
}

Result<ModelSource> resolve_models(const std::optional<std::filesystem::path>& model_dir) {
  // A --model folder wins; the environment is then not consulted at all.
  const std::optional<std::filesystem::path> dir = model_dir ? model_dir : model_dir_from_env();
  if (!dir) {
    return ModelSource(ModelSource::Embedded{scanlet::models::detection_model_bytes(),
                                             scanlet::models::recognition_model_bytes()});
  }
  ModelSource::Explicit found{*dir, *dir / MODEL_DESCRIPTIONS[0].file_name,
                              *dir / MODEL_DESCRIPTIONS[1].file_name};
  if (names_regular_file(found.detection) && names_regular_file(found.recognition))
    return ModelSource(std::move(found));
  return support::err(Error::ModelNotFound{{*dir}});
}

Result<lumo::OcrEngine> load_engine(const ModelSource& source) {
  return std::visit(
      [](const auto& models) -> Result<lumo::OcrEngine> {
        lumo::EngineParams params;
        params.detection_model = runner_for(SUPPORT_TRY(load_model(models.detection)));
        params.recognition_model = runner_for(SUPPORT_TRY(load_model(models.recognition)));
        auto engine = lumo::OcrEngine::create(std::move(params));
        if (!engine) return support::err(ocr_error(engine.error()));
        return std::move(engine).value();
      },
      source.value());
}

Result<Model> load_model_bytes(std::span<const std::uint8_t> bytes) {
  auto model = Model::from_static_bytes(bytes);
  if (!model) return support::err(Error::ModelLoad{"<embedded>", model.error().message()});
  return std::move(model).value();
}

Result<Model> load_model_file(const std::filesystem::path& path) {
  auto model = Model::from_path(path);
  if (!model) return support::err(Error::ModelLoad{path, model.error().message()});
  return std::move(model).value();
}

}  // namespace core
