// Our PDFs as readers we did not write see them: qpdf's checker, poppler's
// text and image extraction, MuPDF's structured text and Ghostscript's text
// device, each run as a child process on a file in a scratch folder.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "core/optimize.h"
#include "core/searchable/searchable_pdf.h"
#include "searchable_test_support.h"
#include "support/text.h"

namespace core {
namespace {

using testing::ScratchDir;

// Reads the whole file as bytes; a file that cannot be opened reads as an empty string, so a check
// on it fails instead of stopping the test.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct ToolRun {
  int status = -1;  // exit status, or -1 when the tool did not run to its end
  std::string out;  // standard output and standard error
};

// Runs argv[0] (looked up on PATH) with fixed arguments, its output to a file.
ToolRun run_tool(const std::vector<std::string>& argv, const std::filesystem::path& dir) {
  const std::filesystem::path log = dir / "tool.log";
  const pid_t child = fork();
  if (child == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // `_exit` in the child skips the parent's exit handlers and does not flush stdio buffers
    // copied from the parent. Failing to open the log or to exec shows as status 127, not −1.
    if (fd < 0) _exit(127);
    dup2(fd, 1);
    dup2(fd, 2);
    std::vector<char*> args;
    // `execvp` takes non-const `char*`; the strings stay alive in `argv` until the exec replaces
    // the process. The list must end with a null pointer.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  ToolRun run;
  int status = 0;
  // `status` stays −1 when fork fails, when waitpid fails or when the child ends by a signal.
  if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
    run.status = WEXITSTATUS(status);
  }
  // The log is read whatever the status, so each assertion can print the tool's own messages.
  run.out = read_file(log);
  return run;
}

// A word and where it lies on its page, in points from the top-left.
struct Placed {
  std::string text;
  float x0, y0, x1, y1;
};

// `expected` holds each word's box in points from the top-left of the page as shown; both pages
// get the same boxes even though the second image is stored sideways.
struct TestPage {
  PageImage image;
  std::vector<Word> words;
  uint32_t turns;
  std::vector<Placed> expected;
};

// Words whose gaps are one character wide, as in typeset text, so a run
// stretched over the gap puts the word's last letter at its box's end. (Over
// a wider gap the readers' box of the word grows into the gap.)
std::vector<Word> words_of_page() {
  // Boxes are in pixels at 150 dpi with the line index last. "Hello" ends at x 200 and "world"
  // starts at 220, so the gap is 20 px.
  return {
      {"Hello", {100, 120, 100, 40}, 0},      {"world", {220, 120, 100, 40}, 0},
      {"Searchable", {100, 300, 200, 40}, 1}, {"PDF", {320, 300, 60, 40}, 1},
      {"text", {400, 300, 80, 40}, 1},        {"\u00e9t\u00e9", {100, 700, 60, 40}, 2},
  };
}

TestPage make_page(uint32_t width, uint32_t height, uint32_t turns) {
  TestPage t;
  t.turns = turns;
  t.image.image.layout = imageproc::PixelLayout::Rgb8;
  t.image.image.width = width;
  t.image.image.height = height;
  t.image.image.u8.resize(size_t(width) * height * 3);
  // Each channel stays within 200–249 (red and green) or 220–249 (blue), so no value overflows a
  // byte.
  for (size_t i = 0; i < size_t(width) * height; ++i) {
    const uint32_t x = uint32_t(i % width), y = uint32_t(i / width);
    uint8_t* p = &t.image.image.u8[3 * i];
    p[0] = uint8_t(200 + x % 50);
    p[1] = uint8_t(200 + y % 50);
    p[2] = uint8_t(220 + (x + y) % 30);
  }
  t.image.dpi = 150;
  // These encoded bytes are what `pdfimages -j` must give back unchanged.
  t.image.encoded = encode_page_image(t.image.image, 80).value();
  t.image.source = SourceKind::ScannedPdf;
  t.words = words_of_page();
  // 72 / 150 = 0.48 pt per pixel: "Hello" at 100–200 × 120–160 px is expected at 48–96 × 57.6–76.8
  // pt.
  const float s = 72.0f / 150.0f;
  for (const Word& w : t.words) {
    const WordBox& b = w.rect;
    t.expected.push_back({w.text, b.x * s, b.y * s, (b.x + b.width) * s, (b.y + b.height) * s});
  }
  return t;
}

class SearchableReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    // 1275 × 1650 px at 150 dpi is an 8.5 × 11 inch page.
    pages_.push_back(make_page(1275, 1650, 0));
    // The same words on a page whose image is stored sideways.
    pages_.push_back(make_page(1650, 1275, 1));
    SearchablePdf pdf = SearchablePdf::create();
    // A fatal failure here ends SetUp, and googletest then skips the test body.
    for (const TestPage& p : pages_) ASSERT_TRUE(pdf.add_page(p.image, p.words, p.turns));
    path_ = dir_.path() / "out.pdf";
    ASSERT_TRUE(std::move(pdf).write_to(path_));
  }

  ScratchDir dir_;
  std::filesystem::path path_;
  std::vector<TestPage> pages_;
};

