/*
 * Runs a Loop's body graph over and over. The condition and the carried values each iteration
 * returns are fed into the next call, and the per-iteration scan outputs are stacked. ScanStack
 * owns one growing buffer per scan output: append copies each iteration's tensor in, and finish
 * returns the filled rows, or an empty tensor of the declared shape after no iteration. run first
 * checks the input and output counts against the body and rejects a loop that has no trip count
 * and an unchanging true condition. It then iterates and returns the carried values followed by
 * the stacked scans.
 */
#include "mdlx/ops/loop.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "mdlx/ops/control_util.h"
#include "mdlx/ops/strided_copy.h"

namespace mdlx::ops {
namespace {

// One scan output's per-iteration tensors, copied as they come into a
// buffer of doubling capacity, so memory follows the data (not the count
// of iterations) and the result is a view of the buffer's first rows.
class ScanStack {
 public:
  // The first tensor fixes the element type and shape that every later iteration must match.
  RunResult<void> append(const Tensor& t, std::size_t index) {
    if (count_ == 0) {
      dtype_ = t.dtype();
      elem_ = t.shape();
      elem_bytes_ = static_cast<std::int64_t>(t.numel()) * static_cast<std::int64_t>(t.element_size());
    } else if (t.dtype() != dtype_ || t.shape() != elem_) {
      return support::err(RunError::invalid("scan output " + std::to_string(index) + " is " + t.describe() +
                                            " in iteration " + std::to_string(count_) + " but " +
                                            std::string(data_type_name(dtype_)) + " " + shape_text(elem_) +
                                            " before"));
    }
    // Elements of zero bytes, from a shape with a zero dimension, never allocate. Only their count
    // is kept, capped at the int32 maximum.
    if (elem_bytes_ > 0) {
      if (count_ == capacity_) SUPPORT_TRY_VOID(grow());
      // Row count_ starts count_ * elem_bytes_ bytes into the buffer, and copy_strided packs t
      // there whatever its strides.
      copy_strided(t, static_cast<char*>(buffer_.mutable_raw_data()) + count_ * elem_bytes_);
    } else if (count_ == std::numeric_limits<std::int32_t>::max()) {
      return support::err(RunError::too_large("scan output " + std::to_string(index) + " has too many rows"));
    }
    ++count_;
    return support::ok;
  }

  // The stacked tensor; after no iteration, [0] + `declared` of type `declared_type`.
  RunResult<Tensor> finish(const Shape& declared, DataType declared_type) {
    if (count_ == 0) {
      Shape shape{0};
      shape.insert(shape.end(), declared.begin(), declared.end());
      return Tensor::empty(declared_type, std::move(shape));
    }
    Shape shape{count_};
    shape.insert(shape.end(), elem_.begin(), elem_.end());
    // Zero-byte rows have no buffer, so a fresh empty tensor of count_ rows stands for them.
    if (elem_bytes_ == 0) return Tensor::empty(dtype_, std::move(shape));
    // The result is a view of the first count_ rows along axis 0, not a copy.
    return buffer_.slice(0, 0, count_);
  }

 private:
  // Capacity starts at 4 rows and doubles (4, 8, 16, …), capped at the row count that fits in
  // kMaxTensorBytes. Growing fails once count_ has reached that cap.
  RunResult<void> grow() {
    const auto max_rows = static_cast<std::int64_t>(kMaxTensorBytes) / elem_bytes_;
    if (count_ >= max_rows) return support::err(RunError::too_large("the stacked scan output is too large"));
    const std::int64_t rows = std::min(max_rows, std::max<std::int64_t>(4, capacity_ * 2));
    Shape shape{rows};
    shape.insert(shape.end(), elem_.begin(), elem_.end());
    Tensor bigger = SUPPORT_TRY(Tensor::empty(dtype_, std::move(shape)));
    // Only the filled rows are copied; the rest of the new buffer is written by later appends.
    if (count_ > 0)
      std::memcpy(bigger.mutable_raw_data(), buffer_.raw_data(),
                  static_cast<std::size_t>(count_ * elem_bytes_));
    buffer_ = std::move(bigger);
    capacity_ = rows;
    return support::ok;
  }

