/*
 * Checks that a one-pixel DecodedImage in each PixelLayout converts to eight-bit grey, RGBA and
 * RGB, and that from_image8 picks the layout from the channel count. one_pixel stores the samples
 * in whichever vector matches the layout's sample type.
 */
#include "imageproc/decoded_image.h"

#include <gtest/gtest.h>

namespace imageproc {
namespace {

DecodedImage one_pixel(PixelLayout layout, std::vector<double> samples) {
  DecodedImage im;
  im.layout = layout;
  im.width = 1;
  im.height = 1;
  for (double v : samples) {
    switch (layout_sample_type(layout)) {
      // The casts truncate, so case values are given exactly in each type's range.
      case SampleType::U8: im.u8.push_back(uint8_t(v)); break;
      case SampleType::U16: im.u16.push_back(uint16_t(v)); break;
      case SampleType::F32: im.f32.push_back(float(v)); break;
    }
  }
  return im;
}

TEST(DecodedImage, ConvertsEveryLayoutToEightBits) {
  struct Case {
    PixelLayout layout;
    std::vector<double> samples;
    uint8_t gray;
    std::vector<uint8_t> rgba;
  };
  // The expected values show 16-bit samples mapped by dividing by 257 and floats scaled by 255 and
  // clamped. Grey uses the weights in the first comment and ignores alpha: 0.2126·255 rounds to 54
  // for red.
  const Case cases[] = {
      {PixelLayout::Gray8, {77}, 77, {77, 77, 77, 255}},
      {PixelLayout::GrayAlpha8, {77, 9}, 77, {77, 77, 77, 9}},
      // 0.2126·200 + 0.7152·100 + 0.0722·50 = 117.65
      {PixelLayout::Rgb8, {200, 100, 50}, 118, {200, 100, 50, 255}},
      {PixelLayout::Rgba8, {255, 0, 0, 128}, 54, {255, 0, 0, 128}},
      {PixelLayout::Gray16, {65535}, 255, {255, 255, 255, 255}},
      // 32896 / 257 = 128 exactly; 128 / 257 rounds to 0
      {PixelLayout::GrayAlpha16, {32896, 128}, 128, {128, 128, 128, 0}},
      {PixelLayout::Rgb16, {51400, 25700, 12850}, 118, {200, 100, 50, 255}},
      {PixelLayout::Rgba16, {0, 65535, 0, 65535}, 182, {0, 255, 0, 255}},
      // Out-of-range floats clamp.
      {PixelLayout::Rgb32F, {1.5, -0.5, 0.5}, 63, {255, 0, 128, 255}},
      {PixelLayout::Rgba32F, {0.0, 0.0, 1.0, 0.5}, 18, {0, 0, 255, 128}},
  };
  for (const Case& c : cases) {
    // Failures are labelled with the layout's numeric value.
    SCOPED_TRACE(int(c.layout));
    const DecodedImage im = one_pixel(c.layout, c.samples);
    const Image8 g = to_gray8(im);
    ASSERT_EQ(g.channels, 1u);
    EXPECT_EQ(int(g.pixels[0]), int(c.gray));
    const Image8 rgba = to_rgba8(im);
    EXPECT_EQ(rgba.pixels, c.rgba);
    const Image8 rgb = to_rgb8(im);
    // RGB is expected to equal RGBA without its alpha.
    EXPECT_EQ(rgb.pixels, std::vector<uint8_t>(c.rgba.begin(), c.rgba.begin() + 3));
  }
}

TEST(DecodedImage, FromImage8PicksTheLayoutByChannels) {
  const PixelLayout expected[] = {PixelLayout::Gray8, PixelLayout::GrayAlpha8, PixelLayout::Rgb8,
                                  PixelLayout::Rgba8};
  for (uint32_t ch = 1; ch <= 4; ++ch) {
    const DecodedImage im = DecodedImage::from_image8(Image8{2, 1, ch, std::vector<uint8_t>(2 * ch, 7)});
    EXPECT_EQ(im.layout, expected[ch - 1]);
    // The sample count is width × height × channels, here 2 · ch.
    EXPECT_EQ(im.sample_count(), 2u * ch);
  }
}

}  // namespace
}  // namespace imageproc
