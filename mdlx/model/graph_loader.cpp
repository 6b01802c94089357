/*
 * Builds a runtime Graph from a verified flatbuffer Graph table, then runs the optimiser on it.
 * load_graph turns the graph's input, output and capture index lists into ids (index + 1), then a
 * Builder adds each node in file order. Operators are read through the registry with a
 * SubgraphContext, so body graphs re-enter load_graph with a CaptureScope that puts the graph
 * under construction in front of the enclosing scope. Constants come inline from the table or from
 * the tensor-data segment; either way they are borrowed in place under an owner that keeps the
 * bytes alive, unless 4-byte elements are misaligned, in which case they are copied. Each failure
 * returns a LoadError, named after the node when it has a name.
 */
#include "mdlx/model/graph_loader.h"

#include "mdlx/optimize/optimize.h"

#include <bit>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mdlx::model {
namespace sc = mdlx::schema;

namespace {

// Constant bytes are used or copied as they are, so element values are read in host order; this
// assert refuses to build where that order is not little-endian.
static_assert(std::endian::native == std::endian::little,
              "constants are copied as little-endian bytes without swapping");

using IdList = std::vector<NodeId>;

// Largest file index read_node_ids accepts; larger values are rejected rather than converted to an
// id.
constexpr std::uint32_t kMaxNodeIndex = 2'147'483'647;

support::Err<LoadError> graph_error(std::string text, const std::optional<std::string>& node = std::nullopt) {
  return support::err(LoadError(LoadErrorKind::graph_error(std::move(text)), node));
}

// File indexes to node ids (index + 1), not checked against the node count.
support::Result<IdList, LoadError> read_node_ids(const flatbuffers::Vector<std::uint32_t>* v,
                                                 const char* what) {
  IdList ids;
  // A missing list reads as an empty one, not as an error.
  if (!v) return ids;
  ids.reserve(v->size());
  for (std::uint32_t index : *v) {
    if (index > kMaxNodeIndex)
      return graph_error(std::string(what) + " index " + std::to_string(index) + " is out of range");
    // File index 0 becomes id 1, so id 0 is never produced here.
    ids.push_back(index + 1);
  }
  return ids;
}

std::optional<std::vector<Dim>> read_value_shape(const flatbuffers::Vector<flatbuffers::Offset<sc::Dim>>* v) {
  // A missing shape gives nullopt, which differs from an empty list of dims.
  if (!v) return std::nullopt;
  std::vector<Dim> dims;
  dims.reserve(v->size());
  for (const sc::Dim* d : *v) {
    // A named dim is symbolic whatever its value; a null entry becomes a fixed size of 0.
    if (d && d->name()) {
      dims.push_back(Dim::symbolic(d->name()->str()));
    } else {
      dims.push_back(Dim::fixed(d ? d->value() : 0));
    }
  }
  return dims;
}

Shape read_shape_dims(const flatbuffers::Vector<std::uint32_t>* v) {
  if (!v) return {};
  return Shape(v->begin(), v->end());
}

// The product of the sizes, or nullopt on overflow of 64 bits.
std::optional<std::uint64_t> element_count(const Shape& shape) {
  // An empty shape yields 1, a scalar; any zero size yields 0. For example, {2, 3, 4} gives 24.
  std::uint64_t n = 1;
  for (std::int64_t d : shape) {
    if (__builtin_mul_overflow(n, static_cast<std::uint64_t>(d), &n)) return std::nullopt;
  }
  return n;
}

// Whether the row-major strides of the shape fit in 64 bits. A shape with a
// zero size holds no elements but still has strides over its other sizes.
bool strides_fit(const Shape& shape) {
  std::int64_t s = 1;
  for (std::int64_t d : shape) {
    // Zero sizes count as 1 so they cannot hide an overflow in the other sizes. For example, {0,
    // 2^32, 2^32} holds no elements but reaches 2^64 here and fails.
    if (__builtin_mul_overflow(s, d > 0 ? d : 1, &s)) return false;
  }
  return true;
}

// `count` little-endian 4-byte elements from an address of any alignment,
// into an owned tensor.
RunResult<Tensor> read_constant_le(DataType dtype, Shape shape, const std::uint8_t* p, std::uint64_t count) {
  Tensor t = SUPPORT_TRY(Tensor::empty(dtype, std::move(shape)));
  // Only reached for 4-byte types, so count * 4 is the byte length; a count of 0 skips the copy,
  // so p is never read then.
  if (count) std::memcpy(t.mutable_raw_data(), p, count * 4);
  return t;
}

// Uses the elements in place when a 4-byte type is 4-aligned (1-byte types
// always), else copies them.
RunResult<Tensor> make_constant(DataType dtype, Shape shape, const std::uint8_t* p, std::uint64_t count,
                                const std::shared_ptr<const void>& owner) {
  if (!strides_fit(shape))
    return support::err(RunError::too_large("constant shape " + shape_text(shape) + " is too large"));
  // Example: a Float constant at an address that is 2 modulo 4 is copied, while an Int8 constant
  // at any address is borrowed.
  if (element_size(dtype) == 4 && reinterpret_cast<std::uintptr_t>(p) % 4 != 0)
    return read_constant_le(dtype, std::move(shape), p, count);
  // The tensor points into the model bytes, and the owner passed in keeps them alive for as long
  // as the tensor holds it.
  return Tensor::borrowed(dtype, std::move(shape), p, owner);
}

// The context an operator reader loads its body graphs through.
class SubgraphContext final : public OpLoadContext {
 public:
  // Holds references only; add_operator creates it as a local, so it never outlives the Builder's
  // graph or source.
  SubgraphContext(const Graph& graph, const GraphSource& source, const CaptureScope* scope)
      : graph_(graph), source_(source), scope_(scope) {}

