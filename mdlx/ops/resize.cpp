/*
 * Resize::run checks the mode and coordinate options, resolves which axes the scales or sizes
 * describe, and derives both the output shape and one float scale per axis. Only the last two axes
 * may change size; rank 1 is treated as a single row. The output is then filled plane by plane,
 * either by a local nearest lookup for tf_half_pixel_for_nn or by the resize kernels for the other
 * coordinate modes. An output with zero elements is returned without reading the input data.
 */
#include "mdlx/ops/resize.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "mdlx/kernels/resize.h"
#include "mdlx/ops/shape_args.h"
#include "mdlx/pool.h"

namespace mdlx::ops {

namespace {

// Source index of output index `o` for tf_half_pixel_for_nn, rounded and clamped.
std::size_t tf_nearest_index(std::size_t o, float scale, std::size_t in, NearestMode m) {
  // Maps the output centre back to input space: with scale 2, o = 1 gives x = 0.75, so Floor
  // yields 0 and the other modes yield 1.
  const float x = (static_cast<float>(o) + 0.5f) / scale;
  float r;
  switch (m) {
    case NearestMode::Floor: r = std::floor(x); break;
    case NearestMode::Ceil: r = std::ceil(x); break;
    case NearestMode::RoundPreferCeil: r = std::floor(x + 0.5f); break;
    case NearestMode::RoundPreferFloor:
    // Breaks exact .5 ties downwards: with scale 1, o = 2 gives x = 2.5, which becomes 2 here and
    // 3 under RoundPreferCeil.
    default: r = (x - std::floor(x) == 0.5f) ? std::floor(x) : std::round(x); break;
  }
  if (!(r >= 0.0f)) return 0;  // also NaN
  // The cap at 4e9 keeps the float-to-size_t conversion in range before the result is clamped to
  // the last input index.
  return std::min(static_cast<std::size_t>(std::min(r, 4e9f)), in - 1);
}

}  // namespace

RunResult<OpOutputs> Resize::run(OpInputs& inputs, const OpContext&) const {
  const Tensor* x0 = SUPPORT_TRY(inputs.tensor(0));
  if (x0->dtype() != DataType::Float)
    return support::err(RunError::unsupported("Resize takes a float tensor, got " + x0->describe()));
  if (p_.mode == ResizeMode::Cubic) return support::err(RunError::unsupported("cubic mode is not supported"));
  if (p_.antialias) return support::err(RunError::unsupported("antialiasing is not supported"));
  if (p_.coord_mode == CoordinateMode::TfCropAndResize)
    return support::err(RunError::unsupported("tf_crop_and_resize is not supported"));
  if (p_.coord_mode == CoordinateMode::TfHalfPixelForNn && p_.mode != ResizeMode::Nearest)
    return support::err(RunError::unsupported("tf_half_pixel_for_nn is supported in nearest mode only"));
  const std::size_t rank = x0->rank();
  if (rank == 0) return support::err(RunError::invalid("X must have rank 1 or more"));
  // The axes the scales or sizes describe.
  std::vector<std::size_t> axes;
  if (p_.axes.empty()) {
    for (std::size_t i = 0; i < rank; ++i) axes.push_back(i);
  } else {
    axes = SUPPORT_TRY(resolve_axes(p_.axes, rank));
  }
  // Without scales_only, scales sits at input 2 and sizes at input 3, with roi at input 1 unread;
  // with it, scales is input 1 and sizes cannot be given.
  const Tensor* scales = SUPPORT_TRY(inputs.optional_tensor(p_.scales_only ? 1 : 2));
  const Tensor* sizes = p_.scales_only ? nullptr : SUPPORT_TRY(inputs.optional_tensor(3));
  // An empty scales or sizes tensor counts as absent, so the check below rejects giving both or
  // neither.
  if (scales && scales->numel() == 0) scales = nullptr;
  if (sizes && sizes->numel() == 0) sizes = nullptr;
  if ((scales == nullptr) == (sizes == nullptr))
    return support::err(RunError::invalid("exactly one of scales and sizes must be given"));
  std::vector<float> scale(rank, 1.0f);
  Shape out_shape = x0->shape();
  if (scales) {
    if (scales->dtype() != DataType::Float || scales->rank() != 1 ||
        static_cast<std::size_t>(scales->numel()) != axes.size())
      return support::err(RunError::invalid("scales must hold " + std::to_string(axes.size()) +
                                            " floats, got " + scales->describe()));
    const std::vector<float> s = scales->to_vector<float>();
    for (std::size_t i = 0; i < axes.size(); ++i) {
      if (!(s[i] > 0.0f) || !std::isfinite(s[i]))
        return support::err(RunError::invalid("scale " + std::to_string(s[i]) + " is not a positive number"));
      // The output size is floored: an axis of 5 with scale 1.5 gives 7.
      const double o = std::floor(static_cast<double>(x0->dim(axes[i])) * s[i]);
      if (o > 4e9) return support::err(RunError::too_large("the resized output is too large"));
      scale[axes[i]] = s[i];
      out_shape[axes[i]] = static_cast<std::int64_t>(o);
    }
  } else {
    if (sizes->dtype() != DataType::Int32 || sizes->rank() != 1 ||
        static_cast<std::size_t>(sizes->numel()) != axes.size())
      return support::err(RunError::invalid("sizes must hold " + std::to_string(axes.size()) +
                                            " integers, got " + sizes->describe()));
    const std::vector<std::int32_t> s = sizes->to_vector<std::int32_t>();
    for (std::size_t i = 0; i < axes.size(); ++i) {
      if (s[i] < 0) return support::err(RunError::invalid("size " + std::to_string(s[i]) + " is negative"));
      if (s[i] > 0 && x0->dim(axes[i]) == 0)
        return support::err(RunError::invalid("cannot resize an empty axis to " + std::to_string(s[i])));
    }
    if (p_.keep_aspect_ratio_policy == ResizeAspectPolicy::Stretch) {
      for (std::size_t i = 0; i < axes.size(); ++i) {
        out_shape[axes[i]] = s[i];
        const std::int64_t in = x0->dim(axes[i]);
        // A zero-size axis is only reachable here with size 0, and scale 1 keeps the kernels away
        // from a division by zero.
        scale[axes[i]] = in == 0 ? 1.0f : static_cast<float>(s[i]) / static_cast<float>(in);
      }
    } else {
      const bool larger = p_.keep_aspect_ratio_policy == ResizeAspectPolicy::NotSmaller;
      // Starts at the neutral value for the max or min taken below; when every resized axis is
      // empty, pick stays there and is rejected.
      float pick = larger ? 0.0f : 3.4e38f;
      for (std::size_t i = 0; i < axes.size(); ++i) {
        const std::int64_t in = x0->dim(axes[i]);
        if (in == 0) continue;
        const float r = static_cast<float>(s[i]) / static_cast<float>(in);
        // For input 4x6 and sizes {8,9} the ratios are 2 and 1.5: NotLarger picks 1.5 giving 6x9,
        // NotSmaller picks 2 giving 8x12.
        pick = larger ? std::max(pick, r) : std::min(pick, r);
      }
      if (!(pick > 0.0f) || pick > 1e9f) return support::err(RunError::invalid("sizes give no usable scale"));
      for (std::size_t a : axes) {
        scale[a] = pick;
        out_shape[a] = static_cast<std::int64_t>(std::round(static_cast<double>(x0->dim(a)) * pick));
      }
    }
  }
  // Every axis before the last two must keep its input size, whichever way the shape was derived;
  // for rank 1 the loop runs zero times.
  for (std::size_t i = 0; i + 2 < rank; ++i)
    if (out_shape[i] != x0->dim(i))
      return support::err(RunError::unsupported("resizing axes other than the last two is not supported"));
  Tensor y = SUPPORT_TRY(Tensor::empty(DataType::Float, out_shape));
  OpOutputs out;
  if (y.numel() > 0) {
    // The kernels and the lookup below index the input as dense planes, so a strided input is
    // copied to contiguous form first.
    const Tensor x = x0->contiguous();
    const std::size_t in_w = static_cast<std::size_t>(x.dim(rank - 1));
    const std::size_t in_h = rank >= 2 ? static_cast<std::size_t>(x.dim(rank - 2)) : 1;
    const std::size_t out_w = static_cast<std::size_t>(out_shape[rank - 1]);
    const std::size_t out_h = rank >= 2 ? static_cast<std::size_t>(out_shape[rank - 2]) : 1;
    const float sw = scale[rank - 1];
    const float sh = rank >= 2 ? scale[rank - 2] : 1.0f;
    // Non-zero here because y has elements; each plane is one out_h x out_w image, with out_h 1
    // for rank 1.
    const std::size_t planes = static_cast<std::size_t>(y.numel()) / (out_h * out_w);
    const float* px = x.data<float>();
    float* py = y.mutable_data<float>();
    if (p_.coord_mode == CoordinateMode::TfHalfPixelForNn) {
      std::vector<std::size_t> rows(out_h), cols(out_w);
      for (std::size_t i = 0; i < out_h; ++i) rows[i] = tf_nearest_index(i, sh, in_h, p_.nearest_mode);
      for (std::size_t j = 0; j < out_w; ++j) cols[j] = tf_nearest_index(j, sw, in_w, p_.nearest_mode);
      // Each task handles whole output rows; r / out_h is the plane and r % out_h the output row,
      // whose source row is looked up once in rows.
      pool::parallel_for(0, planes * out_h, 16, [&](std::size_t r0, std::size_t r1) {
        for (std::size_t r = r0; r < r1; ++r) {
          const float* src = px + (r / out_h) * in_h * in_w + rows[r % out_h] * in_w;
          float* dst = py + r * out_w;
          for (std::size_t j = 0; j < out_w; ++j) dst[j] = src[cols[j]];
        }
      });
    } else if (p_.mode == ResizeMode::Linear) {
      kernels::resize_linear(px, planes, in_h, in_w, py, out_h, out_w, sh, sw, p_.coord_mode);
    } else {
      kernels::resize_nearest(px, planes, in_h, in_w, py, out_h, out_w, sh, sw, p_.coord_mode,
                              p_.nearest_mode);
    }
  }
  out.emplace_back(std::move(y));
  return out;
}

}  // namespace mdlx::ops
