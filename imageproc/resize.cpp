/*
 * Resizes images by precomputing, per axis, which source samples feed each destination index and
 * with what weights, then running those tables over every row and plane. The bilinear resizes use
 * two samples per axis from linear_axis. resample builds normalised filter taps with filter_axis,
 * filters source rows horizontally into a ring of f32 rows, and sums the ring vertically into
 * bytes. Both bilinear entry points validate through nothing_to_resize before building any table.
 */
#include "imageproc/resize.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace imageproc {
namespace {

// The cap on destination samples for resample.
constexpr size_t kMaxSamples = size_t(1) << 31;

// One axis of bilinear sampling: the two source indexes and the weight of
// the second, per destination index.
struct LinearAxis {
  std::vector<size_t> i0, i1;
  std::vector<float> w;
};

LinearAxis linear_axis(size_t in, size_t out) {
  LinearAxis a;
  a.i0.resize(out);
  a.i1.resize(out);
  a.w.resize(out);
  // Example: in = 4, out = 2 gives scale 0.5; x = 0 maps to s = 0.5 (i0 0, i1 1, w 0.5), x = 1 to
  // s = 2.5 (i0 2, i1 3, w 0.5).
  const float scale = static_cast<float>(out) / static_cast<float>(in);
  const float last = static_cast<float>(in - 1);
  for (size_t x = 0; x < out; ++x) {
    float s = (static_cast<float>(x) + 0.5f) / scale - 0.5f;
    s = std::clamp(s, 0.0f, last);
    // At the clamped last index i1 equals i0 and w is 0, so the edge sample is used alone.
    const size_t i = std::min(static_cast<size_t>(s), in - 1);
    a.i0[x] = i;
    a.i1[x] = std::min(i + 1, in - 1);
    a.w[x] = s - static_cast<float>(i);
  }
  return a;
}

// Filter weights of one axis: for destination index i, count[i] weights
// starting at source index start[i], stored at w[i * stride].
struct FilterAxis {
  std::vector<uint32_t> start, count;
  std::vector<float> w;
  size_t stride = 0;
};

double triangle(double x) {
  x = std::fabs(x);
  return x < 1.0 ? 1.0 - x : 0.0;
}

double sinc(double x) {
  // The x == 0 case avoids 0 / 0 and gives the limit 1.
  if (x == 0.0) return 1.0;
  const double px = M_PI * x;
  return std::sin(px) / px;
}

double lanczos3(double x) { return std::fabs(x) < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0; }

FilterAxis filter_axis(uint32_t in, uint32_t out, ResampleFilter filter) {
  const double radius = filter == ResampleFilter::Triangle ? 1.0 : 3.0;
  const double ratio = double(in) / double(out);
  // When shrinking (ratio > 1) the kernel is stretched by the ratio; when enlarging it keeps its
  // natural width.
  const double fscale = std::max(1.0, ratio);
  const double support = radius * fscale;
  FilterAxis a;
  // Room for every non-zero tap plus a margin, never more than the source length.
  a.stride = std::min<size_t>(in, size_t(std::ceil(2.0 * support)) + 2);
  a.start.resize(out);
  a.count.resize(out);
  a.w.assign(size_t(out) * a.stride, 0.0f);
  std::vector<double> k(a.stride + 2);
  for (uint32_t i = 0; i < out; ++i) {
    const double centre = (i + 0.5) * ratio;
    const int64_t lo = std::max<int64_t>(0, int64_t(std::floor(centre - support)));
    // Taps outside the source are left out and the rest renormalised by sum, so the edges lose no
    // brightness.
    const int64_t hi = std::min<int64_t>(in, int64_t(std::ceil(centre + support)) + 1);
    // Non-zero taps satisfy |j + 0.5 − centre| < support: at most
    // ceil(2·support) + 1 of them, so they fit the stride once trimmed.
    k.resize(size_t(hi - lo));
    double sum = 0.0;
    for (int64_t j = lo; j < hi; ++j) {
      // Example, triangle, in 8, out 4: ratio 2, support 2; index 0 has centre 1, taps 0..3 give
      // 0.75, 0.75, 0.25, 0 with sum 1.75, trimmed to 3/7, 3/7, 1/7 from start 0.
      const double x = (double(j) + 0.5 - centre) / fscale;
      k[size_t(j - lo)] = filter == ResampleFilter::Triangle ? triangle(x) : lanczos3(x);
      sum += k[size_t(j - lo)];
    }
    size_t first = 0, last = k.size();
    while (first < last && k[first] == 0.0) ++first;
    while (last > first && k[last - 1] == 0.0) --last;
    float* w = &a.w[size_t(i) * a.stride];
    if (first == last || sum == 0.0 || last - first > a.stride) {
      // Not reached for these filters; the nearest pixel keeps it total.
      a.start[i] = std::min<uint32_t>(in - 1, uint32_t(centre));
      a.count[i] = 1;
      w[0] = 1.0f;
      continue;
    }
    // Zero taps at both ends are trimmed, so start and count cover only contributing source
    // pixels.
    a.start[i] = uint32_t(lo + int64_t(first));
    a.count[i] = uint32_t(last - first);
    for (size_t t = first; t < last; ++t) w[t - first] = float(k[t] / sum);
  }
  return a;
}

template <int CH>
void filter_row(const uint8_t* src, const FilterAxis& ax, uint32_t out_w, int channels, float* dst) {
  const int ch = CH > 0 ? CH : channels;
  for (uint32_t i = 0; i < out_w; ++i) {
    const float* w = &ax.w[size_t(i) * ax.stride];
    const uint8_t* s = src + size_t(ax.start[i]) * ch;
    const uint32_t n = ax.count[i];
    // Four accumulators suffice because resample accepts at most four channels.
    float acc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (uint32_t k = 0; k < n; ++k) {
      for (int c = 0; c < ch; ++c) acc[c] += w[k] * float(s[size_t(k) * ch + c]);
    }
    for (int c = 0; c < ch; ++c) dst[size_t(i) * ch + c] = acc[c];
  }
}

// One and three channels get unrolled inner loops; other counts read the channel count at run
// time.
void filter_row_any(const uint8_t* src, const FilterAxis& ax, uint32_t out_w, int channels, float* dst) {
  switch (channels) {
    case 1: filter_row<1>(src, ax, out_w, 1, dst); break;
    case 3: filter_row<3>(src, ax, out_w, 3, dst); break;
    default: filter_row<0>(src, ax, out_w, channels, dst); break;
  }
}

uint8_t to_u8(float v) {
  v = std::clamp(v, 0.0f, 255.0f);
  // After the clamp, adding 0.5 and truncating rounds to nearest with halves going up.
  return static_cast<uint8_t>(v + 0.5f);
}

// What both bilinear resizes refuse; true when there is nothing to write.
support::Result<bool, ImageError> nothing_to_resize(const ImageViewF& src, const MutImageViewF& dst) {
  // A channel mismatch is refused first, even when the destination is empty.
  if (src.channels != dst.channels) {
    return support::err(ImageError("bilinear resize: source has " + std::to_string(src.channels) +
                                   " channels, destination " + std::to_string(dst.channels)));
  }
  // An empty destination succeeds before the source is checked, so an empty source is an error
  // only when something must be written.
  if (dst.width == 0 || dst.height == 0 || dst.channels == 0) return true;
  if (src.width == 0 || src.height == 0) {
    return support::err(ImageError("bilinear resize: the source image is empty"));
  }
  return false;
}

}  // namespace

