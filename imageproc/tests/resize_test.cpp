/*
 * Checks the resizers against formulas written out in double. Bilinear resize of f32 planes is
 * compared with a direct half-pixel sample, both on packed planes and on strided crops. The
 * sheared bilinear resize is checked by how it follows a band, and 8-bit resampling with the
 * Triangle and Lanczos3 filters by a weighted mean over every source pixel. Each routine is also
 * checked for the inputs it refuses and the messages it returns.
 */
#include "imageproc/resize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace imageproc {
namespace {

// Bilinear sample of one plane by the half-pixel formula, in double. The
// routine maps coordinates in f32, which moves a sample by up to about 1e-5
// of a pixel on wide images, hence the tolerance below.
double bilinear_at(const std::vector<float>& p, size_t w, size_t h, size_t ow, size_t oh, size_t x,
                   size_t y) {
  // Maps output index o to a source position in [0, in − 1]. For in 2 and out 4, o = 0..3 gives
  // −0.25, 0.25, 0.75 and 1.25, clamped to 0, 0.25, 0.75 and 1, as HalfPixelValues expects.
  auto coord = [](size_t o, size_t in, size_t out) {
    double s = (o + 0.5) * double(in) / double(out) - 0.5;
    return std::clamp(s, 0.0, double(in - 1));
  };
  const double sx = coord(x, w, ow), sy = coord(y, h, oh);
  // After the clamp s is never negative, so truncation is the floor.
  const size_t x0 = size_t(sx), y0 = size_t(sy);
  // At the last row or column x0 is already in − 1, fx is 0, and the clamp only keeps the index in
  // range.
  const size_t x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
  const double fx = sx - x0, fy = sy - y0;
  auto at = [&](size_t xx, size_t yy) { return double(p[yy * w + xx]); };
  return (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x1, y0)) +
         fy * ((1 - fx) * at(x0, y1) + fx * at(x1, y1));
}

TEST(ResizeBilinear, HalfPixelValues) {
  const std::vector<float> in{0, 1};
  std::vector<float> out(4);
  ASSERT_TRUE(
      resize_bilinear(ImageViewF::planar(in.data(), 1, 1, 2), MutImageViewF::planar(out.data(), 1, 1, 4)));
  // Upscaling 2 to 4 reads source positions 0, 0.25, 0.75 and 1, so the output equals the input
  // values at those points.
  EXPECT_EQ(out, (std::vector<float>{0.0f, 0.25f, 0.75f, 1.0f}));
  const std::vector<float> in4{0, 1, 2, 3};
  std::vector<float> out2(2);
  ASSERT_TRUE(
      resize_bilinear(ImageViewF::planar(in4.data(), 1, 1, 4), MutImageViewF::planar(out2.data(), 1, 1, 2)));
  // Downscaling 4 to 2 reads positions (0.5)·2 − 0.5 = 0.5 and (1.5)·2 − 0.5 = 2.5, the midpoints
  // of each pair.
  EXPECT_EQ(out2, (std::vector<float>{0.5f, 2.5f}));
}

TEST(ResizeBilinear, MatchesDirectFormula) {
  struct Case {
    size_t c, h, w, oh, ow;
  };
  // Cases cover identity, upscaling, three channels, a one-row source, a wide 400 to 500 stretch
  // where f32 coordinates drift most, and a collapse to 1 × 1.
  const Case cases[] = {{1, 7, 5, 7, 5}, {1, 7, 5, 20, 13},     {3, 30, 41, 9, 12},
                        {2, 1, 9, 4, 3}, {1, 48, 400, 48, 500}, {1, 13, 17, 1, 1}};
  // A fixed seed keeps every run on the same inputs.
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  for (const Case& k : cases) {
    std::vector<float> in(k.c * k.h * k.w);
    for (float& v : in) v = dist(rng);
    // The NaN fill fails ASSERT_NEAR for any output the routine leaves unwritten.
    std::vector<float> out(k.c * k.oh * k.ow, NAN);
    ASSERT_TRUE(resize_bilinear(ImageViewF::planar(in.data(), k.c, k.h, k.w),
                                MutImageViewF::planar(out.data(), k.c, k.oh, k.ow)));
    for (size_t c = 0; c < k.c; ++c) {
      const std::vector<float> plane(in.begin() + c * k.h * k.w, in.begin() + (c + 1) * k.h * k.w);
      for (size_t y = 0; y < k.oh; ++y) {
        for (size_t x = 0; x < k.ow; ++x) {
          ASSERT_NEAR(out[(c * k.oh + y) * k.ow + x], bilinear_at(plane, k.w, k.h, k.ow, k.oh, x, y), 1e-4)
              << k.h << "x" << k.w << " -> " << k.oh << "x" << k.ow << " at " << x << "," << y;
        }
      }
    }
  }
}

