// Real scans through skew measurement, orientation detection and the word
// placement. The fixtures are pages of the dev corpus (300 dpi grey JPEG
// scans, each turned counter-clockwise by a known skew), taken out of their
// PDFs with pdfimages, scaled down with a bilinear filter to 600 or 1000
// pixels of width and saved as grey JPEG (quality 80 and 75), which keeps
// them small; the engine checks read each page several times.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "testing/grey_image.h"
#include "core/model_source.h"
#include "core/tests/builtin_engine.h"
#include "core/preprocess/deskew.h"
#include "core/preprocess/orientation.h"
#include "core/preprocess/preprocess.h"
#include "core/preprocess/quarter_turns.h"
#include "core/recognize.h"
#include "imageproc/decoded_image.h"
#include "models/embedded_models.h"

namespace core {
namespace {

imageproc::Image8 fixture(const std::string& name) {
  const std::string path = std::string(SCANLET_SOURCE_DIR) + "/core/tests/fixtures/" + name;
  auto page = scanlet::testing::read_grey_image(path);
  if (!page) {
    ADD_FAILURE() << path << ": " << page.error().message();
    return {};
  }
  return imageproc::Image8{page->width, page->height, 1, std::move(page->pixels)};
}

using test::builtin_engine;

TEST(ScannedPages, SkewIsFoundWithinATenthOfADegree) {
  struct Case {
    const char* file;
    double skew_deg;  // the scan's counter-clockwise turn
  };
  const Case cases[] = {
      {"scan-s14-w600.jpg", -0.35730119881235756},
      {"scan-s15-w600.jpg", 1.0356210695036558},
      {"scan-s01-w1000.jpg", 0.7957158059832306},
      {"scan-s05-w1000.jpg", -0.6513684843778692},
  };
  for (const Case& c : cases) {
    const imageproc::Image8 page = fixture(c.file);
    EXPECT_NEAR(estimate_skew(page.view()), -c.skew_deg, 0.1) << c.file;
  }
}

// The words of a page read upright, as page boxes.
std::vector<Word> page_words(const imageproc::Image8& scan, uint8_t turns) {
  const Preprocessed p = preprocess_gray(scan.view(), {true, turns});
  auto words = recognize(builtin_engine(), p.image.pixels, p.image.width, p.image.height);
  if (!words) {
    ADD_FAILURE() << words.error().message();
    return {};
  }
  return map_words_to_page(std::move(words).value(),
                           word_transform(p.to_page, turns, float(scan.width), float(scan.height)));
}

class TurnedScan : public ::testing::TestWithParam<const char*> {};

TEST_P(TurnedScan, OrientationFindsTheCorrectingTurns) {
  const imageproc::Image8 page = fixture(GetParam());
  const EngineRecognizer recognizer(builtin_engine());
  for (uint8_t k = 0; k < 4; ++k) {
    const imageproc::Image8 scan = turn_gray(page.view(), k);
    const auto turns = detect_orientation(scan.view(), recognizer);
    ASSERT_TRUE(turns) << turns.error().message();
    EXPECT_EQ(*turns, (4 - k) % 4) << "scan turned by " << int(k);
  }
}

TEST_P(TurnedScan, WordsLandOnTheUprightPagesBoxes) {
  const imageproc::Image8 page = fixture(GetParam());
  const std::vector<Word> upright = page_words(page, 0);
  ASSERT_GT(upright.size(), 50u);
  for (uint8_t k = 1; k < 4; ++k) {
    SCOPED_TRACE(int(k));
    const imageproc::Image8 scan = turn_gray(page.view(), k);
    const std::vector<Word> words = page_words(scan, uint8_t((4 - k) % 4));
    ASSERT_EQ(words.size(), upright.size());
    for (size_t i = 0; i < words.size(); ++i) {
      EXPECT_EQ(words[i].text, upright[i].text);
      EXPECT_NEAR(words[i].rect.x, upright[i].rect.x, 2.0f) << i;
      EXPECT_NEAR(words[i].rect.y, upright[i].rect.y, 2.0f) << i;
      EXPECT_NEAR(words[i].rect.width, upright[i].rect.width, 2.0f) << i;
      EXPECT_NEAR(words[i].rect.height, upright[i].rect.height, 2.0f) << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(DevPages, TurnedScan, ::testing::Values("scan-s01-w1000.jpg", "scan-s05-w1000.jpg"),
                         [](const auto& info) { return std::string(info.param).substr(5, 3); });

}  // namespace
}  // namespace core
