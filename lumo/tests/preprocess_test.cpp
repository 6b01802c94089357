// Image views and their preparation into the engine's grey f32 image.
#include "lumo/preprocess.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace lumo {
namespace {

TEST(ImageInput, FromBytes) {
  struct Case {
    std::size_t bytes;
    std::uint32_t width, height;
    std::size_t channels;  // 0: fails with `message`
    const char* message;
  };
  const char* kChannels = "channel count is not 1, 3 or 4";
  const char* kMultiple = "data length is not a multiple of `width * height`";
  // Zero-byte data and a zero width or height are expected to fail with the channel message, not
  // the multiple message.
  const Case cases[] = {
      {6, 2, 1, 3, nullptr},   {2, 2, 1, 1, nullptr},    {8, 2, 1, 4, nullptr},   {5, 2, 1, 0, kMultiple},
      {4, 2, 1, 0, kChannels}, {10, 2, 1, 0, kChannels}, {0, 2, 1, 0, kChannels}, {6, 0, 1, 0, kChannels},
      {0, 0, 0, 0, kChannels}, {6, 3, 0, 0, kChannels},
  };
  // from_bytes infers the channel count as bytes / (width * height). Six bytes at 2 x 1 give 3
  // channels. Five bytes fail the multiple check. Four bytes give 2 channels, which the channel
  // check rejects.
  for (const Case& c : cases) {
    std::vector<std::uint8_t> data(c.bytes);
    auto view = ImageInput::from_bytes(data, c.width, c.height);
    const std::string name =
        std::to_string(c.bytes) + " bytes, " + std::to_string(c.width) + " x " + std::to_string(c.height);
    if (c.channels == 0) {
      ASSERT_FALSE(view) << name;
      EXPECT_EQ(view.error(), c.message) << name;
      continue;
    }
    ASSERT_TRUE(view) << name << ": " << view.error();
    // Views from bytes are packed rows of interleaved channels: for 6 bytes at 2 x 1 the shape is
    // {1, 2, 3} and the strides are {6, 3, 1}.
    EXPECT_EQ(view->shape(), (std::array<std::size_t, 3>{c.height, c.width, c.channels})) << name;
    EXPECT_EQ(view->strides(), (std::array<std::size_t, 3>{c.width * c.channels, c.channels, 1})) << name;
    EXPECT_EQ(view->order(), PixelOrder::ChannelsLast);
  }
}

// Here 12 bytes hold {2, 2, 3} with strides {6, 3, 1}, whose last element sits at 6 + 3 + 2 = 11.
// A row stride of 7 moves that element to 12, one past the end.
TEST(ImageInput, ViewsMustFitTheirData) {
  std::vector<std::uint8_t> data(12);
  EXPECT_TRUE(ImageInput::from_u8(data, {2, 2, 3}, {6, 3, 1}, PixelOrder::ChannelsLast));
  EXPECT_FALSE(ImageInput::from_u8(data, {2, 2, 3}, {7, 3, 1}, PixelOrder::ChannelsLast));
  // The third stride alone puts later elements far past the 12 bytes.
  EXPECT_FALSE(ImageInput::from_u8(data, {3, 2, 2}, {1, 1, SIZE_MAX / 2}, PixelOrder::ChannelsFirst));
  std::vector<float> f(4);
  // A zero-sized dimension makes an empty view, which is accepted whatever the strides are.
  EXPECT_TRUE(ImageInput::from_f32(f, {0, 100, 1}, {1000, 1, 1}, PixelOrder::ChannelsLast));
  // Five pixels need indices 0..4, one more than four floats hold.
  EXPECT_FALSE(ImageInput::from_f32(f, {1, 5, 1}, {5, 1, 1}, PixelOrder::ChannelsLast));
}

// Runs prepare_image and copies its pixels out. A failure is reported through EXPECT_TRUE and
// yields an empty vector, so the callers' size checks fail instead of reading a bad result.
std::vector<float> prepared(const ImageInput& view) {
  auto image = prepare_image(view);
  EXPECT_TRUE(image) << image.error().message();
  if (!image) return {};
  const auto px = image->pixels();
  return std::vector<float>(px.begin(), px.end());
}

// Dereferences the from_bytes result unchecked, so callers pass a length that from_bytes accepts.
std::vector<float> prepared_bytes(std::vector<std::uint8_t> data, std::uint32_t w, std::uint32_t h) {
  return prepared(*ImageInput::from_bytes(data, w, h));
}

// Eight-bit values map to v / 255 - 0.5: 0 gives -0.5, 255 gives 0.5, and 128 gives 128 / 255 -
// 0.5, about 0.00196.
TEST(PrepareImage, EightBitValues) {
  const std::vector<float> grey = prepared_bytes({0, 255, 128}, 3, 1);
  ASSERT_EQ(grey.size(), 3u);
  EXPECT_EQ(grey[0], -0.5f);
  EXPECT_EQ(grey[1], 0.5f);
  EXPECT_NEAR(grey[2], 0.00196f, 1e-5f);

  const std::vector<float> rgb = prepared_bytes({255, 255, 255, 0, 0, 0, 10, 200, 30}, 3, 1);
  EXPECT_NEAR(rgb[0], 0.5f, 1e-6f);
  EXPECT_EQ(rgb[1], -0.5f);
  // Colour becomes grey with the 0.299, 0.587 and 0.114 weights folded into the 1 / 255 scale. The
  // expression keeps the exact order of float operations, with -0.5 added after red, so EXPECT_EQ
  // can compare bit for bit.
  const float expected =
      ((10.0f * (0.299f / 255.0f) - 0.5f) + 200.0f * (0.587f / 255.0f)) + 30.0f * (0.114f / 255.0f);
  EXPECT_EQ(rgb[2], expected);

  // The alpha byte 77 is ignored: the RGBA pixel gives the same grey as its RGB part.
  const std::vector<float> rgba = prepared_bytes({10, 200, 30, 77}, 1, 1);
  EXPECT_EQ(rgba[0], expected);
}

// Float input skips the 1 / 255 scale and is only shifted by -0.5, so 2.0 becomes 1.5 instead of
// being clamped to 0.5.
TEST(PrepareImage, FloatValuesAreNotClamped) {
  std::vector<float> grey = {0.0f, 1.0f, 2.0f};
  EXPECT_EQ(prepared(*ImageInput::from_f32(grey, {1, 3, 1}, {3, 1, 1}, PixelOrder::ChannelsLast)),
            (std::vector<float>{-0.5f, 0.5f, 1.5f}));
  std::vector<float> rgb = {0.2f, 0.4f, 0.6f};
  const float expected = ((0.2f * 0.299f - 0.5f) + 0.4f * 0.587f) + 0.6f * 0.114f;
  EXPECT_EQ(prepared(*ImageInput::from_f32(rgb, {1, 1, 3}, {3, 3, 1}, PixelOrder::ChannelsLast)),
            (std::vector<float>{expected}));
}

// Shape {1, 2, 3} in channels-first order is one plane of 2 rows and 3 columns, so pixels()[3] is
// row 1, column 0, which holds 153.
TEST(PrepareImage, ChannelsFirstGrey) {
  std::vector<std::uint8_t> data = {0, 51, 102, 153, 204, 255};
  auto view = ImageInput::from_u8(data, {1, 2, 3}, {6, 3, 1}, PixelOrder::ChannelsFirst);
  auto image = prepare_image(*view);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->height(), 2u);
  EXPECT_EQ(image->width(), 3u);
  EXPECT_EQ(image->tensor().shape(), (mdlx::Shape{1, 2, 3}));
  EXPECT_EQ(image->pixels()[3], 153.0f * (1.0f / 255.0f) - 0.5f);
}

