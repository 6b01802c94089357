/*
 * Tests the reason printed when a run writes no output, built from counts of files that had text
 * everywhere, had no page selected, or failed.
 */
#include "cli/run.h"

#include <gtest/gtest.h>

namespace cli {
namespace {

// A single kind of failure gives its own sentence, and the `--pages` hint appears only when pages
// were given; a mix lists only the nonzero counts, in the order failed, text, no page selected.
TEST(NothingWrittenReason, SaysWhatStoppedEveryFile) {
  const std::string kept = "every page already has text; pass --force to recognize them anyway";
  struct Case {
    UnproductiveFiles files;
    bool pages_given;
    std::string reason;
  } cases[] = {
      {{1, 0, 0}, false, kept},
      {{3, 0, 0}, true, kept},
      {{0, 1, 0}, true, "no page was selected; --pages lies past the last page"},
      {{0, 2, 0}, false, "no page was selected"},
      {{0, 0, 3}, false, "all 3 files failed"},
      {{1, 0, 2}, false, "no file gave an output (2 failed, 1 with text on every selected page)"},
      {{1, 1, 1},
       true,
       "no file gave an output (1 failed, 1 with text on every selected page, 1 with no page selected)"},
      {{0, 2, 1}, true, "no file gave an output (1 failed, 2 with no page selected)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nothing_written_reason(c.files, c.pages_given), c.reason)
        << c.files.kept_text << " " << c.files.none_selected << " " << c.files.failed;
  }
}

}  // namespace
}  // namespace cli