support::Result<void, ImageError> resize_bilinear(const ImageViewF& src, const MutImageViewF& dst) {
  // A true result means the destination has no pixels; success is returned without writing.
  if (SUPPORT_TRY(nothing_to_resize(src, dst))) return support::ok;
  const LinearAxis ax = linear_axis(src.width, dst.width);
  const LinearAxis ay = linear_axis(src.height, dst.height);
  for (size_t c = 0; c < dst.channels; ++c) {
    const float* plane = src.data + ptrdiff_t(c) * src.channel_stride;
    float* out_plane = dst.data + ptrdiff_t(c) * dst.channel_stride;
    for (size_t y = 0; y < dst.height; ++y) {
      const float* r0 = plane + ptrdiff_t(ay.i0[y]) * src.row_stride;
      const float* r1 = plane + ptrdiff_t(ay.i1[y]) * src.row_stride;
      const float wy = ay.w[y];
      float* out = out_plane + ptrdiff_t(y) * dst.row_stride;
      // Columns are adjacent elements in a row; only rows and planes use the views' strides.
      for (size_t x = 0; x < dst.width; ++x) {
        const size_t x0 = ax.i0[x], x1 = ax.i1[x];
        const float wx = ax.w[x];
        const float top = (1.0f - wx) * r0[x0] + wx * r0[x1];
        const float bottom = (1.0f - wx) * r1[x0] + wx * r1[x1];
        out[x] = (1.0f - wy) * top + wy * bottom;
      }
    }
  }
  return support::ok;
}

