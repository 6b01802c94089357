// Tests how one page of a source PDF becomes a `PageImage`. Each case builds a small PDF in memory
// with `page_pdf`, writes it to a fresh file in a scratch folder and opens it with `open_pdf`.
// `pdf_page_image` then either takes the page's single stored image as it is (`ScannedPdf`, with
// its bytes, filter, decode array, turns and a resolution taken from the MediaBox) or renders the
// page to RGB pixels (`Rendered`). Other cases check the errors for pages out of range, oversized
// renderings and documents that cannot be opened. The last group calls the image-stream checks
// directly on dictionaries parsed from text. The define comes before the qpdf includes because a
// macro only affects headers included after it.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <gtest/gtest.h>

#include <map>

#include "core/source/pdf_image_stream.h"
#include "core/source/pdf_page_image.h"
#include "core/source/source.h"
#include "testing/source_fixtures.h"

namespace core {
namespace {

using imageproc::PixelLayout;
using test::Bytes;
using test::ScratchDir;

// Returns the `UnsupportedInput` reason, or the error's message marked as another kind, so a
// failed `EXPECT_EQ` shows which error came instead.
std::string reason_of(const Error& e) {
  const auto* u = e.get_if<Error::UnsupportedInput>();
  return u != nullptr ? u->reason : "not UnsupportedInput: " + e.message();
}

// An image XObject: its dictionary entries (without Length) and stored bytes.
struct XObject {
  // Entries are pasted into the stream's dictionary as written; the length entry is added when the
  // stream is stored.
  std::string dict;
  Bytes data;
};

// Every page gets this font as /F1, so content that shows text can use it whether or not the case
// needs it.
constexpr const char* kHelvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
const std::string kMediaBox = "/MediaBox [0 0 595 842]";

// One page drawing `content` with the named XObjects and a font /F1.
Bytes page_pdf(const std::map<std::string, XObject>& xobjects, const std::string& content,
               const std::string& page_entries = kMediaBox, const std::string& pages_entries = "") {
  test::OnePage doc;
  std::string table;
  for (const auto& [name, x] : xobjects)
    table += "/" + name + " " + std::to_string(doc.pdf.add_stream(x.dict, x.data)) + " 0 R ";
  const int font = doc.pdf.add(kHelvetica);
  const std::string resources =
      "/Resources << /XObject << " + table + ">> /Font << /F1 " + std::to_string(font) + " 0 R >> >>";
  return doc.finish(page_entries + " " + resources, content, pages_entries);
}

Bytes solid(std::size_t count, std::uint8_t value) { return Bytes(count, value); }

// Built once and shared, so cases can compare a taken image with these exact bytes: 16 × 8 RGB,
// every sample 200.
const Bytes& small_jpeg() {
  static const Bytes jpeg = test::jpeg_bytes(16, 8, 3, solid(16 * 8 * 3, 200));
  return jpeg;
}

// A 16 × 8 RGB JPEG image; `extra` adds entries such as a /Decode array after /DCTDecode.
XObject dct_image(const std::string& extra = "") {
  return {
      "/Type /XObject /Subtype /Image /Width 16 /Height 8 /ColorSpace /DeviceRGB "
      "/BitsPerComponent 8 /Filter /DCTDecode " +
          extra,
      small_jpeg()};
}

// 4 × 2 grey at 8 bits, so unfiltered it needs exactly 8 sample bytes; `filter_entries` may be
// empty, which leaves the data raw.
XObject gray_image(const std::string& filter_entries, Bytes data, const std::string& extra = "") {
  return {
      "/Type /XObject /Subtype /Image /Width 4 /Height 2 /ColorSpace /DeviceGray "
      "/BitsPerComponent 8 " +
          filter_entries + " " + extra,
      std::move(data)};
}

// Scales the unit image square to the whole 595 × 842 A4 MediaBox and draws /Im0 once.
const std::string kDraw = "q 595 0 0 842 0 0 cm /Im0 Do Q";

class PdfPageTest : public ::testing::Test {
 protected:
  // Each call writes a new numbered file in `dir_`, so several documents opened in one test never
  // replace one another.
  Result<std::unique_ptr<PdfSource>> open(const Bytes& pdf) {
    return open_pdf(dir_.write("page" + std::to_string(files_++) + ".pdf", pdf));
  }
  // Opens the document and asks for its first page; an open error is passed on unchanged so a case
  // can inspect it.
  Result<PageImage> page(const Bytes& pdf, TextPolicy policy = TextPolicy::Skip, std::uint32_t dpi = 72) {
    auto source = open(pdf);
    if (!source) return support::err(source.error());
    return pdf_page_image(**source, 0, dpi, policy);
  }

