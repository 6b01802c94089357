/*
 * Sequence operators: build an empty or filled sequence, read one element, insert or erase one,
 * and report the length. Every element must share the sequence's element type, and no sequence
 * grows past kMaxSequenceLength. Insert and Erase check their operands through a borrowed view of
 * input 0 and only then take it. They edit the taken sequence in place and return it as a new
 * value.
 */
#include "mdlx/ops/sequence.h"

#include <string>
#include <utility>

#include "mdlx/ops/control_util.h"
#include "mdlx/ops/shape_args.h"

namespace mdlx::ops {
namespace {

// Wraps a non-tensor value, here a sequence, as the only output.
OpOutputs single_value(Value v) {
  OpOutputs out;
  out.push_back(std::move(v));
  return out;
}

// The position operand at input i resolved against a sequence of n
// elements: in [-n, n) or, when `end_allowed`, in [-n, n].
RunResult<std::size_t> position(const Tensor& t, std::size_t n, bool end_allowed) {
  const std::int64_t p = SUPPORT_TRY(read_index(t, "the position"));
  const auto size = static_cast<std::int64_t>(n);
  // With n = 3, p = -1 gives 2, and p = 3 passes only when end_allowed, as an insert at the end; p
  // = -4 gives -1 and fails.
  const std::int64_t at = p < 0 ? p + size : p;
  if (at < 0 || at > size || (at == size && !end_allowed))
    return support::err(RunError::invalid("position " + std::to_string(p) +
                                          " is out of range for a sequence of " + std::to_string(n)));
  return static_cast<std::size_t>(at);
}

// Input 0 as a sequence of its own: moved out when this is its last use.
RunResult<Sequence> take_sequence(OpInputs& inputs) {
  // The result is dropped: the call only rejects an input 0 that is not a sequence before
  // as_sequence is dereferenced.
  SUPPORT_TRY(sequence_input(inputs, 0));
  return std::move(*inputs.take(0).as_sequence());
}

}  // namespace

RunResult<OpOutputs> SequenceEmpty::run(OpInputs&, const OpContext&) const {
  // Without a dtype attribute the empty sequence is of floats.
  return single_value(Sequence{p_.dtype.value_or(DataType::Float), {}});
}

RunResult<OpOutputs> SequenceConstruct::run(OpInputs& inputs, const OpContext&) const {
  if (inputs.size() == 0)
    return support::err(RunError::missing_input("SequenceConstruct needs at least one input"));
  if (inputs.size() > kMaxSequenceLength)
    return support::err(
        RunError::too_large(std::to_string(inputs.size()) + " elements are too many for a sequence"));
  Sequence s;
  s.items.reserve(inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const Tensor* t = SUPPORT_TRY(inputs.tensor(i));
    // Input 0 fixes the element type; each later input must match it.
    if (i == 0) {
      s.dtype = t->dtype();
    } else if (t->dtype() != s.dtype) {
      return support::err(RunError::wrong_type("input " + std::to_string(i) + " is " + t->describe() +
                                               " but input 0 is " + std::string(data_type_name(s.dtype)) +
                                               ": a sequence has one element type"));
    }
    s.items.push_back(*t);
  }
  return single_value(std::move(s));
}

RunResult<OpOutputs> SequenceAt::run(OpInputs& inputs, const OpContext&) const {
  const Sequence* s = SUPPORT_TRY(sequence_input(inputs, 0));
  // Position n is refused here, unlike in SequenceInsert.
  const std::size_t at = SUPPORT_TRY(position(*SUPPORT_TRY(inputs.tensor(1)), s->items.size(), false));
  return single_output(s->items[at]);
}

RunResult<OpOutputs> SequenceInsert::run(OpInputs& inputs, const OpContext&) const {
  const Sequence* in = SUPPORT_TRY(sequence_input(inputs, 0));
  const Tensor* t = SUPPORT_TRY(inputs.tensor(1));
  if (t->dtype() != in->dtype)
    return support::err(RunError::wrong_type("cannot insert " + t->describe() + " into a sequence of " +
                                             std::string(data_type_name(in->dtype))));
  // Checked before inserting, so a sequence at the bound is refused rather than grown past it.
  if (in->items.size() >= kMaxSequenceLength)
    return support::err(RunError::too_large("the sequence already holds " + std::to_string(in->items.size()) +
                                            " elements, the most it may"));
  // Without a position the element is appended.
  std::size_t at = in->items.size();
  if (const Tensor* p = SUPPORT_TRY(inputs.optional_tensor(2)))
    at = SUPPORT_TRY(position(*p, in->items.size(), true));
  Tensor item = *t;
  // All checks are done before input 0 is taken, so an error returns with it untouched.
  Sequence s = SUPPORT_TRY(take_sequence(inputs));
  s.items.insert(s.items.begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
  return single_value(std::move(s));
}

RunResult<OpOutputs> SequenceErase::run(OpInputs& inputs, const OpContext&) const {
  const Sequence* in = SUPPORT_TRY(sequence_input(inputs, 0));
  const std::size_t n = in->items.size();
  if (n == 0) return support::err(RunError::invalid("cannot erase from an empty sequence"));
  // Without a position the last element is removed; the empty case was refused above.
  std::size_t at = n - 1;
  if (const Tensor* p = SUPPORT_TRY(inputs.optional_tensor(1))) at = SUPPORT_TRY(position(*p, n, false));
  Sequence s = SUPPORT_TRY(take_sequence(inputs));
  s.items.erase(s.items.begin() + static_cast<std::ptrdiff_t>(at));
  return single_value(std::move(s));
}

RunResult<OpOutputs> SequenceLength::run(OpInputs& inputs, const OpContext&) const {
  const Sequence* s = SUPPORT_TRY(sequence_input(inputs, 0));
  return single_output(Tensor::scalar<std::int32_t>(static_cast<std::int32_t>(s->items.size())));
}

}  // namespace mdlx::ops
