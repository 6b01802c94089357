/*
 * Checks image rotation: quarter turns move each pixel exactly where the turn sends it and compose
 * as turns should, and the bilinear rotation onto a canvas mixes, rounds, repeats edges and fills
 * as expected. The SSE2 and portable paths must give the same bytes on canvases both narrower and
 * wider than four lanes. Strided views and empty sources are covered too.
 */
#include "imageproc/rotate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace imageproc {
namespace {

Image8 random_image(uint32_t w, uint32_t h, uint32_t ch, unsigned seed) {
  std::mt19937 rng(seed);
  Image8 im{w, h, ch, {}};
  for (size_t i = 0; i < size_t(w) * h * ch; ++i) im.pixels.push_back(uint8_t(rng()));
  return im;
}

// Returns the first channel byte of pixel (x, y) in a packed image.
const uint8_t* px(const Image8& im, uint32_t x, uint32_t y) {
  return im.pixels.data() + (size_t(y) * im.width + x) * im.channels;
}

TEST(RotateQuarter, PixelsLandWhereTheTurnSends) {
  // Sizes across the 32-pixel tiles, grey, RGB and an odd channel count.
  const uint32_t sizes[][2] = {{1, 1}, {3, 2}, {33, 70}, {64, 31}};
  for (uint32_t ch : {1u, 2u, 3u, 4u}) {
    for (const auto& s : sizes) {
      const uint32_t w = s[0], h = s[1];
      const Image8 src = random_image(w, h, ch, w * 100 + h + ch);
      const Image8 r90 = rotate_quarter(src.view(), QuarterTurns::Cw90);
      const Image8 r180 = rotate_quarter(src.view(), QuarterTurns::Cw180);
      const Image8 r270 = rotate_quarter(src.view(), QuarterTurns::Cw270);
      ASSERT_EQ(r90.width, h);
      ASSERT_EQ(r90.height, w);
      ASSERT_EQ(r180.width, w);
      ASSERT_EQ(r270.width, h);
      for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
          for (uint32_t c = 0; c < ch; ++c) {
            const uint8_t v = px(src, x, y)[c];
            // A clockwise quarter turn sends (x, y) to (h − 1 − y, x), a half turn to (w − 1 − x,
            // h − 1 − y), and three quarters to (y, w − 1 − x).
            ASSERT_EQ(px(r90, h - 1 - y, x)[c], v);
            ASSERT_EQ(px(r180, w - 1 - x, h - 1 - y)[c], v);
            ASSERT_EQ(px(r270, y, w - 1 - x)[c], v);
          }
        }
      }
      EXPECT_EQ(rotate_quarter(src.view(), QuarterTurns::None), src);
    }
  }
}

TEST(RotateQuarter, TurnsCompose) {
  const Image8 src = random_image(45, 29, 3, 1);
  const Image8 r90 = rotate_quarter(src.view(), QuarterTurns::Cw90);
  EXPECT_EQ(rotate_quarter(r90.view(), QuarterTurns::Cw270), src);
  // Two quarter turns must equal one half turn, and Cw90 followed by Cw270 must give back the
  // source.
  EXPECT_EQ(rotate_quarter(r90.view(), QuarterTurns::Cw90), rotate_quarter(src.view(), QuarterTurns::Cw180));
  const Image8 r180 = rotate_quarter(src.view(), QuarterTurns::Cw180);
  EXPECT_EQ(rotate_quarter(r180.view(), QuarterTurns::Cw180), src);
}

TEST(RotateQuarter, ReadsStridedViewsAndEmptyImages) {
  // A 2 × 2 grey view into rows of 4 bytes.
  const uint8_t data[] = {1, 2, 99, 99, 3, 4, 99, 99};
  const Image8 r = rotate_quarter(ImageView8{data, 2, 2, 1, 4}, QuarterTurns::Cw90);
  // Rows {1, 2} and {3, 4} turned clockwise become {3, 1} and {4, 2}; the 99 bytes of stride
  // padding never appear.
  EXPECT_EQ(r.pixels, (std::vector<uint8_t>{3, 1, 4, 2}));
  // A 0 × 5 source turns into a 5 × 0 image with no pixels.
  const Image8 e = rotate_quarter(ImageView8{nullptr, 0, 5, 1, 0}, QuarterTurns::Cw90);
  EXPECT_EQ(e.width, 5u);
  EXPECT_EQ(e.height, 0u);
  EXPECT_TRUE(e.pixels.empty());
}

