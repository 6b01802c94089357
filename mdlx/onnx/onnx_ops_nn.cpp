// Factories of the network operators: convolutions, matrix products,
// normalisations, pooling, Resize and Pad, with their ONNX defaults.
#include <limits>

#include "mdlx/onnx/onnx_op_factories.h"
#include "mdlx/ops/batch_normalization.h"
#include "mdlx/ops/conv.h"
#include "mdlx/ops/conv_transpose.h"
#include "mdlx/ops/gemm.h"
#include "mdlx/ops/instance_normalization.h"
#include "mdlx/ops/layer_normalization.h"
#include "mdlx/ops/matmul.h"
#include "mdlx/ops/pad.h"
#include "mdlx/ops/pooling.h"
#include "mdlx/ops/resize.h"

namespace mdlx::onnx {
namespace {

// Reads an integer attribute, using fallback as the default passed to attr_int, and accepts only
// 0..ops::kMaxSpatial. A negative value is already refused by the sign test. A value such as 1 <<
// 40 passes the sign test but fails the bound test. Both cases give the same "is out of range"
// error.
OnnxResult<std::size_t> attr_size(const OnnxNode& n, std::string_view name, std::int64_t fallback) {
  const std::int64_t v = SUPPORT_TRY(attr_int(n, name, fallback));
  if (v < 0 || static_cast<std::uint64_t>(v) > ops::kMaxSpatial)
    return support::err(bad_attr(name, "is out of range"));
  return static_cast<std::size_t>(v);
}

// Strict flag. It accepts only 0 or 1, so a value of 2 is an error here, whereas Gemm's transA and
// transB treat any nonzero value as true.
OnnxResult<bool> attr_zero_or_one(const OnnxNode& n, std::string_view name, bool fallback) {
  const std::int64_t v = SUPPORT_TRY(attr_int(n, name, fallback ? 1 : 0));
  if (v != 0 && v != 1) return support::err(bad_attr(name, "must be 0 or 1"));
  return v == 1;
}

// The attributes Conv and ConvTranspose share.
template <class Params>
OnnxResult<Params> conv_like_params(const OnnxNode& n) {
  // Params must have padding, groups, strides, dilations and kernel_shape fields. attr_size lets
  // group be 0, so the explicit test below adds the lower bound. An empty kernel_shape is not
  // refused here, unlike in the pooling factories.
  Params p;
  p.padding = SUPPORT_TRY(attr_padding(n));
  p.groups = SUPPORT_TRY(attr_size(n, "group", 1));
  if (p.groups == 0) return support::err(bad_attr("group", "must be at least 1"));
  p.strides = SUPPORT_TRY(attr_sizes(n, "strides"));
  p.dilations = SUPPORT_TRY(attr_sizes(n, "dilations"));
  p.kernel_shape = SUPPORT_TRY(attr_sizes(n, "kernel_shape"));
  return p;
}

// Conv has no attributes beyond the shared ones.
OpResult make_conv(const OnnxNode& n, const OnnxNodeContext&) {
  return make<ops::Conv>(SUPPORT_TRY(conv_like_params<ops::ConvParams>(n)));
}

OpResult make_conv_transpose(const OnnxNode& n, const OnnxNodeContext&) {
  // ConvTranspose adds output_padding and output_shape to the shared attributes, in that order.
  // Either can fail after the shared part has succeeded.
  ops::ConvTransposeParams p = SUPPORT_TRY(conv_like_params<ops::ConvTransposeParams>(n));
  p.output_padding = SUPPORT_TRY(attr_sizes(n, "output_padding"));
  p.output_shape = SUPPORT_TRY(attr_sizes(n, "output_shape"));
  return make<ops::ConvTranspose>(std::move(p));
}

// alpha and beta both default to 1. transA and transB count any nonzero value as true, so transA=2
// also transposes.
OpResult make_gemm(const OnnxNode& n, const OnnxNodeContext&) {
  ops::GemmParams p;
  p.alpha = SUPPORT_TRY(attr_float(n, "alpha", 1.0f));
  p.beta = SUPPORT_TRY(attr_float(n, "beta", 1.0f));
  p.transpose_a = SUPPORT_TRY(attr_int(n, "transA", 0)) != 0;
  p.transpose_b = SUPPORT_TRY(attr_int(n, "transB", 0)) != 0;
  return make<ops::Gemm>(p);
}

OpResult make_batch_norm(const OnnxNode& n, const OnnxNodeContext&) {
  // Only inference is built: a nonzero training_mode fails before any other attribute is read.
  if (SUPPORT_TRY(attr_int(n, "training_mode", 0)) != 0)
    return support::err(bad_attr("training_mode", "is not supported (inference only)"));
  // Outputs past the first may be listed with empty names, which marks them absent, so only a
  // named extra output is refused. For example, outputs {"y", "", ""} pass and {"y", "mean"}
  // fails.
  if (n.outputs.size() > 1)
    for (std::size_t i = 1; i < n.outputs.size(); ++i)
      if (!n.outputs[i].empty())
        return support::err(bad_attr("training_mode", "outputs are not supported (inference only)"));
  ops::BatchNormalizationParams p;
  p.epsilon = SUPPORT_TRY(attr_float(n, "epsilon", 1e-5f));
  return make<ops::BatchNormalization>(p);
}

OpResult make_instance_norm(const OnnxNode& n, const OnnxNodeContext&) {
  ops::InstanceNormalizationParams p;
  p.epsilon = SUPPORT_TRY(attr_float(n, "epsilon", 1e-5f));
  return make<ops::InstanceNormalization>(p);
}

OpResult make_layer_norm(const OnnxNode& n, const OnnxNodeContext&) {
  ops::LayerNormalizationParams p;
  // The axis defaults to -1, the last axis. attr_narrow converts the 64-bit value for the field
  // and reports any failure under the name axis.
  p.axis = SUPPORT_TRY(attr_narrow("axis", SUPPORT_TRY(attr_int(n, "axis", -1))));
  p.epsilon = SUPPORT_TRY(attr_float(n, "epsilon", 1e-5f));
  return make<ops::LayerNormalization>(p);
}

OpResult make_max_pool(const OnnxNode& n, const OnnxNodeContext&) {
  ops::MaxPoolParams p;
  // Unlike Conv, pooling needs an explicit kernel_shape. An absent or empty list fails with "is
  // required" before padding and strides are read.
  p.kernel_size = SUPPORT_TRY(attr_sizes(n, "kernel_shape"));
  if (p.kernel_size.empty()) return support::err(bad_attr("kernel_shape", "is required"));
  p.padding = SUPPORT_TRY(attr_padding(n));
  p.strides = SUPPORT_TRY(attr_sizes(n, "strides"));
  p.dilations = SUPPORT_TRY(attr_sizes(n, "dilations"));
  p.ceil_mode = SUPPORT_TRY(attr_zero_or_one(n, "ceil_mode", false));
  // storage_order goes through attr_size, so any value in 0..ops::kMaxSpatial passes here. It is
  // not limited to 0 or 1.
  p.storage_order = SUPPORT_TRY(attr_size(n, "storage_order", 0));
  return make<ops::MaxPool>(std::move(p));
}

OpResult make_average_pool(const OnnxNode& n, const OnnxNodeContext&) {
  ops::AveragePoolParams p;
  p.kernel_size = SUPPORT_TRY(attr_sizes(n, "kernel_shape"));
  if (p.kernel_size.empty()) return support::err(bad_attr("kernel_shape", "is required"));
  p.padding = SUPPORT_TRY(attr_padding(n));
  p.strides = SUPPORT_TRY(attr_sizes(n, "strides"));
  p.dilations = SUPPORT_TRY(attr_sizes(n, "dilations"));
  // count_include_pad and ceil_mode are strict 0/1 flags that default to false.
  p.count_include_pad = SUPPORT_TRY(attr_zero_or_one(n, "count_include_pad", false));
  p.ceil_mode = SUPPORT_TRY(attr_zero_or_one(n, "ceil_mode", false));
  return make<ops::AveragePool>(std::move(p));
}

OpResult make_resize(const OnnxNode& n, const OnnxNodeContext& ctx) {
  ops::ResizeParams p;
  // Only the three kernel modes are accepted. The error quotes the rejected string as written.
  const std::string mode = SUPPORT_TRY(attr_string(n, "mode", "nearest"));
  if (mode == "nearest")
    p.mode = kernels::ResizeMode::Nearest;
  else if (mode == "linear")
    p.mode = kernels::ResizeMode::Linear;
  else if (mode == "cubic")
    p.mode = kernels::ResizeMode::Cubic;
  else
    return support::err(bad_attr("mode", "has the unknown value \"" + mode + "\""));
  // Opset 10 knew only asymmetric coordinates and floor rounding.
  const bool old = ctx.opset < 11;
  // The defaults depend on the opset. An opset-10 node with no attribute gets Asymmetric, and an
  // opset-11 or later node gets HalfPixel.
  const std::string cm =
      SUPPORT_TRY(attr_string(n, "coordinate_transformation_mode", old ? "asymmetric" : "half_pixel"));
  // half_pixel_symmetric is a recognised name but is refused with its own message, so it is not
  // reported as an unknown value.
  if (cm == "half_pixel")
    p.coord_mode = kernels::CoordinateMode::HalfPixel;
  else if (cm == "asymmetric")
    p.coord_mode = kernels::CoordinateMode::Asymmetric;
  else if (cm == "align_corners")
    p.coord_mode = kernels::CoordinateMode::AlignCorners;
  else if (cm == "pytorch_half_pixel")
    p.coord_mode = kernels::CoordinateMode::PytorchHalfPixel;
  else if (cm == "tf_half_pixel_for_nn")
    p.coord_mode = kernels::CoordinateMode::TfHalfPixelForNn;
  else if (cm == "tf_crop_and_resize")
    p.coord_mode = kernels::CoordinateMode::TfCropAndResize;
  else if (cm == "half_pixel_symmetric")
    return support::err(bad_attr("coordinate_transformation_mode", "half_pixel_symmetric is not supported"));
  else
    return support::err(bad_attr("coordinate_transformation_mode", "has the unknown value \"" + cm + "\""));
  // nearest_mode follows the same opset split: Floor when opset is below 11, RoundPreferFloor from
  // 11 on.
  const std::string nm = SUPPORT_TRY(attr_string(n, "nearest_mode", old ? "floor" : "round_prefer_floor"));
  if (nm == "round_prefer_floor")
    p.nearest_mode = kernels::NearestMode::RoundPreferFloor;
  else if (nm == "round_prefer_ceil")
    p.nearest_mode = kernels::NearestMode::RoundPreferCeil;
  else if (nm == "floor")
    p.nearest_mode = kernels::NearestMode::Floor;
  else if (nm == "ceil")
    p.nearest_mode = kernels::NearestMode::Ceil;
  else
    return support::err(bad_attr("nearest_mode", "has the unknown value \"" + nm + "\""));
  // The axes are kept exactly as listed. No range or duplicate check is made here.
  p.axes = SUPPORT_TRY(attr_ints(n, "axes"));
  // keep_aspect_ratio_policy defaults to stretch, and any name outside the three policies is an
  // error.
  const std::string policy = SUPPORT_TRY(attr_string(n, "keep_aspect_ratio_policy", "stretch"));
  if (policy == "stretch")
    p.keep_aspect_ratio_policy = ops::ResizeAspectPolicy::Stretch;
  else if (policy == "not_larger")
    p.keep_aspect_ratio_policy = ops::ResizeAspectPolicy::NotLarger;
  else if (policy == "not_smaller")
    p.keep_aspect_ratio_policy = ops::ResizeAspectPolicy::NotSmaller;
  else
    return support::err(bad_attr("keep_aspect_ratio_policy", "has the unknown value \"" + policy + "\""));
  // antialias counts any nonzero value as true.
  p.antialias = SUPPORT_TRY(attr_int(n, "antialias", 0)) != 0;
  // scales_only is true exactly when the defaults above were chosen for opset 10 or earlier.
  p.scales_only = old;
  return make<ops::Resize>(std::move(p));
}

OpResult make_pad(const OnnxNode& n, const OnnxNodeContext& ctx) {
  ops::PadParams p;
  // The mode defaults to constant. Any name other than the four modes is an error that quotes the
  // value.
  const std::string mode = SUPPORT_TRY(attr_string(n, "mode", "constant"));
  if (mode == "constant")
    p.mode = ops::PadMode::Constant;
  else if (mode == "reflect")
    p.mode = ops::PadMode::Reflect;
  else if (mode == "edge")
    p.mode = ops::PadMode::Edge;
  else if (mode == "wrap")
    p.mode = ops::PadMode::Wrap;
  else
    return support::err(bad_attr("mode", "has the unknown value \"" + mode + "\""));
  // Before opset 11, pads and value are attributes. From opset 11 on, p.pads and p.value are left
  // as PadParams defaults here.
  if (ctx.opset < 11) {
    std::vector<std::int64_t> pads = SUPPORT_TRY(attr_ints(n, "pads"));
    // Each entry must fit in int32. For example, 3000000000 is refused, but the vector itself is
    // kept as int64.
    for (std::int64_t v : pads)
      if (v > std::numeric_limits<std::int32_t>::max() || v < std::numeric_limits<std::int32_t>::min())
        return support::err(bad_attr("pads", "has an entry out of range"));
    p.pads = std::move(pads);
    // The fill value defaults to 0.0 and is read even when the mode is not constant.
    p.value = SUPPORT_TRY(attr_float(n, "value", 0.0f));
  }
  return make<ops::Pad>(std::move(p));
}

}  // namespace

// MatMul, GlobalAveragePool and GlobalMaxPool read no attributes, so they use stateless<> instead
// of a named factory.
void register_nn_ops(OnnxOpTable& t) {
  t.factories.emplace("Conv", make_conv);
  t.factories.emplace("ConvTranspose", make_conv_transpose);
  t.factories.emplace("MatMul", stateless<ops::MatMul>());
  t.factories.emplace("Gemm", make_gemm);
  t.factories.emplace("BatchNormalization", make_batch_norm);
  t.factories.emplace("InstanceNormalization", make_instance_norm);
  t.factories.emplace("LayerNormalization", make_layer_norm);
  t.factories.emplace("MaxPool", make_max_pool);
  t.factories.emplace("AveragePool", make_average_pool);
  t.factories.emplace("GlobalAveragePool", stateless<ops::GlobalAveragePool>());
  t.factories.emplace("GlobalMaxPool", stateless<ops::GlobalMaxPool>());
  t.factories.emplace("Resize", make_resize);
  t.factories.emplace("Pad", make_pad);
}

}  // namespace mdlx::onnx