TEST_F(SearchableReaders, QpdfFindsNoError) {
  const ToolRun r = run_tool({"qpdf", "--check", path_.string()}, dir_.path());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("No syntax or stream encoding errors found"), std::string::npos) << r.out;
}

TEST_F(SearchableReaders, PdfimagesReturnsTheJpegByteForByte) {
  // `-j` writes each JPEG stream as a .jpg named from the prefix and a three-digit index, which
  // the name built below follows for the two pages.
  const ToolRun r =
      run_tool({"pdfimages", "-j", path_.string(), (dir_.path() / "img").string()}, dir_.path());
  ASSERT_EQ(r.status, 0) << r.out;
  for (size_t i = 0; i < pages_.size(); ++i) {
    const std::string name = "img-00" + std::to_string(i) + ".jpg";
    const std::string got = read_file(dir_.path() / name);
    const std::vector<uint8_t>& want = pages_[i].image.encoded->data;
    EXPECT_EQ(got, std::string(want.begin(), want.end())) << name;
  }
}

// Each wanted word must appear among `got`; if the same text appears twice, the last match is
// checked. Every edge must lie within 1 pt. A missing word stops only this helper, and the trace
// names the reader and the word.
void expect_words(const std::vector<Placed>& got, const std::vector<Placed>& want,
                  const std::string& reader) {
  for (const Placed& w : want) {
    SCOPED_TRACE(reader + ": " + w.text);
    const Placed* found = nullptr;
    for (const Placed& g : got) {
      if (g.text == w.text) found = &g;
    }
    ASSERT_NE(found, nullptr);
    EXPECT_NEAR(found->x0, w.x0, 1.0f);
    EXPECT_NEAR(found->y0, w.y0, 1.0f);
    EXPECT_NEAR(found->x1, w.x1, 1.0f);
    EXPECT_NEAR(found->y1, w.y1, 1.0f);
  }
}

TEST_F(SearchableReaders, PopplerFindsEachWordOnItsBox) {
  const std::filesystem::path html = dir_.path() / "bbox.html";
  // `-bbox` writes an HTML file with one page element per page and one word element per word, with
  // coordinates in points from the top-left.
  const ToolRun r = run_tool({"pdftotext", "-bbox", path_.string(), html.string()}, dir_.path());
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string text = read_file(html);
  std::vector<std::vector<Placed>> pages;
  // The page alternative has no groups, so an unmatched first group means a new page has begun.
  const std::regex item(
      "<page [^>]*>|<word xMin=\"([-0-9.]+)\" yMin=\"([-0-9.]+)\" xMax=\"([-0-9.]+)\" "
      "yMax=\"([-0-9.]+)\">([^<]*)</word>");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), item); it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    if (!m[1].matched) {
      pages.emplace_back();
      continue;
    }
    // A word before any page element fails the test instead of indexing an empty list.
    ASSERT_FALSE(pages.empty());
    std::string word = m[5].str();
    pages.back().push_back(
        {word, std::stof(m[1].str()), std::stof(m[2].str()), std::stof(m[3].str()), std::stof(m[4].str())});
  }
  ASSERT_EQ(pages.size(), pages_.size()) << text;
  for (size_t i = 0; i < pages.size(); ++i) {
    expect_words(pages[i], pages_[i].expected, "pdftotext page " + std::to_string(i + 1));
  }
}

