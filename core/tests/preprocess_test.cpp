// Affine arithmetic, quarter turns, skew measurement, rotation and the
// whole preprocessing of a page, on small pages drawn by the tests.
#include "core/preprocess/preprocess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/preprocess/deskew.h"
#include "core/preprocess/quarter_turns.h"
#include "imageproc/decoded_image.h"

namespace core {
namespace {

using imageproc::Image8;

Image8 white(uint32_t w, uint32_t h) { return Image8{w, h, 1, std::vector<uint8_t>(size_t(w) * h, 255)}; }

void set(Image8& img, int64_t x, int64_t y, uint8_t v) {
  if (x < 0 || y < 0 || x >= img.width || y >= img.height) return;
  img.pixels[size_t(y) * img.width + size_t(x)] = v;
}

// Rows of dark "words" 9 pixels thick, every 28 rows, whose baselines fall
// by tan(angle) per pixel to the right.
Image8 text_lines(uint32_t w, uint32_t h, float angle_deg) {
  Image8 img = white(w, h);
  const double t = std::tan(angle_deg * M_PI / 180.0);
  for (uint32_t y0 = 40; y0 + 60 < h; y0 += 28) {
    for (uint32_t x = 30; x + 30 < w; ++x) {
      if ((x / 37) % 5 == 4) continue;  // gaps between words
      const double yc = y0 + (x - w / 2.0) * t;
      for (int dy = 0; dy < 9; ++dy) set(img, x, int64_t(std::lround(yc)) + dy, 20);
    }
  }
  return img;
}

PageImage page_of(Image8 gray) {
  PageImage page;
  page.image = imageproc::DecodedImage::from_image8(std::move(gray));
  return page;
}

TEST(Affine, InverseAndComposition) {
  const Affine m{2.0f, 1.0f, -1.0f, 3.0f, 5.0f, -7.0f};
  const auto inv = m.inverse();
  ASSERT_TRUE(inv);
  const Affine id = Affine::compose(*inv, m);
  EXPECT_NEAR(id.apply_x(13.0f, 4.0f), 13.0f, 1e-4);
  EXPECT_NEAR(id.apply_y(13.0f, 4.0f), 4.0f, 1e-4);
  // A after B applies B first: scale then shift versus shift then scale.
  const Affine scale{2, 0, 0, 2, 0, 0};
  const Affine shift{1, 0, 0, 1, 10, 0};
  EXPECT_EQ(Affine::compose(shift, scale).apply_x(1, 0), 12.0f);
  EXPECT_EQ(Affine::compose(scale, shift).apply_x(1, 0), 22.0f);
}

TEST(Affine, NoInverseBelowMachineEpsilon) {
  struct Case {
    Affine m;
    bool invertible;
  };
  const Case cases[] = {
      {{1e-4f, 0, 0, 1e-4f, 3, 3}, false},  // det 1e-8
      {{0, 0, 0, 0, 0, 0}, false},
      {{1, 2, 2, 4, 0, 0}, false},             // det 0
      {{3.5e-4f, 0, 0, 3.5e-4f, 0, 0}, true},  // det 1.2e-7
      {{std::nanf(""), 0, 0, 1, 0, 0}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.m.inverse().has_value(), c.invertible) << c.m.a;
}

TEST(QuarterTurns, PreprocessMapsProcessedPointsBackOnA100By50Page) {
  struct Case {
    uint8_t turns;
    uint32_t out_w, out_h;
    // (x, y) of the processed image goes to (px, py) of the page.
    float x, y, px, py;
  };
  const Case cases[] = {
      {0, 100, 50, 7, 3, 7, 3},       {1, 50, 100, 7, 3, 3, 50 - 7},  {2, 100, 50, 7, 3, 100 - 7, 50 - 3},
      {3, 50, 100, 7, 3, 100 - 3, 7}, {9, 50, 100, 7, 3, 100 - 3, 7},  // beyond 3 acts as 3
  };
  for (const Case& c : cases) {
    Image8 gray = white(100, 50);
    set(gray, 12, 34, 0);  // one dark pixel to find again
    const Preprocessed p = preprocess(page_of(gray), {false, c.turns});
    SCOPED_TRACE(int(c.turns));
    EXPECT_EQ(p.image.width, c.out_w);
    EXPECT_EQ(p.image.height, c.out_h);
    EXPECT_EQ(p.skew_angle, 0.0f);
    EXPECT_EQ(p.quarter_turns, c.turns);
    EXPECT_NEAR(p.to_page.apply_x(c.x, c.y), c.px, 1e-4);
    EXPECT_NEAR(p.to_page.apply_y(c.x, c.y), c.py, 1e-4);
    // The raster and the transform agree: the dark pixel's centre maps back
    // to the centre of page pixel (12, 34).
    const auto it = std::find(p.image.pixels.begin(), p.image.pixels.end(), 0);
    ASSERT_NE(it, p.image.pixels.end());
    const size_t at = size_t(it - p.image.pixels.begin());
    const float cx = float(at % p.image.width) + 0.5f;
    const float cy = float(at / p.image.width) + 0.5f;
    EXPECT_NEAR(p.to_page.apply_x(cx, cy), 12.5f, 1e-4);
    EXPECT_NEAR(p.to_page.apply_y(cx, cy), 34.5f, 1e-4);
  }
  EXPECT_EQ(preprocess(page_of(white(100, 50)), {false, 0}).to_page, Affine::identity());
}

TEST(QuarterTurns, TableEntriesAreTheSinglePrecisionSinesAndCosines) {
  for (uint8_t k = 1; k < 4; ++k) {
    const float rad = float(k) * 1.5707963705062866f;
    const Affine q = quarter_turn_transform(k, 100, 50);
    EXPECT_EQ(q.a, std::cos(rad));
    EXPECT_EQ(q.b, std::sin(rad));
    EXPECT_EQ(q.c, -std::sin(rad));
    EXPECT_EQ(q.d, std::cos(rad));
  }
}

TEST(QuarterTurns, WordTransformPlacesProcessedPointsOnTheTurnedPage) {
  // A 100 × 50 page read turned by one quarter: the word transform takes a
  // processed point back to the page and places it in the turned page, so
  // it comes out where it was.
  const Preprocessed p = preprocess(page_of(white(100, 50)), {false, 1});
  const Affine t = word_transform(p.to_page, 1, 100, 50);
  EXPECT_NEAR(t.apply_x(20, 70), 20, 1e-3);
  EXPECT_NEAR(t.apply_y(20, 70), 70, 1e-3);
  EXPECT_EQ(word_transform(p.to_page, 0, 100, 50), p.to_page);
}

TEST(Binarize, InkIsAtMostTheThreshold) {
  const std::vector<uint8_t> gray{0, 127, 128, 255};
  EXPECT_EQ(binarize(gray, 127), (std::vector<uint8_t>{1, 1, 0, 0}));
  EXPECT_EQ(binarize(gray, 255), (std::vector<uint8_t>{1, 1, 1, 1}));
}

TEST(Otsu, Thresholds) {
  struct Case {
    std::vector<std::pair<int, uint64_t>> bins;
    uint8_t expected;
  };
  const Case cases[] = {
      {{}, 128},                  // no pixels
      {{{90, 50}}, 128},          // one value: no split qualifies
      {{{0, 10}, {255, 90}}, 0},  // every split between scores alike: the first
      {{{10, 50}, {20, 50}, {200, 100}}, 20},
  };
  for (const Case& c : cases) {
    std::array<uint64_t, 256> h{};
    for (auto [v, n] : c.bins) h[v] = n;
    EXPECT_EQ(otsu_threshold(h), c.expected);
  }
}

TEST(ProjectionScore, SumsSquaredShearedRowCounts) {
  // A 3 × 3 diagonal: one ink pixel per row upright, all in one sheared row
  // at 45°.
  const std::vector<uint8_t> diagonal{1, 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_EQ(projection_score(diagonal, 3, 3, 0.0f), 3.0f);
  EXPECT_EQ(projection_score(diagonal, 3, 3, 45.0f), 9.0f);
  EXPECT_EQ(projection_score(diagonal, 3, 3, -45.0f), 3.0f);
  EXPECT_EQ(projection_score(std::vector<uint8_t>(9, 0), 3, 3, 5.0f), 0.0f);
}

TEST(SkewSearch, AnglesAccumulateInSinglePrecision) {
  const std::vector<float> coarse = coarse_skew_angles();
  ASSERT_EQ(coarse.size(), 33u);
  EXPECT_EQ(coarse.front(), -8.0f);
  EXPECT_EQ(coarse.back(), 8.0f);
  EXPECT_EQ(fine_skew_angles(0.0f).size(), 20u);
  EXPECT_EQ(fine_skew_angles(2.0f).size(), 21u);
  EXPECT_EQ(fine_skew_angles(2.0f).front(), 1.5f);
}

TEST(EstimateSkew, SignAndSizeOfSyntheticSkews) {
  struct Case {
    uint32_t w, h;
    float drawn;
  };
  const Case cases[] = {
      {500, 400, 2.0f},  // lines descending to the right: positive
      {500, 400, -3.0f},
      {900, 700, 1.5f},  // measured on the 600-pixel-wide reduction
      {500, 400, 0.0f},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(estimate_skew(text_lines(c.w, c.h, c.drawn).view()), c.drawn, 0.1f) << c.drawn;
  }
}

TEST(EstimateSkew, BlankAndTinyImagesAreStraight) {
  EXPECT_EQ(estimate_skew(white(300, 200).view()), 0.0f);
  EXPECT_EQ(estimate_skew(Image8{}.view()), 0.0f);
  Image8 few = white(300, 200);
  for (int i = 0; i < 31; ++i) set(few, 10 + 3 * i, 10 + i, 0);  // 31 ink pixels
  EXPECT_EQ(estimate_skew(few.view()), 0.0f);
}

TEST(EstimateSkew, EqualScoresKeepTheMostNegativeAngle) {
  // One dark column: every shear gives the same counts.
  Image8 img = white(50, 100);
  for (uint32_t y = 0; y < 100; ++y) set(img, 0, y, 0);
  EXPECT_EQ(estimate_skew(img.view()), -8.0f);
}

TEST(EstimateSkew, HalfATenthIsReportedAsStraight) {
  // Thin lines falling by tan(±0.05°): the search's best is ±0.05, which
  // counts as straight.
  for (const float drawn : {0.05f, -0.05f}) {
    Image8 img = white(600, 300);
    const double t = std::tan(drawn * M_PI / 180.0);
    for (int y0 = 20; y0 < 280; y0 += 12) {
      for (int x = 0; x < 600; ++x) set(img, x, y0 + std::lround((x + 0.5) * t), 0);
    }
    // The fixture does peak at the fine angle next to ±0.05.
    const std::vector<uint8_t> mask = binarize(img.pixels, 0);
    const InkPixels ink = InkPixels::from_mask(mask, img.width, img.height);
    float best = 0, best_score = -1;
    for (float a : fine_skew_angles(0.0f)) {
      const float s = projection_score(ink, a);
      if (s > best_score) best_score = s, best = a;
    }
    ASSERT_NEAR(best, drawn, 0.001f);

    EXPECT_EQ(estimate_skew(img.view()), 0.0f) << drawn;
    const Preprocessed p = preprocess(page_of(img), {true, 0});
    EXPECT_EQ(p.skew_angle, 0.0f);
    EXPECT_EQ(p.image, img);
  }
}

TEST(RotateGray, ZeroDegreesIsACopy) {
  Image8 img{7, 5, 1, {}};
  for (int i = 0; i < 35; ++i) img.pixels.push_back(uint8_t(i * 7));
  const Rotated r = rotate_gray(img.view(), 0.0f);
  EXPECT_EQ(r.image, img);
  EXPECT_EQ(r.transform.e, 0.0f);
  EXPECT_EQ(r.transform.f, 0.0f);
}

TEST(RotateGray, PositiveAnglesTurnClockwiseOntoAWhiteCorneredCanvas) {
  // A dot right of the centre moves down on screen, and the raster puts it
  // where the returned transform says.
  Image8 img = white(201, 101);
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) set(img, 170 + dx, 50 + dy, 0);
  const Rotated r = rotate_gray(img.view(), 10.0f);
  EXPECT_GT(r.image.width, 201u);
  EXPECT_GT(r.image.height, 101u);
  const auto it = std::min_element(r.image.pixels.begin(), r.image.pixels.end());
  const size_t at = size_t(it - r.image.pixels.begin());
  const float x = float(at % r.image.width) + 0.5f;
  const float y = float(at / r.image.width) + 0.5f;
  EXPECT_NEAR(x, r.transform.apply_x(170.5f, 50.5f), 1.0f);
  EXPECT_NEAR(y, r.transform.apply_y(170.5f, 50.5f), 1.0f);
  EXPECT_GT(y, r.transform.apply_y(100.5f, 50.5f) + 5.0f);

  const Image8 black{200, 100, 1, std::vector<uint8_t>(200 * 100, 0)};
  const Rotated b = rotate_gray(black.view(), -4.0f);
  const auto px = [&](uint32_t i, uint32_t j) { return b.image.pixels[size_t(j) * b.image.width + i]; };
  EXPECT_EQ(px(0, 0), 255);
  EXPECT_EQ(px(b.image.width - 1, b.image.height - 1), 255);
  EXPECT_EQ(px(b.image.width / 2, b.image.height / 2), 0);
}

TEST(Preprocess, DeskewLevelsLinesDescendingToTheRight) {
  const Image8 img = text_lines(500, 400, 2.0f);
  const Preprocessed p = preprocess(page_of(img), {true, 0});
  EXPECT_NEAR(p.skew_angle, 2.0f, 0.1f);
  EXPECT_GT(p.image.width, 500u);
  EXPECT_GT(p.image.height, 400u);
  EXPECT_EQ(p.image.pixels.front(), 255);  // uncovered corner
  EXPECT_EQ(estimate_skew(p.image.view()), 0.0f);
  // The canvas is the rotated page's extent rounded up, so its centre lies
  // within half a pixel of the page's centre.
  EXPECT_NEAR(p.to_page.apply_x(p.image.width / 2.0f, p.image.height / 2.0f), 250.0f, 0.5f);
  EXPECT_NEAR(p.to_page.apply_y(p.image.width / 2.0f, p.image.height / 2.0f), 200.0f, 0.5f);
}

TEST(Preprocess, BlankPageWithDeskewIsUnchanged) {
  const Image8 img = white(120, 80);
  const Preprocessed p = preprocess(page_of(img), {true, 0});
  EXPECT_EQ(p.skew_angle, 0.0f);
  EXPECT_EQ(p.image, img);
  EXPECT_EQ(p.to_page, Affine::identity());
}

}  // namespace
}  // namespace core