support::Result<void, ImageError> resize_bilinear_sheared(const ImageViewF& src, const MutImageViewF& dst,
                                                          const SlopedBand& band) {
  if (SUPPORT_TRY(nothing_to_resize(src, dst))) return support::ok;
  // The negated test also rejects a NaN height.
  if (!(band.rows > 0.0f) || !std::isfinite(band.rows) || !std::isfinite(band.top) ||
      !std::isfinite(band.slope)) {
    return support::err(ImageError("bilinear resize: the band is empty or not finite"));
  }
  const LinearAxis ax = linear_axis(src.width, dst.width);
  // The band's top under each destination column, and each destination
  // row's place in the band.
  std::vector<float> column_top(dst.width);
  for (size_t x = 0; x < dst.width; ++x) {
    // i0 + w is the clamped source column, so the band's slope is read where the column is
    // actually sampled.
    const float s = static_cast<float>(ax.i0[x]) + ax.w[x];
    column_top[x] = band.top + band.slope * s;
  }
  const float scale = static_cast<float>(dst.height) / band.rows;
  const auto rows = static_cast<int64_t>(src.height);
  for (size_t c = 0; c < dst.channels; ++c) {
    const float* plane = src.data + ptrdiff_t(c) * src.channel_stride;
    float* out_plane = dst.data + ptrdiff_t(c) * dst.channel_stride;
    auto sample = [&](int64_t y, size_t x) {
      return y >= 0 && y < rows ? plane[ptrdiff_t(y) * src.row_stride + ptrdiff_t(x)] : band.fill;
    };
    for (size_t y = 0; y < dst.height; ++y) {
      // Example: band.rows 32 into a height of 16 gives scale 0.5, and row 0 lands at 0.5 · 2 −
      // 0.5 = 0.5 below the band's top.
      const float in_band = (static_cast<float>(y) + 0.5f) / scale - 0.5f;
      float* out = out_plane + ptrdiff_t(y) * dst.row_stride;
      for (size_t x = 0; x < dst.width; ++x) {
        // Rows beyond the source read the fill; the clamp keeps the index in range.
        const float sy = std::clamp(column_top[x] + in_band, -2.0f, float(rows) + 1.0f);
        // Example: sy = −0.3 floors to −1; that row reads the fill and row 0 the source, mixed 0.3
        // and 0.7.
        const float fy = std::floor(sy);
        const float wy = sy - fy;
        const auto y0 = static_cast<int64_t>(fy);
        const size_t x0 = ax.i0[x], x1 = ax.i1[x];
        const float wx = ax.w[x];
        const float top = (1.0f - wx) * sample(y0, x0) + wx * sample(y0, x1);
        const float bottom = (1.0f - wx) * sample(y0 + 1, x0) + wx * sample(y0 + 1, x1);
        out[x] = (1.0f - wy) * top + wy * bottom;
      }
    }
  }
  return support::ok;
}

support::Result<Image8, ImageError> resample(const ImageView8& src, uint32_t width, uint32_t height,
                                             ResampleFilter filter) {
  // The channel count is checked before anything else, including an empty target.
  if (src.channels < 1 || src.channels > 4) {
    return support::err(ImageError("resample: unsupported channel count " + std::to_string(src.channels)));
  }
  const int ch = int(src.channels);
  Image8 out;
  out.width = width;
  out.height = height;
  out.channels = src.channels;
  // A zero-sized target returns an image of that size with no pixels, whatever the source.
  if (width == 0 || height == 0) return out;
  if (src.width == 0 || src.height == 0) {
    return support::err(ImageError("resample: the source image is empty"));
  }
  const size_t row_len = size_t(width) * ch;
  // Dividing instead of multiplying keeps the test from overflowing: with row_len 2^18 the height
  // may reach at most 2^13.
  if (size_t(height) > kMaxSamples / row_len) {
    return support::err(ImageError("resample: target " + std::to_string(width) + "x" +
                                   std::to_string(height) + " is too large"));
  }
  out.pixels.resize(row_len * height);

  const FilterAxis ax = filter_axis(src.width, width, filter);
  const FilterAxis ay = filter_axis(src.height, height, filter);

  // Horizontally filtered source rows, kept in a ring as the vertical
  // windows slide down; each slot remembers which source row it holds.
  const size_t ring_rows = ay.stride;
  std::vector<float> ring(ring_rows * row_len);
  std::vector<int64_t> ring_src(ring_rows, -1);
  std::vector<float> acc(row_len);

  for (uint32_t y = 0; y < height; ++y) {
    const float* w = &ay.w[size_t(y) * ay.stride];
    const uint32_t s = ay.start[y];
    std::fill(acc.begin(), acc.end(), 0.0f);
    // The count of a window never exceeds the ring size, so its rows take distinct slots.
    for (uint32_t k = 0; k < ay.count[y]; ++k) {
      const uint32_t r = s + k;
      const size_t slot = r % ring_rows;
      float* row = &ring[slot * row_len];
      // A row is filtered again only when another source row has taken its slot since.
      if (ring_src[slot] != int64_t(r)) {
        filter_row_any(src.row(r), ax, width, ch, row);
        ring_src[slot] = r;
      }
      const float wk = w[k];
      for (size_t i = 0; i < row_len; ++i) acc[i] += wk * row[i];
    }
    uint8_t* dst = out.pixels.data() + size_t(y) * row_len;
    // Vertical sums are converted to bytes only here, so no rounding happens between the two
    // passes.
    for (size_t i = 0; i < row_len; ++i) dst[i] = to_u8(acc[i]);
  }
  return out;
}

}  // namespace imageproc
