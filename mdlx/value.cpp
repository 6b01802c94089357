/*
 * Turns a consumed Value into its tensor, optionally requiring one element type. A sequence, or a
 * tensor of another type, gives a WrongType error that quotes describe().
 */
#include "mdlx/value.h"

namespace mdlx {

RunResult<Tensor> Value::into_tensor() && {
  if (Tensor* t = as_tensor()) return std::move(*t);
  return support::err(RunError::wrong_type("expected a tensor, got " + describe()));
}

RunResult<Tensor> Value::into_tensor(DataType want) && {
  if (Tensor* t = as_tensor(); t && t->dtype() == want) return std::move(*t);
  return support::err(
      RunError::wrong_type("expected a " + std::string(data_type_name(want)) + " tensor, got " + describe()));
}

std::string Value::describe() const {
  if (const Tensor* t = as_tensor()) return t->describe();
  // A Value holds one of exactly two kinds, so a non-tensor is read as a sequence here.
  const Sequence& s = *as_sequence();
  return "sequence of " + std::to_string(s.items.size()) + " " + std::string(data_type_name(s.dtype));
}

}  // namespace mdlx
