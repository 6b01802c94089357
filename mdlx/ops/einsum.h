// Einsum: the ONNX Einstein summation over any number of operands of one
// element type (float, int32, int8, uint8; integer sums wrap).
//
// The equation names each operand's axes by letters (a-z and A-Z differ),
// with at most one "..." standing for broadcast axes; spaces are ignored.
// With "->" the output is given; without it, it is the letters used once,
// in alphabetical order, after the "..." axes. A letter repeated within an
// operand takes its diagonal; a letter missing from the output is summed.
// An equation whose inputs hold "..." needs it in an explicit output too.
//
// Operands are combined left to right: axes only one operand uses and the
// output lacks are summed first, then each pair becomes one batched matrix
// product (the kernels' GEMM for floats), the operands read in place when
// their axes already lie in a usable order and repacked otherwise.
// Equations that do not parse, operand counts, ranks or sizes that do not
// fit the equation are error values. Immutable; thread-safe.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mdlx/operator.h"

namespace mdlx::ops {

struct EinsumParams {
  std::string equation;
};

// The equation split into terms: letters as label ids 0-51, the ellipsis
// as -1.
struct EinsumEquation {
  std::vector<std::vector<int>> inputs;
  std::vector<int> output;
};

// The parsed equation, or why it does not parse.
RunResult<EinsumEquation> parse_einsum_equation(std::string_view equation);

class Einsum final : public Operator {
 public:
  explicit Einsum(EinsumParams params);

  std::string_view name() const override { return "Einsum"; }
  RunResult<OpOutputs> run(OpInputs& inputs, const OpContext& ctx) const override;

  const EinsumParams& params() const { return p_; }

 private:
  EinsumParams p_;
  RunResult<EinsumEquation> parsed_;
};

}  // namespace mdlx::ops
