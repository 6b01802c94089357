/*
 * Turns a borrowed 8-bit or f32 image view into a one-channel f32 tensor of shape (1, height,
 * width). The factory functions validate views on creation: from_bytes derives the channel count
 * from the data length, and from_u8 and from_f32 check that every strided index lies within the
 * samples. prepare_image checks the channel count and size, allocates the tensor, and then
 * dispatches on the sample type to convert. convert splits the rows into bands on the pool. Each
 * band takes the packed path when the layout is unpadded and channels-last, and the strided path
 * otherwise.
 */
#include "lumo/preprocess.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "mdlx/errors.h"
#include "mdlx/pool.h"

namespace lumo {
namespace {

// About 65536 pixels per band; see rows_per_band.
constexpr std::size_t kPixelsPerBand = std::size_t{1} << 16;
constexpr float kOffset = 0.5f;
constexpr float kScale8 = 1.0f / 255.0f;
constexpr float kRed = 0.299f;
constexpr float kGreen = 0.587f;
constexpr float kBlue = 0.114f;
// Folding the 1/255 scale into the weights saves one multiply per channel for 8-bit samples.
constexpr float kRed8 = kRed / 255.0f;
constexpr float kGreen8 = kGreen / 255.0f;
constexpr float kBlue8 = kBlue / 255.0f;

// One formula per sample type, shared by the fast and the strided path so
// that both evaluate the same expression in the same order.
inline float grey_value(std::uint8_t g) { return static_cast<float>(g) * kScale8 - kOffset; }
inline float grey_value(float g) { return g - kOffset; }
inline float colour_value(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  // The parentheses fix the order of evaluation. The offset joins the red term before green and
  // blue are added, so the packed and strided paths round identically.
  return ((static_cast<float>(r) * kRed8 - kOffset) + static_cast<float>(g) * kGreen8) +
         static_cast<float>(b) * kBlue8;
}
inline float colour_value(float r, float g, float b) {
  return ((r * kRed - kOffset) + g * kGreen) + b * kBlue;
}

// Fails unless every index the shape and strides describe lies in [0, size).
support::Result<void, std::string> check_extent(std::size_t size, const std::array<std::size_t, 3>& shape,
                                                const std::array<std::size_t, 3>& strides) {
  // A zero dimension returns early, before shape[i] - 1 would wrap around.
  for (std::size_t d : shape)
    if (d == 0) return support::ok;  // an empty view reads nothing
  std::size_t last = 0;
  for (int i = 0; i < 3; ++i) {
    std::size_t step;
    // last becomes the highest index the view reaches, the sum of (shape - 1) * stride. For shape
    // (2, 3, 3) and strides (9, 3, 1), last is 9 + 6 + 2 = 17, so the data needs at least 18
    // samples. Any overflow fails.
    if (__builtin_mul_overflow(shape[i] - 1, strides[i], &step) || __builtin_add_overflow(last, step, &last))
      return support::err(std::string("image view exceeds its data"));
  }
  if (last >= size) return support::err(std::string("image view exceeds its data"));
  return support::ok;
}

// Contiguous channels-last samples: one pass, no index arithmetic.
template <class T>
void convert_packed(const T* src, std::size_t pixels, std::size_t channels, float* out) {
  if (channels == 1) {
    for (std::size_t i = 0; i < pixels; ++i) out[i] = grey_value(src[i]);
  } else if (channels == 3) {
    for (std::size_t i = 0; i < pixels; ++i, src += 3) out[i] = colour_value(src[0], src[1], src[2]);
  } else {
    // With four channels the pointer steps over the alpha sample, which is never read.
    for (std::size_t i = 0; i < pixels; ++i, src += 4) out[i] = colour_value(src[0], src[1], src[2]);
  }
}

// Any strides: pixel (y, x), channel c at y * sy + x * sx + c * sc.
template <class T>
void convert_strided(const T* src, std::size_t height, std::size_t width, std::size_t channels,
                     std::size_t sy, std::size_t sx, std::size_t sc, float* out) {
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      const T* p = src + y * sy + x * sx;
      *out++ = channels == 1 ? grey_value(p[0]) : colour_value(p[0], p[sc], p[2 * sc]);
    }
  }
}

