/*
 * Runs ONNX-style non-maximum suppression for each (batch, class) pair. run() checks shapes and
 * the optional limits and turns each batch's boxes into sorted-corner Box records once. select()
 * then takes, per pair, boxes in descending score order that do not overlap an already chosen box
 * by more than the IoU threshold. Pairs run on the pool when the work is large enough, and the
 * chosen indices are flattened into [batch, class, box] rows in pair order.
 */
#include "mdlx/ops/non_max_suppression.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "mdlx/ops/index_args.h"
#include "mdlx/ops/shape_args.h"
#include "mdlx/ops/strided_copy.h"
#include "mdlx/pool.h"

namespace mdlx::ops {
namespace {

// A box as its sorted corners and its area.
struct Box {
  float y_min, x_min, y_max, x_max, area;
};

std::vector<Box> normalise_boxes(const float* p, std::int64_t n, BoxOrder order) {
  std::vector<Box> out(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) {
    const float* b = p + i * 4;
    float y1, x1, y2, x2;
    if (order == BoxOrder::CenterWidthHeight) {
      // Center form is [x_center, y_center, width, height], x first, while the corner form below
      // stores y first.
      x1 = b[0] - b[2] / 2;
      x2 = b[0] + b[2] / 2;
      y1 = b[1] - b[3] / 2;
      y2 = b[1] + b[3] / 2;
    } else {
      y1 = b[0];
      x1 = b[1];
      y2 = b[2];
      x2 = b[3];
    }
    Box& o = out[static_cast<std::size_t>(i)];
    // Corners may come in either order; min and max make a flipped box the same box, so its area
    // is not negative.
    o.y_min = std::min(y1, y2);
    o.y_max = std::max(y1, y2);
    o.x_min = std::min(x1, x2);
    o.x_max = std::max(x1, x2);
    o.area = (o.y_max - o.y_min) * (o.x_max - o.x_min);
  }
  return out;
}

// Whether a and b overlap by more than `threshold`. Boxes without area or
// without a common area never do.
bool overlaps(const Box& a, const Box& b, float threshold) {
  const float h = std::min(a.y_max, b.y_max) - std::max(a.y_min, b.y_min);
  const float w = std::min(a.x_max, b.x_max) - std::max(a.x_min, b.x_min);
  // The negated tests also return false when a value is NaN, so a NaN box suppresses nothing.
  if (!(h > 0 && w > 0)) return false;
  if (!(a.area > 0 && b.area > 0)) return false;
  const float inter = h * w;
  const float uni = a.area + b.area - inter;
  if (!(uni > 0)) return false;
  // Strict: an overlap exactly at the threshold keeps the box, and since IoU never exceeds 1, a
  // threshold of 1 suppresses nothing.
  return inter / uni > threshold;
}

struct Limits {
  std::int64_t max_out;
  float iou;
  std::optional<float> score;
};

// The chosen box indices of one class, in order of choice.
std::vector<std::int32_t> select(const std::vector<Box>& boxes, const float* scores, std::int64_t n,
                                 const Limits& l) {
  std::vector<std::int32_t> cand;
  cand.reserve(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(n); ++i)
    if (!l.score || scores[i] > *l.score) cand.push_back(i);
  // Descending score, NaN last, lower index first on ties: a strict weak order.
  std::sort(cand.begin(), cand.end(), [scores](std::int32_t a, std::int32_t b) {
    const float sa = scores[a], sb = scores[b];
    const bool na = std::isnan(sa), nb = std::isnan(sb);
    // When exactly one score is NaN, a goes first only if b is the NaN one.
    if (na != nb) return nb;
    if (!na && sa != sb) return sa > sb;
    return a < b;
  });
  std::vector<std::int32_t> chosen;
  for (std::int32_t i : cand) {
    // Stops once max_out boxes are chosen; each candidate is tested against every chosen box, up
    // to max_out overlap tests per candidate.
    if (static_cast<std::int64_t>(chosen.size()) >= l.max_out) break;
    const Box& bi = boxes[static_cast<std::size_t>(i)];
    bool keep = true;
    for (std::int32_t j : chosen)
      if (overlaps(bi, boxes[static_cast<std::size_t>(j)], l.iou)) {
        keep = false;
        break;
      }
    if (keep) chosen.push_back(i);
  }
  return chosen;
}

}  // namespace

RunResult<OpOutputs> NonMaxSuppression::run(OpInputs& inputs, const OpContext&) const {
  const Tensor* boxes_t = SUPPORT_TRY(inputs.tensor(0));
  const Tensor* scores_t = SUPPORT_TRY(inputs.tensor(1));
  if (boxes_t->dtype() != DataType::Float || scores_t->dtype() != DataType::Float)
    return support::err(RunError::wrong_type("boxes and scores must be float tensors, got " +
                                             boxes_t->describe() + " and " + scores_t->describe()));
  if (boxes_t->rank() != 3 || boxes_t->dim(2) != 4)
    return support::err(
        RunError::invalid("boxes must be [batches, boxes, 4], got " + shape_text(boxes_t->shape())));
  if (scores_t->rank() != 3)
    return support::err(
        RunError::invalid("scores must be [batches, classes, boxes], got " + shape_text(scores_t->shape())));
  const std::int64_t batches = boxes_t->dim(0), n = boxes_t->dim(1), classes = scores_t->dim(1);
  if (scores_t->dim(0) != batches || scores_t->dim(2) != n)
    return support::err(RunError::invalid("scores " + shape_text(scores_t->shape()) + " do not match boxes " +
                                          shape_text(boxes_t->shape())));
  // Batch, class and box indices are written as int32, so each count must fit.
  if (n > std::numeric_limits<std::int32_t>::max() || batches > std::numeric_limits<std::int32_t>::max() ||
      classes > std::numeric_limits<std::int32_t>::max())
    return support::err(RunError::too_large("too many boxes, classes or batches for int32 indices"));

  // Defaults: max_out 0, so nothing is chosen when that input is absent; IoU threshold 0; no score
  // threshold.
  Limits lim{0, 0.0f, std::nullopt};
  if (const Tensor* t = SUPPORT_TRY(inputs.optional_tensor(2)))
    lim.max_out = SUPPORT_TRY(read_scalar_int(*t, "max_output_boxes_per_class"));
  if (const Tensor* t = SUPPORT_TRY(inputs.optional_tensor(3)))
    lim.iou = SUPPORT_TRY(read_scalar_float(*t, "iou_threshold"));
  // Written negated so a NaN threshold is rejected too.
  if (!(lim.iou >= 0.0f && lim.iou <= 1.0f)) {
    std::ostringstream s;
    s << "iou_threshold must be in [0, 1], got " << lim.iou;
    return support::err(RunError::invalid(s.str()));
  }
  if (const Tensor* t = SUPPORT_TRY(inputs.optional_tensor(4)))
    lim.score = SUPPORT_TRY(read_scalar_float(*t, "score_threshold"));
  // Capping at n bounds each chosen list; a negative max_out stays negative and, like 0, gives no
  // pairs below.
  lim.max_out = std::min(lim.max_out, n);

  // With max_out <= 0 no pair is worked on and the output is [0, 3].
  const std::size_t pairs = static_cast<std::size_t>(lim.max_out > 0 ? batches * classes : 0);
  std::vector<std::vector<std::int32_t>> chosen(pairs);
  if (pairs > 0) {
    // packed() gives dense data, so batch b's boxes start at b * n * 4 and pair p's scores at p *
    // n.
    const Tensor boxes = SUPPORT_TRY(packed(*boxes_t));
    const Tensor scores = SUPPORT_TRY(packed(*scores_t));
    std::vector<std::vector<Box>> per_batch(static_cast<std::size_t>(batches));
    for (std::int64_t b = 0; b < batches; ++b)
      per_batch[static_cast<std::size_t>(b)] =
          normalise_boxes(boxes.data<float>() + b * n * 4, n, p_.box_order);
    auto body = [&](std::size_t lo, std::size_t hi) {
      for (std::size_t p = lo; p < hi; ++p) {
        // Pair p is batch p / classes and class p % classes; e.g. with 3 classes, p = 7 is batch
        // 2, class 1.
        const std::int64_t b = static_cast<std::int64_t>(p) / classes;
        chosen[p] = select(per_batch[static_cast<std::size_t>(b)],
                           scores.data<float>() + static_cast<std::int64_t>(p) * n, n, lim);
      }
    };
    // The 4096 threshold on pairs * n keeps small inputs on the calling thread; e.g. 2 pairs of
    // 1000 boxes (2000) run inline.
    if (pairs > 1 && static_cast<std::int64_t>(pairs) * n >= 4096)
      pool::parallel_for(0, pairs, 1, body);
    else
      body(0, pairs);
  }
  // Rows follow pair order and, within a pair, order of choice, so they are grouped by batch, then
  // by class.
  std::int64_t total = 0;
  for (const auto& c : chosen) total += static_cast<std::int64_t>(c.size());
  Tensor out = SUPPORT_TRY(Tensor::empty(DataType::Int32, {total, 3}));
  std::int32_t* o = out.mutable_data<std::int32_t>();
  for (std::size_t p = 0; p < pairs; ++p)
    for (std::int32_t box : chosen[p]) {
      *o++ = static_cast<std::int32_t>(static_cast<std::int64_t>(p) / classes);
      *o++ = static_cast<std::int32_t>(static_cast<std::int64_t>(p) % classes);
      *o++ = box;
    }
  return single_output(std::move(out));
}

}  // namespace mdlx::ops
