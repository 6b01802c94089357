/*
 * Checks the console output of the command line. The log functions print according to the
 * verbosity level. error_report renders an error chain as an "error:" line, then one "caused by:"
 * line per cause, then at most one hint chosen by the kind of the outermost error. Output is
 * caught from standard error with googletest's capture helpers.
 */
#include "cli/console.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "cli/args.h"
#include "core/error.h"
#include "support/text.h"

namespace cli {
namespace {

using core::Error;

TEST(Console, EachClassPrintsAboveItsLevel) {
  // Level 0 prints nothing, and each higher level adds one class: warnings from 1, info from 2,
  // detail from 3, and debug lines with their prefix only at 4.
  for (std::uint8_t level = 0; level <= 4; ++level) {
    testing::internal::CaptureStderr();
    log_warn(level, "w");
    log_info(level, "i");
    log_detail(level, "d");
    log_debug(level, "g");
    const std::string printed = testing::internal::GetCapturedStderr();
    const char* expected[] = {"", "warning: w\n", "warning: w\ni\n", "warning: w\ni\nd\n",
                              "warning: w\ni\nd\ndebug: g\n"};
    EXPECT_EQ(printed, expected[level]) << int(level);
  }
}

TEST(ErrorReport, HintsFollowTheOutermostPipelineError) {
  const std::string unsupported = "  hint: Scanlet v0.1 reads PDF, PNG, JPEG and TIFF files\n";
  const std::string folder_hint =
      "  hint: put `text-detection.mdlx` and `text-recognition.mdlx` in that directory, or drop "
      "--model / SCANLET_MODEL_DIR to use the bundled or cached model\n";
  struct Case {
    support::ErrorChain error;
    std::string hint;  // the line after the message and causes, or ""
  } cases[] = {
      {Error(Error::UnsupportedInput{"a.gif", "gif images are not supported yet"}), unsupported},
      {Error(Error::ModelNotFound{{"models"}}), folder_hint},
      {Error(Error::ModelNotFound{{}}),
       "  hint: pass --model <dir> (or set SCANLET_MODEL_DIR), or install a release build, which "
       "ships the model\n"},
      {Error(Error::ModelFetch{"u", "r"}),
       "  hint: check the network, or download the model yourself and point --model at it (the "
       "URL is in the message above)\n"},
      {Error(Error::ModelChecksum{"f", "e", "a"}),
       "  hint: the downloaded file is not the model this version was built against; remove it "
       "from the cache and try again, or pass --model <dir>\n"},
      {Error(Error::ModelLoad{"<embedded>", "r"}), ""},
      {Error(Error::Ocr{"m"}), ""},
      {Error(Error::NothingToRecognize{"m"}), ""},
      {Error::io("missing.pdf", ENOENT), ""},
      {UsageError("no files to process"), ""},
      {support::ErrorChain(support::OsError(EACCES)).context("reading `d`"), ""},
  };
  // The message and cause lines are rebuilt from the chain itself, so each case pins only which
  // hint follows. The cases with an empty hint show the kinds that get none.
  for (const Case& c : cases) {
    std::string expected = "error: " + c.error.message() + "\n";
    for (const std::string& cause : c.error.causes()) expected += "  caused by: " + cause + "\n";
    EXPECT_EQ(error_report(c.error), expected + c.hint);
  }
  // This case is spelled out once in full, so the message text and the indent of the hint are
  // checked directly, not only derived from message().
  EXPECT_EQ(error_report(Error(Error::ModelNotFound{{"models"}})),
            "error: OCR model not found (looked in: models)\n" + folder_hint);
}

}  // namespace
}  // namespace cli
