/*
 * Tests how the command line turns an error chain into a process exit status and into the text
 * printed on standard error.
 */
#include "cli/main.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "cli/args.h"
#include "cli/console.h"
#include "core/error.h"
#include "support/text.h"

namespace cli {
namespace {

using core::Error;

TEST(ExitStatus, FollowsTheKindOfTheError) {
  struct Case {
    support::ErrorChain error;
    // Usage errors and invalid option values give 2, model problems 3, nothing to recognize 4,
    // unsupported input 5, and OCR, PDF writing, I/O, an OS error under a context, or a plain
    // message give 1.
    int status;
  } cases[] = {
      {UsageError("`docs` is a directory; pass --recursive to walk it"), 2},
      {Error(Error::UnsupportedInput{"a.gif", "GIF"}), 5},
      {Error(Error::ModelNotFound{{}}), 3},
      {Error(Error::ModelFetch{"u", "r"}), 3},
      {Error(Error::ModelChecksum{"f", "e", "a"}), 3},
      {Error(Error::ModelLoad{"<embedded>", "r"}), 3},
      {Error(Error::Ocr{"m"}), 1},
      {Error(Error::NothingToRecognize{"m"}), 4},
      {Error(Error::PdfWrite{"m"}), 1},
      {Error(Error::InvalidPageRange{"0"}), 2},
      {Error(Error::InvalidRotation{"45"}), 2},
      {Error(Error::UnsupportedLang{"en"}), 2},
      {Error::io("a.pdf", ENOENT), 1},
      // A failure to list a folder: a context message over the OS error.
      {support::ErrorChain(support::OsError(EACCES)).context("reading `d`"), 1},
      {support::ErrorChain::msg("processing is not built yet"), 1},
  };
  for (const Case& c : cases) EXPECT_EQ(exit_status(c.error), c.status) << c.error.message();
}

// The report is "error: " and the top message, then one indented "caused by: " line per cause,
// each ending in a newline.
TEST(ErrorReport, ShowsTheMessageThenEachCause) {
  EXPECT_EQ(error_report(support::ErrorChain::msg("processing is not built yet")),
            "error: processing is not built yet\n");
  EXPECT_EQ(error_report(Error::io("missing.pdf", ENOENT)),
            "error: cannot access `missing.pdf`\n  caused by: " + support::os_error_text(ENOENT) + "\n");
  EXPECT_EQ(error_report(support::ErrorChain(support::OsError(EACCES)).context("reading `d`")),
            "error: reading `d`\n  caused by: " + support::os_error_text(EACCES) + "\n");
}

}  // namespace
}  // namespace cli