TEST(ResizeBilinear, StridedSourceAndDestination) {
  // A 2 × 3 crop of a 4 × 5 plane, written into columns 0..5 of rows 8 wide;
  // the destination's other columns stay untouched.
  std::vector<float> big(20);
  for (size_t i = 0; i < big.size(); ++i) big[i] = float(i);
  // Offset 6 is row 1, column 1 of the 5-wide plane, so the crop's rows read 6..8 and 11..13, the
  // values crop_copy repeats packed.
  const ImageViewF crop{big.data() + 6, 3, 2, 1, 5, 20};
  std::vector<float> crop_copy{6, 7, 8, 11, 12, 13};
  std::vector<float> dst(3 * 8, -0.5f);
  // The destination is 5 × 3 with rows 8 apart, so columns 5..7 of each row must keep the −0.5
  // fill.
  ASSERT_TRUE(resize_bilinear(crop, MutImageViewF{dst.data(), 5, 3, 1, 8, 24}));
  for (size_t y = 0; y < 3; ++y) {
    for (size_t x = 0; x < 8; ++x) {
      const float v = dst[y * 8 + x];
      if (x < 5) {
        EXPECT_NEAR(v, bilinear_at(crop_copy, 3, 2, 5, 3, x, y), 1e-5);
      } else {
        EXPECT_EQ(v, -0.5f);
      }
    }
  }
}

TEST(ResizeBilinear, RefusesWhatItCannotDo) {
  std::vector<float> buf(12);
  // Two source channels against one destination channel are refused.
  EXPECT_FALSE(
      resize_bilinear(ImageViewF::planar(buf.data(), 2, 2, 3), MutImageViewF::planar(buf.data(), 1, 2, 3)));
  const auto empty =
      resize_bilinear(ImageViewF::planar(buf.data(), 1, 0, 3), MutImageViewF::planar(buf.data(), 1, 2, 3));
  // A zero-height source cannot fill a non-empty destination and is an error.
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "bilinear resize: the source image is empty");
  // An empty destination needs no source pixels, so the same empty source succeeds.
  EXPECT_TRUE(
      resize_bilinear(ImageViewF::planar(buf.data(), 1, 0, 3), MutImageViewF::planar(buf.data(), 1, 0, 3)));
}

TEST(ResizeBilinearSheared, ASlopedStrokeComesOutLevel) {
  // A dark stroke one row high that falls one row every ten columns.
  const size_t w = 60, h = 20;
  std::vector<float> src(w * h, 1.0f);
  // Row 4 + x / 10 puts the dark pixel in row 4 for columns 0..9 and in row 9 for columns 50..59.
  for (size_t x = 0; x < w; ++x) src[(4 + x / 10) * w + x] = 0.0f;
  std::vector<float> out(30 * 8, -1.0f);
  // The band starts two rows above the stroke and is eight rows high.
  const SlopedBand band{2.0f, 8.0f, 0.1f, 0.5f};
  ASSERT_TRUE(resize_bilinear_sheared(ImageViewF::planar(src.data(), 1, h, w),
                                      MutImageViewF::planar(out.data(), 1, 8, 30), band)
                  .ok());
  // Its darkest row is the same at both ends of the strip.
  auto darkest_row = [&](size_t x) {
    size_t best = 0;
    for (size_t y = 1; y < 8; ++y)
      if (out[y * 30 + x] < out[best * 30 + x]) best = y;
    return best;
  };
  // Columns 2 and 27 of the half-width output read source columns near 5 and 55, five rows apart,
  // so equal rows mean the band followed the slope.
  EXPECT_EQ(darkest_row(2), darkest_row(27));
  // The background is 1, so a value under 0.6 shows that the darkest row really holds the stroke.
  EXPECT_LT(out[darkest_row(2) * 30 + 2], 0.6f);
}

TEST(ResizeBilinearSheared, ALevelBandOfTheSourceIsTheSource) {
  std::vector<float> src(12);
  for (size_t i = 0; i < src.size(); ++i) src[i] = float(i);
  std::vector<float> out(12, -1.0f);
  // A level band with the source's own size and position maps each output pixel onto the same
  // source pixel.
  ASSERT_TRUE(resize_bilinear_sheared(ImageViewF::planar(src.data(), 1, 3, 4),
                                      MutImageViewF::planar(out.data(), 1, 3, 4), SlopedBand{0, 3, 0, -7})
                  .ok());
  EXPECT_EQ(out, src);
  // One row further down, the last row reads the fill.
  ASSERT_TRUE(resize_bilinear_sheared(ImageViewF::planar(src.data(), 1, 3, 4),
                                      MutImageViewF::planar(out.data(), 1, 3, 4), SlopedBand{1, 3, 0, -7})
                  .ok());
  // With the top at 1 the output starts at source row 1, and its third row falls below the source
  // and takes the fill −7.
  EXPECT_EQ(out, (std::vector<float>{4, 5, 6, 7, 8, 9, 10, 11, -7, -7, -7, -7}));
}