  support::Result<Graph, ReadOpError> load_graph(const sc::Graph& body) override {
    // The inner scope lives only for this nested load, which sees the graph being built first and
    // then the enclosing scopes.
    const CaptureScope inner{&graph_, scope_};
    auto r = model::load_graph(body, source_, &inner);
    // A failing body's LoadError is wrapped as a ReadOpError, so it reaches the caller as the
    // enclosing operator's error.
    if (!r) return support::err(ReadOpError::subgraph_error(std::move(r).error()));
    return std::move(r).value();
  }

 private:
  const Graph& graph_;
  const GraphSource& source_;
  const CaptureScope* scope_;
};

class Builder {
 public:
  Builder(const GraphSource& source, const CaptureScope* scope, std::size_t n)
      : source_(source), scope_(scope), graph_(n) {}

  Graph& graph() { return graph_; }

  support::Result<void, LoadError> add_node(const sc::Node* node, std::size_t index) {
    std::optional<std::string> name;
    // The name is read before dispatch so that even an unknown node kind reports it.
    if (node && node->name()) name = node->name()->str();
    if (node) {
      switch (node->data_type()) {
        case sc::NodeKind::OperatorNode:
          if (const auto* op = node->data_as_OperatorNode()) return add_operator(*op, index, name);
          break;
        case sc::NodeKind::ValueNode:
          if (const auto* v = node->data_as_ValueNode()) return add_value(*v, name);
          break;
        case sc::NodeKind::ConstantNode:
          if (const auto* c = node->data_as_ConstantNode()) return add_constant(*c, name);
          break;
        default: break;
      }
    }
    // Reached for a null node, an unknown kind, or a known kind whose table is missing.
    return graph_error("unknown node type", name);
  }

 private:
  // An operator input or output list: a negative entry is absent, any
  // other must name an earlier node. False when one does not.
  static bool resolve(const flatbuffers::Vector<std::int32_t>* v, std::size_t index,
                      std::vector<std::optional<NodeId>>& out) {
    if (!v) return true;
    out.reserve(v->size());
    for (std::int32_t e : *v) {
      if (e < 0) {
        out.emplace_back(std::nullopt);
      } else if (static_cast<std::size_t>(e) < index) {
        out.emplace_back(static_cast<NodeId>(e) + 1);
      } else {
        return false;
      }
    }
    return true;
  }

