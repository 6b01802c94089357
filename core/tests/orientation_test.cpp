// Orientation detection against a scripted recognizer that records what it
// is given.
#include "core/preprocess/orientation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace core {
namespace {

// One recorded call to the recognizer: the size and a copy of the pixels it was given.
struct Seen {
  uint32_t width, height;
  std::vector<uint8_t> pixels;
};

// Returns, for the n-th call, one word per text of replies[n]; a reply of
// nullopt is an error.
class ScriptedRecognizer final : public TextRecognizer {
 public:
  explicit ScriptedRecognizer(std::vector<std::optional<std::vector<std::string>>> replies)
      : replies_(std::move(replies)) {}

  std::string name() const override { return "scripted"; }
  Result<std::vector<Word>> recognize(std::span<const uint8_t> pixels, uint32_t width,
                                      uint32_t height) const override {
    // The index is taken before recording, so the first call reads replies_[0].
    const size_t n = seen.size();
    seen.push_back({width, height, std::vector<uint8_t>(pixels.begin(), pixels.end())});
    // A call past the end of the script, or a nullopt reply, fails with an Ocr error carrying
    // "scripted".
    if (n >= replies_.size() || !replies_[n]) return support::err(Error(Error::Ocr{"scripted"}));
    std::vector<Word> words;
    // Each text becomes one word with a default-built second member.
    for (const std::string& t : *replies_[n]) words.push_back(Word{t, {}});
    return words;
  }

  // Mutable because recognize is const, which lets the tests inspect every call afterwards.
  mutable std::vector<Seen> seen;

 private:
  std::vector<std::optional<std::vector<std::string>>> replies_;
};

imageproc::Image8 white(uint32_t w, uint32_t h) {
  return imageproc::Image8{w, h, 1, std::vector<uint8_t>(size_t(w) * h, 255)};
}

// Characters are summed over each candidate's words. "upright" scores 6, 2, 6, 0, a tie between 0
// and 2 turns, so 0 wins. "upside down" scores 1, 2, 7, 3, so 2 wins. "tie" scores 1, 3, 1, 3, so
// 1 wins.
TEST(DetectOrientation, MostCharactersWinTiesKeepFewerTurns) {
  using Texts = std::vector<std::string>;
  struct Case {
    const char* what;
    std::vector<Texts> replies;
    uint8_t expected;
  };
  const Case cases[] = {
      {"upright", {{"abcd", "ef"}, {"ab"}, {"abcdef"}, {}}, 0},
      {"upside down", {{"a"}, {"ab"}, {"abcdefg"}, {"abc"}}, 2},
      {"blank", {{}, {}, {}, {}}, 0},
      {"tie", {{"a"}, {"abc"}, {"a"}, {"abc"}}, 1},
      // Scalar values, not bytes: "ééé" is three characters.
      {"scalars", {{"abcd"}, {"\u00e9\u00e9\u00e9"}, {}, {}}, 0},
      // Texts are trimmed of white space before counting.
      {"trimmed", {{"abc"}, {" \u3000ab\t "}, {}, {}}, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::optional<Texts>> replies(c.replies.begin(), c.replies.end());
    const ScriptedRecognizer rec(replies);
    const auto turns = detect_orientation(white(40, 20).view(), rec);
    ASSERT_TRUE(turns) << c.what;
    EXPECT_EQ(*turns, c.expected) << c.what;
    // All four candidates are read even when the first already wins.
    EXPECT_EQ(rec.seen.size(), 4u) << c.what;
  }
}

TEST(DetectOrientation, CandidatesAreTheClockwiseTurnsInOrder) {
  imageproc::Image8 img = white(20, 10);
  img.pixels[0] = 0;  // the top-left pixel
  const ScriptedRecognizer rec({std::vector<std::string>{}, std::vector<std::string>{},
                                std::vector<std::string>{}, std::vector<std::string>{}});
  ASSERT_TRUE(detect_orientation(img.view(), rec));
  ASSERT_EQ(rec.seen.size(), 4u);
  // Where the dark pixel is after 0, 1, 2 and 3 clockwise quarter turns.
  const size_t dark_at[] = {0, 9, 10 * 20 - 1, 19 * 10};
  for (size_t k = 0; k < 4; ++k) {
    const Seen& s = rec.seen[k];
    EXPECT_EQ(s.width, k % 2 ? 10u : 20u);
    EXPECT_EQ(s.pixels[dark_at[k]], 0) << k;
  }
}

TEST(DetectOrientation, ErrorOfTheSecondCandidateEndsTheSearch) {
  const ScriptedRecognizer rec({std::vector<std::string>{"abc"}, std::nullopt,
                                std::vector<std::string>{"abcdef"}, std::vector<std::string>{}});
  const auto turns = detect_orientation(white(40, 20).view(), rec);
  ASSERT_FALSE(turns);
  EXPECT_EQ(turns.error().message(), "OCR failed: scripted");
  EXPECT_EQ(rec.seen.size(), 2u);
}

TEST(DetectOrientation, WidePagesAreReadAtAThousandPixels) {
  const ScriptedRecognizer rec({std::vector<std::string>{}, std::vector<std::string>{},
                                std::vector<std::string>{}, std::vector<std::string>{}});
  // The 3000 × 4000 page is scaled to 1000 wide, giving 4000 × 1000 / 3000 = 1333 rows, and the
  // turned candidates swap the two sides.
  ASSERT_TRUE(detect_orientation(white(3000, 4000).view(), rec));
  ASSERT_EQ(rec.seen.size(), 4u);
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(rec.seen[k].width, k % 2 ? 1333u : 1000u);
    EXPECT_EQ(rec.seen[k].height, k % 2 ? 1000u : 1333u);
  }
}

TEST(EngineRecognizer, IsNamedLumo) {
  // Built with default engine parameters only to read the adapter's name.
  auto engine = lumo::OcrEngine::create(lumo::EngineParams{});
  ASSERT_TRUE(engine);
  EXPECT_EQ(EngineRecognizer(*engine).name(), "lumo");
}

}  // namespace
}  // namespace core
