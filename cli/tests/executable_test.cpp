// Runs the built scanlet executable and checks what reaches the streams.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// args is appended to the command line as written (already shell-quoted).
Outcome run_scanlet(const std::string& args) {
  // Unique per process, since CTest may run these tests side by side.
  const std::string stem = testing::TempDir() + "scanlet_exec_" + std::to_string(getpid());
  const std::string out = stem + ".out";
  const std::string err = stem + ".err";
  const std::string command =
      std::string("'") + SCANLET_EXECUTABLE + "' " + args + " >'" + out + "' 2>'" + err + "' </dev/null";
  const int raw = std::system(command.c_str());
  Outcome o;
  o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  o.out = slurp(out);
  o.err = slurp(err);
  std::remove(out.c_str());
  std::remove(err.c_str());
  return o;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(Executable, HelpAndVersionOnStandardOutput) {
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

TEST(Executable, ParseErrorsOnStandardErrorWithStatusTwo) {
  const Outcome pages = run_scanlet("--pages 5-3 scan.pdf");
  EXPECT_EQ(pages.status, 2);
  EXPECT_EQ(pages.out, "");
  EXPECT_TRUE(contains(pages.err, "invalid page range `5-3` (expected e.g. `3`, `1-10`, `2-`)")) << pages.err;
  EXPECT_TRUE(contains(pages.err, "Usage: scanlet")) << pages.err;

  for (const char* args : {"--dpi 49 scan.pdf", "--dpi 1201 scan.pdf", "", "--force --redo scan.pdf"}) {
    const Outcome o = run_scanlet(args);
    EXPECT_EQ(o.status, 2) << args;
    EXPECT_EQ(o.out, "") << args;
    EXPECT_TRUE(contains(o.err, "Usage: scanlet")) << args << o.err;
  }
}

TEST(Executable, MissingInputEndsWithItsCauseWhateverTheLevel) {
  const std::string cause = "  caused by: No such file or directory (os error 2)\n";
  const Outcome quiet = run_scanlet("-qq scan.pdf");
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "error: cannot access `scan.pdf`\n" + cause);

  // The debug line comes before any input is touched.
  const Outcome debug = run_scanlet("-vv --pages 2- --rotate auto --deskew scan.pdf");
  EXPECT_EQ(debug.status, 1);
  EXPECT_EQ(debug.err,
            "debug: options: ExtractOpts { pages: Some(PageRange { first: 2, last: None }), dpi: 300, "
            "deskew: true, rotate: Auto, text_policy: Skip, lang: Latin, model_dir: None, optimize: false, "
            "quality: 75 }\n"
            "error: cannot access `scan.pdf`\n" + cause);
}

}  // namespace
