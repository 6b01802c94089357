/*
 * Turns a decoded OnnxGraph into a runtime Graph in one pass: initializers, then inputs, then
 * nodes in stored order, then outputs. A single name-to-NodeId map links the stages: each stage
 * reads the map and extends it. Because nodes are visited in order, a node may use only names
 * defined earlier; in a body graph an unknown name becomes a capture value instead. Default-domain
 * Constant nodes are folded into constants, and other nodes are built by the operator table's
 * factories. The first failure is returned, prefixed with where it happened.
 */
#include "mdlx/onnx/onnx_graph_builder.h"

#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "mdlx/onnx/onnx_op_factories.h"
#include "mdlx/onnx/onnx_tensor_data.h"

namespace mdlx::onnx {
namespace {

std::string in_quotes(std::string_view s) { return "\"" + std::string(s) + "\""; }

// Only TooLarge is reported as unsupported; every other run error counts as malformed.
OnnxError from_run_error(const RunError& e) {
  return e.kind() == RunError::Kind::TooLarge ? OnnxError::unsupported(e.message())
                                              : OnnxError::malformed(e.message());
}

// Borrows only when the decoded data points into borrowed bytes and a keep_alive owner holds them;
// otherwise it allocates a tensor and copies byte_size bytes, skipping memcpy when that is zero.
OnnxResult<Tensor> make_tensor(const OnnxTensor& t, const OnnxBuildOptions& o) {
  const TensorData d = SUPPORT_TRY(decode_tensor_data(t, *o.external));
  const DataType dtype = to_data_type(d.type);
  if (d.is_borrowed() && o.keep_alive) {
    auto r = Tensor::borrowed(dtype, d.dims, d.data(), o.keep_alive);
    if (!r) return support::err(from_run_error(r.error()));
    return std::move(*r);
  }
  auto r = Tensor::empty(dtype, d.dims);
  if (!r) return support::err(from_run_error(r.error()));
  Tensor out = std::move(*r);
  if (d.byte_size()) std::memcpy(out.mutable_raw_data(), d.data(), d.byte_size());
  return out;
}

bool is_default_domain(const std::string& d) { return d.empty() || d == "ai.onnx"; }

// The tensor a Constant node stands for, from whichever value attribute it has.
OnnxResult<Tensor> constant_value(const OnnxNode& n, const OnnxBuildOptions& o) {
  // Any attribute count other than one is refused, so an extra attribute is not silently ignored.
  if (n.attributes.size() != 1)
    return support::err(OnnxError::malformed("a Constant needs exactly one value attribute"));
  const OnnxAttribute& a = n.attributes[0];
  auto wrap = [](RunResult<Tensor> r) -> OnnxResult<Tensor> {
    if (!r) return support::err(from_run_error(r.error()));
    return std::move(*r);
  };
  // A "value" attribute with no tensor set falls through to the unsupported error below.
  if (a.name == "value" && a.t) return make_tensor(*a.t, o);
  if (a.name == "value_float") return Tensor::scalar(a.f);
  // ONNX ints are 64-bit; the runtime scalar is int32, so the value is narrowed with saturation.
  if (a.name == "value_int") return Tensor::scalar(saturate_to_i32(a.i));
  // A list becomes a rank-1 tensor of its element count, e.g. three floats give shape {3}.
  if (a.name == "value_floats")
    return wrap(Tensor::from_vector(Shape{static_cast<std::int64_t>(a.floats.size())}, a.floats));
  if (a.name == "value_ints") {
    std::vector<std::int32_t> v;
    v.reserve(a.ints.size());
    for (std::int64_t i : a.ints) v.push_back(saturate_to_i32(i));
    return wrap(Tensor::from_vector(Shape{static_cast<std::int64_t>(v.size())}, v));
  }
  return support::err(
      OnnxError::unsupported("Constant attribute " + in_quotes(a.name) + " is not supported"));
}

// E.g. index 3, name "conv1", op Conv gives: node 3 "conv1" (Conv); empty parts are left out.
std::string node_where(std::size_t index, const OnnxNode& n) {
  std::string s = "node " + std::to_string(index);
  if (!n.name.empty()) s += " " + in_quotes(n.name);
  if (!n.op_type.empty()) s += " (" + n.op_type + ")";
  return s;
}

}  // namespace

OnnxOpTable build_onnx_op_table() {
  OnnxOpTable t;
  register_elementwise_ops(t);
  register_nn_ops(t);
  register_shape_ops(t);
  register_math_ops(t);
  register_indexing_ops(t);
  register_recurrent_ops(t);
  register_control_ops(t);
  register_quant_ops(t);
  return t;
}

OnnxResult<Graph> build_onnx_graph(const OnnxGraph& g, const OnnxBuildOptions& o) {
  // A missing source is replaced by a static NoExternalData, so make_tensor can always dereference
  // it; the caller's options are copied, not changed.
  static const NoExternalData no_external;
  OnnxBuildOptions opts = o;
  if (!opts.external) opts.external = &no_external;
  if (!opts.table) return support::err(OnnxError::unsupported("no ONNX operator table given"));

  // An estimate: one slot per initializer and input, plus one per node and per output; captures
  // are not counted.
  std::size_t reserve = g.initializers.size() + g.inputs.size();
  for (const OnnxNode& n : g.nodes) reserve += 1 + n.outputs.size();
  Graph graph(reserve);
  std::unordered_map<std::string, NodeId> ids;
  std::vector<NodeId> captures;

  for (const OnnxTensor& t : g.initializers) {
    Tensor tensor = SUPPORT_TRY(within(make_tensor(t, opts), "initializer " + in_quotes(t.name)));
    // A repeated initializer name overwrites the map entry, so later uses resolve to the last one.
    ids[t.name] = graph.add_constant(t.name, std::move(tensor));
  }
  std::vector<NodeId> inputs;
  for (const OnnxValueInfo& v : g.inputs) {
    // An input that is also an initializer keeps its constant node and is not listed as a graph
    // input.
    if (ids.count(v.name)) continue;  // an initializer with a default value
    std::optional<std::vector<Dim>> shape;
    if (v.type.shape) {
      shape.emplace();
      for (const OnnxDim& d : *v.type.shape) {
        // A dim with no value becomes symbolic with its param, which is empty for an unknown dim.
        shape->push_back(d.is_fixed() ? Dim::fixed(static_cast<std::size_t>(*d.value))
                                      : Dim::symbolic(d.param));
      }
    }
    std::optional<DataType> dtype;
    // elem_type 0 means absent and leaves dtype unset; a number the mapper rejects fails the
    // build.
    if (v.type.elem_type != 0)
      dtype =
          to_data_type(SUPPORT_TRY(within(map_onnx_type(v.type.elem_type), "input " + in_quotes(v.name))));
    const NodeId id = graph.add_value(v.name, std::move(shape), dtype);
    ids[v.name] = id;
    inputs.push_back(id);
  }

  for (std::size_t i = 0; i < g.nodes.size(); ++i) {
    const OnnxNode& n = g.nodes[i];
    const std::string where = node_where(i, n);
    // A Constant of another domain goes to the lookup below and is refused there.
    if (is_default_domain(n.domain) && n.op_type == "Constant") {
      if (n.outputs.size() != 1 || n.outputs[0].empty())
        return support::err(OnnxError::malformed(where + ": a Constant has one output"));
      Tensor t = SUPPORT_TRY(within(constant_value(n, opts), where));
      ids[n.outputs[0]] = graph.add_constant(n.outputs[0], std::move(t));
      continue;
    }
    // Non-default domains skip the table, which holds default-domain op_types only.
    auto f =
        is_default_domain(n.domain) ? opts.table->factories.find(n.op_type) : opts.table->factories.end();
    if (f == opts.table->factories.end()) {
      // E.g. domain "com.x" with op "Foo" is reported as "com.x.Foo".
      const std::string op = n.domain.empty() ? n.op_type : n.domain + "." + n.op_type;
      return support::err(OnnxError::unsupported(where + ": " + op + " operator not supported"));
    }
    std::shared_ptr<const Operator> op =
        SUPPORT_TRY(within(f->second(n, OnnxNodeContext{opts.opset, &opts}), where));
    // Checked after the factory because the limit comes from the built operator; no limit accepts
    // any count.
    if (auto max = op->max_inputs(); max && n.inputs.size() > *max) {
      return support::err(OnnxError::malformed(where + ": " + std::to_string(n.inputs.size()) +
                                               " inputs, at most " + std::to_string(*max) + " allowed"));
    }
    std::vector<std::optional<NodeId>> in;
    for (const std::string& name : n.inputs) {
      // Empty names are absent optional inputs; they stay as nullopt so input positions keep their
      // meaning.
      if (name.empty()) {
        in.push_back(std::nullopt);
        continue;
      }
      auto it = ids.find(name);
      if (it == ids.end()) {
        // In a body graph an unknown name becomes a capture once; later nodes find it in the map
        // and reuse it.
        if (!opts.is_body)
          return support::err(OnnxError::malformed(where + ": input " + in_quotes(name) + " is not defined"));
        const NodeId id = graph.add_value(name, std::nullopt, std::nullopt);
        captures.push_back(id);
        it = ids.emplace(name, id).first;
      }
      in.push_back(it->second);
    }
    std::vector<std::optional<NodeId>> out;
    for (const std::string& name : n.outputs) {
      if (name.empty()) {
        out.push_back(std::nullopt);
        continue;
      }
      // Each output gets a fresh value node; a reused name rebinds the map, so later nodes see the
      // newest producer.
      const NodeId id = graph.add_value(name, std::nullopt, std::nullopt);
      ids[name] = id;
      out.push_back(id);
    }
    graph.add_operator(n.name.empty() ? std::nullopt : std::optional<std::string>(n.name), std::move(op),
                       std::move(in), std::move(out));
  }

  std::vector<NodeId> outputs;
  for (const OnnxValueInfo& v : g.outputs) {
    auto it = ids.find(v.name);
    // Outputs never become captures, even in a body graph.
    if (it == ids.end())
      return support::err(OnnxError::malformed("graph output " + in_quotes(v.name) + " is not defined"));
    outputs.push_back(it->second);
  }
  // Ids are set only after all nodes exist; inputs exclude initializer-backed names.
  graph.set_input_ids(std::move(inputs));
  graph.set_output_ids(std::move(outputs));
  graph.set_capture_ids(std::move(captures));
  return graph;
}

}  // namespace mdlx::onnx
