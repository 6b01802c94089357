// Constant folding: a deterministic operator (no body graphs) whose
// inputs are all constants, whose outputs are read and are no graph
// output, and whose result is estimated to stay within kMaxFoldBytes, is
// run once; its outputs become constant nodes and the operator goes.
#include "mdlx/optimize/passes.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_set>

#include "mdlx/optimize/match.h"

namespace mdlx::optimizer {
namespace {

// Operators whose result is no larger than their largest input.
bool is_shrinking(std::string_view n) {
  // Built once on first call. A name listed here makes fold_elements bound the result by the
  // largest present input.
  static const std::unordered_set<std::string_view> kOps = {"Identity",
                                                            "Reshape",
                                                            "Flatten",
                                                            "Squeeze",
                                                            "Unsqueeze",
                                                            "Transpose",
                                                            "Slice",
                                                            "Split",
                                                            "Shape",
                                                            "Size",
                                                            "Cast",
                                                            "CastLike",
                                                            "Neg",
                                                            "Abs",
                                                            "Exp",
                                                            "Log",
                                                            "Sqrt",
                                                            "Tanh",
                                                            "Relu",
                                                            "Sigmoid",
                                                            "HardSigmoid",
                                                            "HardSwish",
                                                            "LeakyRelu",
                                                            "Elu",
                                                            "Erf",
                                                            "Floor",
                                                            "Ceil",
                                                            "Round",
                                                            "Reciprocal",
                                                            "Sign",
                                                            "Not",
                                                            "Sin",
                                                            "Cos",
                                                            "Softmax",
                                                            "LogSoftmax",
                                                            "ReduceMean",
                                                            "ReduceSum",
                                                            "ReduceMax",
                                                            "ReduceMin",
                                                            "ReduceL2",
                                                            "ReduceProd",
                                                            "ReduceSumSquare",
                                                            "ArgMax",
                                                            "ArgMin",
                                                            "Clip",
                                                            "BatchNormalization",
                                                            "InstanceNormalization",
                                                            "LayerNormalization",
                                                            "CumSum",
                                                            "IsNaN",
                                                            "IsInf"};
  return kOps.count(n) != 0;
}

// Element-wise operators with numpy broadcasting over all inputs.
bool is_broadcasting(std::string_view n) {
  // For these names the output shape is the numpy broadcast of all present inputs' shapes.
  static const std::unordered_set<std::string_view> kOps = {
      "Add",         "Sub",  "Mul",   "Div",   "Pow",     "Max",  "Min",
      "Sum",         "Mean", "Where", "Equal", "Greater", "Less", "GreaterOrEqual",
      "LessOrEqual", "And",  "Or",    "Xor",   "Mod",     "PRelu"};
  return kOps.count(n) != 0;
}

// Only Int32 tensors are read. Any other dtype gives an empty list, which the callers then use as
// a shape.
std::vector<std::int64_t> int_values(const Tensor& t) {
  std::vector<std::int64_t> v;
  if (t.dtype() != DataType::Int32) return v;
  for (std::int32_t x : t.to_vector<std::int32_t>()) v.push_back(x);
  return v;
}

// Numpy broadcast of shapes, or nullopt.
std::optional<Shape> broadcast_shapes(const std::vector<const Shape*>& shapes) {
  // Shapes are right-aligned under the largest rank. For example, [3, 1] and [4] give rank 2: out
  // becomes [3, 1], then the 4 at offset 1 replaces the 1, giving [3, 4]. [2] with [3] returns
  // nullopt.
  std::size_t rank = 0;
  for (const Shape* s : shapes) rank = std::max(rank, s->size());
  Shape out(rank, 1);
  for (const Shape* s : shapes) {
    const std::size_t off = rank - s->size();
    for (std::size_t i = 0; i < s->size(); ++i) {
      const std::int64_t d = (*s)[i];
      std::int64_t& o = out[off + i];
      // A matching or size-1 dimension leaves out unchanged, and an out of 1 takes d. Any other
      // pair cannot broadcast.
      if (d == o || d == 1) continue;
      if (o != 1) return std::nullopt;
      o = d;
    }
  }
  return out;
}

// An upper bound on the elements a fold of this operator makes, or nullopt
// when the operator is not one we fold (unknown, random, or sized by
// something we do not estimate).
std::optional<std::int64_t> fold_elements(std::string_view name, const std::vector<const Tensor*>& in) {
  // Absent optional inputs arrive as nullptr, so an input counts only when its index is in range
  // and non-null.
  auto present = [&](std::size_t i) { return i < in.size() && in[i]; };
  if (is_shrinking(name)) {
    // Absent inputs are skipped. With none present the bound is 0.
    std::int64_t m = 0;
    for (const Tensor* t : in)
      if (t) m = std::max(m, t->numel());
    return m;
  }
  if (name == "Concat") {
    // Concat's result holds exactly all its inputs' elements.
    std::int64_t m = 0;
    for (const Tensor* t : in)
      if (t) m += t->numel();
    return m;
  }
  if (is_broadcasting(name)) {
    std::vector<const Shape*> shapes;
    for (const Tensor* t : in)
      if (t) shapes.push_back(&t->shape());
    const std::optional<Shape> s = broadcast_shapes(shapes);
    if (!s) return std::nullopt;
    return numel_of(*s);
  }
  // The shape values held by input 0 give the element count.
  if (name == "ConstantOfShape" && present(0)) return numel_of(int_values(*in[0]));
  if (name == "Expand" && present(0) && present(1)) {
    // The data shape broadcast with the target shape read from input 1.
    const Shape target = int_values(*in[1]);
    const std::optional<Shape> s = broadcast_shapes({&in[0]->shape(), &target});
    if (!s) return std::nullopt;
    return numel_of(*s);
  }
  if (name == "Tile" && present(0) && present(1)) {
    // Repeats times data size. For example, 6 elements with repeats [2, 3] give the shape [2, 3,
    // 6], so 36.
    Shape s = int_values(*in[1]);
    s.push_back(in[0]->numel());
    return numel_of(s);
  }
  if (name == "Gather" && present(0) && present(1)) {
    // At most every index picking the whole data.
    return numel_of({in[0]->numel(), in[1]->numel()});
  }
  // Element count is ceil((limit - start) / delta). For example, 0, 10, 3 gives ceil(3.33) = 4,
  // and a negative count means 0.
  if (name == "Range" && present(0) && present(1) && present(2)) {
    auto first = [](const Tensor& t) -> std::optional<double> {
      if (t.numel() != 1) return std::nullopt;
      if (t.dtype() == DataType::Float) return t.to_vector<float>()[0];
      if (t.dtype() == DataType::Int32) return t.to_vector<std::int32_t>()[0];
      return std::nullopt;
    };
    const auto a = first(*in[0]), b = first(*in[1]), d = first(*in[2]);
    if (!a || !b || !d || *d == 0) return std::nullopt;
    const double n = std::ceil((*b - *a) / *d);
    // The negated test also rejects NaN and infinities, which plain n >= 1e15 would let through.
    if (!(n < 1e15)) return std::nullopt;
    return n < 0 ? 0 : static_cast<std::int64_t>(n);
  }
  // Every other operator is left unfolded.
  return std::nullopt;
}

}  // namespace

// Walks operators in topological order, so an output turned into a constant is seen as constant by
// its readers later in the same loop, and a chain folds in one pass.
bool fold_constants(Editor& e, OptimizeStats& st) {
  bool changed = false;
  for (NodeId id : e.topo_order()) {
    const OperatorNode* o = e.op(id);
    // Operators with body graphs are never run here.
    if (!o || !o->op || !o->op->subgraphs().empty()) continue;
    std::vector<const Tensor*> in;
    bool all_const = true, any = false;
    // Absent inputs keep their slot as nullptr so run_once sees the operator's layout. The first
    // non-constant input ends the scan.
    for (const OptId& i : o->inputs) {
      if (!i) {
        in.push_back(nullptr);
        continue;
      }
      const Tensor* t = e.constant(i);
      if (!t) {
        all_const = false;
        break;
      }
      in.push_back(t);
      any = true;
    }
    // At least one present constant is required, so an operator with no inputs, or only absent
    // ones, is not folded.
    if (!all_const || !any) continue;
    bool outputs_ok = false, read = false;
    // outputs_ok starts false, so an operator whose outputs are all absent is skipped.
    for (const OptId& out : o->outputs) {
      if (!out) continue;
      // Graph outputs (and inputs, captures) keep their operator.
      outputs_ok = e.node(out) && e.node(out)->as_value() && e.producer(out) == id && !e.pinned(*out);
      if (!outputs_ok) break;
      read |= !e.uses(*out).empty();
    }
    // Dead operators never run: nothing to gain.
    if (!outputs_ok || !read) continue;
    const std::optional<std::int64_t> n = fold_elements(o->op->name(), in);
    // Four bytes are counted per element, and the count is widened to 64 unsigned bits before
    // multiplying. Negative or unknown estimates are skipped.
    if (!n || *n < 0 || static_cast<std::uint64_t>(*n) * 4 > kMaxFoldBytes) continue;
    // A run that fails leaves the operator as it was.
    std::optional<std::vector<Tensor>> result = run_once(*o, in);
    if (!result) continue;
    // The outputs are copied before the graph is edited.
    const std::vector<OptId> outs = o->outputs;
    // k walks the results in order, giving the k-th result to the k-th present output.
    std::size_t k = 0;
    for (const OptId& out : outs)
      if (out) e.make_constant(*out, std::move((*result)[k++]));
    // make_constant already cleared the producer entries, so remove_op leaves the new constants
    // alone. It drops the input constants that only this operator read.
    e.remove_op(id);
    ++st.folded;
    changed = true;
  }
  return changed;
}

}  // namespace mdlx::optimizer
