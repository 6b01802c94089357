// Image input and preparation: ImageInput, a borrowed view of a caller's
// pixels, and PreparedImage, the one-channel f32 page image that detection
// and recognition read.
//
// An ImageInput borrows its samples (8-bit or f32) and records their shape
// (three dimensions, in the order PixelOrder gives), strides in samples and
// order; the samples must outlive the view. Every view is checked on
// creation so that no index it describes lies outside its samples.
// prepare_image converts a view to grey (0.299 R + 0.587 G + 0.114 B, alpha
// ignored) on the scale 0 to 1, minus 0.5. Contiguous channels-last input
// takes a one-pass path; any other layout a strided path with bit-identical
// results; both in bands of rows on the inference pool. A PreparedImage is
// immutable once made and may be read from any number of threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "mdlx/tensor.h"
#include "support/error.h"
#include "support/result.h"

namespace lumo {

enum class PixelOrder {
  ChannelsLast,   // shape is (height, width, channels)
  ChannelsFirst,  // shape is (channels, height, width)
};

class ImageInput {
 public:
  using Samples = std::variant<std::span<const std::uint8_t>, std::span<const float>>;

  // Interleaved 8-bit samples, rows without padding; the channel count is
  // data.size() / (width * height), which must be 1, 3 or 4.
  static support::Result<ImageInput, std::string> from_bytes(std::span<const std::uint8_t> data,
                                                             std::uint32_t width, std::uint32_t height);
  // Any layout. Fails when an index the shape and strides describe lies
  // outside the samples. The channel count is not checked here.
  static support::Result<ImageInput, std::string> from_u8(std::span<const std::uint8_t> data,
                                                          std::array<std::size_t, 3> shape,
                                                          std::array<std::size_t, 3> strides,
                                                          PixelOrder order);
  static support::Result<ImageInput, std::string> from_f32(std::span<const float> data,
                                                           std::array<std::size_t, 3> shape,
                                                           std::array<std::size_t, 3> strides,
                                                           PixelOrder order);

  const Samples& data() const { return data_; }
  const std::array<std::size_t, 3>& shape() const { return shape_; }
  const std::array<std::size_t, 3>& strides() const { return strides_; }
  PixelOrder order() const { return order_; }

 private:
  ImageInput(Samples data, std::array<std::size_t, 3> shape, std::array<std::size_t, 3> strides,
             PixelOrder order)
      : data_(data), shape_(shape), strides_(strides), order_(order) {}

  Samples data_;
  std::array<std::size_t, 3> shape_;
  std::array<std::size_t, 3> strides_;
  PixelOrder order_;
};

// An owned, contiguous f32 tensor of shape (1, height, width).
class PreparedImage {
 public:
  // `tensor` must be a contiguous f32 tensor of shape (1, height, width).
  explicit PreparedImage(mdlx::Tensor tensor) : tensor_(std::move(tensor)) {}

  const mdlx::Tensor& tensor() const { return tensor_; }
  std::size_t height() const { return static_cast<std::size_t>(tensor_.dim(1)); }
  std::size_t width() const { return static_cast<std::size_t>(tensor_.dim(2)); }
  // Row after row, width() values each.
  std::span<const float> pixels() const { return tensor_.values<float>(); }

 private:
  mdlx::Tensor tensor_;
};

// The body of OcrEngine::prepare_image. Fails with "expected greyscale, RGB
// or RGBA input image" unless the view has 1, 3 or 4 channels, or with the
// runtime's error when the image is too large to allocate.
support::Expected<PreparedImage> prepare_image(const ImageInput& image);

}  // namespace lumo
