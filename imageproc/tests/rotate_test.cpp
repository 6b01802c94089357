#include "imageproc/rotate.h"

#include <gtest/gtest.h>

#include <random>

namespace imageproc {
namespace {

Image8 random_image(uint32_t w, uint32_t h, uint32_t ch, unsigned seed) {
  std::mt19937 rng(seed);
  Image8 im{w, h, ch, {}};
  for (size_t i = 0; i < size_t(w) * h * ch; ++i) im.pixels.push_back(uint8_t(rng()));
  return im;
}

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
  EXPECT_EQ(rotate_quarter(r90.view(), QuarterTurns::Cw90), rotate_quarter(src.view(), QuarterTurns::Cw180));
  const Image8 r180 = rotate_quarter(src.view(), QuarterTurns::Cw180);
  EXPECT_EQ(rotate_quarter(r180.view(), QuarterTurns::Cw180), src);
}

TEST(RotateQuarter, ReadsStridedViewsAndEmptyImages) {
  // A 2 × 2 grey view into rows of 4 bytes.
  const uint8_t data[] = {1, 2, 99, 99, 3, 4, 99, 99};
  const Image8 r = rotate_quarter(ImageView8{data, 2, 2, 1, 4}, QuarterTurns::Cw90);
  EXPECT_EQ(r.pixels, (std::vector<uint8_t>{3, 1, 4, 2}));
  const Image8 e = rotate_quarter(ImageView8{nullptr, 0, 5, 1, 0}, QuarterTurns::Cw90);
  EXPECT_EQ(e.width, 5u);
  EXPECT_EQ(e.height, 0u);
  EXPECT_TRUE(e.pixels.empty());
}

}  // namespace
}  // namespace imageproc
