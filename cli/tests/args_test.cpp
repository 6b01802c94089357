/*
 * Tests the command-line parser through parse_args and the ExtractOpts built from its result.
 * parse puts the program name ahead of the given words, as a real argv has it, and parse_ok turns
 * a rejection into a test failure. The cases check the defaults, each option's value, the edges of
 * the numeric ranges, the debug form of the options, and the verbosity level the counters give.
 * Every rejection must give status 2 and the usage on standard error, while help and version give
 * status 0 with their text on standard output.
 */
#include "cli/args.h"

#include <gtest/gtest.h>

#include "cli/console.h"
#include "cli/debug_form.h"

namespace cli {
namespace {

// The argv entries point into the strings of words, which is a by-value parameter, so they stay
// valid until parse_args returns; with one word, argc is 2.
support::Result<Args, ParseExit> parse(std::vector<std::string> words) {
  std::vector<const char*> argv{"scanlet"};
  for (const std::string& w : words) argv.push_back(w.c_str());
  return parse_args(static_cast<int>(argv.size()), argv.data());
}

// A rejection adds a failure but lets the test go on with a default Args, so its later checks fail
// one by one instead of the test dereferencing an error.
Args parse_ok(std::vector<std::string> words) {
  auto r = parse(words);
  if (!r) {
    ADD_FAILURE() << "rejected: " << r.error().err;
    return Args{};
  }
  return *r;
}

TEST(Args, DefaultsWithOneInput) {
  const Args a = parse_ok({"scan.pdf"});
  EXPECT_EQ(a.inputs, (std::vector<std::filesystem::path>{"scan.pdf"}));
  EXPECT_FALSE(a.output);
  EXPECT_FALSE(a.sidecar);
  EXPECT_FALSE(a.recursive);
  EXPECT_FALSE(a.pages);
  EXPECT_EQ(a.rotate, core::Rotation::None);
  EXPECT_EQ(a.dpi, 300u);
  EXPECT_EQ(a.quality, 75);
  EXPECT_FALSE(a.model);
  EXPECT_EQ(a.lang, core::Lang::Latin);
  EXPECT_EQ(a.quiet, 0);
  EXPECT_EQ(a.verbose, 0);
  // The debug form names every field in a fixed order and shows an option that was not given as
  // None.
  EXPECT_EQ(debug_form(ExtractOpts::from_args(a)),
            "ExtractOpts { pages: None, dpi: 300, deskew: false, rotate: None, text_policy: Skip, "
            "lang: Latin, model_dir: None, optimize: false, quality: 75 }");
  EXPECT_EQ(default_dpi(), "300");
  EXPECT_EQ(default_quality(), "75");
}

TEST(Args, ReadsEveryOption) {
  const Args a =
      parse_ok({"a.pdf",    "-o",      "out",   "--recursive", "--pages", "2-4",        "--deskew",
                "--rotate", "270",     "--dpi", "600",         "--redo",  "--optimize", "--quality",
                "40",       "--model", "/m",    "--lang",      "latin",   "b",          "dir/c"});
  EXPECT_EQ(a.inputs, (std::vector<std::filesystem::path>{"a.pdf", "b", "dir/c"}));
  EXPECT_EQ(a.output, std::filesystem::path("out"));
  EXPECT_TRUE(a.recursive);
  EXPECT_EQ(a.pages, (core::PageRange{2, 4}));
  EXPECT_TRUE(a.deskew);
  EXPECT_EQ(a.rotate, core::Rotation::Deg270);
  EXPECT_EQ(a.dpi, 600u);
  EXPECT_TRUE(a.redo);
  EXPECT_TRUE(a.optimize);
  EXPECT_EQ(a.quality, 40);
  EXPECT_EQ(a.model, std::filesystem::path("/m"));
}

TEST(Args, DebugFormOfThePartsExample) {
  // "2-" is an open range: first page 2 and no last page, shown as last: None.
  const Args a = parse_ok({"--pages", "2-", "--rotate", "auto", "--deskew", "scan.pdf"});
  EXPECT_EQ(debug_form(ExtractOpts::from_args(a)),
            "ExtractOpts { pages: Some(PageRange { first: 2, last: None }), dpi: 300, deskew: true, "
            "rotate: Auto, text_policy: Skip, lang: Latin, model_dir: None, optimize: false, quality: 75 }");
}

TEST(Args, DebugFormQuotesPathsWithEscapes) {
  ExtractOpts opts;
  opts.pages = core::PageRange{3, 3};
  opts.model_dir = std::filesystem::path("m \"x\"\\\t\x01\xC2\x85\xC3\xA9\xFF");
  opts.text_policy = core::TextPolicy::Redo;
  opts.rotate = core::Rotation::Deg90;
  EXPECT_EQ(debug_form(opts),
            "ExtractOpts { pages: Some(PageRange { first: 3, last: Some(3) }), dpi: 300, deskew: false, "
            "rotate: Deg90, text_policy: Redo, lang: Latin, model_dir: Some(\"m \\\"x\\\"\\\\\\t\\u{1}\\u{85}"
            "\xC3\xA9\\xFF\"), optimize: false, quality: 75 }");
}

// With none of the three flags the policy is Skip, the same as with --skip-text.
TEST(Args, TextPolicyFromTheFlags) {
  struct Case {
    std::vector<std::string> words;
    core::TextPolicy want;
  } cases[] = {
      {{"a"}, core::TextPolicy::Skip},
      {{"--skip-text", "a"}, core::TextPolicy::Skip},
      {{"--force", "a"}, core::TextPolicy::Force},
      {{"--redo", "a"}, core::TextPolicy::Redo},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtractOpts::from_args(parse_ok(c.words)).text_policy, c.want) << c.words[0];
  }
  // From a record the flags did not come from, --force wins.
  Args both;
  both.force = both.redo = true;
  EXPECT_EQ(ExtractOpts::from_args(both).text_policy, core::TextPolicy::Force);
}

// Both ends of each range are accepted: dpi 50 to 1200 and quality 1 to 100. The untouched field
// keeps its default, 300 or 75.
TEST(Args, AcceptsTheEdgesOfEveryRange) {
  struct Case {
    std::vector<std::string> words;
    std::uint32_t dpi;
    int quality;
  } cases[] = {
      {{"--dpi", "50", "a"}, 50, 75},        {{"--dpi", "1200", "a"}, 1200, 75},
      {{"--dpi=72", "a"}, 72, 75},           {{"--quality", "1", "a"}, 300, 1},
      {{"--quality", "100", "a"}, 300, 100}, {{"--dpi", "0300", "a"}, 300, 75},  // decimal, not octal
  };
  for (const Case& c : cases) {
    const Args a = parse_ok(c.words);
    EXPECT_EQ(a.dpi, c.dpi) << c.words[0] << " " << c.words[1];
    EXPECT_EQ(a.quality, c.quality) << c.words[0] << " " << c.words[1];
  }
}

// Only these exact lowercase words are accepted; "AUTO", "none" and " 90" are among the rejected
// cases below.
TEST(Args, AcceptsTheListedWordsOnly) {
  struct Case {
    std::string word;
    core::Rotation want;
  } cases[] = {{"auto", core::Rotation::Auto},
               {"0", core::Rotation::None},
               {"90", core::Rotation::Deg90},
               {"180", core::Rotation::Deg180},
               {"270", core::Rotation::Deg270}};
  for (const Case& c : cases) EXPECT_EQ(parse_ok({"--rotate", c.word, "a"}).rotate, c.want) << c.word;
  EXPECT_EQ(parse_ok({"--lang", "latin", "a"}).lang, core::Lang::Latin);
}

// Every case must fail with status 2, nothing on standard output and the usage on standard error.
TEST(Args, ParseErrorsEndWithStatusTwoAndTheUsage) {
  // Several cases fail only because no input is left: the empty list, "--deskew" alone, "--dpi a"
  // where the input is used up as the value, and "--sidecar a.pdf" where it becomes the sidecar
  // path.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--deskew"},
      {"--force", "--redo", "a"},
      {"--skip-text", "--force", "a"},
      {"--skip-text", "--redo", "a"},
      {"--dpi", "49", "a"},
      {"--dpi", "1201", "a"},
      {"--dpi", "abc", "a"},
      {"--dpi", "-300", "a"},
      {"--dpi", "0x12c", "a"},
      {"--dpi", " 300", "a"},
      {"--dpi", "99999999999", "a"},
      {"--dpi", "a"},  // the input is taken as the value
      {"--quality", "0", "a"},
      {"--quality", "101", "a"},
      {"--quality", "300", "a"},
      {"--rotate", "AUTO", "a"},
      {"--rotate", "none", "a"},
      {"--rotate", " 90", "a"},
      {"--rotate", "45", "a"},
      {"--lang", "lat", "a"},
      {"--lang", "LATIN", "a"},
      {"--unknown", "a"},
      {"-x", "a"},
      {"--deskew=false", "a"},
      {"--sidecar", "a.pdf"},  // the only word becomes the sidecar path
  };
  for (const auto& words : cases) {
    std::string shown;
    for (const auto& w : words) shown += w + " ";
    auto r = parse(words);
    ASSERT_FALSE(r) << shown;
    EXPECT_EQ(r.error().status, 2) << shown;
    EXPECT_TRUE(r.error().out.empty()) << shown;
    EXPECT_NE(r.error().err.find("Usage: scanlet"), std::string::npos) << shown << r.error().err;
  }
}