  ScratchDir dir_;
  int files_ = 0;
};

TEST_F(PdfPageTest, TakesTheScannedJpegWithItsResolution) {
  const XObject wide{
      "/Type /XObject /Subtype /Image /Width 2480 /Height 8 /ColorSpace /DeviceRGB "
      "/BitsPerComponent 8 /Filter /DCTDecode",
      test::jpeg_bytes(2480, 8, 3, solid(2480 * 8 * 3, 120), 50)};
  struct Case {
    const char* name;
    std::string page_entries, pages_entries;
    float dpi;
  };
  // The resolution of a taken image is its pixel width over the MediaBox width in inches: 2480 px
  // / (595 / 72) in ≈ 300.10 dpi.
  const float from_box = 2480.0f * 72.0f / 595.0f;
  // A malformed box on the page gives way to the inherited one; with no usable box (none at all,
  // or zero width from 10 to 10) the resolution falls back to 300.
  const Case cases[] = {
      {"on_page", kMediaBox, "", from_box},
      {"inherited", "", kMediaBox, from_box},
      {"malformed_on_page", "/MediaBox [0 0 595]", kMediaBox, from_box},
      {"none", "", "", 300.0f},
      {"zero_width", "/MediaBox [10 0 10 842]", "", 300.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = page(page_pdf({{"Im0", wide}}, kDraw, c.page_entries, c.pages_entries));
    ASSERT_TRUE(image) << image.error().message();
    EXPECT_EQ(image->source, SourceKind::ScannedPdf);
    EXPECT_FLOAT_EQ(image->dpi, c.dpi);
    ASSERT_TRUE(image->encoded);
    EXPECT_EQ(image->encoded->data, wide.data);
    EXPECT_EQ(image->encoded->filter, ImageFilter::Dct);
    EXPECT_EQ(image->encoded->color, ColorKind::Rgb);
    EXPECT_EQ(image->encoded->width, 2480u);
    EXPECT_FALSE(image->encoded->decode);
    EXPECT_EQ(image->image.layout, PixelLayout::Rgb8);
    EXPECT_EQ(image->image.width, 2480u);
    EXPECT_FALSE(image->has_text);
  }
  EXPECT_NEAR(from_box, 300.10084f, 1e-4f);
}

TEST_F(PdfPageTest, PageRotationOfATakenImage) {
  struct Case {
    const char* name;
    std::string page_entries, pages_entries;
    std::optional<std::uint8_t> turns;  // absent: the page is rendered
  };
  // /Rotate is reduced to quarter turns modulo 360: −90 gives 3, 450 gives 1 and −720 gives 0. The
  // real 90.0 counts as 90, and a page's own value overrides the tree's. A name counts as no
  // rotation. A value that is not a whole quarter turn (45 or 90.5) makes the page render, with
  // turns 0.
  const Case cases[] = {
      {"none", kMediaBox, "", 0},
      {"90", kMediaBox + " /Rotate 90", "", 1},
      {"180", kMediaBox + " /Rotate 180", "", 2},
      {"270", kMediaBox + " /Rotate 270", "", 3},
      {"minus_90", kMediaBox + " /Rotate -90", "", 3},
      {"450", kMediaBox + " /Rotate 450", "", 1},
      {"minus_720", kMediaBox + " /Rotate -720", "", 0},
      {"real", kMediaBox + " /Rotate 90.0", "", 1},
      {"inherited", kMediaBox, "/Rotate 270", 3},
      {"page_over_tree", kMediaBox + " /Rotate 0", "/Rotate 90", 0},
      {"not_a_number", kMediaBox + " /Rotate /Ninety", "", 0},
      {"not_a_quarter", kMediaBox + " /Rotate 45", "", std::nullopt},
      {"fraction", kMediaBox + " /Rotate 90.5", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = page(page_pdf({{"Im0", dct_image()}}, kDraw, c.page_entries, c.pages_entries));
    ASSERT_TRUE(image) << image.error().message();
    if (!c.turns) {
      EXPECT_EQ(image->source, SourceKind::Rendered);
      EXPECT_EQ(image->turns, 0);
      continue;
    }
    EXPECT_EQ(image->source, SourceKind::ScannedPdf);
    EXPECT_EQ(image->turns, *c.turns);
    // The image stays as stored; the turns show it.
    EXPECT_EQ(image->image.width, 16u);
    EXPECT_EQ(image->encoded->data, small_jpeg());
  }
}

// At 72 dpi a point is a pixel. The 200 × 100 page turned a quarter clockwise renders 100 wide and
// 200 high, and the blue square over x 0–100 lands in rows 0–100. So (50, 50) is blue and (50,
// 150) is not, whether /Rotate sits on the page or on the tree.
TEST_F(PdfPageTest, RenderedPageIsDrawnTurned) {
  // A landscape page shown a quarter turn clockwise: its blue left half
  // shows at the top.
  const std::string content = "0 0 1 rg 0 0 100 100 re f";
  for (const char* where : {"page", "tree"}) {
    SCOPED_TRACE(where);
    const bool on_page = std::string(where) == "page";
    auto image =
        page(page_pdf({}, content, std::string("/MediaBox [0 0 200 100]") + (on_page ? " /Rotate 90" : ""),
                      on_page ? "" : "/Rotate 90"));
    ASSERT_TRUE(image) << image.error().message();
    ASSERT_EQ(image->source, SourceKind::Rendered);
    EXPECT_EQ(image->turns, 0);
    ASSERT_EQ(image->image.width, 100u);
    ASSERT_EQ(image->image.height, 200u);
    const auto blue = [&](std::uint32_t x, std::uint32_t y) {
      const std::uint8_t* p = image->image.u8.data() + (std::size_t(y) * 100 + x) * 3;
      return p[0] == 0 && p[1] == 0 && p[2] == 255;
    };
    EXPECT_TRUE(blue(50, 50));
    EXPECT_FALSE(blue(50, 150));
  }
}

TEST_F(PdfPageTest, TextLayerUnderEachPolicy) {
  struct Case {
    const char* text;
    TextPolicy policy;
    SourceKind source;
    bool has_text;
  };
  // Found text makes `Skip` and `Force` render the page, while `Redo` still takes the image.
  // `has_text` reports whether any non-blank text was shown.
  const Case cases[] = {
      {"(Hello) Tj", TextPolicy::Skip, SourceKind::Rendered, true},
      {"(Hello) Tj", TextPolicy::Force, SourceKind::Rendered, true},
      {"(Hello) Tj", TextPolicy::Redo, SourceKind::ScannedPdf, true},
      {"[(Hel) 20 (lo)] TJ", TextPolicy::Redo, SourceKind::ScannedPdf, true},
      // Only blanks: no text, but showing it still makes the page render.
      {"(   ) Tj", TextPolicy::Skip, SourceKind::Rendered, false},
      {"(   ) Tj", TextPolicy::Redo, SourceKind::ScannedPdf, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " policy " + std::to_string(int(c.policy)));
    // Render mode 3: the invisible layer an OCR tool leaves.
    const std::string content = kDraw + " BT /F1 12 Tf 3 Tr 72 72 Td " + c.text + " ET";
    auto image = page(page_pdf({{"Im0", dct_image()}}, content), c.policy);
    ASSERT_TRUE(image) << image.error().message();
    EXPECT_EQ(image->source, c.source);
    EXPECT_EQ(image->has_text, c.has_text);
  }
}

// Each case draws something the taking path does not accept, such as two images, one image drawn
// twice, no image, a form, an inverted JPEG, a JPEG cut to 40 bytes, a predictor, a filter chain,
// a raw stream one byte short, a mask, 1-bit, indexed, CMYK, CCITT, an empty filter array or a
// non-inverting decode. Every one must come back rendered at 72 dpi as RGB, with no encoded image.
TEST_F(PdfPageTest, PagesThatAreRendered) {
  const Bytes gray = solid(8, 60);
  const XObject form{"/Type /XObject /Subtype /Form /BBox [0 0 1 1]",
                     test::to_bytes("0 0 1 rg 0 0 1 1 re f")};
  struct Case {
    const char* name;
    std::map<std::string, XObject> xobjects;
    std::string content = kDraw;
  };
  const Case cases[] = {
      {"two_images", {{"Im0", dct_image()}, {"Im1", dct_image()}}, kDraw + " /Im1 Do"},
      {"drawn_twice", {{"Im0", dct_image()}}, kDraw + " " + kDraw},
      {"no_do", {{"Im0", dct_image()}}, "0 0 1 rg 0 0 10 10 re f"},
      {"unknown_name", {{"Im0", dct_image()}}, "/Im9 Do"},
      {"form", {{"Im0", form}}},
      {"dct_inverted", {{"Im0", dct_image("/Decode [1 0 1 0 1 0]")}}},
      {"dct_broken", {{"Im0", {dct_image().dict, Bytes(small_jpeg().begin(), small_jpeg().begin() + 40)}}}},
      {"flate_predictor",
       {{"Im0", gray_image("/Filter /FlateDecode /DecodeParms << /Predictor 2 /Columns 4 >>",
                           test::zlib_compress(gray))}}},
      {"two_filters",
       {{"Im0", gray_image("/Filter [/ASCIIHexDecode /FlateDecode]",
                           test::to_bytes(test::hex_encode(test::zlib_compress(gray))))}}},
      {"raw_one_byte_short", {{"Im0", gray_image("", solid(7, 60))}}},
      {"image_mask", {{"Im0", gray_image("/ImageMask true", gray)}}},
      {"one_bit",
       {{"Im0", {"/Subtype /Image /Width 8 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 1", {0x55}}}}},
      {"indexed",
       {{"Im0",
         {"/Subtype /Image /Width 4 /Height 2 /ColorSpace [/Indexed /DeviceRGB 0 <FF0000>] "
          "/BitsPerComponent 8",
          solid(8, 0)}}}},
      {"cmyk",
       {{"Im0",
         {"/Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceCMYK /BitsPerComponent 8", solid(4, 0)}}}},
      {"ccitt", {{"Im0", gray_image("/Filter /CCITTFaxDecode", Bytes{0, 1})}}},
      {"empty_filter_array", {{"Im0", gray_image("/Filter []", gray)}}},
      {"gray_decode_odd",
       {{"Im0", gray_image("/Filter /FlateDecode", test::zlib_compress(gray), "/Decode [0 0.5]")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = page(page_pdf(c.xobjects, c.content));
    ASSERT_TRUE(image) << image.error().message();
    EXPECT_EQ(image->source, SourceKind::Rendered);
    EXPECT_FALSE(image->encoded);
    EXPECT_EQ(image->image.layout, PixelLayout::Rgb8);
    EXPECT_EQ(image->dpi, 72.0f);
  }
}

// At 144 dpi the 200 × 100 pt page is 400 × 200 px. The image fills the left 100 pt, so pixel
// (100, 100) lies inside it and (300, 100) lies in the empty right half.
TEST_F(PdfPageTest, RenderedPixels) {
  // The rendered page is RGB, white wherever nothing is drawn; images drawn
  // through a predictor or a filter chain show their samples.
  const XObject square{"/Type /XObject /Subtype /Form /BBox [0 0 1 1]",
                       test::to_bytes("0 0 1 rg 0 0 1 1 re f")};
  const Bytes gray = solid(8, 60);
  // With predictor 2 each stored byte is the difference from its left neighbour, so the stored row
  // 60, 0, 0, 0 decodes to 60, 60, 60, 60 across both rows.
  const XObject predicted = gray_image("/Filter /FlateDecode /DecodeParms << /Predictor 2 /Columns 4 >>",
                                       test::zlib_compress(Bytes{60, 0, 0, 0, 60, 0, 0, 0}));
  const XObject chained = gray_image("/Filter [/ASCIIHexDecode /FlateDecode]",
                                     test::to_bytes(test::hex_encode(test::zlib_compress(gray))));
  const std::string draw_left = "q 100 0 0 100 0 0 cm /Im0 Do Q";
  struct Case {
    const char* name;
    XObject x;
    std::vector<std::uint8_t> drawn;
  };
  const Case cases[] = {
      {"form", square, {0, 0, 255}},
      {"predictor", predicted, {60, 60, 60}},
      {"chain", chained, {60, 60, 60}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = page(page_pdf({{"Im0", c.x}}, draw_left, "/MediaBox [0 0 200 100]"), TextPolicy::Skip, 144);
    ASSERT_TRUE(image) << image.error().message();
    ASSERT_EQ(image->source, SourceKind::Rendered);
    ASSERT_EQ(image->image.width, 400u);
    ASSERT_EQ(image->image.height, 200u);
    const auto pixel = [&](std::uint32_t x, std::uint32_t y) {
      const std::uint8_t* p = image->image.u8.data() + (std::size_t(y) * 400 + x) * 3;
      return std::vector<std::uint8_t>{p[0], p[1], p[2]};
    };
    EXPECT_EQ(pixel(100, 100), c.drawn);
    EXPECT_EQ(pixel(300, 100), (std::vector<std::uint8_t>{255, 255, 255}));
  }
}

// An image that cannot be drawn is left out and the rest of the page is
// drawn; only a page that shows nothing without it fails.
TEST_F(PdfPageTest, BrokenImagesAreLeftOut) {
  const XObject scan = gray_image("/Filter /FlateDecode", test::zlib_compress(solid(8, 60)));
  const XObject no_width{
      "/Type /XObject /Subtype /Image /Width 0 /Height 10 /ColorSpace /DeviceGray "
      "/BitsPerComponent 8",
      solid(10, 0)};
  const XObject seven_bits{
      "/Type /XObject /Subtype /Image /Width 10 /Height 10 /ColorSpace /DeviceGray "
      "/BitsPerComponent 7",
      solid(100, 0)};
  const std::string draw_scan = "q 50 0 0 100 0 0 cm /Im0 Do Q";
  const std::string draw_broken = "q 10 0 0 10 70 70 cm /Im1 Do Q";
  struct Case {
    const char* name;
    XObject broken;
    std::string content;
    bool drawn;
  };
  const Case cases[] = {
      {"no_width_after", no_width, draw_scan + " " + draw_broken, true},
      {"no_width_before", no_width, draw_broken + " " + draw_scan, true},
      {"seven_bits_before", seven_bits, draw_broken + " " + draw_scan, true},
      {"text_and_no_width", no_width, draw_broken + " " + draw_scan + " BT /F1 12 Tf 60 20 Td (Hello) Tj ET",
       true},
      {"only_the_broken_one", no_width, draw_broken, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = page(page_pdf({{"Im0", scan}, {"Im1", c.broken}}, c.content, "/MediaBox [0 0 100 100]"));
    if (!c.drawn) {
      ASSERT_FALSE(image);
      EXPECT_EQ(reason_of(image.error()), "page 1 cannot be rendered: the page cannot be drawn");
      continue;
    }
    ASSERT_TRUE(image) << image.error().message();
    ASSERT_EQ(image->source, SourceKind::Rendered);
    // Only the case that also shows text reports `has_text`.
    EXPECT_EQ(image->has_text, std::string(c.name) == "text_and_no_width");
    ASSERT_EQ(image->image.width, 100u);
    EXPECT_EQ(image->image.u8[(50 * 100 + 25) * 3], 60);
    EXPECT_EQ(image->image.u8[(50 * 100 + 75) * 3], 255);
  }
}

// An image is taken only when its samples can be read back: the stored bytes are kept for the
// output and decoded pixels are returned for OCR.
TEST_F(PdfPageTest, ImagesThatAreTaken) {
  const Bytes samples = {0, 10, 20, 30, 40, 50, 60, 70};
  const Bytes stored = test::zlib_compress(samples);
  Bytes inverted;
  for (std::uint8_t s : samples) inverted.push_back(std::uint8_t(255 - s));
  struct Case {
    const char* name;
    XObject x;
    std::string content;
    std::optional<ImageFilter> filter;
    std::optional<std::vector<float>> decode;
    Bytes pixels;
  };
  // Strokes and fills around the image do not stop it from being taken, and the 4 × 2 pt drawing
  // size does not change the resolution, which still comes from the MediaBox.
  const std::string with_paths = "0 0 1 RG 10 10 m 100 100 l S q 4 0 0 2 0 0 cm /Im0 Do Q 5 5 20 20 re f";
  const Case cases[] = {
      {"flate", gray_image("/Filter /FlateDecode", stored), kDraw, ImageFilter::Flate, std::nullopt, samples},
      {"short_name", gray_image("/Filter /Fl", stored), kDraw, ImageFilter::Flate, std::nullopt, samples},
      {"with_paths", gray_image("/Filter [/FlateDecode]", stored), with_paths, ImageFilter::Flate,
       std::nullopt, samples},
      {"raw_extra_bytes", gray_image("", Bytes{0, 10, 20, 30, 40, 50, 60, 70, 80}), kDraw, std::nullopt,
       std::nullopt, samples},
      // Inverting samples are turned the right way for OCR; the output
      // keeps the stored bytes and the array.
      {"decode_inverted", gray_image("/Filter /FlateDecode", stored, "/Decode [1 0]"), kDraw,
       ImageFilter::Flate, std::vector<float>{1.0f, 0.0f}, inverted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = page(page_pdf({{"Im0", c.x}}, c.content));
    ASSERT_TRUE(image) << image.error().message();
    ASSERT_EQ(image->source, SourceKind::ScannedPdf);
    ASSERT_TRUE(image->encoded);
    EXPECT_EQ(image->encoded->data, c.x.data);
    EXPECT_EQ(image->encoded->filter, c.filter);
    EXPECT_EQ(image->encoded->decode, c.decode);
    EXPECT_EQ(image->encoded->color, ColorKind::Gray);
    EXPECT_EQ(image->image.layout, PixelLayout::Gray8);
    EXPECT_EQ(image->image.u8, c.pixels);
    // 4 px over the 595 pt page width: 4 × 72 / 595 ≈ 0.48 dpi for every case.
    EXPECT_FLOAT_EQ(image->dpi, 4.0f * 72.0f / 595.0f);
  }
}

TEST_F(PdfPageTest, PageErrors) {
  auto source = open(page_pdf({{"Im0", dct_image()}}, kDraw));
  ASSERT_TRUE(source) << source.error().message();
  ASSERT_EQ((*source)->page_ids.size(), 1u);
  // Pages are counted from 0 in the call but from 1 in the message, so index 1 on a one-page
  // document reports "no page 2".
  auto past = pdf_page_image(**source, 1, 300, TextPolicy::Skip);
  ASSERT_FALSE(past);
  EXPECT_EQ(reason_of(past.error()), "no page 2");

  // The message names the limit that was passed.
  struct Case {
    const char* box;
    const char* size;
    const char* limit;
  };
  // 14400 pt at 1200 dpi is 14400 / 72 × 1200 = 240000 px, past the side limit; 100 pt gives
  // 1666.7, shown as 1667. 3000 pt gives 50000 px a side, within that limit, but 50000 × 50000 × 3
  // bytes of RGB is far over 512 MiB.
  const Case cases[] = {
      {"/MediaBox [0 0 14400 14400]", "240000x240000", "65535 pixels a side"},
      {"/MediaBox [0 0 14400 100]", "240000x1667", "65535 pixels a side"},
      {"/MediaBox [0 0 3000 3000]", "50000x50000", "512 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    auto image = page(page_pdf({}, "BT /F1 12 Tf 72 72 Td (Big) Tj ET", c.box), TextPolicy::Skip, 1200);
    ASSERT_FALSE(image);
    EXPECT_EQ(reason_of(image.error()), "page 1 would render to " + std::string(c.size) +
                                            " pixels at 1200 dpi, more than the " + c.limit +
                                            " a rendering may take");
  }
}

// At 1200 dpi, A4 is 595 / 72 × 1200 ≈ 9917 px wide and Legal is 10200 × 16800 px. That is
// 514,080,000 RGB bytes, just under 512 MiB (536,870,912), so each paper renders without lowering
// the resolution.
TEST_F(PdfPageTest, OfficePaperRendersAtTheHighestResolution) {
  const std::pair<const char*, const char*> papers[] = {
      {"A4", "/MediaBox [0 0 595 842]"},
      {"Letter", "/MediaBox [0 0 612 792]"},
      {"Legal", "/MediaBox [0 0 612 1008]"},
  };
  for (const auto& [paper, box] : papers) {
    SCOPED_TRACE(paper);
    auto image = page(page_pdf({}, "0 0 1 rg 72 72 144 144 re f", box), TextPolicy::Skip, 1200);
    ASSERT_TRUE(image) << image.error().message();
    EXPECT_EQ(image->source, SourceKind::Rendered);
    EXPECT_EQ(image->image.layout, PixelLayout::Rgb8);
    EXPECT_GT(image->image.width, 10000u - 100u);
    const auto pixel = [&](std::uint32_t x, std::uint32_t y) {
      const std::uint8_t* p = image->image.u8.data() + (std::size_t(y) * image->image.width + x) * 3;
      return std::vector<std::uint8_t>{p[0], p[1], p[2]};
    };
    EXPECT_EQ(pixel(10, 10), (std::vector<std::uint8_t>{255, 255, 255}));
    // The blue square spans 72–216 pt, which is 1200–3600 px at 1200 dpi. A point 3000 px up from
    // the bottom edge and 3000 px in from the left lies inside it.
    EXPECT_EQ(pixel(3000, image->image.height - 3000), (std::vector<std::uint8_t>{0, 0, 255}));
  }
}

// Writes `plain` back out with R6 (AES-256) encryption, the given user password, owner password
// "owner" and every permission flag set to true.
Bytes encrypted(const Bytes& plain, const char* user_password) {
  QPDF qpdf;
  qpdf.processMemoryFile("plain", reinterpret_cast<const char*>(plain.data()), plain.size());
  QPDFWriter writer(qpdf);
  writer.setOutputMemory();
  writer.setR6EncryptionParameters(user_password, "owner", true, true, true, true, true, true, qpdf_r3p_full,
                                   true);
  writer.write();
  auto buffer = writer.getBufferSharedPointer();
  return Bytes(buffer->getBuffer(), buffer->getBuffer() + buffer->getSize());
}

TEST_F(PdfPageTest, DocumentsThatDoNotOpen) {
  const Bytes plain = page_pdf({{"Im0", dct_image()}}, kDraw);
  test::PdfBuilder no_pages;
  const int pages = no_pages.add("<< /Type /Pages /Kids [] /Count 0 >>");
  const int root = no_pages.add("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>");

  auto empty = open(no_pages.finish(root));
  ASSERT_FALSE(empty);
  EXPECT_EQ(reason_of(empty.error()), "the PDF has no pages");

  // A non-empty user password cannot be supplied, so the document is refused as unsupported input
  // with some reason.
  auto locked = open(encrypted(plain, "secret"));
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().kind(), Error::Kind::UnsupportedInput);
  EXPECT_FALSE(reason_of(locked.error()).empty());

  auto garbage = open(test::to_bytes("%PDF-1.4\nthis is not a PDF at all\n"));
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().kind(), Error::Kind::UnsupportedInput);

  // An empty user password opens without asking.
  auto open_to_all = open(encrypted(plain, ""));
  ASSERT_TRUE(open_to_all) << open_to_all.error().message();
  auto image = pdf_page_image(**open_to_all, 0, 72, TextPolicy::Skip);
  ASSERT_TRUE(image) << image.error().message();
  EXPECT_EQ(image->source, SourceKind::ScannedPdf);
}

// Each in-use entry of the cross-reference table ends in " 00000 n " after its 10-digit offset.
// Overwriting every offset with 3 leaves no entry pointing at its object, yet the document must
// still open and its image must still be taken.
TEST_F(PdfPageTest, BrokenCrossReferenceTableIsRepaired) {
  std::string pdf = test::to_string(page_pdf({{"Im0", dct_image()}}, kDraw));
  // Every offset in the table points at the wrong place.
  for (std::size_t at = pdf.find(" 00000 n "); at != std::string::npos; at = pdf.find(" 00000 n ", at + 1))
    pdf.replace(at - 10, 10, "0000000003");
  auto source = open(test::to_bytes(pdf));
  ASSERT_TRUE(source) << source.error().message();
  auto image = pdf_page_image(**source, 0, 72, TextPolicy::Skip);
  ASSERT_TRUE(image) << image.error().message();
  EXPECT_EQ(image->source, SourceKind::ScannedPdf);
}

// Records a failure for text that does not parse and still returns the empty result.
std::optional<PdfObject> parsed(const std::string& text) {
  auto object = PdfObject::parse(text);
  EXPECT_TRUE(object) << text;
  return object;
}

TEST(ImageStreamChecks, ColourKind) {
  // Short names (/G, /RGB) and the calibrated spaces count as grey or RGB. CMYK, array colour
  // spaces, references and a missing entry give no kind.
  const std::pair<const char*, std::optional<ColorKind>> cases[] = {
      {"<< /ColorSpace /G >>", ColorKind::Gray},        {"<< /ColorSpace /DeviceGray >>", ColorKind::Gray},
      {"<< /ColorSpace /CalGray >>", ColorKind::Gray},  {"<< /ColorSpace /RGB >>", ColorKind::Rgb},
      {"<< /ColorSpace /DeviceRGB >>", ColorKind::Rgb}, {"<< /ColorSpace /CalRGB >>", ColorKind::Rgb},
      {"<< /ColorSpace /DeviceCMYK >>", std::nullopt},  {"<< /ColorSpace [/CalRGB << >>] >>", std::nullopt},
      {"<< /ColorSpace 4 0 R >>", std::nullopt},        {"<< >>", std::nullopt},
  };
  for (const auto& [text, kind] : cases) EXPECT_EQ(color_kind_of(*parsed(text)), kind) << text;
}

TEST(ImageStreamChecks, DecodeKind) {
  using T = DecodeKind::Type;
  struct Case {
    const char* dict;
    ColorKind color;
    T type;
  };
  // Only [0 1] or [1 0] repeated once per component is recognised: 2 numbers for grey and 6 for
  // RGB. Mixed directions, a wrong length, other values, a reference inside the array or a name
  // are unsupported. A missing entry counts as identity.
  const Case cases[] = {
      {"<< >>", ColorKind::Gray, T::Identity},
      {"<< /Decode [0 1] >>", ColorKind::Gray, T::Identity},
      {"<< /Decode [0.0 1.0 0 1 0 1] >>", ColorKind::Rgb, T::Identity},
      {"<< /Decode [1 0] >>", ColorKind::Gray, T::Inverted},
      {"<< /Decode [1.0 0 1 0 1 0] >>", ColorKind::Rgb, T::Inverted},
      {"<< /Decode [1 0 0 1 1 0] >>", ColorKind::Rgb, T::Unsupported},
      {"<< /Decode [0 1] >>", ColorKind::Rgb, T::Unsupported},
      {"<< /Decode [1 0 1 0 1 0] >>", ColorKind::Gray, T::Unsupported},
      {"<< /Decode [0 0.5] >>", ColorKind::Gray, T::Unsupported},
      {"<< /Decode [1 4 0 R] >>", ColorKind::Gray, T::Unsupported},
      {"<< /Decode /Identity >>", ColorKind::Gray, T::Unsupported},
  };
  for (const Case& c : cases) {
    const DecodeKind kind = decode_kind_of(*parsed(c.dict), c.color);
    EXPECT_EQ(kind.type, c.type) << c.dict;
    if (c.type == T::Inverted) {
      EXPECT_EQ(kind.values.size(), c.color == ColorKind::Gray ? 2u : 6u);
    }
  }
}

TEST(ImageStreamChecks, CollectNumbers) {
  // The result is either every item as a float or nothing at all. A reference (three items), a
  // string or a name anywhere rejects the whole array, while an empty array gives an empty list.
  const std::pair<const char*, std::optional<std::vector<float>>> cases[] = {
      {"[1 2.5 -3]", std::vector<float>{1.0f, 2.5f, -3.0f}},
      {"[]", std::vector<float>{}},
      {"[1 4 0 R]", std::nullopt},
      {"[1 (text)]", std::nullopt},
      {"[1 /Name]", std::nullopt},
  };
  for (const auto& [text, values] : cases) {
    const std::vector<PdfObject> items = parsed(text)->items();
    EXPECT_EQ(collect_numbers(items), values) << text;
  }
}

TEST(ImageStreamChecks, RawSamples) {
  const auto gray = *parsed("<< /ColorSpace /DeviceGray /BitsPerComponent 8 >>");
  const auto rgb = *parsed("<< /ColorSpace /DeviceRGB /BitsPerComponent 8 >>");
  // Rejected cases: 1 bit per component, a real 8.0 for the bit depth, 3 bytes where 2 × 2 grey
  // needs 4, 5 bytes where 1 × 2 RGB needs 6, and a size whose byte count would overflow.
  EXPECT_FALSE(
      check_raw_samples(*parsed("<< /ColorSpace /DeviceGray /BitsPerComponent 1 >>"), 1, 1, {0}, false));
  EXPECT_FALSE(
      check_raw_samples(*parsed("<< /ColorSpace /DeviceGray /BitsPerComponent 8.0 >>"), 1, 1, {0}, false));
  EXPECT_FALSE(check_raw_samples(gray, 2, 2, {1, 2, 3}, false));
  EXPECT_FALSE(check_raw_samples(rgb, 1, 2, {1, 2, 3, 4, 5}, false));
  EXPECT_FALSE(check_raw_samples(rgb, 0xffffffffu, 0xffffffffu, {1, 2, 3}, false));
  // Extra bytes are allowed and dropped, and the final flag inverts each sample: 1, 2, 3 become
  // 254, 253, 252, and the fourth byte is not used.
  auto image = check_raw_samples(rgb, 1, 1, {1, 2, 3, 4}, true);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->layout, PixelLayout::Rgb8);
  EXPECT_EQ(image->u8, (std::vector<std::uint8_t>{254, 253, 252}));
}

}  // namespace
}  // namespace core
