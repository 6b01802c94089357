/*
 * Checks max_pool2d and average_pool2d against a direct reference, and the global pools against
 * plain loops. reference_pool visits every kernel tap, skips taps that fall outside the input, and
 * separately counts the taps that land within the input plus its bottom and right padding, so both
 * average denominators can be checked. Each MatchesReference case supplies output sizes already
 * computed by the caller, including ceil-mode sizes whose last window runs past the padded input.
 * Max pooling runs on every ISA the CPU offers and is checked for writes past the output. Average
 * pooling runs only for undilated cases.
 */
#include "mdlx/kernels/pool2d.h"

#include <gtest/gtest.h>

#include <limits>

#include "mdlx/kernels/tests/reference.h"

namespace mdlx::kernels {
namespace {

using testing::isa_name;
using testing::random_floats;

// Direct definition: every tap checked against the input bounds.
std::vector<float> reference_pool(const std::vector<float>& x, std::size_t planes, std::size_t h,
                                  std::size_t w, const Pool2dParams& p, std::size_t oh_n, std::size_t ow_n,
                                  bool max) {
  std::vector<float> y(planes * oh_n * ow_n);
  for (std::size_t c = 0; c < planes; ++c)
    for (std::size_t oh = 0; oh < oh_n; ++oh)
      for (std::size_t ow = 0; ow < ow_n; ++ow) {
        // Max starts at negative infinity so that any real tap replaces it; average starts from
        // zero.
        double acc = max ? -std::numeric_limits<double>::infinity() : 0.0;
        // n counts the taps inside the input. n_pad also counts taps in the padding, which is the
        // denominator when count_include_pad is set.
        long n = 0, n_pad = 0;
        for (std::size_t i = 0; i < p.kernel_h; ++i)
          for (std::size_t j = 0; j < p.kernel_w; ++j) {
            // Dilation applies only to max; the average reference always steps by one, which is
            // why dilated cases skip the average check.
            long ih = long(oh * p.stride_h + i * (max ? p.dilation_h : 1)) - long(p.pad_top);
            long iw = long(ow * p.stride_w + j * (max ? p.dilation_w : 1)) - long(p.pad_left);
            // Taps in the top or left padding pass this test because ih or iw is negative, but
            // ceil-mode taps beyond the bottom or right padding do not. Example, "ceil mode": h =
            // 8, stride 2, the last row window starts at 6 and covers rows 6, 7 and 8; row 8 is
            // not below 8 + 0, so only two rows count.
            if (ih < long(h + p.pad_bottom) && iw < long(w + p.pad_right)) ++n_pad;
            if (ih < 0 || iw < 0 || ih >= long(h) || iw >= long(w)) continue;
            double v = x[(c * h + ih) * w + iw];
            acc = max ? std::max(acc, v) : acc + v;
            ++n;
          }
        float out;
        // A window with no in-bounds tap gives float lowest for max and 0 for average.
        if (max)
          out = n > 0 ? float(acc) : std::numeric_limits<float>::lowest();
        else {
          long d = p.count_include_pad ? n_pad : n;
          out = d > 0 ? float(acc / d) : 0.0f;
        }
        // Output is laid out plane, then row, then column, the same order as the input.
        y[(c * oh_n + oh) * ow_n + ow] = out;
      }
  return y;
}

TEST(Pool2d, MatchesReference) {
  struct Case {
    const char* name;
    Pool2dParams p;
    std::size_t h, w, oh, ow;
  };
  // Output sizes as the caller computes them (floor, or ceil_mode).
  const Case cases[] = {
      {"3x3 s1 p1",
       {.kernel_h = 3, .kernel_w = 3, .pad_top = 1, .pad_left = 1, .pad_bottom = 1, .pad_right = 1},
       9,
       37,
       9,
       37},
      {"2x2 s2", {.kernel_h = 2, .kernel_w = 2, .stride_h = 2, .stride_w = 2}, 8, 10, 4, 5},
      {"3x2 s(3,2) rec", {.kernel_h = 3, .kernel_w = 2, .stride_h = 3, .stride_w = 2}, 3, 125, 1, 62},
      {"ceil mode", {.kernel_h = 3, .kernel_w = 3, .stride_h = 2, .stride_w = 2}, 8, 8, 4, 4},
      {"ceil mode pads",
       {.kernel_h = 3,
        .kernel_w = 3,
        .stride_h = 2,
        .stride_w = 2,
        .pad_top = 1,
        .pad_left = 1,
        .pad_bottom = 1,
        .pad_right = 1},
       6,
       7,
       4,
       4},
      {"dilated",
       {.kernel_h = 3,
        .kernel_w = 3,
        .dilation_h = 2,
        .dilation_w = 2,
        .pad_top = 2,
        .pad_left = 2,
        .pad_bottom = 2,
        .pad_right = 2},
       7,
       9,
       7,
       9},
      {"5x5 s1 big pads",
       {.kernel_h = 5, .kernel_w = 5, .pad_top = 4, .pad_left = 4, .pad_bottom = 4, .pad_right = 4},
       3,
       20,
       7,
       24},
      {"asymmetric", {.kernel_h = 2, .kernel_w = 3, .pad_top = 1, .pad_right = 2}, 5, 6, 5, 6},
      {"wide kernel", {.kernel_w = 9, .pad_left = 4, .pad_right = 4}, 2, 33, 2, 33},
  };
  unsigned seed = 50;
  for (const Case& c : cases) {
    Pool2dParams p = c.p;
    std::size_t planes = 3;
    // Each case gets its own seed. Three planes check that the kernels offset each plane
    // correctly.
    auto x = random_floats(planes * c.h * c.w, seed++, -5.0f, 5.0f);
    auto want_max = reference_pool(x, planes, c.h, c.w, p, c.oh, c.ow, true);
    for (Isa isa : testing::isas()) {
      // One extra element holding 99 lies past the expected output; it must survive the call,
      // showing nothing was written beyond planes * oh * ow.
      std::vector<float> y(want_max.size() + 1, 99.0f);
      max_pool2d(x.data(), planes, c.h, c.w, p, c.oh, c.ow, y.data(), isa);
      EXPECT_EQ(y.back(), 99.0f);
      y.pop_back();
      // Exact equality: max only selects input values and does no arithmetic on them.
      EXPECT_EQ(y, want_max) << c.name << " max " << isa_name(isa);
    }
    // The only dilated case sets both dilations to 2, so checking dilation_h alone is enough to
    // skip it here.
    if (p.dilation_h != 1) continue;
    for (bool include : {false, true}) {
      p.count_include_pad = include;
      auto want = reference_pool(x, planes, c.h, c.w, p, c.oh, c.ow, false);
      std::vector<float> y(want.size());
      average_pool2d(x.data(), planes, c.h, c.w, p, c.oh, c.ow, y.data());
      // The kernel sums in float and the reference in double, so the two are compared within 1e-5
      // rather than exactly.
      for (std::size_t i = 0; i < y.size(); ++i)
        ASSERT_NEAR(y[i], want[i], 1e-5) << c.name << " average include_pad=" << include << " at " << i;
    }
  }
}

TEST(Pool2d, Global) {
  auto x = random_floats(4 * 1001, 9);
  std::vector<float> avg(4), mx(4);
  global_average_pool(x.data(), 4, 1001, avg.data());
  global_max_pool(x.data(), 4, 1001, mx.data());
  for (std::size_t c = 0; c < 4; ++c) {
    double s = 0;
    float m = x[c * 1001];
    for (std::size_t i = 0; i < 1001; ++i) {
      s += x[c * 1001 + i];
      m = std::max(m, x[c * 1001 + i]);
    }
    // The average is checked against a double sum within a tolerance; the max must match exactly.
    EXPECT_NEAR(avg[c], s / 1001, 1e-6);
    EXPECT_EQ(mx[c], m);
  }
  // The SIMD sums are the portable ones, whatever the tail.
  for (std::size_t size : {0, 1, 7, 8, 9, 1001}) {
    // Sizes 0, 1, 7, 8, 9 and 1001 cover an empty plane, planes shorter than an 8-float AVX2
    // register, an exact multiple and leftover tail elements.
    std::vector<float> portable(4), fast(4);
    global_average_pool(x.data(), 4, size, portable.data(), Isa::Portable);
    // This call passes no Isa, so it takes the library's default path, which is compared against
    // the explicit Portable call above.
    global_average_pool(x.data(), 4, size, fast.data());
    EXPECT_EQ(fast, portable) << size;
  }
}

}  // namespace
}  // namespace mdlx::kernels
