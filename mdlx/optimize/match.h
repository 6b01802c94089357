// What the optimiser's passes ask of a graph while they match a pattern:
// fixed shapes and ranks, constant scalars and vectors, the operator that
// produces a value when the pattern may absorb it, and two-input operators
// matched in either operand order.
//
// Internal to mdlx/optimize. Every function only reads the graph through
// the Editor; none edits it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "mdlx/optimize/editor.h"

namespace mdlx::optimizer {

// Elements of a shape, or -1 when a dimension is negative or the count
// overflows.
std::int64_t numel_of(const Shape& s);

// The declared shape of a value (or a constant's shape) when every
// dimension is fixed.
std::optional<Shape> fixed_shape(const Node* n);

// Shape with leading ones removed.
Shape strip_leading_ones(const Shape& s);

// Runs one operator on constant inputs (null for an absent one) through a
// one-node graph; nullopt when the run fails or the results exceed
// kMaxFoldBytes.
std::optional<std::vector<Tensor>> run_once(const OperatorNode& o, const std::vector<const Tensor*>& in);

// The operands of a two-input operator with one output.
struct Binary {
  OptId a, b;
};

std::optional<Binary> binary(const OperatorNode* o);

// Tries f(a, b), then f(b, a), for a commutative operator whose two
// operands a pattern tells apart only by what they are; true as soon as one
// order matched (f returns true). f must not edit the graph unless it
// returns true.
template <class F>
bool either_order(const Binary& ops, F&& f) {
  return f(ops.a, ops.b) || f(ops.b, ops.a);
}

template <class Op>
bool is(const OperatorNode* o) {
  return o && dynamic_cast<const Op*>(o->op.get()) != nullptr;
}

// The operator of kind Op writing `v` when `v` is read only by
// `from_reader` and may go with the pattern; sets *id to its node.
template <class Op>
const OperatorNode* producer_as(const Editor& e, OptId v, NodeId from_reader, NodeId* id) {
  const OperatorNode* p = e.producer_node(v, id);
  if (!p || !dynamic_cast<const Op*>(p->op.get())) return nullptr;
  if (!e.internal(v, *id) || e.sole_reader(*v) != from_reader) return nullptr;
  return p;
}

// Whether two float constants agree within a relative 1e-5.
bool near(float a, float b);

// A constant scalar that broadcasting cannot widen: rank 0, or rank 1 when
// the other operand is known to have rank 1 or more.
std::optional<float> safe_scalar(const Editor& e, OptId id, std::optional<std::size_t> other_rank);

// The rank of a value when the graph tells it.
std::optional<std::size_t> known_rank(const Editor& e, OptId v, int depth = 0);

// A float constant of rank 1 with `n` values.
const Tensor* float_vector(const Editor& e, OptId id, std::int64_t n);

// The `n` values a constant adds (or scales by) when broadcast over the
// channel axis of a convolution output of rank `rank`, or over the last
// axis; a scalar stands for n copies of itself.
std::optional<std::vector<float>> bias_values(const Tensor& k, std::int64_t n, std::size_t rank,
                                              bool channel_axis);

}  // namespace mdlx::optimizer
