// The factories that turn ONNX nodes into runtime operators.
//
// Each group of operators registers its factories in its own file
// (onnx_ops_<group>.cpp); build_onnx_op_table() calls every group. A
// factory reads the node's attributes with the helpers below, applying the
// ONNX defaults of its operator, and returns the operator or an OnnxError
// whose message names the attribute at fault. Factories are stateless and
// safe to call from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mdlx/onnx/onnx_graph_builder.h"
#include "mdlx/ops/spatial.h"
#include "mdlx/tensor.h"

namespace mdlx::onnx {

void register_elementwise_ops(OnnxOpTable& table);
void register_nn_ops(OnnxOpTable& table);
void register_shape_ops(OnnxOpTable& table);
void register_math_ops(OnnxOpTable& table);
void register_indexing_ops(OnnxOpTable& table);
void register_recurrent_ops(OnnxOpTable& table);
void register_control_ops(OnnxOpTable& table);
void register_quant_ops(OnnxOpTable& table);

using OpResult = OnnxResult<std::shared_ptr<const Operator>>;

// The operator Op made from its parameters.
template <class Op, class Params>
OpResult make(Params p) {
  return std::shared_ptr<const Operator>(std::make_shared<Op>(std::move(p)));
}

// A factory for an operator without attributes.
template <class Op>
OnnxOpFactory stateless() {
  return [](const OnnxNode&, const OnnxNodeContext&) -> OnnxResult<std::shared_ptr<const Operator>> {
    return std::shared_ptr<const Operator>(std::make_shared<Op>());
  };
}

// Attribute readers: the attribute's value, `fallback` when it is absent,
// or an error when it is present with another type. Integers are returned
// as read (64-bit); callers narrow them with attr_narrow.
OnnxResult<std::int64_t> attr_int(const OnnxNode& n, std::string_view name, std::int64_t fallback);
OnnxResult<float> attr_float(const OnnxNode& n, std::string_view name, float fallback);
OnnxResult<std::string> attr_string(const OnnxNode& n, std::string_view name, std::string fallback);
OnnxResult<std::vector<std::int64_t>> attr_ints(const OnnxNode& n, std::string_view name,
                                                std::vector<std::int64_t> fallback = {});
OnnxResult<std::vector<float>> attr_floats(const OnnxNode& n, std::string_view name,
                                           std::vector<float> fallback = {});
OnnxResult<std::vector<std::string>> attr_strings(const OnnxNode& n, std::string_view name);
// An INT attribute as a flag: any value other than 0 is true.
OnnxResult<bool> attr_flag(const OnnxNode& n, std::string_view name, bool fallback);
// Whether the attribute is present at all.
bool has_attr(const OnnxNode& n, std::string_view name);
// A TENSOR attribute decoded to a runtime tensor (owned copy), or nullopt when absent.
OnnxResult<std::optional<Tensor>> attr_tensor(const OnnxNode& n, std::string_view name);
// A GRAPH attribute, or nullptr when absent.
OnnxResult<const OnnxGraph*> attr_graph(const OnnxNode& n, std::string_view name);

// v as an int32 (for axes, sizes and flags), or an error naming the attribute.
OnnxResult<std::int32_t> attr_narrow(std::string_view name, std::int64_t v);
OnnxResult<std::vector<std::int32_t>> attr_narrow(std::string_view name, const std::vector<std::int64_t>& v);

// Sizes of the spatial operators (pads, strides, kernel_shape, ...): every
// entry in [0, ops::kMaxSpatial], else "has an entry out of range".
OnnxResult<std::vector<std::size_t>> attr_sizes(const OnnxNode& n, std::string_view name);
// auto_pad (NOTSET, SAME_UPPER, SAME_LOWER, VALID) and, under NOTSET, pads.
OnnxResult<ops::Padding> attr_padding(const OnnxNode& n);

// An error for an attribute value the operator does not accept.
OnnxError bad_attr(std::string_view name, std::string_view why);

}  // namespace mdlx::onnx