  support::Result<void, LoadError> add_operator(const sc::OperatorNode& node, std::size_t index,
                                                const std::optional<std::string>& name) {
    SubgraphContext ctx(graph_, source_, scope_);
    // The operator is read before its edges are resolved because its max_inputs is needed to check
    // the input count.
    auto op = read_op(*source_.registry, node, ctx);
    if (!op) return support::err(LoadError(LoadErrorKind::operator_invalid(std::move(op).error()), name));

    std::vector<std::optional<NodeId>> inputs;
    if (!resolve(node.inputs(), index, inputs)) return graph_error("operator input is invalid", name);
    std::vector<std::optional<NodeId>> outputs;
    if (!resolve(node.outputs(), index, outputs)) return graph_error("operator output is invalid", name);
    // A nullopt max means no limit. Absent (negative) entries still count toward the input total.
    if (const auto max = (*op)->max_inputs(); max && inputs.size() > *max) {
      return support::err(
          LoadError(LoadErrorKind::operator_invalid("operator has " + std::to_string(inputs.size()) +
                                                    " inputs but maximum is " + std::to_string(*max)),
                    name));
    }
    graph_.add_operator(name, std::move(op).value(), std::move(inputs), std::move(outputs));
    return support::ok;
  }

  support::Result<void, LoadError> add_value(const sc::ValueNode& v, const std::optional<std::string>& name) {
    auto shape = read_value_shape(v.shape());
    std::optional<DataType> dtype;
    if (const auto code = v.dtype()) {
      dtype = data_type_from_code(static_cast<std::uint8_t>(*code));
      // A code with no DataType fails the load instead of leaving the value untyped.
      if (!dtype)
        return support::err(
            LoadError(LoadErrorKind::operator_invalid(ReadOpError::attr_error("", "unknown value")), name));
    }
    // A value without a dtype code is added with nullopt, and a missing shape stays nullopt.
    graph_.add_value(name, std::move(shape), dtype);
    return support::ok;
  }

  support::Result<void, LoadError> add_constant(const sc::ConstantNode& c,
                                                const std::optional<std::string>& name) {
    Shape shape = read_shape_dims(c.shape());
    // The presence of data_offset alone selects external data, even if the node also carries
    // inline data.
    auto tensor = c.data_offset() ? external_tensor(c, std::move(shape), name)
                                  : inline_tensor(c, std::move(shape), name);
    if (!tensor) return support::err(std::move(tensor).error());
    graph_.add_constant(name, std::move(tensor).value());
    return support::ok;
  }

  support::Result<Tensor, LoadError> external_tensor(const sc::ConstantNode& c, Shape shape,
                                                     const std::optional<std::string>& name) {
    // Without a container header there is no tensor_data_offset to address from.
    if (!source_.has_header) return graph_error("tensor data section missing", name);
    const auto code = c.dtype();
    const auto dtype = code ? data_type_from_code(*code) : std::nullopt;
    if (!dtype) return graph_error("unsupported data type for external constant", name);

    const auto count = element_count(shape);
    std::uint64_t length = 0, start = 0, end = 0;
    // Each step is overflow-checked: length = count * element size, start = segment offset +
    // constant offset, end = start + length, which must not exceed the file. For example, a
    // segment at 1000, offset 16 and 6 floats give length 24, start 1016 and end 1040.
    if (!count || __builtin_mul_overflow(*count, element_size(*dtype), &length) ||
        __builtin_add_overflow(source_.tensor_data_offset, *c.data_offset(), &start) ||
        __builtin_add_overflow(start, length, &end) || end > source_.bytes.size())
      return graph_error("invalid tensor data offset", name);

    // keep_alive holds the whole file for as long as the constant is borrowed.
    auto t = make_constant(*dtype, std::move(shape), source_.bytes.data() + start, *count,
                           source_.bytes.keep_alive());
    // make_constant's RunError is reduced to its message and reported as a graph error on this
    // node.
    if (!t) return graph_error(t.error().message(), name);
    return std::move(t).value();
  }

