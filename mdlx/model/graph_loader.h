// Graph construction: a verified Graph table of the model data into a
// runtime Graph.
//
// Every node of the file becomes one runtime node, in file order, so the
// node at file index i gets id i + 1; graph inputs, outputs and captures are
// converted that way without a lookup. Operator inputs and outputs may only
// name earlier nodes. Constants are used in place (a view holding a
// reference to the bytes) when their alignment allows and copied otherwise;
// 1-byte elements are always used in place. External constants address the
// tensor-data segment of a container and are bounded by the end of the
// file. Body graphs of If and Loop are built through the OpLoadContext by a
// nested call with a CaptureScope naming the graph under construction.
// Errors of one node carry its name. Runs on the loading thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "mdlx-model-file/schema_generated.h"
#include "mdlx/graph.h"
#include "mdlx/model/load_error.h"
#include "mdlx/model/model_bytes.h"
#include "mdlx/model/op_registry.h"
#include "support/result.h"

namespace mdlx::model {

// The optimiser modes: 0 optimise, 1 the ONNX reader's, 2 leave as built.
inline constexpr std::uint8_t kOptimizeMode = 0;
inline constexpr std::uint8_t kOnnxOptimizeMode = 1;
inline constexpr std::uint8_t kNoOptimizeMode = 2;

// What every graph of one model file shares.
struct GraphSource {
  const OpRegistry* registry = nullptr;
  // The whole file; external constants used in place keep a reference.
  ModelBytes bytes = ModelBytes::borrowed({});
  // What keeps the model data alive, for inline constants used in place: a
  // reference to `bytes`, or the aligned copy of model data that had to be
  // copied (ModelData::copied).
  std::shared_ptr<const void> model_data_owner;
  bool has_header = false;
  // File offset of the tensor-data segment; meaningful only with a header.
  std::uint64_t tensor_data_offset = 0;
  std::uint8_t optimize_mode = kOptimizeMode;
};

support::Result<Graph, LoadError> load_graph(const schema::Graph& graph, const GraphSource& source,
                                             const CaptureScope* scope);

// Runs the runtime's optimiser on a finished graph (mode 2: unchanged).
support::Result<Graph, LoadError> optimize_graph(Graph graph, std::uint8_t mode, const CaptureScope* scope);

}  // namespace mdlx::model