// An attribute value with its character references resolved.
std::string xml_text(const std::string& v) {
  std::string out;
  for (size_t i = 0; i < v.size();) {
    const size_t end = v[i] == '&' ? v.find(';', i) : std::string::npos;
    if (end == std::string::npos) {
      out.push_back(v[i++]);
      continue;
    }
    const std::string ref = v.substr(i + 1, end - i - 1);
    if (ref.starts_with("#x"))
      support::utf8_append(out, char32_t(std::stoul(ref.substr(2), nullptr, 16)));
    else if (ref.starts_with("#"))
      support::utf8_append(out, char32_t(std::stoul(ref.substr(1))));
    else if (ref == "amp")
      out += '&';
    else if (ref == "lt")
      out += '<';
    else if (ref == "gt")
      out += '>';
    else if (ref == "quot")
      out += '"';
    else if (ref == "apos")
      out += '\'';
    i = end + 1;
  }
  return out;
}

TEST_F(SearchableReaders, MupdfFindsEachWordOnItsBox) {
  const std::filesystem::path xml = dir_.path() / "text.stext";
  const ToolRun r =
      run_tool({"mutool", "draw", "-q", "-F", "stext", "-o", xml.string(), path_.string()}, dir_.path());
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string text = read_file(xml);
  // Characters come with their quads; words are the runs of non-blank
  // characters within a line.
  std::vector<std::vector<Placed>> pages;
  bool open_word = false;
  // Only the first and last coordinate pairs of each character's quad are captured and used as the
  // two corners of its box.
  const std::regex item(
      "<page |<line |<char quad=\"([-0-9.]+) ([-0-9.]+) [-0-9.]+ [-0-9.]+ [-0-9.]+ [-0-9.]+ "
      "([-0-9.]+) ([-0-9.]+)\"[^>]* c=\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), item); it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    if (!m[1].matched) {
      // Both a page and a line end the current word, and only a page starts a new list.
      if (m.str(0) == "<page ") pages.emplace_back();
      open_word = false;
      continue;
    }
    ASSERT_FALSE(pages.empty());
    const std::string c = xml_text(m[5].str());
    // A blank ends the word and is not stored.
    if (c == " ") {
      open_word = false;
      continue;
    }
    const float x0 = std::stof(m[1].str()), y0 = std::stof(m[2].str());
    const float x1 = std::stof(m[3].str()), y1 = std::stof(m[4].str());
    if (!open_word) {
      pages.back().push_back({c, x0, y0, x1, y1});
      open_word = true;
    } else {
      Placed& w = pages.back().back();
      w.text += c;
      // Later characters widen the word's box to cover theirs.
      w.x0 = std::min(w.x0, x0);
      w.y0 = std::min(w.y0, y0);
      w.x1 = std::max(w.x1, x1);
      w.y1 = std::max(w.y1, y1);
    }
  }
  ASSERT_EQ(pages.size(), pages_.size()) << text;
  for (size_t i = 0; i < pages.size(); ++i) {
    expect_words(pages[i], pages_[i].expected, "mutool page " + std::to_string(i + 1));
  }
}