  support::Result<Tensor, LoadError> inline_tensor(const sc::ConstantNode& c, Shape shape,
                                                   const std::optional<std::string>& name) {
    // These defaults are used only if no case matches; p then stays null and the check below
    // fails.
    DataType dtype = DataType::Float;
    const std::uint8_t* p = nullptr;
    std::uint64_t count = 0;
    auto take = [&](DataType t, const auto* vec) {
      dtype = t;
      p = reinterpret_cast<const std::uint8_t*>(vec->Data());
      count = vec->size();
    };
    switch (c.data_type()) {
      case sc::ConstantData::FloatData:
        if (const auto* d = c.data_as_FloatData(); d && d->data()) take(DataType::Float, d->data());
        break;
      case sc::ConstantData::Int32Data:
        if (const auto* d = c.data_as_Int32Data(); d && d->data()) take(DataType::Int32, d->data());
        break;
      case sc::ConstantData::Int8Data:
        if (const auto* d = c.data_as_Int8Data(); d && d->data()) take(DataType::Int8, d->data());
        break;
      case sc::ConstantData::UInt8Data:
        if (const auto* d = c.data_as_UInt8Data(); d && d->data()) take(DataType::UInt8, d->data());
        break;
      default: break;
    }
    if (!p) return graph_error("unsupported data type for inline constant", name);

    const auto want = element_count(shape);
    // The vector length must equal the shape's product exactly. An overflowing shape is reported
    // as needing "more" elements.
    if (!want || *want != count)
      return graph_error("constant has " + std::to_string(count) + " elements but its shape " +
                             shape_text(shape) + " needs " +
                             (want ? std::to_string(*want) : std::string("more")),
                         name);
    // Inline data lives in the model data, so model_data_owner, not the whole file's keep_alive,
    // keeps it alive.
    auto t = make_constant(dtype, std::move(shape), p, count, source_.model_data_owner);
    if (!t) return graph_error(t.error().message(), name);
    return std::move(t).value();
  }

  const GraphSource& source_;
  const CaptureScope* scope_;
  Graph graph_;
};

}  // namespace

support::Result<Graph, LoadError> load_graph(const sc::Graph& g, const GraphSource& source,
                                             const CaptureScope* scope) {
  const auto* nodes = g.nodes();
  // A missing node list loads as a graph with no nodes.
  const std::size_t n = nodes ? nodes->size() : 0;
  // Ids are converted before any node exists, so they are not checked against n here.
  IdList inputs = SUPPORT_TRY(read_node_ids(g.inputs(), "graph input"));
  IdList outputs = SUPPORT_TRY(read_node_ids(g.outputs(), "graph output"));
  Builder b(source, scope, n);
  b.graph().set_input_ids(std::move(inputs));
  b.graph().set_output_ids(std::move(outputs));
  b.graph().set_capture_ids(SUPPORT_TRY(read_node_ids(g.captures(), "graph capture")));
  for (std::size_t i = 0; i < n; ++i)
    SUPPORT_TRY_VOID(b.add_node(nodes->Get(static_cast<flatbuffers::uoffset_t>(i)), i));
  // Every graph is optimised as it finishes, so each body graph is optimised in its own nested
  // load before its enclosing graph.
  return optimize_graph(std::move(b.graph()), source.optimize_mode, scope);
}

support::Result<Graph, LoadError> optimize_graph(Graph graph, std::uint8_t mode, const CaptureScope* scope) {
  // Mode 2 returns the graph as built; every other mode value is handed to the optimiser, which
  // may fail with an optimize_error.
  if (mode == kNoOptimizeMode) return graph;
  auto r = mdlx::optimize(std::move(graph), mode, scope);
  if (!r) return support::err(LoadError(LoadErrorKind::optimize_error(r.error())));
  return std::move(r).value();
}

}  // namespace mdlx::model
