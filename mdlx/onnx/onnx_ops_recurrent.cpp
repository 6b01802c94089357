// ONNX factories: recurrent and tensor-algebra operators (GRU, LSTM, Einsum, GridSample).
#include <algorithm>
#include <cctype>
#include <cmath>

#include "mdlx/onnx/onnx_op_factories.h"
#include "mdlx/ops/einsum.h"
#include "mdlx/ops/grid_sample.h"
#include "mdlx/ops/gru.h"
#include "mdlx/ops/lstm.h"

namespace mdlx::onnx {
namespace {

// Returns a lowercased copy. Each char goes through unsigned char because std::tolower needs a
// value representable as unsigned char, and a negative char would break that.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Matching ignores case, so "LeakyRelu" and "LEAKYRELU" both match "leakyrelu". The error message
// quotes the name as the model spelled it, not the lowercased key.
OnnxResult<ops::RnnActivationKind> activation_named(const std::string& name) {
  using K = ops::RnnActivationKind;
  static const std::pair<const char*, K> kNames[] = {
      {"relu", K::Relu},
      {"tanh", K::Tanh},
      {"sigmoid", K::Sigmoid},
      {"affine", K::Affine},
      {"leakyrelu", K::LeakyRelu},
      {"thresholdedrelu", K::ThresholdedRelu},
      {"scaledtanh", K::ScaledTanh},
      {"hardsigmoid", K::HardSigmoid},
      {"elu", K::Elu},
      {"softsign", K::Softsign},
      {"softplus", K::Softplus},
  };
  const std::string key = lower(name);
  for (const auto& [n, k] : kNames)
    if (key == n) return k;
  return support::err(bad_attr("activations", "names the unknown function \"" + name + "\""));
}

// The shared attributes of GRU and LSTM. `per_direction` is the number of
// activation functions of one direction.
OnnxResult<ops::RnnParams> rnn_attrs(const OnnxNode& n, std::size_t per_direction) {
  ops::RnnParams a;
  // The direction must be one of the three exact lowercase names, and it is read first because the
  // activation count check below depends on it.
  const std::string dir = SUPPORT_TRY(attr_string(n, "direction", "forward"));
  if (dir == "forward") {
    a.direction = ops::RnnDirection::Forward;
  } else if (dir == "reverse") {
    a.direction = ops::RnnDirection::Reverse;
  } else if (dir == "bidirectional") {
    a.direction = ops::RnnDirection::Bidirectional;
  } else {
    return support::err(bad_attr("direction", "has the unknown value \"" + dir + "\""));
  }
  // hidden_size defaults to 0 and 0 is accepted. A negative value is refused before attr_narrow,
  // so the cast to size_t below never sees a negative number.
  const std::int64_t hidden = SUPPORT_TRY(attr_int(n, "hidden_size", 0));
  if (hidden < 0) return support::err(bad_attr("hidden_size", "must not be negative"));
  a.hidden_size = static_cast<std::size_t>(SUPPORT_TRY(attr_narrow("hidden_size", hidden)));
  // The clip field is set only when the attribute is present, so an absent clip keeps the
  // RnnParams default. The test !(clip > 0) also refuses NaN, which fails every comparison.
  if (has_attr(n, "clip")) {
    const float clip = SUPPORT_TRY(attr_float(n, "clip", 0.0f));
    if (!(clip > 0.0f)) return support::err(bad_attr("clip", "must be positive"));
    a.clip = clip;
  }
  // layout is a strict 0 or 1, stored as int32.
  const std::int64_t layout = SUPPORT_TRY(attr_int(n, "layout", 0));
  if (layout != 0 && layout != 1) return support::err(bad_attr("layout", "must be 0 or 1"));
  a.layout = static_cast<std::int32_t>(layout);

  const std::vector<std::string> names = SUPPORT_TRY(attr_strings(n, "activations"));
  const std::vector<float> alphas = SUPPORT_TRY(attr_floats(n, "activation_alpha"));
  const std::vector<float> betas = SUPPORT_TRY(attr_floats(n, "activation_beta"));
  // alpha and beta values go, in order, to the functions that take them.
  std::size_t ia = 0, ib = 0;
  // alphas and betas are consumed left to right, only by functions whose kind takes them. For
  // example, with functions [A, B, C] where only A and C take an alpha, A gets alphas[0] and C
  // gets alphas[1]. Extra values are ignored. When values run out, a function keeps the alpha or
  // beta that rnn_activation gave it.
  for (const std::string& name : names) {
    ops::RnnActivation act = ops::rnn_activation(SUPPORT_TRY(activation_named(name)));
    if (ops::rnn_activation_takes_alpha(act.kind) && ia < alphas.size()) act.alpha = alphas[ia++];
    if (ops::rnn_activation_takes_beta(act.kind) && ib < betas.size()) act.beta = betas[ib++];
    a.activations.push_back(act);
  }
  // The count is checked only after every name parsed, so an unknown name is reported before a
  // wrong count. An empty list passes. Otherwise, a bidirectional LSTM needs 3 × 2 = 6 names and a
  // forward GRU needs 2 × 1 = 2.
  const std::size_t dirs = a.directions();
  if (!names.empty() && names.size() != per_direction * dirs)
    return support::err(bad_attr("activations", "must name " + std::to_string(per_direction * dirs) +
                                                    " functions, " + std::to_string(per_direction) +
                                                    " per direction"));
  return a;
}

OpResult make_gru(const OnnxNode& n, const OnnxNodeContext&) {
  // GRU uses two activation functions per direction.
  ops::GRUParams p{SUPPORT_TRY(rnn_attrs(n, 2))};
  // Any nonzero linear_before_reset counts as true.
  p.linear_before_reset = SUPPORT_TRY(attr_int(n, "linear_before_reset", 0)) != 0;
  return make<ops::GRU>(std::move(p));
}

OpResult make_lstm(const OnnxNode& n, const OnnxNodeContext&) {
  // LSTM uses three activation functions per direction, and any nonzero input_forget counts as
  // true.
  ops::LSTMParams p{SUPPORT_TRY(rnn_attrs(n, 3))};
  p.input_forget = SUPPORT_TRY(attr_int(n, "input_forget", 0)) != 0;
  return make<ops::LSTM>(std::move(p));
}

OpResult make_einsum(const OnnxNode& n, const OnnxNodeContext&) {
  // The equation has no default. The "" fallback below is never used because absence fails here
  // first.
  if (!has_attr(n, "equation")) return support::err(bad_attr("equation", "is missing"));
  ops::EinsumParams p;
  p.equation = SUPPORT_TRY(attr_string(n, "equation", ""));
  // The equation is parsed only to reject a malformed one now, with the parser's own message. The
  // parse result is dropped, and the operator keeps only the string.
  auto parsed = ops::parse_einsum_equation(p.equation);
  if (!parsed) return support::err(bad_attr("equation", parsed.error().text()));
  return make<ops::Einsum>(std::move(p));
}

OpResult make_grid_sample(const OnnxNode& n, const OnnxNodeContext&) {
  ops::GridSampleParams p;
  // Any nonzero align_corners counts as true.
  p.align_corners = SUPPORT_TRY(attr_int(n, "align_corners", 0)) != 0;
  // Opset 20 renamed bilinear and bicubic to linear and cubic.
  const std::string mode = SUPPORT_TRY(attr_string(n, "mode", "bilinear"));
  // Both spellings map to the same mode. For example, "linear" and "bilinear" both give Bilinear.
  if (mode == "bilinear" || mode == "linear") {
    p.mode = ops::GridSampleMode::Bilinear;
  } else if (mode == "nearest") {
    p.mode = ops::GridSampleMode::Nearest;
  } else if (mode == "bicubic" || mode == "cubic") {
    p.mode = ops::GridSampleMode::Bicubic;
  } else {
    return support::err(bad_attr("mode", "has the unknown value \"" + mode + "\""));
  }
  // padding_mode defaults to zeros. Any name outside the three modes is an error that quotes the
  // value.
  const std::string pad = SUPPORT_TRY(attr_string(n, "padding_mode", "zeros"));
  if (pad == "zeros") {
    p.padding_mode = ops::GridSamplePadding::Zeros;
  } else if (pad == "border") {
    p.padding_mode = ops::GridSamplePadding::Border;
  } else if (pad == "reflection") {
    p.padding_mode = ops::GridSamplePadding::Reflection;
  } else {
    return support::err(bad_attr("padding_mode", "has the unknown value \"" + pad + "\""));
  }
  return make<ops::GridSample>(p);
}

}  // namespace

// The four factories read attributes, so none of them use stateless<>.
void register_recurrent_ops(OnnxOpTable& t) {
  t.factories.emplace("GRU", make_gru);
  t.factories.emplace("LSTM", make_lstm);
  t.factories.emplace("Einsum", make_einsum);
  t.factories.emplace("GridSample", make_grid_sample);
}

}  // namespace mdlx::onnx
