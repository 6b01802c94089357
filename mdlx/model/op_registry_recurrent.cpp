// Registry readers: recurrent and tensor-algebra operators (GRU, LSTM, Einsum, GridSample).
// Fields the attribute tables lack (activations, clip, layout, input_forget,
// the sampling mode and padding) take their ONNX defaults.
#include "mdlx/model/op_registry_groups.h"
#include "mdlx/ops/einsum.h"
#include "mdlx/ops/grid_sample.h"
#include "mdlx/ops/gru.h"
#include "mdlx/ops/lstm.h"

namespace mdlx::model {

namespace {

// Converts the attribute direction to the runtime's. A value outside the three enumerators leaves
// the switch and gives Forward.
ops::RnnDirection direction(attrs::RnnDirection d) {
  switch (d) {
    case attrs::RnnDirection::Forward: return ops::RnnDirection::Forward;
    case attrs::RnnDirection::Reverse: return ops::RnnDirection::Reverse;
    case attrs::RnnDirection::Bidirectional: return ops::RnnDirection::Bidirectional;
  }
  return ops::RnnDirection::Forward;
}

}  // namespace

// GRU and LSTM both take their direction through direction() and copy hidden_size. Only GRU also
// carries linear_before_reset.
void register_recurrent_ops(OpRegistry& r) {
  r.register_op(22, with_attrs(read_gru_attrs, [](attrs::Gru a) {
                  ops::GRUParams p;
                  p.direction = direction(a.direction);
                  p.hidden_size = a.hidden_size;
                  p.linear_before_reset = a.linear_before_reset;
                  return std::make_shared<const ops::GRU>(std::move(p));
                }));
  r.register_op(29, with_attrs(read_lstm_attrs, [](attrs::Lstm a) {
                  ops::LSTMParams p;
                  p.direction = direction(a.direction);
                  p.hidden_size = a.hidden_size;
                  return std::make_shared<const ops::LSTM>(std::move(p));
                }));
  // The equation string is moved into EinsumParams, not copied.
  r.register_op(103, with_attrs(read_einsum_attrs, [](attrs::Einsum a) {
                  return std::make_shared<const ops::Einsum>(ops::EinsumParams{std::move(a.equation)});
                }));
  // Only align_corners is taken from the table, so every other GridSampleParams member keeps its
  // default.
  r.register_op(125, with_attrs(read_grid_sample_attrs, [](attrs::GridSample a) {
                  ops::GridSampleParams p;
                  p.align_corners = a.align_corners;
                  return std::make_shared<const ops::GridSample>(p);
                }));
}

}  // namespace mdlx::model
