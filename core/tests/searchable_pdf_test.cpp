/*
 * Tests SearchablePdf from page objects to bytes on disk. add_page appends three objects per page
 * (image, content, page) after the 7 font objects, and finish adds the catalog and a
 * cross-reference stream, whose entries are checked against the real offsets. The write_to tests
 * cover an empty document, missing folders, a parent that is a file, and a write cut off by a
 * file-size limit in a forked child. In each of these cases the target and its folder must not
 * gain stray files. The helpers read content streams, numeric arrays, files and object headers
 * back for the checks.
 */
#include "core/searchable/searchable_pdf.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "core/optimize.h"
#include "searchable_test_support.h"

namespace core {
namespace {

using testing::dict_of;
using testing::int_of;
using testing::name_of;
using testing::ref_of;
using testing::ScratchDir;
using testing::stream_content;
using testing::stream_of;

// A 300 dpi page of 2550 × 3300 pixels that carries a (stand-in) JPEG.
PageImage letter_page() {
  // At 300 dpi, 2550 × 3300 pixels is 8.5 × 11 inches, which gives a 612 × 792 point page. The
  // encoded bytes are what the image stream must carry unchanged.
  PageImage page;
  page.image.layout = imageproc::PixelLayout::Gray8;
  page.image.width = 2550;
  page.image.height = 3300;
  EncodedImage enc;
  enc.data = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3, 4, 0xFF, 0xD9};
  enc.width = 2550;
  enc.height = 3300;
  enc.color = ColorKind::Gray;
  enc.filter = ImageFilter::Dct;
  page.encoded = enc;
  page.dpi = 300;
  page.source = SourceKind::ScannedPdf;
  return page;
}

std::string content_text(const PdfOutDocument& doc, uint32_t number) {
  // Decodes up to 1 MiB of the stream at object `number`.
  const std::vector<uint8_t> c = stream_content(stream_of(doc, number), 1 << 20);
  return std::string(c.begin(), c.end());
}

std::vector<float> reals(const PdfValue* v) {
  std::vector<float> out;
  // A missing value or non-array yields an empty list. A non-numeric item becomes −1, so it shows
  // up as a mismatch.
  if (!v || !v->as_array()) return out;
  for (const PdfValue& item : v->as_array()->items) {
    if (item.as_real())
      out.push_back(*item.as_real());
    else if (item.as_int())
      out.push_back(float(*item.as_int()));
    else
      out.push_back(-1);
  }
  return out;
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  // A file that cannot be opened reads as an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// The page takes objects 8 (image), 9 (content) and 10 (page). At 0.24 pt per pixel, the word at
// (100, 200) with size 50 × 20 gets x 24 and font size 4.80. Its baseline sits 80% down the box:
// 792 − (200 + 16)·0.24 = 740.16. Each glyph is DW 500 wide, so "Hi" spans 4.8 pt against the 12
// pt box, which needs 250% Tz. Render mode 3 makes the text invisible. The codes 0048 and 0069 are
// the characters' Unicode values under Identity-H.
TEST(SearchablePdf, APageIsItsImageContentAndPageObjects) {
  SearchablePdf pdf = SearchablePdf::create();
  PageImage page = letter_page();
  page.encoded->decode = std::vector<float>{1.0f, 0.0f};
  const std::vector<Word> words = {Word{"Hi", WordBox{100, 200, 50, 20}}};
  ASSERT_TRUE(pdf.add_page(page, words, 0));
  const PdfOutDocument& doc = pdf.document();
  EXPECT_EQ(doc.max_number(), 10u);
  EXPECT_EQ(pdf.page_ids(), (std::vector<ObjectId>{{10, 0}}));

  const PdfStream& image = stream_of(doc, 8);
  EXPECT_EQ(image.dict.keys(), (std::vector<std::string>{"Type", "Subtype", "Width", "Height", "ColorSpace",
                                                         "BitsPerComponent", "Filter", "Decode", "Length"}));
  EXPECT_EQ(int_of(image.dict, "Width"), 2550);
  EXPECT_EQ(int_of(image.dict, "Height"), 3300);
  EXPECT_EQ(name_of(image.dict, "ColorSpace"), "DeviceGray");
  EXPECT_EQ(int_of(image.dict, "BitsPerComponent"), 8);
  EXPECT_EQ(name_of(image.dict, "Filter"), "DCTDecode");
  EXPECT_EQ(reals(image.dict.get("Decode")), (std::vector<float>{1.0f, 0.0f}));
  EXPECT_EQ(image.data, page.encoded->data);  // never compressed again

  EXPECT_EQ(content_text(doc, 9),
            "q\n612.00 0.00 0.00 792.00 0.00 0.00 cm\n/Im0 Do\nQ\n"
            "BT\n3 Tr\n/F0 4.80 Tf\n250.00 Tz\n1 0 0 1 24.00 740.16 Tm\n<00480069> Tj\nET\n");

  const PdfDict& p = dict_of(doc, 10);
  EXPECT_EQ(p.keys(), (std::vector<std::string>{"Type", "Parent", "MediaBox", "Resources", "Contents"}));
  EXPECT_EQ(name_of(p, "Type"), "Page");
  EXPECT_EQ(ref_of(p, "Parent"), 1u);
  EXPECT_EQ(reals(p.get("MediaBox")), (std::vector<float>{0, 0, 612, 792}));
  EXPECT_EQ(ref_of(p, "Contents"), 9u);
  const PdfDict* resources = p.get("Resources")->as_dict();
  ASSERT_NE(resources, nullptr);
  EXPECT_EQ(resources->keys(), (std::vector<std::string>{"XObject", "Font"}));
  EXPECT_EQ(ref_of(*resources->get("XObject")->as_dict(), "Im0"), 8u);
  EXPECT_EQ(ref_of(*resources->get("Font")->as_dict(), "F0"), 7u);
}

// For turn 1 the matrix sends image point (u, v) to (792v, 612 − 612u): (0,0) lands at (0, 612)
// and (1,1) at (792, 0), filling the swapped 792 × 612 box. Turn 2 keeps the box and flips both
// axes.
TEST(SearchablePdf, QuarterTurnsSwapThePageSides) {
  struct Case {
    uint32_t turns;
    std::vector<float> media_box;
    std::string image_part;
  } const cases[] = {
      {1, {0, 0, 792, 612}, "q\n0.00 -612.00 792.00 0.00 0.00 612.00 cm\n/Im0 Do\nQ\n"},
      {2, {0, 0, 612, 792}, "q\n-612.00 0.00 0.00 -792.00 612.00 792.00 cm\n/Im0 Do\nQ\n"},
      {3, {0, 0, 792, 612}, "q\n0.00 612.00 -792.00 0.00 792.00 0.00 cm\n/Im0 Do\nQ\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.turns);
    SearchablePdf pdf = SearchablePdf::create();
    ASSERT_TRUE(pdf.add_page(letter_page(), {}, c.turns));
    EXPECT_EQ(reals(dict_of(pdf.document(), 10).get("MediaBox")), c.media_box);
    // No words: the content is the image part alone.
    EXPECT_EQ(content_text(pdf.document(), 9), c.image_part);
  }
}

TEST(SearchablePdf, APageWithoutEncodingEmbedsTheQuality85Encoding) {
  PageImage page;
  page.image.layout = imageproc::PixelLayout::Rgb8;
  page.image.width = 64;
  page.image.height = 48;
  for (uint32_t y = 0; y < 48; ++y)
    for (uint32_t x = 0; x < 64; ++x)
      page.image.u8.insert(page.image.u8.end(), {uint8_t(x * 4), uint8_t(y * 5), uint8_t(x ^ y)});
  // 0.24 is 72/300, the same scale a 300 dpi page gets.
  page.dpi = 0;  // 0.24 points per pixel
  SearchablePdf pdf = SearchablePdf::create();
  ASSERT_TRUE(pdf.add_page(page, {}, 0));
  // The stored image must match a quality-85 encoding of the same pixels, made with the same
  // function.
  const Result<EncodedImage> expected = encode_page_image(page.image, 85);
  ASSERT_TRUE(expected);
  ASSERT_EQ(expected->filter, ImageFilter::Dct);
  const PdfStream& image = stream_of(pdf.document(), 8);
  EXPECT_EQ(image.data, expected->data);
  EXPECT_EQ(name_of(image.dict, "ColorSpace"), "DeviceRGB");
  EXPECT_EQ(image.dict.get("Decode"), nullptr);
  EXPECT_EQ(reals(dict_of(pdf.document(), 10).get("MediaBox")),
            (std::vector<float>{0, 0, 64 * 0.24f, 48 * 0.24f}));
}

TEST(SearchablePdf, AFailedEncodingLeavesTheDocumentUnchanged) {
  // Too wide for JPEG, and colourful enough to be sent there.
  PageImage page;
  page.image.layout = imageproc::PixelLayout::Rgb8;
  page.image.width = 65501;
  page.image.height = 1;
  // The bytes vary along x, so the row has colour that reaches JPEG encoding.
  for (uint32_t x = 0; x < 65501; ++x)
    page.image.u8.insert(page.image.u8.end(), {uint8_t(x), uint8_t(x >> 8), 0});
  SearchablePdf pdf = SearchablePdf::create();
  const Result<void> r = pdf.add_page(page, {Word{"a", WordBox{0, 0, 1, 1}}}, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::PdfWrite);
  EXPECT_TRUE(
      r.error().message().starts_with("cannot build the searchable PDF: cannot encode a page image: "))
      << r.error().message();
  // No object numbers or page ids are taken when encoding fails, so the document still ends at the
  // font objects.
  EXPECT_EQ(pdf.document().max_number(), 7u);
  EXPECT_TRUE(pdf.page_ids().empty());
}

// Finds "N 0 obj" at an offset and returns N, or 0.
uint32_t object_number_at(const std::string& file, uint64_t offset) {
  // Returns 0 when the offset is past the end or no header follows it. Otherwise it parses the
  // digits from `offset` up to " 0 obj".
  if (offset >= file.size()) return 0;
  const size_t end = file.find(" 0 obj\n", offset);
  if (end == std::string::npos) return 0;
  return uint32_t(std::stoul(file.substr(offset, end - offset)));
}

// Pages take objects 8–10 and 11–13, finish adds the catalog (14) and the cross-reference stream
// (15), and /Size 16 counts object 0 as well. /W [1 4 2] gives each entry 7 bytes: a type, a
// 4-byte offset and a 2-byte generation.
TEST(SearchablePdf, TheFileEndsWithItsCatalogAndCrossReferenceStream) {
  SearchablePdf pdf = SearchablePdf::create();
  ASSERT_TRUE(pdf.add_page(letter_page(), {}, 0));
  ASSERT_TRUE(pdf.add_page(letter_page(), {Word{"x", WordBox{0, 0, 10, 10}}}, 0));
  EXPECT_EQ(pdf.page_ids(), (std::vector<ObjectId>{{10, 0}, {13, 0}}));
  const Result<std::vector<uint8_t>> bytes = std::move(pdf).finish();
  ASSERT_TRUE(bytes);
  const std::string file(bytes->begin(), bytes->end());

  EXPECT_TRUE(file.starts_with("%PDF-1.7\n%\xBB\xAD\xC0\xDE\n"));
  EXPECT_NE(file.find("1 0 obj\n<< /Type /Pages /Kids [10 0 R 13 0 R] /Count 2 >>"), std::string::npos);
  EXPECT_NE(file.find("14 0 obj\n<< /Type /Catalog /Pages 1 0 R >>"), std::string::npos);
  EXPECT_EQ(file.find("/Info"), std::string::npos);

  // "\nstartxref\n<offset>\n%%EOF" and nothing after it.
  ASSERT_TRUE(file.ends_with("\n%%EOF"));
  const size_t sx = file.rfind("\nstartxref\n");
  ASSERT_NE(sx, std::string::npos);
  // 11 skips the "\nstartxref\n" marker to reach the offset digits.
  const uint64_t xref_offset = std::stoull(file.substr(sx + 11));
  EXPECT_EQ(object_number_at(file, xref_offset), 15u);

  // The cross-reference stream names every object at its offset.
  const size_t dict_begin = file.find("<<", xref_offset);
  const size_t stream_begin = file.find(">>\nstream\n", dict_begin);
  const std::string dict = file.substr(dict_begin, stream_begin + 2 - dict_begin);
  EXPECT_TRUE(dict.starts_with("<< /Type /XRef /Size 16 /Root 14 0 R /W [1 4 2] /Length ")) << dict;
  // 10 skips ">>\nstream\n".
  const size_t data_begin = stream_begin + 10;
  const size_t data_end = file.rfind("\nendstream", sx);
  std::vector<uint8_t> table(file.begin() + ptrdiff_t(data_begin), file.begin() + ptrdiff_t(data_end));
  // The table is inflated only when the dictionary names FlateDecode. Either way it must be 16
  // entries of 7 bytes.
  if (dict.find("/FlateDecode") != std::string::npos) table = testing::inflate_all(table, 16 * 7);
  ASSERT_EQ(table.size(), 16u * 7);
  // Object 0 is the free-list head, with type 0.
  EXPECT_EQ(table[0], 0);
  for (uint32_t n = 1; n < 16; ++n) {
    const uint8_t* e = &table[7 * n];
    const uint64_t offset = uint64_t(e[1]) << 24 | uint64_t(e[2]) << 16 | uint64_t(e[3]) << 8 | e[4];
    EXPECT_EQ(e[0], 1) << n;
    EXPECT_EQ(object_number_at(file, offset), n);
    EXPECT_EQ(e[5] << 8 | e[6], 0);
  }
}

// Writing fails before anything reaches disk, so not even a temporary file is left in the folder.
TEST(SearchablePdf, ADocumentWithoutPagesIsNotWritten) {
  ScratchDir dir;
  const std::filesystem::path out = dir.path() / "empty.pdf";
  const Result<void> r = SearchablePdf::create().write_to(out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::PdfWrite);
  EXPECT_EQ(r.error().message(), "cannot build the searchable PDF: the document has no pages");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

std::vector<uint8_t> one_page_bytes() {
  SearchablePdf pdf = SearchablePdf::create();
  // EXPECT is used rather than ASSERT because gtest's ASSERT macros only work in functions
  // returning void.
  EXPECT_TRUE(pdf.add_page(letter_page(), {}, 0));
  return std::move(pdf).finish().value();
}

Result<void> write_one_page(const std::filesystem::path& path) {
  SearchablePdf pdf = SearchablePdf::create();
  EXPECT_TRUE(pdf.add_page(letter_page(), {}, 0));
  return std::move(pdf).write_to(path);
}

TEST(SearchablePdf, WritingCreatesMissingFoldersAndLeavesNoTemporaryFile) {
  ScratchDir dir;
  const std::filesystem::path out = dir.path() / "out" / "sub" / "doc.ocr.pdf";
  ASSERT_TRUE(write_one_page(out));
  const std::vector<uint8_t> expected = one_page_bytes();
  EXPECT_EQ(read_file(out), std::string(expected.begin(), expected.end()));
  // The only entry left beside the output means no temporary file survived.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.parent_path()), {}), 1);

  // A bare file name lands in the working folder, and no folder is made.
  const std::filesystem::path before = std::filesystem::current_path();
  // The working folder is restored before any assertion, so a failure cannot leave the process in
  // the scratch folder.
  std::filesystem::current_path(dir.path() / "out");
  const Result<void> r = write_one_page("doc.ocr.pdf");
  std::filesystem::current_path(before);
  ASSERT_TRUE(r);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "out" / "doc.ocr.pdf"));
  // The two entries are the earlier "sub" folder and the new file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() / "out"), {}), 2);
}

// The Io error names the parent that is a plain file, carries a non-zero errno, and leaves that
// file's content untouched.
TEST(SearchablePdf, AParentThatIsAFileFailsNamingIt) {
  ScratchDir dir;
  write_file(dir.path() / "out", "not a folder");
  const Result<void> r = write_one_page(dir.path() / "out" / "x.pdf");
  ASSERT_FALSE(r);
  const Error::Io* io = r.error().get_if<Error::Io>();
  ASSERT_NE(io, nullptr) << r.error().message();
  EXPECT_EQ(io->path, dir.path() / "out");
  EXPECT_NE(io->source.errnum(), 0);
  EXPECT_EQ(read_file(dir.path() / "out"), "not a folder");
}

TEST(SearchablePdf, AFailedWriteLeavesThePreviousFileIntact) {
  // The write runs in a child whose file-size limit cuts it off part way,
  // as a full disk would.
  ScratchDir dir;
  const std::filesystem::path out = dir.path() / "scan.pdf";
  const std::string previous = "%PDF-1.4 the input that is being replaced";
  write_file(out, previous);
  // The limited write runs in a forked child so that the file-size limit does not bind the test
  // process.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // SIGXFSZ is ignored, so going over the limit makes the write fail with EFBIG instead of
    // killing the child.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1000, 1000};  // the file is about 2 KB
    setrlimit(RLIMIT_FSIZE, &limit);
    const Result<void> r = write_one_page(out);
    const Error::Io* io = r ? nullptr : r.error().get_if<Error::Io>();
    // _exit skips the child's copy of gtest teardown and exit handlers. The exit code alone
    // reports whether the failure was Io EFBIG on the output path.
    _exit(io && io->path == out && io->source.errnum() == EFBIG ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write did not fail with Io EFBIG on the output";
  EXPECT_EQ(read_file(out), previous);
  // Only the old file remains, so the cut-off write left no temporary file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

  // Without the limit the same write replaces it.
  ASSERT_TRUE(write_one_page(out));
  EXPECT_TRUE(read_file(out).starts_with("%PDF-1.7\n"));
}

}  // namespace
}  // namespace core
