// Value: what flows on a graph edge: a tensor or a sequence of tensors.
//
// Values are cheap to copy (tensors share storage). A Sequence records its
// element type, so an empty sequence still has one. Same thread-safety as
// Tensor.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "mdlx/data_type.h"
#include "mdlx/errors.h"
#include "mdlx/tensor.h"

namespace mdlx {

struct Sequence {
  DataType dtype = DataType::Float;
  std::vector<Tensor> items;
};

class Value {
 public:
  Value(Tensor t) : v_(std::move(t)) {}    // NOLINT: implicit by design
  Value(Sequence s) : v_(std::move(s)) {}  // NOLINT: implicit by design

  bool is_tensor() const { return v_.index() == 0; }
  bool is_sequence() const { return v_.index() == 1; }
  // nullptr when the value is of the other kind.
  const Tensor* as_tensor() const { return std::get_if<Tensor>(&v_); }
  Tensor* as_tensor() { return std::get_if<Tensor>(&v_); }
  const Sequence* as_sequence() const { return std::get_if<Sequence>(&v_); }
  Sequence* as_sequence() { return std::get_if<Sequence>(&v_); }

  // The tensor, or WrongType "expected a tensor, got a sequence of float".
  RunResult<Tensor> into_tensor() &&;
  // The tensor when it has element type `want`, else WrongType
  // "expected a float tensor, got int32 [2, 3]".
  RunResult<Tensor> into_tensor(DataType want) &&;

  // "float [1, 3]" or "sequence of 2 float".
  std::string describe() const;

 private:
  std::variant<Tensor, Sequence> v_;
};

}  // namespace mdlx
