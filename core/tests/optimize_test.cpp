/*
 * Tests the page-image optimizer in three layers: has_many_colors judges an image's sampled
 * pixels, encode_page_image chooses JPEG (Dct), Flate or raw storage and always emits 8-bit
 * samples, and optimize_page_image scales pages finer than the target dpi before encoding.
 * optimize_page_image then weighs the new encoding against any the page already carries. The
 * helpers draw flat grey, per-pixel RGB and a gradient "photo" image. Flate output is checked by
 * inflating it with testing::inflate_all, and JPEG output by its leading bytes.
 */
#include "core/optimize.h"

#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "searchable_test_support.h"

namespace core {
namespace {

using imageproc::DecodedImage;
using imageproc::PixelLayout;

// A flat image with one byte per pixel; the size_t product keeps large w × h from wrapping in 32
// bits.
DecodedImage gray8(uint32_t w, uint32_t h, uint8_t value = 128) {
  DecodedImage im;
  im.layout = PixelLayout::Gray8;
  im.width = w;
  im.height = h;
  im.u8.assign(size_t(w) * h, value);
  return im;
}

// Pixel i gets colour colour_of(i).
template <class F>
DecodedImage rgb8(uint32_t w, uint32_t h, F colour_of) {
  DecodedImage im;
  im.layout = PixelLayout::Rgb8;
  im.width = w;
  im.height = h;
  for (size_t i = 0; i < size_t(w) * h; ++i) {
    const uint32_t c = colour_of(i);
    // The colour is packed as 0xRRGGBB and stored red first, so 0xFF0000 becomes 255, 0, 0.
    im.u8.insert(im.u8.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
  }
  return im;
}

DecodedImage photo(uint32_t w, uint32_t h) {
  return rgb8(w, h, [w](size_t i) {
    const uint32_t x = uint32_t(i % w), y = uint32_t(i / w);
    // Each channel wraps at 256, so pixel (40, 3) is red 280 & 255 = 24, green 15 and blue 129,
    // which gives far more than 256 distinct colours.
    return (x * 7 & 255) << 16 | (y * 5 & 255) << 8 | ((x + y) * 3 & 255);
  });
}

// In the first two cases 65793 is 0x010101, so i % 256 gives the 256 greys 0x000000 to 0xFFFFFF,
// while (i % 257) * 3 gives 257 distinct values, one more than the limit.
TEST(Optimize, ManyColoursMeans257AmongTheSampledPixels) {
  struct Case {
    const char* what;
    DecodedImage image;
    bool many;
  } const cases[] = {
      // 64 × 64 pixels: every pixel is sampled.
      {"256 colours", rgb8(64, 64, [](size_t i) { return uint32_t(i % 256) * 65793; }), false},
      {"257 colours", rgb8(64, 64, [](size_t i) { return uint32_t(i % 257) * 3; }), true},
      // 128 × 64 pixels: every second pixel is sampled, and those are all black.
      {"colours only between the samples", rgb8(128, 64, [](size_t i) { return i % 2 ? uint32_t(i) : 0u; }),
       false},
      {"a 16-bit grey ramp",
       [] {
         DecodedImage im;
         im.layout = PixelLayout::Gray16;
         im.width = 256;
         im.height = 256;
         // 256 × 256 pixels hold every 16-bit value exactly once, yet the expected answer is not
         // many.
         for (uint32_t v = 0; v < 65536; ++v) im.u16.push_back(uint16_t(v));
         return im;
       }(),
       false},
      {"a photograph in f32",
       [] {
         const DecodedImage src = photo(80, 60);
         DecodedImage im;
         im.layout = PixelLayout::Rgb32F;
         im.width = src.width;
         im.height = src.height;
         // The same gradient, with each 8-bit sample scaled into 0..1, must still count as many
         // colours.
         for (uint8_t v : src.u8) im.f32.push_back(float(v) / 255.0f);
         return im;
       }(),
       true},
      {"an empty image", gray8(0, 0), false},
  };
  for (const Case& c : cases) EXPECT_EQ(has_many_colors(c.image), c.many) << c.what;
}

TEST(Optimize, EncodingFollowsTheContent) {
  struct Case {
    const char* what;
    DecodedImage image;
    ColorKind color;
    std::optional<ImageFilter> filter;
    std::vector<uint8_t> samples;  // what the stored bytes decode to, when not JPEG
  };
  const Case cases[] = {
      {"a photograph becomes JPEG", photo(80, 60), ColorKind::Rgb, ImageFilter::Dct, {}},
      {"a grey scan becomes Flate grey", gray8(100, 100, 200), ColorKind::Gray, ImageFilter::Flate,
       std::vector<uint8_t>(10000, 200)},
      {"few colours stay lossless RGB", rgb8(50, 40, [](size_t i) { return i % 3 ? 0xFF0000u : 0x0000FFu; }),
       ColorKind::Rgb, ImageFilter::Flate,
       rgb8(50, 40, [](size_t i) { return i % 3 ? 0xFF0000u : 0x0000FFu; }).u8},
      {"a tiny image is stored raw", gray8(2, 2, 9), ColorKind::Gray, std::nullopt, {9, 9, 9, 9}},
      {"16-bit grey is stored as 8-bit samples",
       [] {
         DecodedImage im;
         im.layout = PixelLayout::Gray16;
         im.width = 2;
         im.height = 1;
         // The expected samples 255 and 1 agree with dividing by 257: 65535 / 257 = 255 and 257 /
         // 257 = 1.
         im.u16 = {65535, 257};
         return im;
       }(),
       ColorKind::Gray,
       std::nullopt,
       {255, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Quality 85 applies only when JPEG is chosen.
    const Result<EncodedImage> r = encode_page_image(c.image, 85);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->width, c.image.width);
    EXPECT_EQ(r->height, c.image.height);
    EXPECT_EQ(r->color, c.color);
    EXPECT_EQ(r->filter, c.filter);
    EXPECT_EQ(r->bits_per_component, 8);
    EXPECT_FALSE(r->decode);
    if (c.filter == ImageFilter::Dct) {
      ASSERT_GE(r->data.size(), 4u);
      // 0xFF 0xD8 is the JPEG start-of-image marker.
      EXPECT_EQ(r->data[0], 0xFF);
      EXPECT_EQ(r->data[1], 0xD8);
    } else if (c.filter == ImageFilter::Flate) {
      // The inflated bytes must be exactly the expected samples, with no row prefixes.
      EXPECT_EQ(testing::inflate_all(r->data, c.samples.size()), c.samples);
    } else {
      // Without a filter, the stored data are the samples themselves.
      EXPECT_EQ(r->data, c.samples);
    }
  }
}

TEST(Optimize, AnImageTheEncoderRefusesFailsWithItsMessage) {
  // A single row of 65501 distinct colours, which the encoder refuses.
  const Result<EncodedImage> r = encode_page_image(rgb8(65501, 1, [](size_t i) { return uint32_t(i); }), 85);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::PdfWrite);
  EXPECT_TRUE(
      r.error().message().starts_with("cannot build the searchable PDF: cannot encode a page image: "))
      << r.error().message();
  // The prefix is 61 bytes long, so a size above 62 means at least two bytes of the encoder's
  // detail follow it.
  EXPECT_GT(r.error().message().size(), 62u);  // the encoder's own words follow
}

TEST(Optimize, PagesFinerThanTheTargetAreScaledDown) {
  struct Case {
    const char* what;
    float page_dpi;
    uint32_t target_dpi;
    // The factor is target / page dpi, clamped to no less than a fifth and no more than one. For
    // example, 600 → 300 turns 5 × 3 into 2.5 × 1.5, rounded to 3 × 2, and 3000 → 300 would be a
    // tenth but stops at a fifth (100 × 50 → 20 × 10).
    uint32_t w, h, out_w, out_h;
  } const cases[] = {
      {"600 to 300 halves", 600, 300, 510, 660, 255, 330},
      {"halves round away from zero", 600, 300, 5, 3, 3, 2},
      {"300 to 300 keeps the size", 300, 300, 40, 30, 40, 30},
      {"3000 to 300 stops at a fifth", 3000, 300, 100, 50, 20, 10},
      {"never below one pixel", 3000, 300, 3, 1, 1, 1},
      {"a coarser page is not scaled up", 200, 300, 40, 30, 40, 30},
      {"target 0 means no scaling", 600, 0, 40, 30, 40, 30},
      {"page dpi 0 is never scaled", 0, 300, 40, 30, 40, 30},
      {"negative page dpi is never scaled", -600, 300, 40, 30, 40, 30},
      {"NaN page dpi is never scaled", NAN, 300, 40, 30, 40, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PageImage page;
    page.image = gray8(c.w, c.h, 77);
    page.dpi = c.page_dpi;
    // The second option is the JPEG quality, which a flat grey page never uses.
    const Result<OptimizeOutcome> r = optimize_page_image(page, OptimizeOpts{c.target_dpi, 50});
    ASSERT_TRUE(r);
    const EncodedImage* e = r->image();
    ASSERT_NE(e, nullptr);  // a page without encoding is always re-encoded
    EXPECT_EQ(e->width, c.out_w);
    EXPECT_EQ(e->height, c.out_h);
    EXPECT_EQ(e->color, ColorKind::Gray);
    // A flat page stays flat through the filter.
    const size_t n = size_t(c.out_w) * c.out_h;
    // A raw encoding has no filter, and its data are already the samples.
    const std::vector<uint8_t> samples = e->filter ? testing::inflate_all(e->data, n) : e->data;
    EXPECT_EQ(samples, std::vector<uint8_t>(n, 77));
  }
}

TEST(Optimize, ColourPagesAreScaledAsRgbAndEncodedAtTheAskedQuality) {
  PageImage page;
  page.image = photo(200, 100);
  page.dpi = 600;
  // Halving 200 × 100 at 600 dpi to 300 gives 100 × 50.
  const Result<OptimizeOutcome> r = optimize_page_image(page, OptimizeOpts{300, 30});
  ASSERT_TRUE(r && r->image());
  EXPECT_EQ(r->image()->width, 100u);
  EXPECT_EQ(r->image()->height, 50u);
  EXPECT_EQ(r->image()->color, ColorKind::Rgb);
  EXPECT_EQ(r->image()->filter, ImageFilter::Dct);

  page.dpi = 300;  // not scaled: the page's own pixels at quality 30
  const Result<OptimizeOutcome> same = optimize_page_image(page, OptimizeOpts{300, 30});
  ASSERT_TRUE(same && same->image());
  EXPECT_EQ(*same->image(), encode_page_image(page.image, 30).value());
  EXPECT_NE(same->image()->data, encode_page_image(page.image, 90).value().data);
}

TEST(Optimize, TheNewEncodingIsKeptOnlyWhenStrictlySmaller) {
  // Grey noise does not deflate, so its encoding is its raw samples: one
  // byte per pixel.
  auto noise_page = [](uint32_t pixels, size_t existing_bytes) {
    // A fixed seed makes the noise, and so its encoded size, the same on every run.
    std::mt19937 gen(7);
    PageImage page;
    page.image = gray8(pixels, 1);
    for (uint8_t& v : page.image.u8) v = uint8_t(gen());
    // The existing encoding is existing_bytes of filler, so only its size matters to the
    // comparison.
    page.encoded = EncodedImage{std::vector<uint8_t>(existing_bytes, 0xAB),
                                pixels,
                                1,
                                ColorKind::Gray,
                                ImageFilter::Dct,
                                8,
                                std::nullopt};
    page.source = SourceKind::ScannedPdf;
    return page;
  };
  struct Case {
    uint32_t new_bytes;
    size_t existing_bytes;
    bool kept;
  } const cases[] = {
      {40000, 40000, true},
      {40001, 40000, true},
      {39999, 40000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.new_bytes);
    const PageImage page = noise_page(c.new_bytes, c.existing_bytes);
    // This checks the premise that the noise encodes to exactly one byte per pixel.
    ASSERT_EQ(encode_page_image(page.image, 85).value().data.size(), c.new_bytes);
    // Target dpi 0 turns scaling off, so only the size comparison decides.
    const Result<OptimizeOutcome> r = optimize_page_image(page, OptimizeOpts{0, 85});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->is_kept(), c.kept);
    // A kept page reports no new image.
    EXPECT_EQ(r->image() == nullptr, c.kept);
  }
}

}  // namespace
}  // namespace core