// A rejected --rotate value lists every accepted word in its message.
TEST(Args, RejectedWordsNameTheAcceptedOnes) {
  auto r = parse({"--rotate", "45", "a"});
  ASSERT_FALSE(r);
  for (const char* word : {"auto", "0", "90", "180", "270"}) {
    EXPECT_NE(r.error().err.find(word), std::string::npos) << r.error().err;
  }
}

// The parser reports a bad range with the same message as core's InvalidPageRange for that text,
// so both must change together.
TEST(Args, BadPagesShowTheInvalidPageRangeMessage) {
  for (const std::string text : {"0", "5-3", " 0 ", "abc"}) {
    auto r = parse({"--pages", text, "a"});
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().status, 2);
    const std::string want = core::Error(core::Error::InvalidPageRange{text}).message();
    EXPECT_NE(r.error().err.find(want), std::string::npos) << r.error().err;
  }
}

// Bytes that are not valid UTF-8 appear in the message as the replacement character, inside
// backticks.
TEST(Args, NonTextBytesInAValueAreShownAsText) {
  auto r = parse({"--pages", "\xFF", "a"});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().err.find("`\uFFFD`"), std::string::npos) << r.error().err;
}

// The outer optional is empty without the flag, holds an empty path for a bare --sidecar, and
// holds the path when a value is given.
TEST(Args, SidecarTakesZeroOrOneValue) {
  using Sidecar = std::optional<std::optional<std::filesystem::path>>;
  struct Case {
    std::vector<std::string> words;
    Sidecar want;
    std::vector<std::filesystem::path> inputs;
  } cases[] = {
      {{"a.pdf"}, std::nullopt, {"a.pdf"}},
      {{"a.pdf", "--sidecar"}, Sidecar(std::in_place), {"a.pdf"}},
      {{"--sidecar", "--deskew", "a.pdf"}, Sidecar(std::in_place), {"a.pdf"}},
      {{"--sidecar", "out.txt", "a.pdf"}, Sidecar(std::filesystem::path("out.txt")), {"a.pdf"}},
      {{"--sidecar=t.txt", "a.pdf", "b.pdf"}, Sidecar(std::filesystem::path("t.txt")), {"a.pdf", "b.pdf"}},
      {{"a.pdf", "--sidecar", "b.pdf"}, Sidecar(std::filesystem::path("b.pdf")), {"a.pdf"}},
      {{"--sidecar", "--", "a.pdf"}, Sidecar(std::in_place), {"a.pdf"}},
      {{"--sidecar", "s.txt", "a.pdf", "b.pdf"}, Sidecar(std::filesystem::path("s.txt")), {"a.pdf", "b.pdf"}},
  };
  for (const Case& c : cases) {
    const Args a = parse_ok(c.words);
    EXPECT_EQ(a.sidecar, c.want) << c.words.back();
    EXPECT_EQ(a.inputs, c.inputs) << c.words.back();
  }
}