TEST_F(SearchableReaders, GhostscriptReadsTheText) {
  const std::filesystem::path txt = dir_.path() / "text.txt";
  const ToolRun r = run_tool({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=txtwrite",
                              "-sOutputFile=" + txt.string(), path_.string()},
                             dir_.path());
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string text = read_file(txt);
  // Each line should appear once per page, so two pages give a count of two; overlapping matches
  // would also be counted.
  for (const std::string line : {"Hello world", "Searchable PDF text", "\u00e9t\u00e9"}) {
    size_t count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
    EXPECT_EQ(count, pages_.size()) << line << " in:\n" << text;
  }
}

TEST(SearchableReadersTurns, EachQuarterTurnShowsTheImageTurnedClockwise) {
  // A 200 × 100 grey image at 72 dpi, dark in its top-left corner, stored
  // as Flate samples; poppler renders the page at 36 dpi and the dark
  // corner must have moved clockwise by the page's turns.
  PageImage page;
  // The whole test stores 200 × 100 grey pixels at 72 dpi, with a black block covering columns
  // 0–59 and rows 0–39.
  page.image.layout = imageproc::PixelLayout::Gray8;
  page.image.width = 200;
  page.image.height = 100;
  page.image.u8.assign(200 * 100, 255);
  for (uint32_t y = 0; y < 40; ++y)
    for (uint32_t x = 0; x < 60; ++x) page.image.u8[y * 200 + x] = 0;
  page.dpi = 72;
  ScratchDir dir;
  SearchablePdf pdf = SearchablePdf::create();
  // Four pages of the same image with no words, turned 0 to 3 quarter turns, become p-1 to p-4
  // below.
  for (uint32_t turns = 0; turns < 4; ++turns) ASSERT_TRUE(pdf.add_page(page, {}, turns));
  const std::filesystem::path path = dir.path() / "turns.pdf";
  ASSERT_TRUE(std::move(pdf).write_to(path));

  const ToolRun check = run_tool({"qpdf", "--check", path.string()}, dir.path());
  EXPECT_EQ(check.status, 0) << check.out;

  const ToolRun r =
      run_tool({"pdftoppm", "-r", "36", "-gray", path.string(), (dir.path() / "p").string()}, dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  // Corners in page-as-shown order: top-left, top-right, bottom-right, bottom-left.
  for (uint32_t turns = 0; turns < 4; ++turns) {
    SCOPED_TRACE(turns);
    const std::string pgm = read_file(dir.path() / ("p-" + std::to_string(turns + 1) + ".pgm"));
    unsigned w = 0, h = 0, maxval = 0;
    int header = 0;
    // `%n` records the header length; the one byte after maxval is the single whitespace before
    // the samples.
    ASSERT_EQ(std::sscanf(pgm.c_str(), "P5 %u %u %u%n", &w, &h, &maxval, &header), 3);
    const uint8_t* px = reinterpret_cast<const uint8_t*>(pgm.data()) + header + 1;
    const bool sideways = turns % 2 == 1;
    // The 200 × 100 pt page at 36 dpi is 100 × 50 px, or 50 × 100 px when turned sideways; the
    // black block becomes 30 × 20 px in its corner.
    ASSERT_EQ(w, sideways ? 50u : 100u);
    ASSERT_EQ(h, sideways ? 100u : 50u);
    // Each corner is sampled 2 px in from both edges, in the order top-left, top-right,
    // bottom-right, bottom-left.
    const uint8_t corners[4] = {px[2 * w + 2], px[2 * w + w - 3], px[(h - 3) * w + w - 3],
                                px[(h - 3) * w + 2]};
    for (uint32_t c = 0; c < 4; ++c) {
      // With turns 1 the top-left block must show at the top-right (index 1), and so on round the
      // page.
      if (c == turns)
        EXPECT_LT(corners[c], 64) << "corner " << c;
      else
        EXPECT_GT(corners[c], 192) << "corner " << c;
    }
  }
}

}  // namespace
}  // namespace core