TEST(ResizeBilinearSheared, RefusesWhatItCannotDo) {
  std::vector<float> src(4, 0.0f), out(4);
  const ImageViewF s = ImageViewF::planar(src.data(), 1, 2, 2);
  const MutImageViewF d = MutImageViewF::planar(out.data(), 1, 2, 2);
  // A band of zero height, a NaN slope, an empty source and a channel mismatch are each refused.
  EXPECT_FALSE(resize_bilinear_sheared(s, d, SlopedBand{0, 0, 0, 0}).ok());
  EXPECT_FALSE(resize_bilinear_sheared(s, d, SlopedBand{0, 2, std::nanf(""), 0}).ok());
  EXPECT_FALSE(
      resize_bilinear_sheared(ImageViewF::planar(src.data(), 1, 0, 0), d, SlopedBand{0, 2, 0, 0}).ok());
  EXPECT_FALSE(
      resize_bilinear_sheared(s, MutImageViewF::planar(out.data(), 2, 1, 2), SlopedBand{0, 2, 0, 0}).ok());
}

Image8 random_image(uint32_t w, uint32_t h, uint32_t ch, unsigned seed) {
  std::mt19937 rng(seed);
  Image8 im{w, h, ch, {}};
  // Each byte is the low eight bits of one generator draw.
  for (size_t i = 0; i < size_t(w) * h * ch; ++i) im.pixels.push_back(uint8_t(rng()));
  return im;
}

double kernel(ResampleFilter f, double x) {
  x = std::fabs(x);
  // The Triangle kernel is a tent reaching to ±1 pixel.
  if (f == ResampleFilter::Triangle) return x < 1 ? 1 - x : 0;
  if (x >= 3) return 0;
  // sinc(0) is set to 1, since sin(0)/0 is undefined.
  auto sinc = [](double t) { return t == 0 ? 1.0 : std::sin(M_PI * t) / (M_PI * t); };
  return sinc(x) * sinc(x / 3);
}

// The filtered value straight from its definition: a 2-D weighted mean of
// every source pixel, weights from the widened kernel at the pixel centres.
double filtered_at(const Image8& im, uint32_t c, uint32_t ow, uint32_t oh, uint32_t x, uint32_t y,
                   ResampleFilter f) {
  const double rx = double(im.width) / ow, ry = double(im.height) / oh;
  // When downscaling, the kernel is widened by the ratio so that it covers every source pixel
  // folded into one output pixel; when upscaling it keeps unit width.
  const double sx = std::max(1.0, rx), sy = std::max(1.0, ry);
  // The output pixel's centre in source coordinates; for 9 → 4, x = 0 lands at 1.125, and source
  // pixel 0 (centre 0.5) sits −0.625 / 2.25 kernel units away.
  const double cx = (x + 0.5) * rx, cy = (y + 0.5) * ry;
  double num = 0, den = 0;
  for (uint32_t j = 0; j < im.height; ++j) {
    const double wy = kernel(f, (j + 0.5 - cy) / sy);
    // A zero row weight zeroes every product in that row, so the row is skipped.
    if (wy == 0) continue;
    for (uint32_t i = 0; i < im.width; ++i) {
      const double w = wy * kernel(f, (i + 0.5 - cx) / sx);
      num += w * im.pixels[(size_t(j) * im.width + i) * im.channels + c];
      den += w;
    }
  }
  // Lanczos lobes go negative, so the mean can leave 0..255 and is clamped as a byte would be.
  return std::clamp(num / den, 0.0, 255.0);
}