// Canvas to source for a turn by `deg` about the centres of a w × h source
// and a cw × ch canvas.
CanvasToSource turn_about_centres(float deg, uint32_t w, uint32_t h, uint32_t cw, uint32_t ch) {
  // The constant converts degrees to radians, and the cosine and sine are computed in float, as
  // the routine reads them.
  const float r = deg * 0.017453292f;
  const float c = std::cos(r), s = std::sin(r);
  const float sx = float(w) / 2, sy = float(h) / 2, dx = float(cw) / 2, dy = float(ch) / 2;
  return {c, -s, s, c, sx - c * dx - s * dy, sy + s * dx - c * dy};
}

TEST(RotateBilinear, SamplesMixRoundAndRepeatTheEdges) {
  // One row 0, 100, 201: canvas pixels read the source shifted by `e`.
  const uint8_t row[] = {0, 100, 201};
  const ImageView8 src{row, 3, 1, 1, 3};
  struct Case {
    const char* what;
    float e;
    std::vector<uint8_t> want;
  };
  const Case cases[] = {
      {"the identity copies", 0.0f, {0, 100, 201}},
      {"half a pixel mixes, .5 rounds up", 0.5f, {50, 151, 201}},
      {"the left margin repeats the edge", -0.5f, {0, 50, 151}},
      {"beyond the margin keeps the fill", -1.25f, {7, 0, 75}},
      {"a quarter pixel", 0.25f, {25, 125, 201}},
  };
  for (const Case& c : cases) {
    for (RotatePath path : {RotatePath::Sse2, RotatePath::Portable}) {
      // The map {1, 0, 0, 1, e, 0} shifts each canvas pixel's sample by e along the row; with e =
      // 0.5, pixel 1 mixes 100 and 201 to 150.5, which must round to 151.
      const Image8 out = rotate_bilinear(src, 3, 1, {1, 0, 0, 1, c.e, 0}, 7, path);
      EXPECT_EQ(out.pixels, c.want) << c.what;
    }
  }
}

TEST(RotateBilinear, BothPathsGiveTheSameBytes) {
  // Canvases wider and narrower than four lanes, turns that reach past the
  // edges, and a strided view.
  struct Case {
    uint32_t w, h, cw, ch;
    float deg;
  };
  const Case cases[] = {
      {1, 1, 3, 3, 30.0f},     {2, 3, 5, 6, -7.5f},    {17, 9, 23, 14, 10.0f},
      {64, 31, 67, 38, -3.0f}, {40, 40, 40, 40, 0.0f}, {33, 20, 45, 44, 90.0f},
  };
  for (const Case& c : cases) {
    // Each source row is 3 bytes wider than the view, so both paths read through a row stride.
    const Image8 img = random_image(c.w + 3, c.h, 1, c.w * 7 + c.h);
    const ImageView8 view{img.pixels.data(), c.w, c.h, 1, c.w + 3};
    const CanvasToSource map = turn_about_centres(c.deg, c.w, c.h, c.cw, c.ch);
    const Image8 fast = rotate_bilinear(view, c.cw, c.ch, map, 255, RotatePath::Sse2);
    const Image8 portable = rotate_bilinear(view, c.cw, c.ch, map, 255, RotatePath::Portable);
    ASSERT_EQ(fast.width, c.cw);
    ASSERT_EQ(fast.height, c.ch);
    // Any difference in rounding or edge handling between the two paths shows up here as unequal
    // bytes.
    EXPECT_EQ(fast, portable) << c.w << "x" << c.h << " by " << c.deg;
  }
  // An empty source leaves the whole canvas filled.
  const Image8 blank = rotate_bilinear(ImageView8{nullptr, 0, 4, 1, 0}, 3, 2, {}, 9);
  EXPECT_EQ(blank.pixels, std::vector<uint8_t>(6, 9));
}

}  // namespace
}  // namespace imageproc
