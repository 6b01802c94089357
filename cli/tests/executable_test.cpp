// Runs the built scanlet executable on inputs the tests make, and checks
// what reaches the streams, the exit status and the files written. Outputs
// are read back with poppler's tools, readers we did not write.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/preprocess/deskew.h"
#include "core/jpeg_encoder.h"
#include "core/source/image_decoders.h"
#include "testing/source_fixtures.h"
#include "imageproc/image.h"

namespace {

namespace fs = std::filesystem;

// What one run left behind: the exit status, or -1 when the shell did not exit normally, and both
// streams as text.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Reads a file whole as bytes. A file that cannot be opened gives an empty string, since nothing
// is copied into the stream.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Missing parent folders are made first, so fixtures can name nested paths such as
// "tree/sub/deep/p.pdf".
void spit(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string quote(const fs::path& p) { return "'" + p.native() + "'"; }

// Runs a shell command line; its standard output is returned with the status.
Outcome run_shell(const std::string& command_line) {
  // Unique per process, since CTest runs these tests side by side.
  const std::string stem = testing::TempDir() + "scanlet_exec_" + std::to_string(getpid());
  const std::string out = stem + ".out";
  const std::string err = stem + ".err";
  // The redirections follow the caller's command line. Standard input comes from /dev/null, so
  // nothing the command runs waits on the terminal.
  const std::string command = command_line + " >'" + out + "' 2>'" + err + "' </dev/null";
  const int raw = std::system(command.c_str());
  Outcome o;
  // A run ended by a signal has no exit code and gives -1, which no test expects.
  o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  o.out = slurp(out);
  o.err = slurp(err);
  // The capture files are removed so that later calls in the same process can reuse the same
  // names.
  std::remove(out.c_str());
  std::remove(err.c_str());
  return o;
}

// args is appended to the command line as written (already shell-quoted).
Outcome run_scanlet(const std::string& args) {
  // Only the executable path is quoted here; callers quote each path in args with quote().
  return run_shell(std::string("'") + SCANLET_EXECUTABLE + "' " + args);
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  // The search restarts one byte past each match, so overlapping matches are each counted.
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The text layer of an output as poppler reads it, pages split at form feeds.
std::string pdf_text(const fs::path& pdf, int page = 0) {
  // Page 0 means the whole document; otherwise -f and -l both name the page. The final "-" sends
  // the text to standard output.
  const std::string range = page > 0 ? " -f " + std::to_string(page) + " -l " + std::to_string(page) : "";
  return run_shell("pdftotext" + range + " " + quote(pdf) + " -").out;
}

int pdf_pages(const fs::path& pdf) {
  const std::string info = run_shell("pdfinfo " + quote(pdf)).out;
  const std::size_t at = info.find("Pages:");
  // Adding 6 skips "Pages:", and atoi then skips the padding spaces and reads the count. The
  // result is -1 when pdfinfo printed no such line, as for an unreadable file.
  return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 6);
}

// "W x H" in points of one page, as pdfinfo prints it.
std::string pdf_page_size(const fs::path& pdf, int page) {
  const std::string p = std::to_string(page);
  const std::string info = run_shell("pdfinfo -f " + p + " -l " + p + " " + quote(pdf)).out;
  const std::string key = "Page    " + p + " size:";
  std::size_t at = info.find(key);
  if (at == std::string::npos) return "";
  at += key.size();
  while (info[at] == ' ') ++at;
  // The size ends where " pts" starts, so "302.4 x 60.48 pts" yields "302.4 x 60.48". The result
  // is empty when the page's line is missing.
  return info.substr(at, info.find(" pts", at) - at);
}

// ---- fixtures -------------------------------------------------------------

// A few lines of a real scan: the crop x 330-1530, y 480-672 of the dev
// corpus page s05 (300 dpi grey, turned 0.65 degrees clockwise),
// saved as a JPEG of quality 75.
const std::string& scan_jpeg() {
  // Read once, on first use, and shared by every test in the process.
  static const std::string bytes = slurp(fs::path(SCANLET_SOURCE_DIR) / "cli/tests/fixtures/words.jpg");
  return bytes;
}

imageproc::Image8 scan_pixels() {
  const std::string& jpeg = scan_jpeg();
  auto decoded = core::decode_jpeg(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()));
  // A decoding failure is recorded as a test failure and gives an empty image rather than stopping
  // the test.
  if (!decoded) {
    ADD_FAILURE() << decoded.error();
    return {};
  }
  imageproc::Image8 gray = imageproc::to_gray8(*decoded);
  return gray;
}

// Turned by a quarter turn counter-clockwise: one clockwise turn makes it upright.
imageproc::Image8 turned_left(const imageproc::Image8& in) {
  // Width and height swap. Pixel (x, y) lands in row width-1-x, column y. In an image 3 wide, the
  // top-left pixel (0, 0) goes to row 2, column 0, the bottom-left of the result: a
  // counter-clockwise quarter turn.
  imageproc::Image8 out{in.height, in.width, 1, std::vector<std::uint8_t>(in.pixels.size())};
  for (std::uint32_t y = 0; y < in.height; ++y)
    for (std::uint32_t x = 0; x < in.width; ++x)
      out.pixels[std::size_t(in.width - 1 - x) * out.width + y] = in.pixels[std::size_t(y) * in.width + x];
  return out;
}

// A page with white margins around the scan, so that it has room to turn.
imageproc::Image8 on_page(const imageproc::Image8& in, std::uint32_t margin) {
  // The margin is added on every side. The 1200x192 scan with margin 40 becomes 1280x272, the size
  // page 3 reports in PagesOfAFileStayInOrder.
  imageproc::Image8 out{in.width + 2 * margin, in.height + 2 * margin, 1, {}};
  // The page is filled white first, then each source row is copied in at offset (margin, margin).
  out.pixels.assign(std::size_t(out.width) * out.height, 255);
  for (std::uint32_t y = 0; y < in.height; ++y)
    std::copy_n(&in.pixels[std::size_t(y) * in.width], in.width,
                &out.pixels[std::size_t(y + margin) * out.width + margin]);
  return out;
}

// PNG stores its numbers big-endian, most significant byte first.
void put_u32be(std::string& s, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s += char((v >> shift) & 0xFF);
}

std::string png_bytes(const imageproc::Image8& image) {
  std::string raw;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    // Each scanline starts with filter type 0, so the rows go in unfiltered, and the zlib stream
    // holds exactly these rows.
    raw += '\0';
    raw.append(reinterpret_cast<const char*>(&image.pixels[std::size_t(y) * image.width]), image.width);
  }
  // compressBound gives the largest size the compressed data can take. compress2 lowers size to
  // the bytes it actually wrote, at level 6, and the buffer is then cut to that.
  uLongf size = compressBound(raw.size());
  std::string packed(size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
            raw.size(), 6);
  packed.resize(size);

