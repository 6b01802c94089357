/*
 * Tests resize_linear, resize_nearest and pad_constant on small inputs whose expected outputs can
 * be checked by hand, plus one comparison of a shrinking bilinear resize against a direct bilinear
 * definition. The nearest cases pair coordinate modes with rounding modes and use scales whose
 * source coordinates land on ties, so the rounding rules give different results. The pad cases mix
 * positive padding with negative padding, which crops, on two identical planes, with a sentinel
 * after the output.
 */
#include "mdlx/kernels/resize.h"

#include <gtest/gtest.h>

#include <vector>

#include "mdlx/kernels/tests/reference.h"

namespace mdlx::kernels {
namespace {

TEST(Resize, LinearHalfPixelKnownValues) {
  // 1 x 2 -> 1 x 4: source x = (o + 0.5)/2 - 0.5 = -0.25, 0.25, 0.75, 1.25,
  // clamped to [0, 1].
  std::vector<float> x = {0.0f, 4.0f};
  std::vector<float> y(4);
  // The two floats after the output size are the height and width scales. Tracing output 1: source
  // 0.25 gives 0 * 0.75 + 4 * 0.25 = 1; output 2: source 0.75 gives 3.
  resize_linear(x.data(), 1, 1, 2, y.data(), 1, 4, 1.0f, 2.0f, CoordinateMode::HalfPixel);
  EXPECT_EQ(y, (std::vector<float>{0.0f, 1.0f, 3.0f, 4.0f}));

  // 2 x 2 -> 3 x 3 align_corners: corners kept, centre the mean.
  std::vector<float> q = {0.0f, 2.0f, 4.0f, 6.0f};
  std::vector<float> z(9);
  // With the align_corners mapping out * (in - 1) / (out - 1), output 1 of 3 maps to source 0.5.
  // The centre is then the mean of 0, 2, 4 and 6, which is 3.
  resize_linear(q.data(), 1, 2, 2, z.data(), 3, 3, 1.5f, 1.5f, CoordinateMode::AlignCorners);
  EXPECT_EQ(z, (std::vector<float>{0, 1, 2, 2, 3, 4, 4, 5, 6}));
}

TEST(Resize, LinearMatchesDefinitionWhenShrinking) {
  auto x = testing::random_floats(2 * 13 * 29, 4);
  std::size_t oh = 5, ow = 11;
  // Scales are output over input as floats, here 5/13 and 11/29, the same values the kernel
  // receives.
  float sh = float(oh) / 13, sw = float(ow) / 29;
  std::vector<float> y(2 * oh * ow);
  resize_linear(x.data(), 2, 13, 29, y.data(), oh, ow, sh, sw, CoordinateMode::HalfPixel);
  for (std::size_t p = 0; p < 2; ++p)
    for (std::size_t i = 0; i < oh; ++i)
      for (std::size_t j = 0; j < ow; ++j) {
        // Clamping to [0, size - 1] before splitting makes outputs near the border repeat the edge
        // row or column.
        double sy = std::clamp((i + 0.5) / sh - 0.5, 0.0, 12.0),
               sx = std::clamp((j + 0.5) / sw - 0.5, 0.0, 28.0);
        std::size_t y0 = std::size_t(sy), x0 = std::size_t(sx);
        // The second neighbour is clamped to the last index, so a source of exactly 12 or 28 reads
        // in bounds with weight fy or fx of 0.
        std::size_t y1 = std::min<std::size_t>(y0 + 1, 12), x1 = std::min<std::size_t>(x0 + 1, 28);
        double fy = sy - y0, fx = sx - x0;
        auto at = [&](std::size_t r, std::size_t c) { return double(x[(p * 13 + r) * 29 + c]); };
        double want = (1 - fy) * ((1 - fx) * at(y0, x0) + fx * at(y0, x1)) +
                      fy * ((1 - fx) * at(y1, x0) + fx * at(y1, x1));
        EXPECT_NEAR(y[(p * oh + i) * ow + j], want, 1e-5);
      }
}

TEST(Resize, NearestModes) {
  std::vector<float> x = {10, 11, 12, 13};  // one row of 4
  struct Case {
    std::size_t out;
    float scale;
    CoordinateMode mode;
    NearestMode rounding;
    std::vector<float> want;
  };
  // Asymmetric floor at scale 2 takes source o / 2, which repeats each input twice; at scale 0.5
  // it takes o * 2, giving 0 and 2. Ceil at 0.75 takes 0, 1.33 and 2.67, which round up to 0, 2
  // and 3.
  const Case cases[] = {
      // The detection network: asymmetric + floor, upsampling by 2. Half-pixel
      // sources at 1.5x are -0.17, 0.5, 1.17, 1.83, 2.5, 3.17: the ties tell
      // the two rounding modes apart.
      {8, 2.0f, CoordinateMode::Asymmetric, NearestMode::Floor, {10, 10, 11, 11, 12, 12, 13, 13}},
      {2, 0.5f, CoordinateMode::Asymmetric, NearestMode::Floor, {10, 12}},
      {6, 1.5f, CoordinateMode::HalfPixel, NearestMode::RoundPreferFloor, {10, 10, 11, 12, 12, 13}},
      {6, 1.5f, CoordinateMode::HalfPixel, NearestMode::RoundPreferCeil, {10, 11, 11, 12, 13, 13}},
      {3, 0.75f, CoordinateMode::Asymmetric, NearestMode::Ceil, {10, 12, 13}},
  };
  for (const Case& c : cases) {
    std::vector<float> y(c.out);
    // Height stays 1 -> 1 with scale 1, so only the width mapping is under test.
    resize_nearest(x.data(), 1, 1, 4, y.data(), 1, c.out, 1.0f, c.scale, c.mode, c.rounding);
    EXPECT_EQ(y, c.want) << c.out << " " << int(c.mode) << " " << int(c.rounding);
  }
}

TEST(Pad, ConstantPadAndCrop) {
  std::vector<float> x = {1, 2, 3, 4, 5, 6};  // 2 x 3
  struct Case {
    long t, l, b, r;
    std::size_t oh, ow;
    std::vector<float> want;
  };
  // A negative pad crops. Case 2 removes the left column and the bottom row, leaving {2, 3}. Case
  // 4 crops both rows and adds one bottom row, leaving three fill values.
  const Case cases[] = {
      {1, 0, 0, 1, 3, 4, {9, 9, 9, 9, 1, 2, 3, 9, 4, 5, 6, 9}},
      {0, -1, -1, 0, 1, 2, {2, 3}},
      {0, 2, 0, -3, 2, 2, {9, 9, 9, 9}},  // everything cropped away, only padding
      {-2, 0, 1, 0, 1, 3, {9, 9, 9}},
  };
  for (const Case& c : cases) {
    // Room for two planes plus one -1 sentinel, which must stay untouched to show the kernel
    // writes only 2 * oh * ow values.
    std::vector<float> y(c.oh * c.ow * 2 + 1, -1.0f);
    std::vector<float> two = x;
    two.insert(two.end(), x.begin(), x.end());
    // Both planes hold the same data, so each half of the output must equal want; this checks the
    // per-plane input and output offsets.
    pad_constant(two.data(), 2, 2, 3, y.data(), c.t, c.l, c.b, c.r, 9.0f);
    EXPECT_EQ(y.back(), -1.0f);
    std::vector<float> first(y.begin(), y.begin() + c.oh * c.ow);
    std::vector<float> second(y.begin() + c.oh * c.ow, y.end() - 1);
    EXPECT_EQ(first, c.want) << c.t << c.l << c.b << c.r;
    EXPECT_EQ(second, c.want);
  }
}

}  // namespace
}  // namespace mdlx::kernels