  DataType dtype_ = DataType::Float;
  Shape elem_;
  std::int64_t elem_bytes_ = 0;
  std::int64_t count_ = 0;
  std::int64_t capacity_ = 0;
  Tensor buffer_;
};

// Whether the body hands back a condition that can never turn false: its
// condition input passed straight through, or a constant true.
bool condition_never_changes(const Graph& body) {
  // Body output 0 is the next condition, and body input 1 is the incoming condition.
  const NodeId out = body.output_ids()[0];
  if (out == body.input_ids()[1]) return true;
  const Node* n = body.get_node(out);
  const ConstantNode* c = n ? n->as_constant() : nullptr;
  if (!c) return false;
  // A constant that cannot be read as a condition counts as not always true.
  const RunResult<bool> v = read_condition(c->tensor(), "");
  return v && *v;
}

}  // namespace

RunResult<OpOutputs> Loop::run(OpInputs& inputs, const OpContext& ctx) const {
  const Graph& body = p_.body;
  // Every input after M and cond is a loop-carried value.
  const std::size_t n_carried = inputs.size() > 2 ? inputs.size() - 2 : 0;
  const std::size_t n_body_in = body.input_ids().size();
  const std::size_t n_body_out = body.output_ids().size();
  if (n_body_in != 2 + n_carried)
    return support::err(RunError::invalid_graph("the body takes " + std::to_string(n_body_in) +
                                                " inputs, but the loop gives it 2 + " +
                                                std::to_string(n_carried)));
  if (n_body_out < 1 + n_carried)
    return support::err(RunError::invalid_graph("the body returns " + std::to_string(n_body_out) +
                                                " outputs, fewer than the condition and " +
                                                std::to_string(n_carried) + " carried values"));
  // The outputs after the condition and the carried values are scans: a body with 5 outputs and 2
  // carried values has 2 scans.
  const std::size_t n_scan = n_body_out - 1 - n_carried;
  // The node may ask for fewer outputs than the loop makes, but never more.
  if (ctx.num_outputs() > n_carried + n_scan)
    return support::err(RunError::invalid_graph("the node has " + std::to_string(ctx.num_outputs()) +
                                                " outputs but the loop makes " +
                                                std::to_string(n_carried + n_scan)));

  std::optional<std::int64_t> trips;
  if (const Tensor* m = SUPPORT_TRY(inputs.optional_tensor(0)))
    trips = SUPPORT_TRY(read_index(*m, "the trip count"));
  // An absent cond counts as true.
  Value cond_value = Tensor::scalar<std::uint8_t>(1);
  if (const Tensor* c = SUPPORT_TRY(inputs.optional_tensor(1))) {
    // The given condition is checked before it is stored, and it is read again below through
    // cond_value.
    SUPPORT_TRY(read_condition(*c, "the condition"));
    cond_value = *c;
  }
  bool cond = SUPPORT_TRY(read_condition(*cond_value.as_tensor(), "the condition"));
  // The check applies only when the loop would start; a false initial condition runs no iteration
  // anyway.
  if (!trips && cond && condition_never_changes(body))
    return support::err(RunError::invalid_graph(
        "the loop never ends: it has no trip count and its body's condition is always true"));

  std::vector<Value> carried;
  carried.reserve(n_carried);
  for (std::size_t j = 0; j < n_carried; ++j) {
    if (!inputs.has(2 + j))
      return support::err(
          RunError::missing_input("loop-carried input " + std::to_string(2 + j) + " is missing"));
    // take moves each carried value out of the inputs so that it can be handed to the body without
    // a copy.
    carried.push_back(inputs.take(2 + j));
  }

  std::vector<ScanStack> scans(n_scan);
  const std::vector<NodeId>& in_ids = body.input_ids();
  // With no trip count, only the condition stops the loop.
  for (std::int64_t i = 0; (!trips || i < *trips) && cond; ++i) {
    std::vector<std::pair<NodeId, Value>> given;
    given.reserve(n_body_in);
    // The iteration number is clamped at the int32 maximum rather than wrapping for very long
    // loops.
    const auto iter =
        static_cast<std::int32_t>(std::min<std::int64_t>(i, std::numeric_limits<std::int32_t>::max()));
    given.emplace_back(in_ids[0], Tensor::scalar<std::int32_t>(iter));
    // cond_value and the carried values are moved into the body call. They are refilled from its
    // outputs below before the next iteration reads them.
    given.emplace_back(in_ids[1], std::move(cond_value));
    for (std::size_t j = 0; j < n_carried; ++j) given.emplace_back(in_ids[2 + j], std::move(carried[j]));
    std::vector<Value> out = SUPPORT_TRY(ctx.run_body(body, std::move(given), body.output_ids()));

    const Tensor* c = out[0].as_tensor();
    if (!c) return support::err(RunError::wrong_type("the body's condition is " + out[0].describe()));
    // The condition is read before out[0] is moved into cond_value.
    cond = SUPPORT_TRY(read_condition(*c, "the body's condition"));
    cond_value = std::move(out[0]);
    for (std::size_t j = 0; j < n_carried; ++j) carried[j] = std::move(out[1 + j]);
    for (std::size_t k = 0; k < n_scan; ++k) {
      const Value& v = out[1 + n_carried + k];
      const Tensor* t = v.as_tensor();
      if (!t)
        return support::err(RunError::wrong_type("scan output " + std::to_string(k) + " is " + v.describe()));
      SUPPORT_TRY_VOID(scans[k].append(*t, k));
    }
  }

  OpOutputs result;
  result.reserve(n_carried + n_scan);
  for (Value& v : carried) result.push_back(std::move(v));
  for (std::size_t k = 0; k < n_scan; ++k) {
    // What the body declares for this output, for a loop that never ran.
    const Node* node = body.get_node(body.output_ids()[1 + n_carried + k]);
    Shape shape;
    DataType dtype = DataType::Float;
    if (const ValueNode* v = node ? node->as_value() : nullptr) {
      if (v->shape)
        for (const Dim& d : *v->shape) shape.push_back(static_cast<std::int64_t>(d.size()));
      // An undeclared output type is taken as Float.
      dtype = v->dtype.value_or(DataType::Float);
    } else if (const ConstantNode* cn = node ? node->as_constant() : nullptr) {
      shape = cn->tensor().shape();
      dtype = cn->tensor().dtype();
    }
    result.push_back(SUPPORT_TRY(scans[k].finish(shape, dtype)));
  }
  return result;
}

}  // namespace mdlx::ops