  std::string png = "\x89PNG\r\n\x1a\n";
  auto chunk = [&](const char* type, const std::string& data) {
    put_u32be(png, std::uint32_t(data.size()));
    // The checksum covers the chunk type and its data, not the length written before them.
    const std::string body = type + data;
    png += body;
    put_u32be(png, std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
  };
  std::string ihdr;
  put_u32be(ihdr, image.width);
  put_u32be(ihdr, image.height);
  ihdr += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey, no interlace
  chunk("IHDR", ihdr);
  chunk("IDAT", packed);
  // IEND has no data, so it is just a zero length, its type and its checksum.
  chunk("IEND", "");
  return png;
}

// These write the little-endian order that the TIFF header announces, least significant byte
// first.
void put_u16le(std::string& s, std::uint16_t v) {
  s += char(v & 0xFF);
  s += char(v >> 8);
}
void put_u32le(std::string& s, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) s += char((v >> shift) & 0xFF);
}

// An uncompressed little-endian grey TIFF, one image per page.
std::string tiff_bytes(const std::vector<imageproc::Image8>& pages) {
  std::string tiff = "II*";
  tiff += '\0';
  // The header ends with the offset of the first image directory, 8, which is right after the
  // header itself.
  put_u32le(tiff, 8);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const imageproc::Image8& page = pages[i];
    const std::uint16_t entries = 9;
    // A directory is a two-byte count, nine 12-byte entries and a four-byte next offset: 2 + 108 +
    // 4 = 114 bytes. The first page's pixels therefore start at 8 + 114 = 122.
    const std::uint32_t ifd_size = 2 + entries * 12 + 4;
    const std::uint32_t pixels_at = std::uint32_t(tiff.size()) + ifd_size;
    // The next directory follows this page's pixels. The last page writes 0, which ends the chain.
    const std::uint32_t next = i + 1 < pages.size() ? pixels_at + std::uint32_t(page.pixels.size()) : 0;
    put_u16le(tiff, entries);
    // Each entry holds a single value. A type-3 value takes two bytes, padded with two zeros to
    // fill the four-byte value field; any other type writes four bytes.
    auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
      put_u16le(tiff, tag);
      put_u16le(tiff, type);
      put_u32le(tiff, 1);
      if (type == 3) {
        put_u16le(tiff, std::uint16_t(value));
        put_u16le(tiff, 0);
      } else {
        put_u32le(tiff, value);
      }
    };
    entry(256, 4, page.width);
    entry(257, 4, page.height);
    entry(258, 3, 8);
    entry(259, 3, 1);  // no compression
    entry(262, 3, 1);  // black is zero
    entry(273, 4, pixels_at);
    entry(277, 3, 1);
    entry(278, 4, page.height);
    entry(279, 4, std::uint32_t(page.pixels.size()));
    put_u32le(tiff, next);
    // The pixels go right after the directory, where pixels_at pointed. All rows form one block of
    // the page's full size.
    tiff.append(reinterpret_cast<const char*>(page.pixels.data()), page.pixels.size());
  }
  return tiff;
}

// One page of a test PDF: a grey JPEG drawn over the whole page at 300 dpi,
// optionally with an invisible text layer of its own.
struct PdfPage {
  std::string jpeg;
  // The size in pixels; the page's size in points follows from it at 300 dpi.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Adds an invisible line of text to the page's content, so the page already carries a text
  // layer.
  bool with_text = false;
  // Declares the image as RGB instead of grey; the JPEG must hold matching channels.
  bool rgb = false;
  // Pasted into the Page dictionary as written, for example "/Rotate 90".
  std::string entries = "";  // more entries of the Page dictionary
};

std::string pdf_bytes(const std::vector<PdfPage>& pages, const std::string& tree_entries = "") {
  core::test::PdfBuilder pdf;
  // The catalog and the page tree get their ids first. Each page names the tree as its parent
  // before the tree's own dictionary, which lists the pages, can be written.
  const int catalog = pdf.reserve();
  const int tree = pdf.reserve();
  // One font object is shared by all pages; only the text of with_text pages uses it.
  const int font = pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  std::string kids;
  for (const PdfPage& page : pages) {
    // Pixels become points at 300 dpi: the 1200x192 scan gives a page of 288 x 46.08 points.
    const double w = page.width * 72.0 / 300.0, h = page.height * 72.0 / 300.0;
    char box[64];
    std::snprintf(box, sizeof box, "%.2f %.2f", w, h);
    // An image is drawn into a unit square, so scaling by w and h stretches Im0 over the whole
    // page. q and Q keep that scaling from reaching the text drawn after it.
    std::string content =
        std::string("q ") + std::to_string(w) + " 0 0 " + std::to_string(h) + " 0 0 cm /Im0 Do Q\n";
    // Render mode 3 draws nothing, so the words can be searched but not seen. "earlier" is the
    // word PagesWithTextFollowThePolicy looks for.
    if (page.with_text) content += "BT 3 Tr /F1 12 Tf 10 10 Td (earlier layer) Tj ET\n";
    // The JPEG bytes go in unchanged; DCTDecode marks the stream as JPEG data.
    const int image = pdf.add_stream("/Type /XObject /Subtype /Image /Width " + std::to_string(page.width) +
                                         " /Height " + std::to_string(page.height) + " /ColorSpace " +
                                         (page.rgb ? "/DeviceRGB" : "/DeviceGray") +
                                         " /BitsPerComponent 8 /Filter /DCTDecode",
                                     page.jpeg);
    const int contents = pdf.add_stream("", content);
    const int page_id =
        pdf.add("<< /Type /Page /Parent " + std::to_string(tree) + " 0 R /MediaBox [0 0 " + std::string(box) +
                "] /Resources << /XObject << /Im0 " + std::to_string(image) + " 0 R >> /Font << /F1 " +
                std::to_string(font) + " 0 R >> >> /Contents " + std::to_string(contents) + " 0 R " +
                page.entries + " >>");
    // Kids lists the pages in the order given, which sets their page numbers.
    kids += std::to_string(page_id) + " 0 R ";
  }
  // tree_entries lets a test put keys on the tree that the pages inherit, such as a /Rotate.
  pdf.set(tree, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " " +
                    tree_entries + " >>");
  pdf.set(catalog, "<< /Type /Catalog /Pages " + std::to_string(tree) + " 0 R >>");
  return core::test::to_string(pdf.finish(catalog));
}

PdfPage scan_page(bool with_text = false) {
  const imageproc::Image8 pixels = scan_pixels();
  // Only with_text is set here; rgb stays false for the grey fixture.
  return PdfPage{scan_jpeg(), pixels.width, pixels.height, with_text};
}

// A fresh folder per test, removed at the end.
class Executable : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel processes and separate tests apart. Removing
    // the folder first clears whatever an earlier run with the same id left behind.
    dir_ = fs::path(testing::TempDir()) / ("scanlet_e2e_" + std::to_string(getpid()) + "_" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // When SCANLET_KEEP_TEST_FILES is set, the folder is kept for inspection.
    if (!std::getenv("SCANLET_KEEP_TEST_FILES")) fs::remove_all(dir_);
  }

  fs::path at(const fs::path& rel) const { return dir_ / rel; }
  // Writes the bytes, making any folders on the way, and returns the full path for use on a
  // command line.
  fs::path file(const fs::path& rel, const std::string& bytes) const {
    spit(at(rel), bytes);
    return at(rel);
  }

  fs::path dir_;
};

