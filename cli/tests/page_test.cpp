/*
 * Tests the per-page helpers: the notes printed for a page's turns and deskew angle, how a fixed
 * rotation maps to quarter turns, how page texts join into sidecar text, and the one-line report
 * for a failed file in a batch.
 */
#include "cli/page.h"

#include <cerrno>
#include <cmath>

#include <gtest/gtest.h>

#include "cli/run.h"
#include "support/text.h"

namespace cli {
namespace {

// The note shows the correcting angle, the negated skew with a forced sign and two decimals (skew
// 1.25 gives "-1.25°"); zero of either sign gives no note, while NaN still gives one.
TEST(PageNotes, TurnsAndTheCorrectingAngle) {
  struct Case {
    std::uint8_t turns;
    float skew;
    std::vector<std::string> notes;
  } cases[] = {
      {0, 0.0f, {}},
      {0, -0.0f, {}},
      {1, 0.0f, {"turned 90\u00b0"}},
      {0, 1.25f, {"deskewed -1.25\u00b0"}},
      {3, -0.5f, {"turned 270\u00b0", "deskewed +0.50\u00b0"}},
      {0, NAN, {"deskewed NaN\u00b0"}},
  };
  for (const Case& c : cases) EXPECT_EQ(page_notes(c.turns, c.skew), c.notes) << c.skew;
}

TEST(FixedTurns, AutoCountsAsNone) {
  EXPECT_EQ(fixed_turns(core::Rotation::None), 0);
  EXPECT_EQ(fixed_turns(core::Rotation::Auto), 0);
  EXPECT_EQ(fixed_turns(core::Rotation::Deg90), 1);
  EXPECT_EQ(fixed_turns(core::Rotation::Deg180), 2);
  EXPECT_EQ(fixed_turns(core::Rotation::Deg270), 3);
}

TEST(SidecarText, PagesJoinedByFormFeedWithAFinalNewline) {
  EXPECT_EQ(sidecar_text({"one"}), "one\n");
  // Pages are joined by "\n\f\n" and a newline ends the text, so an empty page leaves a blank line
  // between two form feeds.
  EXPECT_EQ(sidecar_text({"a\nb", "", "c"}), "a\nb\n\f\n\n\f\nc\n");
}

// When the error already names the path, as an I/O error does, the path is not prefixed again;
// otherwise the line is "path: message".
TEST(BatchFailureLine, PathLeftOutWhenTheChainNamesIt) {
  EXPECT_EQ(batch_failure_line("in/a.pdf", core::Error::io("in/a.pdf", ENOENT)),
            "cannot access `in/a.pdf`: " + support::os_error_text(ENOENT));
  EXPECT_EQ(batch_failure_line("in/a.pdf", core::Error(core::Error::Ocr{"engine stopped"})),
            "in/a.pdf: OCR failed: engine stopped");
}

}  // namespace
}  // namespace cli
