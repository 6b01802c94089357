/*
 * Checks how raster files (PNG, JPEG and TIFF) become page images. `page_of` and `reason_of` are
 * helpers: one opens a file and decodes a page, the other pulls out the refusal text. Each test
 * writes fixture bytes into a scratch directory and opens them with `open_source`. It then asks
 * `raster_page_image` for a page by zero-based index and checks the pixel layout, the samples and
 * the page fields, or the exact reason for a refusal. Pixels with alpha are expected to come back
 * flattened onto white, with no alpha left.
 */
#include <gtest/gtest.h>

#include "core/source/raster_page_image.h"
#include "core/source/source.h"
#include "testing/source_fixtures.h"

namespace core {
namespace {

using imageproc::DecodedImage;
using imageproc::PixelLayout;
using test::Bytes;
using test::ScratchDir;
using test::TiffImage;

// Opening and decoding are two steps, and either can fail. An open error is passed on unchanged,
// so a test cannot tell which step refused unless it calls them separately.
Result<PageImage> page_of(const std::filesystem::path& path, std::uint32_t index = 0) {
  auto source = open_source(path);
  if (!source) return support::err(source.error());
  return raster_page_image(*source->raster(), index);
}

// Returning the message with a prefix when the kind is wrong makes such an error fail any exact
// comparison of reasons, instead of matching by chance.
std::string reason_of(const Error& e) {
  const auto* u = e.get_if<Error::UnsupportedInput>();
  return u != nullptr ? u->reason : "not UnsupportedInput: " + e.message();
}

TEST(FlattenAlpha, CompositesOntoWhite) {
  DecodedImage rgba;
  rgba.layout = PixelLayout::Rgba8;
  rgba.width = 5;
  rgba.height = 1;
  // Worked values for compositing onto white, as c*a/255 + 255*(255-a)/255 rounded: (0,0,0,128)
  // gives 127 and (100,100,100,128) gives 50.2+127, which is 177. Alpha 255 keeps the colour and
  // alpha 0 gives white. For (200,0,50,1), 200/255 + 254 rounds to 255, and 0 and 50 give 254.
  rgba.u8 = {0, 0, 0, 128, 100, 100, 100, 128, 10, 20, 30, 255, 10, 20, 30, 0, 200, 0, 50, 1};
  const DecodedImage out = flatten_alpha(rgba);
  EXPECT_EQ(out.layout, PixelLayout::Rgb8);
  EXPECT_EQ(out.u8, (std::vector<std::uint8_t>{127, 127, 127, 177, 177, 177, 10, 20, 30, 255, 255, 255, 255,
                                               254, 254}));

  DecodedImage gray_alpha16;
  gray_alpha16.layout = PixelLayout::GrayAlpha16;
  gray_alpha16.width = 1;
  gray_alpha16.height = 1;
  // 32896 is 128*257, so it scales exactly to 8-bit 128, and gray 0 becomes 127. The result is
  // three 8-bit samples, so gray with alpha widens to RGB.
  gray_alpha16.u16 = {0, 32896};  // alpha 128 after scaling to 8 bits
  EXPECT_EQ(flatten_alpha(gray_alpha16).u8, (std::vector<std::uint8_t>{127, 127, 127}));

  // Layouts with no alpha must come back equal in every field, including the 16-bit and float
  // sample vectors.
  for (PixelLayout layout : {PixelLayout::Gray8, PixelLayout::Rgb8, PixelLayout::Gray16, PixelLayout::Rgb16,
                             PixelLayout::Rgb32F}) {
    DecodedImage plain;
    plain.layout = layout;
    plain.width = 1;
    plain.height = 1;
    plain.u8.assign(layout == PixelLayout::Gray8 ? 1 : layout == PixelLayout::Rgb8 ? 3 : 0, 7);
    if (layout == PixelLayout::Gray16) plain.u16 = {700};
    if (layout == PixelLayout::Rgb16) plain.u16 = {1, 2, 3};
    if (layout == PixelLayout::Rgb32F) plain.f32 = {0.5f, 0.25f, 1.0f};
    EXPECT_EQ(flatten_alpha(plain), plain);
  }
}

TEST(RasterPage, PngLayouts) {
  ScratchDir dir;
  struct Case {
    int color_type, depth;
    Bytes samples;
    PixelLayout layout;
    std::vector<std::uint8_t> u8;
    std::vector<std::uint16_t> u16;
  };
  const Case cases[] = {
      {6, 8, {0, 0, 0, 128, 100, 100, 100, 128}, PixelLayout::Rgb8, {127, 127, 127, 177, 177, 177}, {}},
      {4, 8, {0, 128, 100, 128}, PixelLayout::Rgb8, {127, 127, 127, 177, 177, 177}, {}},
      {0, 16, {0x12, 0x34, 0xff, 0xff}, PixelLayout::Gray16, {}, {0x1234, 0xffff}},
      {4, 16, {0, 0, 0xff, 0xff, 0xff, 0xff, 0, 0}, PixelLayout::Rgb8, {0, 0, 0, 255, 255, 255}, {}},
      {2, 8, {1, 2, 3, 4, 5, 6}, PixelLayout::Rgb8, {1, 2, 3, 4, 5, 6}, {}},
      {0, 1, {0x80}, PixelLayout::Gray8, {255, 0}, {}},
      {3, 8, {1, 0}, PixelLayout::Rgb8, {40, 50, 60, 10, 20, 30}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("colour type " + std::to_string(c.color_type) + ", depth " + std::to_string(c.depth));
    const auto path = dir.write(
        "page.png", test::png_bytes(2, 1, c.color_type, c.depth, c.samples, {10, 20, 30, 40, 50, 60}));
    auto page = page_of(path);
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_EQ(page->image.layout, c.layout);
    EXPECT_EQ(page->image.width, 2u);
    EXPECT_EQ(page->image.u8, c.u8);
    EXPECT_EQ(page->image.u16, c.u16);
    // These are the defaults for a raster page: decoded pixels, 300 dpi, no text layer and an
    // image source.
    EXPECT_FALSE(page->encoded);
    EXPECT_EQ(page->dpi, 300.0f);
    EXPECT_FALSE(page->has_text);
    EXPECT_EQ(page->source, SourceKind::Image);
  }
}

TEST(RasterPage, JpegPages) {
  ScratchDir dir;
  // Flat colours survive JPEG coding to within a step or two.
  const Bytes rgb(16 * 8 * 3, 0);
  Bytes cyan_rgb;
  for (int i = 0; i < 16 * 8; ++i) cyan_rgb.insert(cyan_rgb.end(), {0, 200, 200});
  // Inks as Adobe files store them, inverted: 0 is full ink, 255 none.
  Bytes cmyk;
  // Stored C=0 means full cyan and M, Y, K=255 mean no ink, so the expected RGB is (0,255,255).
  for (int i = 0; i < 16 * 8; ++i) cmyk.insert(cmyk.end(), {0, 255, 255, 255});
  struct Case {
    const char* name;
    Bytes jpeg;
    PixelLayout layout;
    std::vector<int> first_pixel;
  };
  const Case cases[] = {
      {"rgb", test::jpeg_bytes(16, 8, 3, cyan_rgb), PixelLayout::Rgb8, {0, 200, 200}},
      {"gray", test::jpeg_bytes(16, 8, 1, Bytes(16 * 8, 90)), PixelLayout::Gray8, {90}},
      {"cmyk", test::jpeg_bytes(16, 8, 4, cmyk), PixelLayout::Rgb8, {0, 255, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = page_of(dir.write("page.jpg", c.jpeg));
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_EQ(page->image.layout, c.layout);
    EXPECT_EQ(page->image.width, 16u);
    EXPECT_EQ(page->image.height, 8u);
    // Only the first pixel is checked, and a tolerance of 3 allows for JPEG rounding.
    for (std::size_t i = 0; i < c.first_pixel.size(); ++i)
      EXPECT_NEAR(page->image.u8[i], c.first_pixel[i], 3) << "sample " << i;
    EXPECT_EQ(page->source, SourceKind::Image);
    EXPECT_EQ(page->dpi, 300.0f);
  }
}

TEST(RasterPage, ExtensionPicksTheDecoder) {
  ScratchDir dir;
  const Bytes png = test::png_bytes(1, 1, 0, 8, {9});
  const Bytes jpeg = test::jpeg_bytes(8, 8, 1, Bytes(64, 9));
  // Extensions are matched without regard to case, and `.JFIF` counts as JPEG.
  ASSERT_TRUE(page_of(dir.write("upper.PNG", png)));
  ASSERT_TRUE(page_of(dir.write("photo.JFIF", jpeg)));
  // PNG bytes under a name with no extension, an unknown extension or a JPEG extension open fine.
  // Decoding them is still refused, so the decoder follows the name and does not fall back to the
  // content.
  for (const auto& name : {"noextension", "page.dat", "scan.jpg"}) {
    SCOPED_TRACE(name);
    const auto path = dir.write(name, png);
    auto source = open_source(path);
    ASSERT_TRUE(source) << "sniffing looks at content only";
    auto page = raster_page_image(*source->raster(), 0);
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().kind(), Error::Kind::UnsupportedInput);
  }
}

TEST(RasterPage, SinglePageFormatsHaveOnePage) {
  ScratchDir dir;
  const auto path = dir.write("photo.jpg", test::jpeg_bytes(8, 8, 1, Bytes(64, 9)));
  auto source = open_source(path);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->page_count(), 1u);
  auto page = raster_page_image(*source->raster(), 1);
  ASSERT_FALSE(page);
  // Reasons number pages from 1: index 1 is reported as page 2.
  EXPECT_EQ(reason_of(page.error()), "only has one page, asked for page 2");
}

TiffImage gray_tiff(std::uint8_t value) {
  TiffImage im;
  im.width = 3;
  im.height = 2;
  im.data.assign(6, value);
  return im;
}

TEST(RasterPage, TiffPagesAndCount) {
  ScratchDir dir;
  const auto three = dir.write("three.tif", test::tiff_bytes({gray_tiff(10), gray_tiff(20), gray_tiff(30)}));
  auto source = open_source(three);
  ASSERT_TRUE(source) << source.error().message();
  ASSERT_EQ(source->page_count(), 3u);
  for (std::uint32_t i = 0; i < 3; ++i) {
    auto page = raster_page_image(*source->raster(), i);
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_EQ(page->image.layout, PixelLayout::Gray8);
    EXPECT_EQ(page->image.u8, std::vector<std::uint8_t>(6, std::uint8_t(10 * (i + 1))));
  }
  auto past = raster_page_image(*source->raster(), 3);
  ASSERT_FALSE(past);
  // `rfind` with position 0 is a prefix test. Index 3 is past the end, and the reason starts with
  // "page 4: ".
  EXPECT_EQ(reason_of(past.error()).rfind("page 4: ", 0), 0u) << reason_of(past.error());

  // A damaged third directory only shortens the count.
  const auto damaged =
      dir.write("damaged.tif", test::tiff_bytes({gray_tiff(10), gray_tiff(20), gray_tiff(30)}, true));
  auto shorter = open_source(damaged);
  ASSERT_TRUE(shorter) << shorter.error().message();
  // A bad directory is not an error when the file is opened. Counting stops before it, and the
  // pages ahead of it stay readable.
  EXPECT_EQ(shorter->page_count(), 2u);
}

TEST(RasterPage, TiffColourTypes) {
  ScratchDir dir;
  TiffImage rgba;
  rgba.width = 2;
  rgba.bits = {8, 8, 8, 8};
  rgba.photometric = 2;
  // TIFF photometric 2 is RGB, and ExtraSamples 2 marks the fourth channel as unassociated alpha.
  // It is flattened the same way as PNG alpha.
  rgba.extra_samples = 2;
  rgba.data = {0, 0, 0, 128, 100, 100, 100, 128};
  TiffImage rgb = rgba;
  rgb.bits = {8, 8, 8};
  rgb.extra_samples = 0;
  rgb.data = {1, 2, 3, 4, 5, 6};
  TiffImage white_is_zero;
  white_is_zero.width = 2;
  white_is_zero.photometric = 0;
  // Photometric 0 is WhiteIsZero, so the samples are inverted: 0 becomes 255 and 255 becomes 0.
  white_is_zero.data = {0, 255};
  struct Case {
    const char* name;
    TiffImage image;
    std::vector<std::uint8_t> pixels;
  };
  const Case cases[] = {
      {"rgba", rgba, {127, 127, 127, 177, 177, 177}},
      {"rgb", rgb, {1, 2, 3, 4, 5, 6}},
      {"white_is_zero", white_is_zero, {255, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = page_of(dir.write("page.tiff", test::tiff_bytes({c.image})));
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_EQ(page->image.u8, c.pixels);
    EXPECT_EQ(page->source, SourceKind::Image);
    EXPECT_FALSE(page->image.has_alpha());
  }
}

TEST(RasterPage, TiffRefusals) {
  ScratchDir dir;
  TiffImage rgb16;
  rgb16.bits = {16, 16, 16};
  rgb16.photometric = 2;
  rgb16.data.assign(6, 0);
  TiffImage palette;
  palette.photometric = 3;
  palette.data = {0};
  TiffImage bilevel;
  bilevel.bits = {1};
  bilevel.photometric = 0;
  bilevel.data = {0};
  TiffImage gray16 = rgb16;
  gray16.bits = {16};
  gray16.photometric = 1;
  struct Case {
    TiffImage image;
    std::string reason;
  };
  const Case cases[] = {
      {rgb16, "RGB(16) TIFF samples are wider than 8 bits, which this version does not read"},
      {gray16, "Gray(16) TIFF samples are wider than 8 bits, which this version does not read"},
      {palette, "Palette(8) TIFF pixels are not supported yet"},
      {bilevel, "Gray(1) TIFF pixels are not supported yet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    auto page = page_of(dir.write("page.tif", test::tiff_bytes({c.image})));
    ASSERT_FALSE(page);
    EXPECT_EQ(reason_of(page.error()), c.reason);
  }
}

// A strip whose data gives fewer bytes than its rows need is refused, not
// filled from whatever follows it or made up by the codec.
TEST(RasterPage, TiffShortStrips) {
  ScratchDir dir;
  constexpr std::uint32_t kWidth = 64;
  const Bytes rows8(kWidth * 8, 200);
  Bytes noise(kWidth * 8);
  // This fills the buffer with varied bytes, so the JPEG strip is not a flat block.
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = std::uint8_t((i * 2654435761u) >> 13);
  const Bytes jpeg = test::jpeg_bytes(kWidth, 8, 1, noise);
  const Bytes cut_jpeg(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(jpeg.size() * 2 / 3));
  const Bytes one_row(kWidth, 50);
  struct Case {
    const char* name;
    std::vector<Bytes> strips;
    std::uint16_t compression;
    bool whole;
  };
  const Case cases[] = {
      {"raw, whole", {rows8, rows8}, 1, true},
      {"raw, first strip one row", {one_row, rows8}, 1, false},
      {"raw, last strip one row", {rows8, one_row}, 1, false},
      {"jpeg, whole", {jpeg, jpeg}, 7, true},
      {"jpeg, first strip cut", {cut_jpeg, jpeg}, 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TiffImage im;
    im.width = kWidth;
    im.height = 16;
    im.rows_per_strip = 8;
    im.strips = c.strips;
    im.compression = c.compression;
    auto page = page_of(dir.write("page.tif", test::tiff_bytes({im})));
    if (c.whole) {
      ASSERT_TRUE(page) << page.error().message();
      // A whole 64x16 Gray8 page is 1024 bytes.
      EXPECT_EQ(page->image.u8.size(), std::size_t(kWidth) * 16);
      continue;
    }
    // `ADD_FAILURE` with `continue` keeps the other cases running, where an `ASSERT` would end the
    // test.
    if (page) {
      ADD_FAILURE() << "accepted";
      continue;
    }
    // Strips are put together first and the frame size is checked after. So a short raw strip and
    // a cut JPEG strip both get this one reason.
    EXPECT_EQ(reason_of(page.error()), "frame is not 64x16 pixels after decoding");
  }
}

// Damaged and hostile files fail with a reason, never a crash, a hang or
// a huge allocation.
TEST(RasterPage, HostileFiles) {
  ScratchDir dir;
  Bytes gradient(64 * 64 * 3);
  for (std::size_t i = 0; i < gradient.size(); ++i) gradient[i] = std::uint8_t(i * 7);
  const Bytes jpeg = test::jpeg_bytes(64, 64, 3, gradient);
  const Bytes png = test::png_bytes(64, 64, 2, 8, gradient);
  Bytes tiff = test::tiff_bytes({gray_tiff(5)});
  const Bytes huge_png = test::png_header_only(100000, 100000);
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // Each bad file has to yield UnsupportedInput with a reason that is not empty. The truncated
  // TIFF keeps only 12 bytes, and the 2 GB claims are made both for a text chunk and for a chunk
  // type the decoder does not know.
  const Case cases[] = {
      {"truncated.jpg", Bytes(jpeg.begin(), jpeg.begin() + jpeg.size() / 2)},
      {"truncated.png", Bytes(png.begin(), png.begin() + png.size() / 2)},
      {"truncated.tif", Bytes(tiff.begin(), tiff.begin() + 12)},
      {"huge.png", huge_png},
      {"claims-2GB-text.png", test::png_claiming_chunk("tEXt", 0x7ffffff0)},
      {"claims-2GB-unknown.png", test::png_claiming_chunk("zzZz", 0x7ffffff0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = page_of(dir.write(c.name, c.bytes));
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().kind(), Error::Kind::UnsupportedInput) << page.error().message();
    EXPECT_FALSE(reason_of(page.error()).empty());
  }
  // A chunk claiming more than the decoder may hold stops the decode where
  // it is read, before anything of that size is allocated.
  for (const char* type : {"tEXt", "iTXt", "zTXt", "iCCP"}) {
    SCOPED_TRACE(type);
    auto claimed = page_of(dir.write("claims.png", test::png_claiming_chunk(type, 0x7ffffff0)));
    ASSERT_FALSE(claimed);
    EXPECT_NE(reason_of(claimed.error()).find("chunk data is too large"), std::string::npos)
        << reason_of(claimed.error());
  }

  auto huge = page_of(dir.write("huge.png", huge_png));
  ASSERT_FALSE(huge);
  // 100000x100000 is 10^10 pixels. That is far over the limit, so the page is refused from the
  // header alone and the size is given in the reason.
  EXPECT_EQ(reason_of(huge.error()),
            "the image is 100000x100000 pixels, more than the 512 MiB a decoded image may take");
}

}  // namespace
}  // namespace core