// The words every reading of the fixture should find.
void expect_scan_words(const std::string& text, const std::string& what) {
  // Each reading must find all three words; the failure message names the reading that missed one
  // and shows its text.
  for (const char* word : {"Klassen", "tudscrbook", "Dokumente"})
    EXPECT_TRUE(contains(text, word)) << what << ": " << text;
}

// ---- tests ------------------------------------------------------------------

TEST(ExecutableCommandLine, HelpAndVersionOnStandardOutput) {
  // Both spellings of help print to standard output and exit 0, leaving standard error empty.
  for (const char* flag : {"-h", "--help"}) {
    const Outcome o = run_scanlet(flag);
    EXPECT_EQ(o.status, 0) << flag;
    EXPECT_TRUE(contains(o.out, "Make any scan searchable \u2014 one command, local, no upload\n")) << o.out;
    EXPECT_TRUE(contains(o.out, "Usage: scanlet")) << o.out;
    EXPECT_EQ(o.err, "");
  }
  const Outcome v = run_scanlet("-V");
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "scanlet 0.1.0\n");
  EXPECT_EQ(v.err, "");
}

TEST(ExecutableCommandLine, ParseErrorsOnStandardErrorWithStatusTwo) {
  // A range that runs backwards is a usage error: status 2, with the reason and the usage text on
  // standard error and nothing on standard output.
  const Outcome pages = run_scanlet("--pages 5-3 scan.pdf");
  EXPECT_EQ(pages.status, 2);
  EXPECT_EQ(pages.out, "");
  EXPECT_TRUE(contains(pages.err, "invalid page range `5-3` (expected e.g. `3`, `1-10`, `2-`)")) << pages.err;
  EXPECT_TRUE(contains(pages.err, "Usage: scanlet")) << pages.err;

  // These are each refused the same way: dpi values just outside the accepted range on both sides,
  // no arguments at all, and two text policies given together.
  for (const char* args : {"--dpi 49 scan.pdf", "--dpi 1201 scan.pdf", "", "--force --redo scan.pdf"}) {
    const Outcome o = run_scanlet(args);
    EXPECT_EQ(o.status, 2) << args;
    EXPECT_EQ(o.out, "") << args;
    EXPECT_TRUE(contains(o.err, "Usage: scanlet")) << args << o.err;
  }
}

TEST(ExecutableCommandLine, MissingInputEndsWithItsCauseWhateverTheLevel) {
  // Status 1 for a missing input, with the system's reason on the cause line, is the same at every
  // verbosity.
  const std::string cause = "  caused by: No such file or directory (os error 2)\n";
  // -qq hides warnings and info, but not the error itself.
  const Outcome quiet = run_scanlet("-qq scan.pdf");
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "error: cannot access `scan.pdf`\n" + cause);

  // The debug line comes before any input is touched.
  const Outcome debug = run_scanlet("-vv --pages 2- --rotate auto --deskew scan.pdf");
  EXPECT_EQ(debug.status, 1);
  // The options line shows --pages 2- parsed as first 2 with no last, plus the default of every
  // option not given.
  EXPECT_EQ(debug.err,
            "debug: options: ExtractOpts { pages: Some(PageRange { first: 2, last: None }), dpi: 300, "
            "deskew: true, rotate: Auto, text_policy: Skip, lang: Latin, model_dir: None, optimize: false, "
            "quality: 75 }\n"
            "error: cannot access `scan.pdf`\n" +
                cause);
}

// The failures that end a run before any page is read, one per status.
TEST_F(Executable, EarlyFailuresGiveTheirStatusAndReport) {
  // The same bytes are written to two files, so a case can name two distinct PDF inputs.
  const std::string pdf_content = pdf_bytes({scan_page()});
  const fs::path pdf = file("a.pdf", pdf_content);
  const fs::path other = file("b.pdf", pdf_content);
  const fs::path fifo = at("pipe.pdf");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path text = file("notes.txt", "Hello");
  const fs::path gif = file("anim.gif", "GIF89a....");
  // A folder passed without --recursive and a walked tree with no supported file are two different
  // usage errors.
  fs::create_directories(at("folder"));
  fs::create_directories(at("empty-models"));
  file("unsupported/only.txt", "Hello");
  // The note every unsupported-input message ends with, and the hint that follows it.
  const std::string sig = "(v0.1 reads PDF, PNG, JPEG and TIFF)";
  const std::string hint5 = "  hint: Scanlet v0.1 reads PDF, PNG, JPEG and TIFF files\n";

  struct Case {
    std::string args;
    int status;
    std::string err;
  } cases[] = {
      {quote(pdf) + " " + quote(at("folder")), 2,
       "error: `" + at("folder").native() + "` is a directory \u2014 pass --recursive to walk it\n"},
      {"--recursive " + quote(at("unsupported")), 2, "error: no files to process\n"},
      {"--sidecar out.txt " + quote(pdf) + " " + quote(pdf), 2,
       "error: --sidecar <path> takes a single input; drop the path to write one text file per input\n"},
      // A sniffing failure is reported before the sidecar's usage error.
      {"--sidecar out.txt " + quote(pdf) + " " + quote(text), 5,
       "error: unsupported input `" + text.native() + "`: unrecognized file signature " + sig + "\n" + hint5},
      {quote(gif), 5,
       "error: unsupported input `" + gif.native() + "`: gif images are not supported yet " + sig + "\n" +
           hint5},
      // Refused before anything opens it and waits for a writer.
      {quote(fifo), 5,
       "error: unsupported input `" + fifo.native() + "`: a FIFO, not a regular file\n" + hint5},
      // The path after --sidecar was meant as an input, and is left alone.
      {"--sidecar " + quote(pdf) + " " + quote(other), 2,
       "error: `" + pdf.native() + "` is a PDF or image file; the text of `" + other.native() +
           "` would overwrite it; to write one text file per input, put --sidecar after the inputs\n"},
      {"--model " + quote(at("empty-models")) + " " + quote(pdf), 3,
       "error: OCR model not found (looked in: " + at("empty-models").native() +
           ")\n  hint: put `text-detection.mdlx` and `text-recognition.mdlx` in that directory, or drop "
           "--model / SCANLET_MODEL_DIR to use the bundled or cached model\n"},
      {quote(at("missing.pdf")), 1,
       "error: cannot access `" + at("missing.pdf").native() +
           "`\n  caused by: No such file or directory (os error 2)\n"},
  };
  // Every case ends before any page is read, so standard output stays empty.
  for (const Case& c : cases) {
    const Outcome o = run_scanlet(c.args);
    EXPECT_EQ(o.status, c.status) << c.args;
    EXPECT_EQ(o.err, c.err) << c.args;
    EXPECT_EQ(o.out, "");
  }
  // No output was made by any case, and the input PDF still holds its original bytes.
  EXPECT_FALSE(fs::exists(at("a.ocr.pdf")));
  EXPECT_FALSE(fs::exists(at("b.ocr.pdf")));
  EXPECT_EQ(slurp(pdf), pdf_content);
}