TEST(Args, CountersGiveTheVerbosityLevel) {
  struct Case {
    std::vector<std::string> words;
    int quiet;
    int verbose;
    int level;
  } cases[] = {
      {{"a"}, 0, 0, 2},
      {{"-v", "a"}, 0, 1, 3},
      {{"-vv", "a"}, 0, 2, 4},
      {{"-v", "--verbose", "-v", "a"}, 0, 3, 4},
      {{"-q", "a"}, 1, 0, 1},
      {{"-q", "-v", "a"}, 1, 1, 1},
      {{"-qq", "-v", "a"}, 2, 1, 0},
      {{"--quiet", "--quiet", "--quiet", "a"}, 3, 0, 0},
  };
  for (const Case& c : cases) {
    const Args a = parse_ok(c.words);
    EXPECT_EQ(a.quiet, c.quiet) << c.words[0];
    EXPECT_EQ(a.verbose, c.verbose) << c.words[0];
    EXPECT_EQ(verbosity_level(a.quiet, a.verbose), c.level) << c.words[0];
  }
  // 300 repeats of -v leave the counter at 255, so it stops at its maximum instead of wrapping
  // around.
  std::vector<std::string> many(300, "-v");
  many.push_back("a");
  EXPECT_EQ(parse_ok(many).verbose, 255);
}

