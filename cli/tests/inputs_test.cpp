/*
 * Tests for gathering inputs from the command line: naming outputs, collecting and walking named
 * files and folders, and rejecting runs whose outputs would land on their own inputs. Each
 * filesystem test builds a throwaway folder with `Tree`, writes files whose first bytes decide
 * their kind, and passes paths to `collect_inputs` or `walk_dir` through an `Args` built by
 * `args_for`. Results are compared as lists of relative names from `rels`, or as exact error
 * messages together with the error type found in the chain.
 */
#include "cli/inputs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include <gtest/gtest.h>

#include "core/error.h"
#include "support/text.h"

namespace cli {
namespace {

namespace fs = std::filesystem;

// A fresh folder per test, removed at the end.
class Tree {
 public:
  Tree() {
    // The process id and the test name keep folders apart across concurrent test processes and
    // across tests, so no test sees another's files.
    root_ = fs::path(testing::TempDir()) / ("scanlet_inputs_" + std::to_string(::getpid()) + "_" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left by an earlier run that ended before the destructor ran, so each test
    // starts from an empty folder.
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  ~Tree() { fs::remove_all(root_); }

  const fs::path& root() const { return root_; }

  // Writes a file below the root; the kind picks its first bytes.
  fs::path file(const fs::path& rel, std::string_view kind) const {
    // Any other kind leaves the file created but empty; parent folders are made first so deep
    // relative paths work.
    const fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    if (kind == "pdf") out << "%PDF-1.4\n";
    if (kind == "png") out << "\x89PNG\r\n\x1a\n";
    if (kind == "text") out << "Hello";
    return p;
  }

 private:
  fs::path root_;
};

// Only the inputs and the recursive flag are set; every other option keeps its default.
Args args_for(std::vector<fs::path> inputs, bool recursive = false) {
  Args args;
  args.inputs = std::move(inputs);
  args.recursive = recursive;
  return args;
}

// Keeps the order of `files`, so comparisons check walk order as well as the relative names.
std::vector<std::string> rels(const CollectedInputs& c) {
  std::vector<std::string> out;
  for (const InputFile& f : c.files) out.push_back(f.rel.native());
  return out;
}

// Only the last extension goes ("a.tar.gz" gives "a.tar"), a lone leading dot or ".." is kept
// whole, a trailing dot is dropped, and only the last path component counts.
TEST(OutputStem, FollowsTheExtensionRules) {
  const std::pair<const char*, const char*> cases[] = {
      {"scan.pdf", "scan"}, {"x.ocr.pdf", "x.ocr"},   {".notes", ".notes"},
      {"..", ".."},         {"a.tar.gz", "a.tar"},    {"archive.", "archive"},
      {"README", "README"}, {"sub/page.png", "page"}, {"a\xff.pdf", "a\xef\xbf\xbd"},
  };
  for (const auto& [rel, stem] : cases) EXPECT_EQ(output_stem(rel), stem) << rel;
}

TEST(OutputPath, BesideTheInputOrUnderOutput) {
  Tree tree;
  const fs::path folder = tree.root() / "out";
  fs::create_directories(folder);
  const fs::path missing = tree.root() / "new";

  // `single` says the run had one named input; with it, an `output` that is not an existing folder
  // is taken as the file name itself, and without it `output` is always a folder, created or not.
  struct Case {
    InputFile file;
    std::optional<fs::path> output;
    bool single;
    fs::path expected;
  } cases[] = {
      {{"docs/scan.pdf", "scan.pdf"}, std::nullopt, true, "docs/scan.ocr.pdf"},
      {{"x.ocr.pdf", "x.ocr.pdf"}, std::nullopt, true, "x.ocr.ocr.pdf"},
      {{"docs/scan.pdf", "scan.pdf"}, fs::path("result.pdf"), true, "result.pdf"},
      {{"docs/scan.pdf", "scan.pdf"}, folder, true, folder / "scan.ocr.pdf"},
      {{"docs/scan.pdf", "scan.pdf"}, missing, false, missing / "scan.ocr.pdf"},
      {{"tree/a/b/p.png", "a/b/p.png"}, missing, false, missing / "a/b/p.ocr.pdf"},
      {{"tree/a/b/p.png", "a/b/p.png"}, std::nullopt, false, "tree/a/b/p.ocr.pdf"},
  };
  // Traced: with no output, "docs/scan.pdf" becomes "docs/scan.ocr.pdf" beside `path`; with a
  // folder output, "a/b/p.png" keeps its relative subfolders under it as "a/b/p.ocr.pdf".
  for (const Case& c : cases) {
    Args args;
    args.output = c.output;
    EXPECT_EQ(output_path(c.file, args, c.single), c.expected) << c.file.path;
  }
}

// Walked names sort by bytes, not by number or case: "B" comes before "a", and "a10" before "a2".
TEST(CollectInputs, WalksInByteOrderMirroringRelativePaths) {
  Tree tree;
  tree.file("docs/a2.pdf", "pdf");
  tree.file("docs/a10.pdf", "pdf");
  // This file has PNG bytes under a .pdf name and is still collected, so the kind comes from
  // content; notes.txt, being text, is left out without an error.
  tree.file("docs/B.pdf", "png");
  tree.file("docs/notes.txt", "text");
  tree.file("docs/sub/deep/c.pdf", "pdf");
  tree.file("docs/sub/b.pdf", "pdf");
  const fs::path single = tree.file("one.pdf", "pdf");

  auto c = collect_inputs(args_for({single, tree.root() / "docs"}, true), 2);
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(rels(*c), (std::vector<std::string>{"one.pdf", "B.pdf", "a10.pdf", "a2.pdf", "sub/b.pdf",
                                                "sub/deep/c.pdf"}));
  // `path` keeps the full location while `rel` is relative to the walked folder; a named file's
  // `rel` is just its file name.
  EXPECT_EQ(c->files[1].path, tree.root() / "docs" / "B.pdf");
  EXPECT_FALSE(c->single);

  // A trailing separator on the root changes nothing in the relative names.
  auto slash = collect_inputs(args_for({(tree.root() / "docs").native() + "/"}, true), 2);
  ASSERT_TRUE(slash);
  EXPECT_EQ(rels(*slash).back(), "sub/deep/c.pdf");

  // One walked file is still not single: --output stays a folder.
  auto deep = collect_inputs(args_for({tree.root() / "docs/sub/deep"}, true), 2);
  ASSERT_TRUE(deep);
  EXPECT_EQ(rels(*deep), (std::vector<std::string>{"c.pdf"}));
  EXPECT_FALSE(deep->single);

  // Only one named file without a walk counts as single.
  auto plain = collect_inputs(args_for({single}), 2);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->single);
}

TEST(CollectInputs, AFolderIsWalkedUnderEachNameButNotThroughALinkBackUp) {
  Tree tree;
  tree.file("top/a.pdf", "pdf");
  tree.file("top/inner/b.pdf", "pdf");
  // This relative link points back to "top", a folder already being walked, so following it would
  // loop; the test expects it skipped.
  fs::create_directory_symlink("..", tree.root() / "top/inner/up");
  // A second link to "inner" is a new name for a folder not above it, so its contents appear again
  // under "same/".
  fs::create_directory_symlink(tree.root() / "top/inner", tree.root() / "top/same");
  fs::create_symlink(tree.root() / "top/a.pdf", tree.root() / "top/z-link.pdf");

  auto c = collect_inputs(args_for({tree.root() / "top"}, true), 2);
  ASSERT_TRUE(c) << c.error().message();
  // inner is walked under both its names, up under neither; the file link
  // is a file of its own.
  EXPECT_EQ(rels(*c), (std::vector<std::string>{"a.pdf", "inner/b.pdf", "same/b.pdf", "z-link.pdf"}));
}

// Only regular files are read; a FIFO, or a link that resolves to a character device, fails the
// kind check whether walked or named.
TEST(CollectInputs, OnlyRegularFilesAreRead) {
  Tree tree;
  const fs::path pdf = tree.file("top/a.pdf", "pdf");
  const fs::path fifo = tree.root() / "top/pipe.pdf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path device = tree.root() / "top/null.pdf";
  fs::create_symlink("/dev/null", device);

  // Met in a walk, they are skipped like any file that is not a document.
  auto walked = collect_inputs(args_for({tree.root() / "top"}, true), 2);
  ASSERT_TRUE(walked) << walked.error().message();
  EXPECT_EQ(rels(*walked), std::vector<std::string>{"a.pdf"});

  // Named, they end the run before anything opens them.
  const std::pair<fs::path, const char*> named[] = {
      {fifo, "a FIFO, not a regular file"},
      {device, "a character device, not a regular file"},
  };
  // A valid PDF named first does not save the run; the failure is an `UnsupportedInput` whose
  // message names the file type.
  for (const auto& [path, reason] : named) {
    auto r = collect_inputs(args_for({pdf, path}), 2);
    ASSERT_FALSE(r) << path;
    const core::Error* e = r.error().find<core::Error>();
    ASSERT_NE(e, nullptr) << r.error().message();
    EXPECT_EQ(e->kind(), core::Error::Kind::UnsupportedInput);
    EXPECT_EQ(r.error().message(), "unsupported input `" + support::path_text(path) + "`: " + reason);
  }
}

TEST(CollectInputs, AnOutputOverAnInputIsAUsageError) {
  Tree tree;
  const fs::path one = tree.file("one.pdf", "pdf");
  const fs::path two = tree.file("two.pdf", "pdf");
  const fs::path a = tree.file("a.pdf", "pdf");
  const fs::path a_out = tree.file("a.ocr.pdf", "pdf");
  const fs::path alias = tree.root() / "alias.pdf";
  fs::create_symlink(a_out, alias);
  const fs::path in_out = tree.file("out/x.ocr.pdf", "pdf");
  const fs::path x = tree.file("src/x.png", "png");
  const fs::path s = tree.file("s.pdf", "pdf");
  const fs::path s_text = tree.file("s.ocr.txt", "pdf");  // a PDF by its content
  const fs::path notes = tree.file("notes.txt", "text");
  // The hint is expected only when `--sidecar` was given a path, since that path may have been
  // meant as an input.
  const std::string hint = "; to write one text file per input, put --sidecar after the inputs";
  auto text = [](const fs::path& p) { return "`" + support::path_text(p) + "`"; };
  // The outer optional of `sidecar` is empty when `--sidecar` is absent; an empty inner optional
  // is `--sidecar` with no path, which writes one ".ocr.txt" beside each input.
  auto with = [](Args args, std::optional<std::optional<fs::path>> sidecar, std::optional<fs::path> output) {
    args.sidecar = std::move(sidecar);
    args.output = std::move(output);
    return args;
  };
  const std::optional<fs::path> none;

  struct Case {
    Args args;
    std::string message;  // empty: the run may go ahead
  } cases[] = {
      // A path after --sidecar was meant as an input.
      {with(args_for({two}), std::optional<fs::path>(one), none),
       text(one) + " is a PDF or image file; the text of " + text(two) + " would overwrite it" + hint},
      {with(args_for({one}), std::optional<fs::path>(one), none),
       text(one) + " is an input of this run; the text of " + text(one) + " would overwrite it" + hint},
      {with(args_for({s, s_text}), std::optional<fs::path>(), none),
       text(s_text) + " is an input of this run; the text of " + text(s) + " would overwrite it"},
      // In either order, and through another name.
      {args_for({a, a_out}),
       text(a_out) + " is an input of this run; the output of " + text(a) + " would overwrite it"},
      {args_for({a_out, a}),
       text(a_out) + " is an input of this run; the output of " + text(a) + " would overwrite it"},
      {args_for({a, alias}),
       text(a_out) + " is an input of this run; the output of " + text(a) + " would overwrite it"},
      {with(args_for({x, in_out}), none, tree.root() / "out"),
       text(in_out) + " is an input of this run; the output of " + text(x) + " would overwrite it"},
      // What a user asks for by name, and files that are not inputs.
      {with(args_for({one}), none, one), ""},
      {with(args_for({one}), std::optional<fs::path>(notes), none), ""},
      {with(args_for({a}), std::optional<fs::path>(), none), ""},
  };
  // Rejections name the input whose output would overwrite; through the alias the message names
  // the real file the link points at, not the link.
  for (const Case& c : cases) {
    auto r = collect_inputs(c.args, 2);
    if (c.message.empty()) {
      EXPECT_TRUE(r) << r.error().message();
      continue;
    }
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
    // Every rejection here is a usage error, not a file error.
    EXPECT_NE(r.error().find<UsageError>(), nullptr) << c.message;
  }
}

// A folder without `--recursive`, a walk with no documents, and a sidecar path with several inputs
// are usage errors; an unreadable or unrecognized file is not.
TEST(CollectInputs, FailsWithTheFirstProblem) {
  Tree tree;
  const fs::path pdf = tree.file("a.pdf", "pdf");
  const fs::path png = tree.file("b.png", "png");
  const fs::path text = tree.file("c.txt", "text");
  fs::create_directories(tree.root() / "empty");
  tree.file("unsupported/only.txt", "text");
  const fs::path missing = tree.root() / "missing.pdf";
  const std::string folder = support::path_text(tree.root() / "empty");

  Args with_sidecar = args_for({pdf, png});
  with_sidecar.sidecar = std::optional<fs::path>("out.txt");
  // Combines a sidecar path with two inputs, one missing; the expected message is the access
  // error, so each input is checked before the sidecar count rule applies.
  Args sniff_first = args_for({pdf, missing});
  sniff_first.sidecar = std::optional<fs::path>("out.txt");

  struct Case {
    Args args;
    std::string message;
    bool usage;
  } cases[] = {
      {args_for({pdf, tree.root() / "empty"}),
       "`" + folder + "` is a directory \u2014 pass --recursive to walk it", true},
      {args_for({tree.root() / "empty"}, true), "no files to process", true},
      {args_for({tree.root() / "unsupported"}, true), "no files to process", true},
      {args_for({pdf, missing}), "cannot access `" + support::path_text(missing) + "`", false},
      {args_for({text}),
       "unsupported input `" + support::path_text(text) +
           "`: unrecognized file signature (v0.1 reads PDF, PNG, JPEG and TIFF)",
       false},
      {with_sidecar, "--sidecar <path> takes a single input; drop the path to write one text file per input",
       true},
      {sniff_first, "cannot access `" + support::path_text(missing) + "`", false},
  };
  for (const Case& c : cases) {
    auto r = collect_inputs(c.args, 2);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_EQ(r.error().find<UsageError>() != nullptr, c.usage) << c.message;
  }

  // A sidecar path is fine with one walked file; without a path, with many.
  tree.file("one/x.pdf", "pdf");
  Args walked = args_for({tree.root() / "one"}, true);
  walked.sidecar = std::optional<fs::path>("x.txt");
  EXPECT_TRUE(collect_inputs(walked, 2));
  Args many = args_for({pdf, png});
  many.sidecar = std::optional<fs::path>();
  EXPECT_TRUE(collect_inputs(many, 2));
}

// Given a plain file as the folder, `walk_dir` fails with a "reading" context over ENOTDIR and no
// `core::Error` in the chain, which the exit status maps to 1.
TEST(WalkDir, AFolderThatCannotBeListedEndsTheWalk) {
  Tree tree;
  const fs::path file = tree.file("plain.pdf", "pdf");
  std::vector<InputFile> files;
  FolderPath above;
  auto r = walk_dir(tree.root(), file, 2, files, above);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "reading `" + support::path_text(file) + "`");
  EXPECT_EQ(r.error().causes(), std::vector<std::string>{support::os_error_text(ENOTDIR)});
  EXPECT_EQ(r.error().find<core::Error>(), nullptr);
}

}  // namespace
}  // namespace cli
