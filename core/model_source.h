// Where the run's two OCR models come from, and loading them into the engine.
//
// resolve_models decides once per run: the --model folder, else the folder
// in SCANLET_MODEL_DIR when that is set and not empty, else the built-in
// pair. A named folder must hold both model files as regular files; when it
// does not, the error names that folder and nothing falls back to the
// built-in models. It only inspects the folder and never opens a model.
//
// load_engine loads the detection model, then the recognition model, and
// builds the one OcrEngine of the run, which owns both models. A built-in
// model uses its static bytes in place; a model from a file shares the one
// buffer holding that file.
//
// ModelSource is a plain value: Explicit owns its paths, Embedded borrows
// the static built-in blocks. resolve_models reads the environment, so it
// and load_engine belong on the main thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>

#include "core/error.h"
#include "lumo/engine.h"
#include "mdlx/model/model.h"

namespace core {

// One model of the pair and its fixed file name inside a model folder.
struct ModelDescription {
  std::string_view model;
  std::string_view file_name;
};

// Detection first, the order in which the models are looked for and loaded.
inline constexpr std::array<ModelDescription, 2> MODEL_DESCRIPTIONS{{
    {"detection", "text-detection.mdlx"},
    {"recognition", "text-recognition.mdlx"},
}};

class ModelSource {
 public:
  // Models from a folder: the folder as given and the two joined paths.
  struct Explicit {
    std::filesystem::path dir;
    std::filesystem::path detection;
    std::filesystem::path recognition;
  };
  // The built-in models: static read-only blocks alive for the whole process.
  struct Embedded {
    std::span<const std::uint8_t> detection;
    std::span<const std::uint8_t> recognition;
  };
  using Value = std::variant<Explicit, Embedded>;

  ModelSource(Explicit source) : value_(std::move(source)) {}
  ModelSource(Embedded source) : value_(source) {}

  const Value& value() const { return value_; }

  // The alternative's record, or nullptr when the source is the other one.
  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value_);
  }

  // "explicit" or "embedded", as the front end shows the source.
  std::string_view label() const;

 private:
  Value value_;
};

// `model_dir` is the --model value. Fails with ModelNotFound naming the
// chosen folder (one entry) when it lacks either file as a regular file.
Result<ModelSource> resolve_models(const std::optional<std::filesystem::path>& model_dir);

// Fails with the first model's ModelLoad (the recognition model is not
// tried after a detection failure), or with Ocr when the engine refuses
// the models.
Result<lumo::OcrEngine> load_engine(const ModelSource& source);

// A built-in block, used in place. Fails with ModelLoad for "<embedded>".
Result<mdlx::model::Model> load_model_bytes(std::span<const std::uint8_t> bytes);

// A model file, read whole. Fails with ModelLoad for that path.
Result<mdlx::model::Model> load_model_file(const std::filesystem::path& path);

}  // namespace core
