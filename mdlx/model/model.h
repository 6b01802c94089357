// Model: a loaded network, and the entry points that load one.
//
// A Model holds the runtime graph (with its input, output and capture ids)
// and the metadata strings of the file. Weights are packed in the graph
// itself: the runtime's weight-packing pass puts specialised operators in
// place of the originals (the optimiser's last step, or
// LoadOptions::pack_weights when optimisation is off). It is built
// once and never changed; a finished Model may be read and run from several
// threads. Constants used in place keep the model bytes alive through
// ModelBytes; a model whose constants were all copied holds no bytes.
//
// Entry points:
//   Model::from_static_bytes  a block that outlives the model (the built-in
//                             networks): borrowed, never copied; the reader
//                             is chosen by the content (load_by_content).
//   Model::from_path          a file: ".mdlx" is read whole into one owned
//                             buffer, ".onnx" goes to the runtime's ONNX
//                             reader with external data from the file's
//                             folder, any other name is UnknownFileType.
// Each call builds its own registries and options and keeps none of them.
// Loading runs on the calling thread; every failure is a LoadError.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "mdlx/graph.h"
#include "mdlx/model/load_error.h"
#include "mdlx/model/model_bytes.h"
#include "mdlx/model/op_registry.h"
#include "mdlx/onnx/onnx_graph_builder.h"
#include "support/result.h"

namespace mdlx::model {

class Model;
using LoadResult = support::Result<Model, LoadError>;

// The readers of one load: the model file's operator registry, then the
// runtime's ONNX operator table.
struct Registries {
  OpRegistry ops;
  onnx::OnnxOpTable onnx;
};

// What every load call hands down, for the length of one entry-point call.
struct LoadOptions {
  std::shared_ptr<const Registries> registries;
  // Reserved for the ONNX reader; ours reads nothing from it.
  std::unordered_map<std::string, std::string> onnx_table;
  // Run the runtime's optimiser on every graph after it is built.
  bool optimize = true;
  // Run the runtime's weight-packing pass on the finished graph.
  bool pack_weights = false;
  // The optimiser mode the ONNX reader passes when `optimize` is on.
  std::uint8_t onnx_optimize_mode = 0;
};

// Options holding `registries`, with optimize on, pack_weights off and
// onnx_optimize_mode 0.
LoadOptions make_load_options(std::shared_ptr<const Registries> registries);

// The model-file registry and the ONNX table, built afresh.
std::shared_ptr<const Registries> build_registries();

class Model {
 public:
  Model(Graph graph, std::map<std::string, std::string> metadata)
      : graph_(std::move(graph)), metadata_(std::move(metadata)) {}
  Model(Model&&) noexcept = default;
  Model& operator=(Model&&) noexcept = default;

  static LoadResult from_static_bytes(std::span<const std::uint8_t> bytes);
  static LoadResult from_path(const std::filesystem::path& path);

  const Graph& graph() const { return graph_; }
  const std::vector<NodeId>& input_ids() const { return graph_.input_ids(); }
  const std::vector<NodeId>& output_ids() const { return graph_.output_ids(); }
  const std::vector<NodeId>& capture_ids() const { return graph_.capture_ids(); }
  const std::map<std::string, std::string>& metadata() const { return metadata_; }

 private:
  Graph graph_;
  std::map<std::string, std::string> metadata_;
};

// Chooses the reader by content: "MDLX" magic → container; else an ONNX
// model the probe recognises → ONNX reader (external tensors refused); else
// a block of at least 4 bytes whose leading u32 is at most its length →
// headerless model data; else UnknownFileType. `bytes` must outlive the
// model.
LoadResult load_by_content(const LoadOptions& options, std::span<const std::uint8_t> bytes);

// The container (or headerless) reader: header, verification, schema
// version, graph construction, metadata. Takes over `bytes`.
LoadResult read_mdlx_model(ModelBytes bytes, const LoadOptions& options);

}  // namespace mdlx::model
