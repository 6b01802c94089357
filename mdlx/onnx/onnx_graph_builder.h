// Building an mdlx Graph from a decoded ONNX graph (a first skeleton).
//
// Initializers become constant nodes (borrowing the model bytes through
// keep_alive when their data is usable in place), graph inputs that are
// not initializers become value nodes with their declared shape and mapped
// element type, `Constant` nodes of the default domain are folded into
// constants, and every other node becomes an operator node made by the
// factory that OnnxOpTable holds for its op_type. Absent optional inputs
// (empty names) stay absent; a node with more inputs than its operator's
// max_inputs() is refused. Names not defined in a body graph become its
// capture values. Failures are OnnxErrors naming the node.
//
// The table holds only the operators the runtime provides so far; each
// factory applies the ONNX defaults of its operator's attributes. The
// builder is pure; a built Graph owns what it needs (and keep_alive).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "mdlx/graph.h"
#include "mdlx/onnx/external_data.h"
#include "mdlx/onnx/onnx_error.h"
#include "mdlx/onnx/onnx_model.h"

namespace mdlx::onnx {

struct OnnxBuildOptions;

// What a factory may know beyond the node: the default domain's opset, and
// the options of the graph being built (for the body graphs of If and Loop;
// nullptr when the factory is called on its own).
struct OnnxNodeContext {
  std::int64_t opset = 17;
  const OnnxBuildOptions* build = nullptr;
};

using OnnxOpFactory =
    std::function<OnnxResult<std::shared_ptr<const Operator>>(const OnnxNode&, const OnnxNodeContext&)>;

struct OnnxOpTable {
  std::unordered_map<std::string, OnnxOpFactory> factories;  // by op_type, default domain
};

// The table of every ONNX operator the runtime implements.
OnnxOpTable build_onnx_op_table();

struct OnnxBuildOptions {
  const OnnxOpTable* table = nullptr;
  const ExternalDataSource* external = nullptr;
  std::shared_ptr<const void> keep_alive;  // holds the bytes raw_data borrows from
  bool is_body = false;                    // undefined names become captures
  std::int64_t opset = 17;                 // the model's default-domain opset
};

OnnxResult<Graph> build_onnx_graph(const OnnxGraph& g, const OnnxBuildOptions& options);

}  // namespace mdlx::onnx