// Help and version come back on the error side of the result with status 0, their text in out and
// nothing in err.
TEST(Args, HelpAndVersionGoToStandardOutput) {
  for (const std::string flag : {"-h", "--help"}) {
    auto r = parse({flag});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().status, 0);
    EXPECT_TRUE(r.error().err.empty());
    const std::string& help = r.error().out;
    EXPECT_NE(help.find("Make any scan searchable \u2014 one command, local, no upload"), std::string::npos);
    const char* texts[] = {
        "INPUT",
        "Scanned PDFs, images, or directories (with --recursive)",
        "-o, --output PATH",
        "Output file (single input) or directory (batch / --recursive)",
        "--sidecar [PATH]",
        "Also write the recognized plain text [default: <input>.txt]",
        "Walk input directories recursively, mirroring the tree into --output",
        "--pages RANGE",
        "Pages to process: 3, 1-10, 2-",
        "Straighten a skewed page before OCR",
        "--rotate DEG",
        "Rotate pages before OCR",
        "--dpi N",
        "Normalize page rasters to this resolution before OCR",
        "Leave pages that already have a text layer alone [default]",
        "Recognize every page, even ones that already have text",
        "Drop an existing OCR text layer and recognize again",
        "Recompress page images in the output PDF",
        "--quality N",
        "Quality of recompressed scans (with --optimize)",
        "--model PATH",
        "Directory holding the OCR models, also settable as SCANLET_MODEL_DIR (air-gapped / reproducible builds)",
        "--lang CODE",
        "Script to recognize (v0.1: latin)",
        "-q, --quiet",
        "Print less (repeat to silence warnings too)",
        "-v, --verbose",
        "Print more (repeat for debug detail)",
        "-h, --help",
        "-V, --version",
    };
    for (const char* text : texts) EXPECT_NE(help.find(text), std::string::npos) << text << "\n" << help;
  }
  for (const std::string flag : {"-V", "--version"}) {
    auto r = parse({flag});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().status, 0);
    EXPECT_EQ(r.error().out, "scanlet 0.1.0\n");
  }
}

}  // namespace
}  // namespace cli