TEST(Resample, MatchesDirectDefinition) {
  struct Case {
    uint32_t w, h, ch, ow, oh;
  };
  const Case cases[] = {
      {9, 7, 1, 4, 3}, {9, 7, 3, 20, 15}, {30, 5, 1, 7, 11}, {6, 6, 3, 1, 1}, {50, 40, 1, 13, 9}};
  for (ResampleFilter f : {ResampleFilter::Triangle, ResampleFilter::Lanczos3}) {
    for (const Case& k : cases) {
      // The seed depends on the case, so each case gets different pixels.
      const Image8 src = random_image(k.w, k.h, k.ch, k.w * 7 + k.ow);
      const auto out = resample(src.view(), k.ow, k.oh, f);
      ASSERT_TRUE(out);
      ASSERT_EQ(out->width, k.ow);
      ASSERT_EQ(out->height, k.oh);
      ASSERT_EQ(out->pixels.size(), size_t(k.ow) * k.oh * k.ch);
      for (uint32_t y = 0; y < k.oh; ++y) {
        for (uint32_t x = 0; x < k.ow; ++x) {
          for (uint32_t c = 0; c < k.ch; ++c) {
            const double want = filtered_at(src, c, k.ow, k.oh, x, y, f);
            const int got = out->pixels[(size_t(y) * k.ow + x) * k.ch + c];
            // Outputs are whole byte levels, so the bound allows half a level of rounding plus
            // 1e-3 of arithmetic slack.
            ASSERT_NEAR(got, want, 0.5 + 1e-3) << int(f) << " " << k.w << "x" << k.h << " -> " << k.ow << "x"
                                               << k.oh << " at " << x << "," << y;
          }
        }
      }
    }
  }
}

TEST(Resample, SameSizeIsExactAndFlatStaysFlat) {
  const Image8 src = random_image(17, 12, 3, 9);
  for (ResampleFilter f : {ResampleFilter::Triangle, ResampleFilter::Lanczos3}) {
    // At equal size each output centre lies on a source centre, where both kernels weigh that
    // pixel 1 and its neighbours 0, so the copy is exact.
    EXPECT_EQ(*resample(src.view(), 17, 12, f), src);
    Image8 flat{23, 19, 1, std::vector<uint8_t>(23 * 19, 137)};
    for (auto [w, h] : {std::pair{5u, 4u}, std::pair{60u, 41u}, std::pair{1u, 1u}}) {
      const auto out = resample(flat.view(), w, h, f);
      ASSERT_TRUE(out);
      // Weights are divided by their sum, so a constant image stays constant at every size, 1 × 1
      // included.
      EXPECT_TRUE(std::all_of(out->pixels.begin(), out->pixels.end(), [](uint8_t v) { return v == 137; }));
    }
  }
}

TEST(Resample, LanczosOvershootClampsInsteadOfWrapping) {
  // A hard 0/255 edge enlarged: the lobes overshoot on both sides.
  Image8 step{8, 1, 1, {0, 0, 0, 0, 255, 255, 255, 255}};
  // The 4× enlargement puts the edge at output x = 16, and x 14..17 near it are not checked.
  const auto out = resample(step.view(), 32, 1, ResampleFilter::Lanczos3);
  ASSERT_TRUE(out);
  // Overshoot below 0 would wrap to values near 255 if it were not clamped, so these bounds catch
  // wrapping on either side.
  for (uint32_t x = 0; x < 14; ++x) EXPECT_LE(out->pixels[x], 8) << x;
  for (uint32_t x = 18; x < 32; ++x) EXPECT_GE(out->pixels[x], 247) << x;
}

TEST(Resample, ReadsStridedViews) {
  const Image8 src = random_image(10, 6, 1, 4);
  Image8 padded{14, 6, 1, std::vector<uint8_t>(14 * 6, 0)};
  for (uint32_t y = 0; y < 6; ++y) {
    std::copy_n(src.pixels.begin() + y * 10, 10, padded.pixels.begin() + y * 14);
  }
  // Rows 14 bytes apart with 4 zero bytes of padding; equal results show that the padding is never
  // read.
  const ImageView8 view{padded.pixels.data(), 10, 6, 1, 14};
  EXPECT_EQ(*resample(view, 4, 3, ResampleFilter::Lanczos3),
            *resample(src.view(), 4, 3, ResampleFilter::Lanczos3));
}

TEST(Resample, RefusesWhatItCannotDo) {
  const Image8 src = random_image(4, 4, 1, 1);
  ImageView8 bad = src.view();
  bad.channels = 5;
  EXPECT_FALSE(resample(bad, 2, 2, ResampleFilter::Triangle));
  const auto empty = resample(ImageView8{nullptr, 0, 0, 1, 0}, 2, 2, ResampleFilter::Triangle);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "resample: the source image is empty");
  // A 100000 × 100000 target is refused with a message that names its size.
  const auto huge = resample(src.view(), 100000, 100000, ResampleFilter::Triangle);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message(), "resample: target 100000x100000 is too large");
  const auto none = resample(src.view(), 0, 3, ResampleFilter::Triangle);
  // A zero width is not an error: the result is an image with no pixels.
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->pixels.empty());
}

}  // namespace
}  // namespace imageproc