// from_u8 accepts two- and five-channel views; the rejection comes from prepare_image, for both
// pixel orders.
TEST(PrepareImage, RejectsOtherChannelCounts) {
  std::vector<std::uint8_t> data(8);
  for (PixelOrder order : {PixelOrder::ChannelsLast, PixelOrder::ChannelsFirst}) {
    auto view = ImageInput::from_u8(data, {2, 2, 2}, {4, 2, 1}, order);
    ASSERT_TRUE(view);
    auto image = prepare_image(*view);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().message(), "expected greyscale, RGB or RGBA input image");
  }
  std::vector<std::uint8_t> five(5);
  auto view = ImageInput::from_u8(five, {1, 1, 5}, {5, 5, 1}, PixelOrder::ChannelsLast);
  EXPECT_FALSE(prepare_image(*view));
}

// The packed path against the strided path on the same pixels, laid out
// three ways: packed channels-last, channels-last with row padding and
// reversed-order access through channels-first planes.
template <class T>
void check_paths_agree(std::size_t channels, std::mt19937& rng) {
  const std::size_t h = 7, w = 13;
  std::vector<T> packed(h * w * channels);
  // Floats range over -2..3, outside 0..1, so the float layouts are compared without any clamping.
  for (T& v : packed) {
    if constexpr (std::is_same_v<T, float>) {
      v = std::uniform_real_distribution<float>(-2.0f, 3.0f)(rng);
    } else {
      v = static_cast<T>(rng() & 0xff);
    }
  }
  // Each padded row carries 5 unused elements after its w * channels values, so its row stride
  // differs from the packed one.
  const std::size_t row = w * channels + 5;
  std::vector<T> padded(h * row);
  std::vector<T> planar(channels * h * w);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x)
      for (std::size_t c = 0; c < channels; ++c) {
        // Pixel (y, x, c) lands at y * row + x * channels + c in the padded copy and at (c * h +
        // y) * w + x in the planar copy.
        const T v = packed[(y * w + x) * channels + c];
        padded[y * row + x * channels + c] = v;
        planar[(c * h + y) * w + x] = v;
      }
  auto make = [](const std::vector<T>& d, std::array<std::size_t, 3> shape,
                 std::array<std::size_t, 3> strides, PixelOrder order) {
    if constexpr (std::is_same_v<T, float>) {
      return *ImageInput::from_f32(d, shape, strides, order);
    } else {
      return *ImageInput::from_u8(d, shape, strides, order);
    }
  };
  // All three calls see the same pixels; only the layout differs: packed, padded rows, or one
  // plane per channel.
  const auto fast =
      prepared(make(packed, {h, w, channels}, {w * channels, channels, 1}, PixelOrder::ChannelsLast));
  const auto gapped = prepared(make(padded, {h, w, channels}, {row, channels, 1}, PixelOrder::ChannelsLast));
  const auto planes = prepared(make(planar, {channels, h, w}, {h * w, w, 1}, PixelOrder::ChannelsFirst));
  ASSERT_EQ(fast.size(), h * w);
  ASSERT_EQ(gapped.size(), h * w);
  ASSERT_EQ(planes.size(), h * w);
  const std::string name =
      std::to_string(channels) + " channels, " + (std::is_same_v<T, float> ? "f32" : "u8");
  // memcmp demands bit-identical floats across the layouts, not merely close ones.
  EXPECT_EQ(std::memcmp(fast.data(), gapped.data(), h * w * sizeof(float)), 0) << name;
  EXPECT_EQ(std::memcmp(fast.data(), planes.data(), h * w * sizeof(float)), 0) << name;
}

TEST(PrepareImage, FastAndStridedPathsAreBitIdentical) {
  // A fixed seed keeps the pixels the same on every run. The one generator is shared, so each
  // channel count and type gets different pixels.
  std::mt19937 rng(7);
  for (std::size_t channels : {1u, 3u, 4u}) {
    check_paths_agree<std::uint8_t>(channels, rng);
    check_paths_agree<float>(channels, rng);
  }
}

}  // namespace
}  // namespace lumo