template <class T>
void convert(std::span<const T> data, const ImageInput& image, std::size_t height, std::size_t width,
             std::size_t channels, float* out) {
  const auto& st = image.strides();
  std::size_t sy, sx, sc;
  // Strides are stored in shape order, so they are remapped to row, column and channel steps.
  if (image.order() == PixelOrder::ChannelsLast) {
    sy = st[0], sx = st[1], sc = st[2];
  } else {
    sc = st[0], sy = st[1], sx = st[2];
  }
  // Packed means channels-last with no padding between samples or rows, which is exactly the
  // layout from_bytes builds.
  const bool packed =
      image.order() == PixelOrder::ChannelsLast && sc == 1 && sx == channels && sy == width * channels;
  // A page is millions of pixels, converted in bands of rows on the pool:
  // done on one core it held up the page's detection.
  const std::size_t rows_per_band =
      std::max<std::size_t>(1, kPixelsPerBand / std::max<std::size_t>(1, width));
  mdlx::pool::parallel_for(0, height, rows_per_band, [&](std::size_t first, std::size_t end) {
    // The output is dense, width values per row, so each band writes its own disjoint range of out
    // starting at row first.
    const T* src = data.data() + first * sy;
    float* dst = out + first * width;
    if (packed) {
      convert_packed(src, (end - first) * width, channels, dst);
    } else {
      convert_strided(src, end - first, width, channels, sy, sx, sc, dst);
    }
  });
}

}  // namespace

support::Result<ImageInput, std::string> ImageInput::from_bytes(std::span<const std::uint8_t> data,
                                                                std::uint32_t width, std::uint32_t height) {
  const std::uint64_t pixels = std::uint64_t{width} * height;
  // Zero pixels are rejected here, before the modulo below would divide by zero.
  if (pixels == 0) return support::err(std::string("channel count is not 1, 3 or 4"));
  if (data.size() % pixels != 0)
    return support::err(std::string("data length is not a multiple of `width * height`"));
  const std::size_t channels = data.size() / pixels;
  if (channels != 1 && channels != 3 && channels != 4)
    return support::err(std::string("channel count is not 1, 3 or 4"));
  // For width 4, height 2 and 24 bytes, channels is 3, the shape is (2, 4, 3) and the strides are
  // (12, 3, 1).
  return ImageInput(data, {height, width, channels}, {std::size_t{width} * channels, channels, 1},
                    PixelOrder::ChannelsLast);
}

support::Result<ImageInput, std::string> ImageInput::from_u8(std::span<const std::uint8_t> data,
                                                             std::array<std::size_t, 3> shape,
                                                             std::array<std::size_t, 3> strides,
                                                             PixelOrder order) {
  // Only the extent is checked here. prepare_image checks the channel count.
  SUPPORT_TRY_VOID(check_extent(data.size(), shape, strides));
  return ImageInput(data, shape, strides, order);
}

support::Result<ImageInput, std::string> ImageInput::from_f32(std::span<const float> data,
                                                              std::array<std::size_t, 3> shape,
                                                              std::array<std::size_t, 3> strides,
                                                              PixelOrder order) {
  SUPPORT_TRY_VOID(check_extent(data.size(), shape, strides));
  return ImageInput(data, shape, strides, order);
}

support::Expected<PreparedImage> prepare_image(const ImageInput& image) {
  const auto& shape = image.shape();
  std::size_t height, width, channels;
  if (image.order() == PixelOrder::ChannelsLast) {
    height = shape[0], width = shape[1], channels = shape[2];
  } else {
    channels = shape[0], height = shape[1], width = shape[2];
  }
  if (channels != 1 && channels != 3 && channels != 4)
    return support::err(support::ErrorChain::msg("expected greyscale, RGB or RGBA input image"));
  constexpr auto kMax = static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max());
  // Bounding both sizes by the int64 maximum keeps the casts to the tensor's int64 dimensions from
  // wrapping.
  if (height > kMax || width > kMax)
    return support::err(support::ErrorChain(mdlx::RunError::too_large("image too large")));
  auto tensor = mdlx::Tensor::empty(mdlx::DataType::Float,
                                    {1, static_cast<std::int64_t>(height), static_cast<std::int64_t>(width)});
  if (!tensor) return support::err(support::ErrorChain(std::move(tensor).error()));
  float* out = tensor->mutable_data<float>();
  // The visit instantiates convert for whichever span type the view holds.
  std::visit([&](auto data) { convert(data, image, height, width, channels, out); }, image.data());
  return PreparedImage(std::move(tensor).value());
}

}  // namespace lumo