TEST_F(Executable, EveryInputFormatBecomesASearchablePdf) {
  const imageproc::Image8 pixels = scan_pixels();
  const fs::path pdf = file("scan.pdf", pdf_bytes({scan_page()}));
  const fs::path png = file("page.png", png_bytes(pixels));
  const fs::path jpg = file("photo.jpg", scan_jpeg());
  // A TIFF of three pages, the middle one larger by its margin, so one file holds pages of two
  // sizes.
  const fs::path tif = file("three.tiff", tiff_bytes({pixels, on_page(pixels, 40), pixels}));

  const Outcome o =
      run_scanlet(quote(pdf) + " " + quote(png) + " " + quote(jpg) + " " + quote(tif) + " --sidecar");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "");
  const std::pair<fs::path, int> outputs[] = {
      {at("scan.ocr.pdf"), 1}, {at("page.ocr.pdf"), 1}, {at("photo.ocr.pdf"), 1}, {at("three.ocr.pdf"), 3}};
  for (const auto& [out, pages] : outputs) {
    EXPECT_EQ(pdf_pages(out), pages) << out;
    expect_scan_words(pdf_text(out, 1), out.native());
    fs::path sidecar = out;
    sidecar.replace_extension("txt");
    const std::string text = slurp(sidecar);
    expect_scan_words(text, sidecar.native());
    // A sidecar separates its pages with "\n\f\n", so n pages hold n - 1 separators: 2 for the
    // TIFF and none for the others.
    EXPECT_EQ(count_of(text, "\n\f\n"), std::size_t(pages - 1)) << sidecar;
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
  }
  // The scanned image is embedded as it was, not re-encoded.
  EXPECT_TRUE(contains(slurp(at("scan.ocr.pdf")), scan_jpeg()));
  // The TIFF's info line reports all three pages recognized.
  EXPECT_TRUE(contains(o.err, "  " + tif.native() + "   3 of 3 page(s)   ")) << o.err;
  EXPECT_TRUE(contains(o.err, "    text   \u2192 " + at("three.ocr.txt").native() + "\n")) << o.err;
  // The summary is the last line: four inputs processed and none failed.
  EXPECT_TRUE(o.err.ends_with("  \u2713 4 processed\n")) << o.err;
  EXPECT_FALSE(contains(o.err, "warning")) << o.err;
}

TEST_F(Executable, SingleFileNamingAndVerbosity) {
  const fs::path pdf = file("in/scan.pdf", pdf_bytes({scan_page()}));
  fs::create_directories(at("existing"));

  // Default level: one info line, the output beside the input.
  const Outcome plain = run_scanlet(quote(pdf));
  ASSERT_EQ(plain.status, 0) << plain.err;
  // The info line starts with the input path and the page counts, and ends with the word count and
  // the output path. The part between them is not checked.
  const std::string info_start = "  " + pdf.native() + "   1 of 1 page(s)   ";
  EXPECT_TRUE(plain.err.starts_with(info_start)) << plain.err;
  EXPECT_TRUE(plain.err.ends_with(" words   \u2192 " + at("in/scan.ocr.pdf").native() + "\n")) << plain.err;
  // A single newline means that at the default level this one line is the whole output.
  EXPECT_EQ(count_of(plain.err, "\n"), 1u) << plain.err;
  EXPECT_TRUE(fs::exists(at("in/scan.ocr.pdf")));

  // -v: the model, the file and the page; -vv: the debug line first.
  const Outcome verbose = run_scanlet("-v -o " + quote(at("existing")) + " " + quote(pdf));
  ASSERT_EQ(verbose.status, 0) << verbose.err;
  // At -v the lines give the model, the file's page count, then for each page its size in pixels,
  // its dpi and the kind reported for it.
  EXPECT_TRUE(verbose.err.starts_with("  model   lumo (latin, embedded)\n  " + pdf.native() +
                                      "   1 page(s)\n"
                                      "    page 1   1200x192 px @ 300 dpi   ScannedPdf\n"))
      << verbose.err;
  EXPECT_TRUE(fs::exists(at("existing/scan.ocr.pdf")));

  // When -o names a file path, the output is written exactly there. A --sidecar path inside a
  // missing folder ("t") gets that folder made.
  const Outcome debug = run_scanlet("-vv -o " + quote(at("named.pdf")) + " --sidecar " +
                                    quote(at("t/words.txt")) + " " + quote(pdf));
  ASSERT_EQ(debug.status, 0) << debug.err;
  EXPECT_TRUE(
      debug.err.starts_with("debug: options: ExtractOpts { pages: None, dpi: 300, deskew: false, "
                            "rotate: None, text_policy: Skip, lang: Latin, model_dir: None, "
                            "optimize: false, quality: 75 }\n  model   lumo (latin, embedded)\n"))
      << debug.err;
  EXPECT_EQ(pdf_pages(at("named.pdf")), 1);
  expect_scan_words(slurp(at("t/words.txt")), "sidecar path");

  // -q and -qq: nothing on success.
  for (const char* q : {"-q", "-qq", "-q -v"}) {
    const Outcome quiet = run_scanlet(std::string(q) + " " + quote(pdf));
    EXPECT_EQ(quiet.status, 0) << q;
    EXPECT_EQ(quiet.err, "") << q;
  }
}

TEST_F(Executable, WalkedTreeIsMirroredUnderOutput) {
  const imageproc::Image8 pixels = scan_pixels();
  file("tree/a.jpg", scan_jpeg());
  file("tree/B.png", png_bytes(pixels));
  file("tree/notes.txt", "Hello");
  file("tree/sub/deep/p.pdf", pdf_bytes({scan_page()}));
  // "../.." from tree/sub/deep leads back to tree itself, a loop that must add no further inputs.
  fs::create_directory_symlink("../..", at("tree/sub/deep/loop"));
  // A second name for a folder, met before the first.
  fs::create_directory_symlink("sub", at("tree/alias"));
  const fs::path out = at("out");

  const Outcome o = run_scanlet("-v --recursive --sidecar -o " + quote(out) + " " + quote(at("tree")));
  ASSERT_EQ(o.status, 0) << o.err;
  // Each output keeps its file's path relative to the walked root, with .ocr added before the new
  // extension.
  for (const char* rel : {"a.ocr", "B.ocr", "sub/deep/p.ocr", "alias/deep/p.ocr"}) {
    EXPECT_EQ(pdf_pages(out / (std::string(rel) + ".pdf")), 1) << rel;
    expect_scan_words(slurp(out / (std::string(rel) + ".txt")), rel);
  }
  // The skipped text file is reported once, even though the loop link leads back to its folder.
  EXPECT_EQ(count_of(o.err, "  skipping `" + at("tree/notes.txt").native() + "` (unsupported)\n"), 1u)
      << o.err;
  // Byte order of names: B before a; the link back to the root adds nothing.
  const std::size_t b = o.err.find("  " + at("tree/B.png").native() + "   1 page(s)");
  const std::size_t a = o.err.find("  " + at("tree/a.jpg").native() + "   1 page(s)");
  // B (0x42) sorts before a (0x61) in byte order. b < a would also hold if only a were missing, so
  // a's presence is checked next.
  EXPECT_LT(b, a) << o.err;
  EXPECT_NE(a, std::string::npos) << o.err;
  EXPECT_TRUE(o.err.ends_with("  \u2713 4 processed\n")) << o.err;
  std::size_t outputs = 0;
  for (const auto& entry : fs::recursive_directory_iterator(out)) outputs += entry.is_regular_file();
  // Four inputs, each giving a PDF and a sidecar: 8 files, with none more coming from the loop
  // link.
  EXPECT_EQ(outputs, 8u);
}

