// The operator registry: from an operator-type code (0 to 128) to the
// reader that makes the runtime operator for a node of that type.
//
// A reader is a stateless callable: given the node's OperatorNode view and
// the OpLoadContext of the graph being built, it returns a shared operator
// (one owner: the graph node that receives it) or a ReadOpError. There are
// three kinds: operators without attributes (the node's attribute table is
// never looked at), operators configured by an attribute reader
// (op_attrs.h), and the six operators of features this build leaves out,
// whose readers always fail with FeatureNotEnabled. build_op_registry
// registers every operator the runtime provides; a code without a reader
// gives OperatorUnavailable (with the operator's name for codes 0 to 128).
// A registry is immutable once built and may be read from several threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "mdlx-model-file/schema_generated.h"
#include "mdlx/graph.h"
#include "mdlx/model/load_error.h"
#include "mdlx/operator.h"
#include "support/result.h"

namespace mdlx::model {

// How an operator reader loads a body graph (If, Loop). Implemented by graph
// construction; used on the loading thread while the reader runs.
class OpLoadContext {
 public:
  virtual ~OpLoadContext() = default;
  // The runtime graph of `body`, a Graph table of the same model data, or a
  // SubgraphError holding the body graph's LoadError.
  virtual support::Result<Graph, ReadOpError> load_graph(const schema::Graph& body) = 0;
};

using SharedOperator = std::shared_ptr<const Operator>;
using ReadOpResult = support::Result<SharedOperator, ReadOpError>;
using OpReader = std::function<ReadOpResult(const schema::OperatorNode&, OpLoadContext&)>;

// Number of operator-type codes (0 to 128).
inline constexpr std::size_t kOpTypeCount = 129;

class OpRegistry {
 public:
  // Enters `reader` under `code`; returns the reader it replaces, if any.
  std::optional<OpReader> register_op(std::uint8_t code, OpReader reader);
  // The reader for `code`, or nullptr.
  const OpReader* find(std::uint8_t code) const;
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

 private:
  std::array<OpReader, 256> readers_;  // an empty function: no reader
  std::size_t count_ = 0;
};

// A registry with a reader for every operator this build can make.
OpRegistry build_op_registry();

// Makes the operator for `node` (its `type_`, absent reading 0 = Add).
ReadOpResult read_op(const OpRegistry& registry, const schema::OperatorNode& node, OpLoadContext& ctx);

// The ONNX operator name of a code ("Add" for 0 ... "GlobalMaxPool" for
// 128); none for 129 to 255.
std::optional<std::string_view> op_type_name(std::uint8_t code);

// Always FeatureNotEnabled for the code's operator: feature "random" for
// 95, 97, 98, 99 and 112, "fft" for 127.
OpReader feature_disabled_reader(std::uint8_t code);

}  // namespace mdlx::model