TEST_F(Executable, PagesWithTextFollowThePolicy) {
  // In mixed.pdf, page 1 carries a text layer and page 2 does not. all.pdf has only a page with
  // text.
  const fs::path mixed = file("mixed.pdf", pdf_bytes({scan_page(true), scan_page()}));
  const fs::path all = file("all.pdf", pdf_bytes({scan_page(true)}));

  const Outcome skip = run_scanlet("--sidecar -v " + quote(mixed));
  ASSERT_EQ(skip.status, 0) << skip.err;
  // Under the default policy, the page with text is kept as an image and noted at -v, and a
  // warning sums up such pages for the file.
  EXPECT_TRUE(contains(skip.err, "    page 1 already has text, keeping it as it is (use --force)\n"))
      << skip.err;
  EXPECT_TRUE(contains(skip.err, "warning: " + mixed.native() +
                                     ": 1 page(s) with existing text are kept as images; their text layer is "
                                     "not carried over (use --redo to recognize them again)\n"))
      << skip.err;
  // Only page 2 of the 2 pages is recognized.
  EXPECT_TRUE(contains(skip.err, "   1 of 2 page(s)   ")) << skip.err;
  EXPECT_EQ(pdf_pages(at("mixed.ocr.pdf")), 2);
  // The earlier invisible layer is not carried into page 1 of the output.
  EXPECT_FALSE(contains(pdf_text(at("mixed.ocr.pdf"), 1), "earlier"));
  // Only one page was recognized, so the sidecar has no page break.
  EXPECT_EQ(count_of(slurp(at("mixed.ocr.txt")), "\f"), 0u);

  // One -q keeps the warnings and drops the info line; --skip-text is the default.
  const Outcome quiet = run_scanlet("-q --skip-text " + quote(mixed));
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "warning: " + mixed.native() +
                           ": 1 page(s) with existing text are kept as images; their text layer is not "
                           "carried over (use --redo to recognize them again)\n");

  // Each of these flags recognizes page 1 as well. The verbose line names the kind reported for
  // that page under each flag.
  const std::pair<const char*, const char*> policies[] = {{"--force", "Rendered"}, {"--redo", "ScannedPdf"}};
  for (const auto& [flag, kind] : policies) {
    const Outcome o = run_scanlet(std::string("--sidecar -v ") + flag + " " + quote(mixed));
    ASSERT_EQ(o.status, 0) << flag << o.err;
    EXPECT_TRUE(contains(o.err, std::string("    page 1   1200x192 px @ 300 dpi   ") + kind + "\n"))
        << flag << o.err;
    EXPECT_TRUE(contains(o.err, "   2 of 2 page(s)   ")) << flag << o.err;
    EXPECT_FALSE(contains(o.err, "warning")) << flag << o.err;
    const std::string text = slurp(at("mixed.ocr.txt"));
    // Both pages are recognized now, giving one break in the sidecar.
    EXPECT_EQ(count_of(text, "\n\f\n"), 1u) << flag;
    expect_scan_words(pdf_text(at("mixed.ocr.pdf"), 1), flag);
  }

  const Outcome kept = run_scanlet(quote(all));
  // When every selected page already has text, nothing is recognized: status 4, a warning followed
  // by an error, and no output file.
  EXPECT_EQ(kept.status, 4);
  EXPECT_EQ(
      kept.err,
      "warning: " + all.native() +
          ": all 1 selected page(s) already have text\n"
          "error: nothing to recognize: every page already has text; pass --force to recognize them anyway\n");
  EXPECT_FALSE(fs::exists(at("all.ocr.pdf")));
}

TEST_F(Executable, PageSelectionKeepsEveryPage) {
  const fs::path four = file("four.pdf", pdf_bytes({scan_page(), scan_page(), scan_page(), scan_page()}));
  const Outcome o = run_scanlet("-v --sidecar --pages 2-3 " + quote(four));
  ASSERT_EQ(o.status, 0) << o.err;
  // Pages 1 and 4, which fall outside 2-3, still appear in the output, copied with no text.
  EXPECT_TRUE(contains(o.err, "    2 page(s) outside --pages are copied without a text layer\n")) << o.err;
  EXPECT_TRUE(contains(o.err, "   2 of 4 page(s)   ")) << o.err;
  // Unselected pages get no per-page line.
  EXPECT_FALSE(contains(o.err, "page 1   ")) << o.err;
  const fs::path out = at("four.ocr.pdf");
  EXPECT_EQ(pdf_pages(out), 4);
  const std::string text = slurp(at("four.ocr.txt"));
  // Two recognized pages give one break; the unselected pages add nothing to the sidecar.
  EXPECT_EQ(count_of(text, "\n\f\n"), 1u) << text;
  expect_scan_words(pdf_text(out, 2), "page 2");
  expect_scan_words(pdf_text(out, 3), "page 3");
  EXPECT_FALSE(contains(pdf_text(out, 1), "Klassen"));
  EXPECT_FALSE(contains(pdf_text(out, 4), "Klassen"));

  // A range that starts past page 4 selects nothing, which ends the run with status 4 and no
  // output.
  const Outcome none = run_scanlet("--pages 7- " + quote(four));
  EXPECT_EQ(none.status, 4);
  EXPECT_EQ(none.err,
            "warning: " + four.native() +
                ": no pages selected\n"
                "error: nothing to recognize: no page was selected; --pages lies past the last page\n");
}

// Each page is prepared while the page before is recognised: its lines,
// its words and its errors still come in page order.
TEST_F(Executable, PagesOfAFileStayInOrder) {
  const auto encoded = [](const imageproc::Image8& image) {
    // Encoded at quality 90 with the program's own encoder. A failure is recorded and leaves an
    // empty JPEG.
    auto jpeg = core::encode_jpeg(image.view(), 90);
    if (!jpeg) ADD_FAILURE() << jpeg.error();
    return PdfPage{jpeg ? std::string(jpeg->begin(), jpeg->end()) : "", image.width, image.height};
  };
  // A blank white page, with nothing on it to recognize.
  const PdfPage blank = encoded(imageproc::Image8{600, 400, 1, std::vector<std::uint8_t>(600 * 400, 255)});
  const PdfPage framed = encoded(on_page(scan_pixels(), 40));
  const fs::path three = file("three.pdf", pdf_bytes({scan_page(), blank, framed}));
  // With --optimize, a recompressed note appears under a page, and it must sit between that page's
  // line and the next page's line.
  const Outcome o = run_scanlet("--sidecar -v --optimize --quality 20 " + quote(three));
  ASSERT_EQ(o.status, 0) << o.err;
  const std::size_t first = o.err.find("    page 1   1200x192 px");
  const std::size_t second = o.err.find("    page 2   600x400 px");
  const std::size_t recompressed = o.err.find("      page 2 recompressed ");
  const std::size_t third = o.err.find("    page 3   1280x272 px");
  // A find that misses gives npos, the largest value. Checking that the last one was found
  // therefore makes this chain of less-than checks prove that all four lines are present and in
  // order.
  EXPECT_LT(first, second) << o.err;
  EXPECT_LT(second, recompressed) << o.err;
  EXPECT_LT(recompressed, third) << o.err;
  EXPECT_NE(third, std::string::npos) << o.err;
  const fs::path out = at("three.ocr.pdf");
  expect_scan_words(pdf_text(out, 1), "page 1");
  EXPECT_FALSE(contains(pdf_text(out, 2), "Klassen"));
  expect_scan_words(pdf_text(out, 3), "page 3");
  const std::string text = slurp(at("three.ocr.txt"));
  const std::size_t gap = text.find("\n\f\n");
  ASSERT_NE(gap, std::string::npos) << text;
  // The text between the first and second breaks belongs to page 2, the blank page, so it must not
  // hold the fixture's words.
  EXPECT_FALSE(contains(text.substr(gap, text.find("\n\f\n", gap + 1) - gap), "Klassen")) << text;

  // A page that cannot be read ends the file after the page before it: a
  // broken image on a page too wide to render instead.
  PdfPage broken = scan_page();
  broken.jpeg = broken.jpeg.substr(0, 100);
  // 300000 pixels at 300 dpi gives a page box 72000 points wide.
  broken.width = 300000;
  const fs::path bad = file("bad.pdf", pdf_bytes({scan_page(), broken, scan_page()}));
  const Outcome failed = run_scanlet("-v " + quote(bad));
  EXPECT_NE(failed.status, 0) << failed.err;
  const std::size_t page = failed.err.find("    page 1   1200x192 px");
  // Page 1's line comes before the error, so the first page finished before page 2 failed.
  EXPECT_LT(page, failed.err.find("error: ")) << failed.err;
  EXPECT_FALSE(contains(failed.err, "page 3")) << failed.err;
  // A file that fails leaves no partial output.
  EXPECT_FALSE(fs::exists(at("bad.ocr.pdf")));
}

TEST_F(Executable, TurnedPagesAreReadUpright) {
  // 1200x192 with a margin of 30 is 1260x252. Turned left, it is stored 252 wide and 1260 high.
  const imageproc::Image8 turned = turned_left(on_page(scan_pixels(), 30));
  // Page 1 is recognised, page 2 only copied; both are drawn turned.
  const fs::path tif = file("turned.tif", tiff_bytes({turned, turned}));
  const std::string upright = "302.4 x 60.48";  // (1200 + 60) × (192 + 60) pixels at 300 dpi

  // --rotate 90 names the turn outright, while auto has to find it.
  for (const char* rotate : {"90", "auto"}) {
    const Outcome o =
        run_scanlet(std::string("-v --sidecar --pages 1 --rotate ") + rotate + " " + quote(tif));
    ASSERT_EQ(o.status, 0) << rotate << o.err;
    // The verbose note shows that the page was turned a quarter turn before recognition.
    EXPECT_TRUE(contains(o.err, "      turned 90\u00b0\n")) << rotate << o.err;
    const fs::path out = at("turned.ocr.pdf");
    expect_scan_words(slurp(at("turned.ocr.txt")), rotate);
    expect_scan_words(pdf_text(out, 1), rotate);
    EXPECT_EQ(pdf_page_size(out, 1), upright) << rotate;
    // "auto" draws a page that is not recognised unturned.
    EXPECT_EQ(pdf_page_size(out, 2), std::string(rotate) == "90" ? upright : "60.48 x 302.4") << rotate;
  }
}

// Page `page` of a PDF as poppler shows it, grey at `dpi`.
imageproc::Image8 shown_page(const fs::path& pdf, int page, int dpi) {
  // -singlefile makes pdftoppm write stem.pgm with no page number added to the name.
  const fs::path stem = pdf.parent_path() / ("shown-" + std::to_string(page));
  const std::string p = std::to_string(page);
  run_shell("pdftoppm -gray -singlefile -r " + std::to_string(dpi) + " -f " + p + " -l " + p + " " +
            quote(pdf) + " " + quote(stem));
  const std::string pgm = slurp(stem.string() + ".pgm");
  unsigned w = 0, h = 0, maxval = 0;
  int header = 0;
  // %n stores how many characters the header took. Anything other than a binary grey image gives
  // an empty image, which difference() counts as wholly different.
  if (std::sscanf(pgm.c_str(), "P5 %u %u %u%n", &w, &h, &maxval, &header) != 3) return {};
  // One whitespace byte separates maxval from the pixels, hence the + 1.
  const auto* px = reinterpret_cast<const std::uint8_t*>(pgm.data()) + header + 1;
  return imageproc::Image8{w, h, 1, std::vector<std::uint8_t>(px, px + std::size_t(w) * h)};
}

// Mean absolute difference of two grey images of one size; 255 when the
// sizes differ.
double difference(const imageproc::Image8& a, const imageproc::Image8& b) {
  // An empty image also counts as wholly different, so a failed render can never pass a
  // comparison.
  if (a.width != b.width || a.height != b.height || a.pixels.empty()) return 255.0;
  double sum = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) sum += std::abs(int(a.pixels[i]) - int(b.pixels[i]));
  return sum / double(a.pixels.size());
}

// The box (x0, y0, x1, y1 in points, y down) poppler gives the first word
// `word` on page 1, or none.
std::vector<double> word_box(const fs::path& pdf, const std::string& word) {
  const std::string html = run_shell("pdftotext -bbox -f 1 -l 1 " + quote(pdf) + " -").out;
  const std::string tail = "\">" + word + "</word>";
  const std::size_t end = html.find(tail);
  if (end == std::string::npos) return {};
  // The word's attributes come before its text, so its opening tag is found by searching backwards
  // from the match.
  const std::size_t start = html.rfind("<word ", end);
  std::vector<double> box(4);
  // Gives no box when the attributes are not in this order.
  if (std::sscanf(html.c_str() + start, "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"", &box[0],
                  &box[1], &box[2], &box[3]) != 4)
    return {};
  return box;
}

TEST_F(Executable, StoredSidewaysPagesShowAsTheInputShowsThem) {
  const imageproc::Image8 upright = on_page(scan_pixels(), 30);
  const auto stored = [&](int left_turns) {
    imageproc::Image8 image = upright;
    for (int i = 0; i < left_turns; ++i) image = turned_left(image);
    auto jpeg = core::encode_jpeg(image.view(), 90);
    if (!jpeg) ADD_FAILURE() << jpeg.error();
    return PdfPage{jpeg ? std::string(jpeg->begin(), jpeg->end()) : "", image.width, image.height};
  };
  // The same page stored upright and read as it is: where everything
  // should land.
  const fs::path plain = file("plain.pdf", pdf_bytes({stored(0), stored(0)}));
  // Only page 1 is recognized; page 2 is copied.
  ASSERT_EQ(run_scanlet("--pages 1 " + quote(plain)).status, 0);
  const fs::path reference = at("plain.ocr.pdf");
  // At 50 dpi the comparison is coarse, so JPEG noise and small shifts hardly count.
  const imageproc::Image8 looks = shown_page(reference, 1, 50);
  const std::vector<double> klassen = word_box(reference, "Klassen");
  ASSERT_EQ(klassen.size(), 4u);
  ASSERT_FALSE(looks.pixels.empty());
  // A page upside down differs from it by this much.
  imageproc::Image8 upside_down = looks;
  // Reversing the whole pixel array turns the image a half turn. wrong is therefore how far a page
  // shown upside down lies from the reference.
  std::reverse(upside_down.pixels.begin(), upside_down.pixels.end());
  const double wrong = difference(looks, upside_down);

  struct Case {
    const char* name;
    int left_turns;  // how the scan is stored
    std::string page_entries, tree_entries, options;
  };
  // Each case stores the scan turned left some number of times, with a /Rotate on the page or the
  // tree that shows it upright. One left turn plus /Rotate 90 shows upright, and so do three left
  // turns plus /Rotate -90.
  const Case cases[] = {
      {"rotate_90", 1, "/Rotate 90", "", ""},
      {"rotate_180", 2, "/Rotate 180", "", ""},
      {"rotate_minus_90", 3, "/Rotate -90", "", ""},
      {"inherited", 1, "", "/Rotate 90", ""},
      // Shown upside down; the asked half turn comes on top of it.
      {"with_rotate_option", 1, "/Rotate 270", "", "--rotate 180"},
      {"with_auto", 1, "/Rotate 90", "", "--rotate auto"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PdfPage page = stored(c.left_turns);
    page.entries = c.page_entries;
    // Page 1 is recognised, page 2 only copied.
    const fs::path in = file(std::string(c.name) + ".pdf", pdf_bytes({page, page}, c.tree_entries));
    const Outcome o = run_scanlet("--pages 1 " + c.options + " " + quote(in));
    ASSERT_EQ(o.status, 0) << o.err;
    const fs::path out = at(std::string(c.name) + ".ocr.pdf");
    for (int n : {1, 2}) {
      // Both pages, the recognized one and the copied one, must come out at the upright size of
      // the reference.
      EXPECT_EQ(pdf_page_size(out, n), "302.4 x 60.48") << "page " << n;
      // A page closer to the reference than a quarter of the upside-down difference counts as
      // shown the same way.
      EXPECT_LT(difference(shown_page(out, n, 50), looks), wrong / 4) << "page " << n;
    }
    expect_scan_words(pdf_text(out, 1), c.name);
    const std::vector<double> box = word_box(out, "Klassen");
    ASSERT_EQ(box.size(), 4u);
    // The recognized word must sit where it sits on the upright reference, within 1.5 points on
    // every edge.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(box[i], klassen[i], 1.5) << "edge " << i;
  }
}

TEST_F(Executable, DeskewStraightensASkewedPage) {
  // Nine lines, so that the page reads like a page.
  const imageproc::Image8 scan = scan_pixels();
  // Three copies of the scan, stacked into 1200x576. The 60-pixel margin then makes a 1320x696
  // page.
  imageproc::Image8 stacked{scan.width, scan.height * 3, 1, {}};
  for (int i = 0; i < 3; ++i)
    stacked.pixels.insert(stacked.pixels.end(), scan.pixels.begin(), scan.pixels.end());
  const imageproc::Image8 page = on_page(stacked, 60);
  // A 2-degree turn made with the program's own rotation.
  const core::Rotated skewed = core::rotate_gray(page.view(), 2.0f);
  const fs::path png = file("skewed.png", png_bytes(skewed.image));

  const Outcome o = run_scanlet("-v --sidecar --deskew " + quote(png));
  ASSERT_EQ(o.status, 0) << o.err;
  const std::size_t at_note = o.err.find("      deskewed ");
  ASSERT_NE(at_note, std::string::npos) << o.err;
  // The note's prefix "      deskewed " is 15 characters long, so the angle starts right after it.
  const double angle = std::atof(o.err.c_str() + at_note + 15);
  // The scan itself is turned 0.65 degrees the same way.
  EXPECT_NEAR(angle, -2.65, 0.15) << o.err;
  expect_scan_words(slurp(at("skewed.ocr.txt")), "deskewed");
  expect_scan_words(pdf_text(at("skewed.ocr.pdf")), "deskewed");
}

// The scan in colour, with a faint tint that varies along the rows so that
// it holds many colours (grey pages are stored losslessly), at a high quality.
PdfPage colour_scan_page() {
  const imageproc::Image8 gray = scan_pixels();
  // Three channels per pixel, stored one pixel after another.
  imageproc::Image8 rgb{gray.width, gray.height, 3, std::vector<std::uint8_t>(gray.pixels.size() * 3)};
  for (std::size_t i = 0; i < gray.pixels.size(); ++i) {
    const std::uint8_t g = gray.pixels[i];
    rgb.pixels[3 * i] = g;
    rgb.pixels[3 * i + 1] = std::uint8_t(g * 0.9);
    // Red keeps the grey value and green takes 90% of it. Blue runs from 70% at the left edge to
    // nearly 100% at the right, so the colours change along each row.
    rgb.pixels[3 * i + 2] = std::uint8_t(g * (0.7 + 0.3 * double(i % gray.width) / gray.width));
  }
  auto jpeg = core::encode_jpeg(rgb.view(), 95);
  if (!jpeg) ADD_FAILURE() << jpeg.error();
  // The last two fields say no text layer and declare the image as RGB.
  return PdfPage{jpeg ? std::string(jpeg->begin(), jpeg->end()) : "", gray.width, gray.height, false, true};
}

TEST_F(Executable, OptimizeRecompressesPageImages) {
  const PdfPage colour = colour_scan_page();
  const fs::path pdf = file("scan.pdf", pdf_bytes({colour}));
  const fs::path png = file("page.png", png_bytes(scan_pixels()));
  const Outcome o = run_scanlet("-v --optimize --quality 20 " + quote(pdf) + " " + quote(png));
  ASSERT_EQ(o.status, 0) << o.err;
  // Only a page that had an encoded image reports the sizes.
  EXPECT_EQ(count_of(o.err, " recompressed "), 1u) << o.err;
  // Sizes are whole KiB: the input JPEG's byte count divided by 1024, rounded down.
  EXPECT_TRUE(
      contains(o.err, "      page 1 recompressed " + std::to_string(colour.jpeg.size() / 1024) + " \u2192 "))
      << o.err;
  // Quality 20 must make the whole output file smaller than the input.
  EXPECT_LT(fs::file_size(at("scan.ocr.pdf")), fs::file_size(pdf));
  expect_scan_words(pdf_text(at("scan.ocr.pdf")), "optimized");
  expect_scan_words(pdf_text(at("page.ocr.pdf")), "optimized png");
}

TEST_F(Executable, FailingFilesOfABatchAreWarnings) {
  const fs::path good = file("good.pdf", pdf_bytes({scan_page()}));
  // Starts like a PDF but holds no document.
  const fs::path bad = file("bad.pdf", "%PDF-1.4\nnot really a document\n");
  const fs::path png = file("page.png", png_bytes(scan_pixels()));
  // The first 200 bytes of a valid PNG, cut off inside its data.
  const fs::path broken = file("broken.png", png_bytes(scan_pixels()).substr(0, 200));

  const Outcome one = run_scanlet(quote(good) + " " + quote(bad) + " " + quote(png));
  // In a batch, a failing file becomes a warning, and the run ends with 0 when the other files
  // were processed.
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(count_of(one.err, "warning: "), 1u) << one.err;
  // The message names the file, so the path is not repeated before it.
  EXPECT_TRUE(contains(one.err, "warning: unsupported input `" + bad.native() + "`: ")) << one.err;
  EXPECT_TRUE(one.err.ends_with("  \u2713 2 processed, 1 failed\n")) << one.err;
  EXPECT_TRUE(fs::exists(at("good.ocr.pdf")));
  EXPECT_TRUE(fs::exists(at("page.ocr.pdf")));
  EXPECT_FALSE(fs::exists(at("bad.ocr.pdf")));

  const Outcome all = run_scanlet(quote(bad) + " " + quote(broken));
  // When every file failed, an error follows the summary and the status is 4.
  EXPECT_EQ(all.status, 4) << all.err;
  EXPECT_EQ(count_of(all.err, "warning: "), 2u) << all.err;
  EXPECT_TRUE(
      all.err.ends_with("  \u2713 0 processed, 2 failed\n"
                        "error: nothing to recognize: all 2 files failed\n"))
      << all.err;

  // With one collected file its own error ends the run: no warning, no summary.
  const Outcome single = run_scanlet(quote(bad));
  // Status 5 is the same status unsupported inputs get in EarlyFailuresGiveTheirStatusAndReport.
  EXPECT_EQ(single.status, 5) << single.err;
  EXPECT_TRUE(single.err.starts_with("error: unsupported input `" + bad.native() + "`: ")) << single.err;
  EXPECT_FALSE(contains(single.err, "warning")) << single.err;
  EXPECT_FALSE(contains(single.err, "processed")) << single.err;
}

// A batch in which one file's output would replace another input stops
// before any work, whichever comes first, and leaves both as they were.
TEST_F(Executable, AnOutputOverAnotherInputStopsTheRun) {
  const std::string one_bytes = pdf_bytes({scan_page()});
  const fs::path one = file("one.pdf", one_bytes);
  const std::string stale_bytes = pdf_bytes({scan_page(), scan_page()});
  const fs::path stale = file("out/one.ocr.pdf", stale_bytes);
  // Both orders give the same report, naming the stale file as the input and one.pdf as the file
  // whose output would land on it.
  const std::string expected = "error: `" + stale.native() + "` is an input of this run; the output of `" +
                               one.native() + "` would overwrite it\n";
  for (const std::string& order : {quote(one) + " " + quote(stale), quote(stale) + " " + quote(one)}) {
    const Outcome o = run_scanlet("-o " + quote(at("out")) + " " + order);
    EXPECT_EQ(o.status, 2) << order << o.err;
    EXPECT_EQ(o.err, expected) << order;
  }
  EXPECT_EQ(slurp(one), one_bytes);
  EXPECT_EQ(slurp(stale), stale_bytes);
  // Run as an input, the stale file would have produced one.ocr.ocr.pdf.
  EXPECT_FALSE(fs::exists(at("out/one.ocr.ocr.pdf")));
}

// Outputs go through links to their targets and into pipes as they are.
TEST_F(Executable, OutputsAreWrittenThroughLinksAndIntoPipes) {
  const fs::path pdf = file("scan.pdf", pdf_bytes({scan_page()}));
  fs::create_directories(at("kept"));
  // result.pdf links to a file that does not exist yet. The output must land at kept/result.pdf
  // with the link left in place.
  fs::create_symlink(at("kept/result.pdf"), at("result.pdf"));
  ASSERT_EQ(::mkfifo(at("words").c_str(), 0600), 0);
  // cat runs in the background in its own subshell and copies the pipe into got.txt. timeout ends
  // it after 60 seconds if nothing ever writes, so the test cannot hang. The shell then runs
  // scanlet with the pipe as its sidecar.
  const Outcome o =
      run_shell("(timeout 60 cat " + quote(at("words")) + " > " + quote(at("got.txt")) +
                " 2>/dev/null </dev/null &); '" + SCANLET_EXECUTABLE + "' -o " + quote(at("result.pdf")) +
                " --sidecar " + quote(at("words")) + " " + quote(pdf));
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(fs::is_symlink(at("result.pdf")));
  EXPECT_EQ(pdf_pages(at("kept/result.pdf")), 1);
  // The pipe is still a pipe and has not been replaced by a regular file.
  EXPECT_TRUE(fs::is_fifo(at("words")));
  // cat ends when the writer closes the pipe; give it a moment to flush.
  std::string got;
  // Up to 100 tries, 20 ms apart: two seconds in all.
  for (int i = 0; i < 100 && got.empty(); ++i) {
    usleep(20000);
    got = slurp(at("got.txt"));
  }
  expect_scan_words(got, "text through the pipe");
}

TEST_F(Executable, AFailedAllocationIsTheErrorReport) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers need more address space than the limit leaves";
#endif
  // A PDF file of 64 GB, nearly all of it a hole: reading it whole cannot
  // get that much memory under the limit.
  const fs::path big = file("big.pdf", "%PDF-1.4\n");
  // 64 << 30 bytes is 64 GiB. resize_file extends the file, and the added part reads as zeros.
  fs::resize_file(big, std::uintmax_t(64) << 30);
  // ulimit -v counts KiB, so the process gets about 8 GB of address space, far less than the file
  // needs.
  const Outcome o = run_shell("ulimit -v 8000000; '" + std::string(SCANLET_EXECUTABLE) + "' " + quote(big));
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_TRUE(o.err.starts_with("error: ")) << o.err;
  // A run ended by an uncaught exception would print std::terminate's message instead of the error
  // report.
  EXPECT_FALSE(contains(o.err, "terminate")) << o.err;
}

TEST_F(Executable, SidecarFolderThatCannotBeMadeFailsTheFile) {
  const fs::path pdf = file("scan.pdf", pdf_bytes({scan_page()}));
  file("blocker", "a file where a folder should be");
  // blocker is a regular file, so no folder of that name can be made to hold words.txt.
  const Outcome o = run_scanlet("--sidecar " + quote(at("blocker/words.txt")) + " " + quote(pdf));
  EXPECT_EQ(o.status, 1) << o.err;
  // The report names the folder that could not be made, followed by the system's cause.
  EXPECT_TRUE(contains(o.err, "error: cannot access `" + at("blocker").native() + "`\n  caused by: "))
      << o.err;
  // The PDF was written before the sidecar failed.
  EXPECT_EQ(pdf_pages(at("scan.ocr.pdf")), 1);
}

}  // namespace
