/*
 * Tests line recognition from the outline of a detected line through width grouping, strip cutting
 * and shearing, and batch tensors, up to LineRecognizer::recognize_lines. The model is a
 * one-operator graph whose StripLabelOp turns the pixel at every fourth column of a line's first
 * row into a label. Each test therefore paints label values onto a Page and knows what text must
 * come back. Page and LabelPage build the prepared image, word and one_word_line build the
 * DetectedLine inputs, and a shared atomic counts network runs. The determinism test respawns this
 * test binary with a different MDLX_NUM_THREADS and compares what the children write.
 */
#include "lumo/recognition.h"

#include <gmock/gmock.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "imageproc/polygon.h"
#include "lumo/engine_params.h"
#include "mdlx/graph.h"
#include "mdlx/pool.h"

// Declared for run_child, which copies the current environment into the child's.
extern char** environ;

namespace lumo {
namespace {

constexpr std::size_t kClasses = 97;  // DEFAULT_ALPHABET and the blank

// What the test network does with a batch (N, 1, H, W).
struct NetBehaviour {
  // Logits (W / 4, N, classes): at step t line n reads label
  // round(x[n, 0, 0, 4t]) when that is a label in 1..classes-1, else blank;
  // the blank is always the second best.
  std::size_t classes = kClasses;
  // Instead, always zeros of this shape (empty: none).
  mdlx::Shape fixed_shape;
  // Fails batches of this width (0: any width).
  std::optional<std::int64_t> fail_width;
};

// The test network's single operator. calls_ is shared with the TestNet that made it, so a test
// can read the run count after the runner has moved into a LineRecognizer.
class StripLabelOp final : public mdlx::Operator {
 public:
  StripLabelOp(NetBehaviour b, std::shared_ptr<std::atomic<int>> calls)
      : b_(std::move(b)), calls_(std::move(calls)) {}
  std::string_view name() const override { return "StripLabel"; }

  // A fail_width of 0 refuses every batch. A non-empty fixed_shape ignores the input entirely, so
  // tests can hand malformed outputs to the recognizer. Otherwise there are w / 4 steps, so a
  // 50-column input gives 12.
  mdlx::RunResult<mdlx::OpOutputs> run(mdlx::OpInputs& inputs, const mdlx::OpContext&) const override {
    calls_->fetch_add(1);
    const mdlx::Tensor* x = SUPPORT_TRY(inputs.tensor(0));
    const std::int64_t n = x->dim(0), h = x->dim(2), w = x->dim(3);
    if (b_.fail_width && (*b_.fail_width == 0 || *b_.fail_width == w))
      return support::err(mdlx::RunError::invalid("refused width " + std::to_string(w)));
    if (!b_.fixed_shape.empty())
      return mdlx::OpOutputs{SUPPORT_TRY(mdlx::Tensor::zeros(mdlx::DataType::Float, b_.fixed_shape))};
    const std::int64_t steps = w / 4;
    const std::int64_t c = std::int64_t(b_.classes);
    mdlx::Tensor out = SUPPORT_TRY(mdlx::Tensor::empty(mdlx::DataType::Float, {steps, n, c}));
    float* o = out.mutable_data<float>();
    const float* in = x->data<float>();
    for (std::int64_t t = 0; t < steps; ++t) {
      for (std::int64_t i = 0; i < n; ++i) {
        // With one channel, line i's plane starts at i * h * w, so this reads row 0, column 4t. A
        // pixel painted 5.0 rounds to label 5; anything outside 1..c-1, such as the fill value,
        // becomes blank 0.
        const long v = std::lround(in[i * h * w + 4 * t]);
        const std::int64_t label = v >= 1 && v < c ? v : 0;
        float* row = o + (t * n + i) * c;
        // The label scores 0, the blank -5 and every other class -10, so greedy decoding picks the
        // label and the blank is second best.
        for (std::int64_t k = 0; k < c; ++k) row[k] = k == label ? 0.0f : k == 0 ? -5.0f : -10.0f;
      }
    }
    return mdlx::OpOutputs{out};
  }

 private:
  NetBehaviour b_;
  std::shared_ptr<std::atomic<int>> calls_;
};

struct TestNet {
  std::unique_ptr<ModelRunner> runner;
  std::shared_ptr<std::atomic<int>> calls;
};

// Builds a float input (N, 1, H, W) whose height is symbolic unless a fixed Dim is passed, with an
// output of unset type and shape. GraphRunner owns the graph, and the shared counter starts at
// zero.
TestNet make_net(NetBehaviour b, mdlx::Dim height = mdlx::Dim::symbolic("H")) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  mdlx::Graph g;
  const mdlx::NodeId x = g.add_value(
      "x",
      std::vector<mdlx::Dim>{mdlx::Dim::symbolic("N"), mdlx::Dim::fixed(1), height, mdlx::Dim::symbolic("W")},
      mdlx::DataType::Float);
  const mdlx::NodeId y = g.add_value("y", std::nullopt, std::nullopt);
  g.add_operator("net", std::make_shared<StripLabelOp>(std::move(b), calls), {x}, {y});
  g.set_input_ids({x});
  g.set_output_ids({y});
  return TestNet{std::make_unique<GraphRunner>(std::move(g)), calls};
}

// A failed from_model is reported by EXPECT_TRUE before value() is taken.
LineRecognizer make_recognizer(std::unique_ptr<ModelRunner> runner) {
  auto r = LineRecognizer::from_model(std::move(runner));
  EXPECT_TRUE(r.ok());
  return std::move(r).value();
}

// A page of -0.5 on which rectangles are painted with label values.
struct Page {
  std::size_t width, height;
  std::vector<float> pixels;

  // Every pixel starts at kLineFillValue, the value strips are padded with below.
  Page(std::size_t w, std::size_t h) : width(w), height(h), pixels(w * h, kLineFillValue) {}
  // There is no bounds check, so callers keep the rectangle inside the page.
  void paint(std::size_t left, std::size_t top, std::size_t w, std::size_t h, float value) {
    for (std::size_t y = top; y < top + h; ++y)
      for (std::size_t x = left; x < left + w; ++x) pixels[y * width + x] = value;
  }
  PreparedImage prepared() const {
    // The image is one channel plane of shape (1, height, width).
    auto t = mdlx::Tensor::from_vector<float>({1, std::int64_t(height), std::int64_t(width)}, pixels);
    return PreparedImage(std::move(t).value());
  }
};

// One upright word covering [left, left + w) × [top, top + h).
imageproc::RotatedBox word(float left, float top, float w, float h) {
  // The box holds its centre, an up axis of (0, 1) for an upright word, then its width and height.
  return imageproc::RotatedBox{left + w / 2, top + h / 2, 0.0f, 1.0f, w, h};
}

DetectedLine one_word_line(float left, float top, float w, float h) {
  return DetectedLine{{word(left, top, w, h)}};
}

RecognitionOptions default_options() {
  // Greedy decoding over DEFAULT_ALPHABET, with no excluded labels and no debug output; tests
  // change single fields of this.
  return RecognitionOptions{CtcDecodeMode::greedy(), DEFAULT_ALPHABET, std::nullopt, false};
}

// Corners follow the words in the line's order, not by x, and lose their fractions toward zero:
// 10.5 becomes 10, 40.5 becomes 40 and -4.75 becomes -4.
TEST(LinePolygon, RunsAlongTheTopsAndBackAlongTheBottoms) {
  const DetectedLine line{{word(10.5f, 20.25f, 30, 10), word(-4.75f, 22, 8, 6)}};
  const std::vector<imageproc::Point> expected = {
      {10, 20}, {40, 20}, {-4, 22}, {3, 22},   // tops, left to right
      {3, 28},  {-4, 28}, {40, 30}, {10, 30},  // bottoms, right to left
  };
  EXPECT_EQ(line_polygon(line), expected);
}

TEST(LinePolygon, TurnedWordTakesTheUpperAndLowerCornerOfEachEdge) {
  // Up axis (1, 0): P0 (40, 70), P1 (40, 30), P2 (60, 30), P3 (60, 70). The
  // left edge is P0, P1, so its upper corner is the second one.
  const imageproc::RotatedBox w{50, 50, 1, 0, 40, 20};
  EXPECT_EQ(line_polygon(DetectedLine{{w}}),
            (std::vector<imageproc::Point>{{40, 30}, {60, 30}, {60, 70}, {40, 70}}));
}

// resized_width_for scales a box's width to height 50, and group_width_for rounds up to a multiple
// of 50; the box's offset of (7, 3) plays no part. For example, 410 x 40 scales to 512 (from
// 512.5) and groups at 550, 1 x 40 is raised to 10, and 10000 x 20 is capped at 2400. A zero
// height gives 2400 for 30 wide but 10 for 0 wide.
TEST(WidthGroups, ResizedAndGroupWidths) {
  struct Case {
    std::int32_t w, h;
    std::uint32_t resized, group;
  };
  const std::vector<Case> cases = {
      {400, 40, 500, 500},     {410, 40, 512, 550}, {20, 40, 25, 50}, {1, 40, 10, 50},
      {10000, 20, 2400, 2400}, {384, 40, 480, 500}, {0, 0, 10, 50},   {30, 0, 2400, 2400},
  };
  for (const Case& c : cases) {
    const std::uint32_t r = resized_width_for(imageproc::PixelRect{7, 3, 7 + c.w, 3 + c.h}, 50);
    EXPECT_EQ(r, c.resized) << c.w << "x" << c.h;
    EXPECT_EQ(group_width_for(r), c.group) << c.w << "x" << c.h;
  }
}

// Each 400 x 40 line scales to 500, so all 45 lines share one group, split 20, 20 and 5, with line
// indices running on in input order.
TEST(WidthGroups, FortyFiveLinesMakeBatchesOfTwentyTwentyAndFive) {
  std::vector<DetectedLine> lines;
  for (int i = 0; i < 45; ++i) lines.push_back(one_word_line(0, float(i) * 50, 400, 40));
  const std::vector<WidthGroup> batches = form_width_groups(lines, 50);
  ASSERT_EQ(batches.size(), 3u);
  std::size_t next = 0;
  for (std::size_t b = 0; b < 3; ++b) {
    EXPECT_EQ(batches[b].width, 500u);
    EXPECT_EQ(batches[b].lines.size(), b < 2 ? 20u : 5u);
    for (const LineInput& l : batches[b].lines) EXPECT_EQ(l.index, next++);
  }
}

// Resized widths are 500, 1000, 480, 250, 975 and 490, which round up to the groups listed. The
// map ignores the order of the groups and checks only the order inside each.
TEST(WidthGroups, InterleavedWidthsKeepInputOrderWithinEachGroup) {
  // Group widths 500, 1000, 500, 250, 1000, 500.
  const std::vector<float> widths = {400, 800, 384, 200, 780, 392};
  std::vector<DetectedLine> lines;
  for (float w : widths) lines.push_back(one_word_line(0, 0, w, 40));
  const std::vector<WidthGroup> batches = form_width_groups(lines, 50);
  std::map<std::uint32_t, std::vector<std::size_t>> got;
  for (const WidthGroup& g : batches)
    for (const LineInput& l : g.lines) got[g.width].push_back(l.index);
  EXPECT_EQ(
      got, (std::map<std::uint32_t, std::vector<std::size_t>>{{250, {3}}, {500, {0, 2, 5}}, {1000, {1, 4}}}));
}

// Ten words 90 wide and 30 high, each `step` rows below the one before.
DetectedLine stepping_line(float step) {
  // The ten words span x 0..990; with a step of 2 their tops run from row 20 to row 38.
  DetectedLine line;
  for (int k = 0; k < 10; ++k) line.words.push_back(word(100.0f * float(k), 20.0f + step * float(k), 90, 30));
  return line;
}

// Level lines and shears that save too little keep slope 0 and the polygon's bounding box. A real
// slope must come out near rows per column and shrink the band to about the words' own 30 rows.
TEST(StripShape, AskewLinesAreReadAlongTheirSlope) {
  struct Case {
    const char* name;
    DetectedLine line;
    bool sheared;
  };
  const Case cases[] = {
      {"level", stepping_line(0), false},
      {"two rows down per word", stepping_line(2), true},
      {"two rows up per word", stepping_line(-2), true},
      // One row lower: the slope would save a single row.
      {"a shear that saves one row", DetectedLine{{word(0, 20, 90, 30), word(100, 21, 90, 30)}}, false},
      // Level, the band is 40 rows against the box's 50: a fifth less.
      {"a shear that saves too little", DetectedLine{{word(0, 20, 4, 40), word(200, 30, 4, 40)}}, false},
      // Level, the band is 41 rows against the box's 55, at the steepest slope tried.
      {"a shear that saves a quarter", DetectedLine{{word(0, 20, 4, 40), word(200, 35, 4, 40)}}, false},
  };
  for (const Case& c : cases) {
    const std::vector<imageproc::Point> polygon = line_polygon(c.line);
    const StripShape shape = strip_shape(polygon);
    const imageproc::PixelRect box = *imageproc::polygon_bounds(polygon);
    if (!c.sheared) {
      EXPECT_EQ(shape.slope, 0.0f) << c.name;
      EXPECT_EQ(shape.top, box.top) << c.name;
      EXPECT_EQ(shape.height, box.bottom - box.top) << c.name;
      continue;
    }
    // Neighbouring words are 100 columns apart, so a step of 2 rows means a slope of 0.02.
    const float step = (c.line.words[1].center_y - c.line.words[0].center_y) / 100.0f;
    EXPECT_NEAR(shape.slope, step, 0.004f) << c.name;
    EXPECT_LE(shape.height, 32) << c.name;  // the words' 30 rows and what a word's own width adds
    EXPECT_GE(shape.height, 30) << c.name;
    // The strip is scaled by the band's height, not the box's.
    const std::vector<WidthGroup> groups = form_width_groups(std::vector<DetectedLine>{c.line}, 50);
    ASSERT_EQ(groups.size(), 1u);
    // A band of, say, 31 rows scales the 990 columns to 990 * 50 / 31, about 1596, where the
    // 48-row box would give about 1031.
    EXPECT_EQ(groups[0].lines[0].resized_width,
              resized_width_for(imageproc::PixelRect{0, 0, 990, shape.height}, 50))
        << c.name;
  }
}

// The outline spans about four billion rows, more than a 32-bit row count holds; strip_shape is
// expected to leave it unsheared.
TEST(StripShape, AnOutlineTallerThanARowCountIsCutAsItLies) {
  const std::vector<imageproc::Point> huge = {
      {-2000000000, -2000000000}, {2000000000, -2000000000}, {2000000000, 2000000000}};
  EXPECT_EQ(strip_shape(huge).slope, 0.0f);
}

TEST(MakeBatchTensor, AnAskewLineIsLevelInItsStrip) {
  // Words stepping 2 rows reach from row 20 to row 68, inside the 80-row page; each word's ink is
  // its lower 15 rows.
  Page page(1000, 80);
  const DetectedLine line = stepping_line(2);
  // Each word's ink: its lower half.
  for (const imageproc::RotatedBox& w : line.words)
    page.paint(std::size_t(w.center_x - 45), std::size_t(w.center_y), 90, 15, 0.25f);
  const PreparedImage image = page.prepared();
  const std::vector<WidthGroup> groups = form_width_groups(std::vector<DetectedLine>{line}, 50);
  ASSERT_EQ(groups.size(), 1u);
  auto batch = make_batch_tensor(groups[0], image, 50);
  ASSERT_TRUE(batch.ok());
  const std::vector<float> v = batch->to_vector<float>();
  const std::size_t width = groups[0].width, used = groups[0].lines[0].resized_width;
  // Returns the first inked row in column x of the strip, or 50 when the column has none; the
  // batch holds one line, so its plane starts at 0.
  auto first_ink_row = [&](std::size_t x) {
    for (std::size_t y = 0; y < 50; ++y)
      if (v[y * width + x] > 0.0f) return y;
    return std::size_t{50};
  };
  // Columns a fortieth of the used width in from each end stay clear of the padding; a levelled
  // line starts its ink on about the same row at both.
  const std::size_t left = first_ink_row(used / 40), right = first_ink_row(used - used / 40);
  EXPECT_LT(left, 50u);
  EXPECT_NEAR(double(left), double(right), 1.0);
}

TEST(CutLineImage, KeepsOnlyPolygonPixelsOnThePage) {
  Page page(10, 6);
  // Each pixel holds its own index, y * 10 + x, so every expected value names its source pixel.
  for (std::size_t i = 0; i < page.pixels.size(); ++i) page.pixels[i] = float(i);
  const PreparedImage image = page.prepared();
  // A box starting 3 columns left of the page: besides the 3 off-page
  // columns, the page's last 3 columns stay fill too (they are more than a
  // page width from the box's left edge).
  const std::vector<imageproc::Point> box = {{-3, 1}, {10, 1}, {10, 4}, {-3, 4}};
  // The cut covers x -3..10 and y 1..4, giving 13 x 3; cut row y, column x comes from page row y +
  // 1, column x - 3.
  auto cut = cut_line_image(image, box);
  ASSERT_TRUE(cut.ok());
  ASSERT_EQ(cut->width, 13u);
  ASSERT_EQ(cut->height, 3u);
  for (std::size_t y = 0; y < 3; ++y) {
    for (std::size_t x = 0; x < 13; ++x) {
      const int page_x = int(x) - 3;
      const float expected =
          page_x >= 0 && page_x < 7 ? float((y + 1) * 10 + std::size_t(page_x)) : kLineFillValue;
      EXPECT_EQ(cut->pixels[y * 13 + x], expected) << x << "," << y;
    }
  }
  // A triangle: pixels outside it stay fill.
  const std::vector<imageproc::Point> tri = {{0, 0}, {6, 0}, {0, 6}};
  auto t = cut_line_image(image, tri);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->pixels[0], 0.0f);
  EXPECT_EQ(t->pixels[5 * 6 + 5], kLineFillValue);
}

TEST(CutLineImage, RefusesABoxFarBeyondThePage) {
  const PreparedImage image = Page(10, 10).prepared();
  const std::vector<imageproc::Point> huge = {
      {-2000000000, -2000000000}, {2000000000, -2000000000}, {2000000000, 2000000000}};
  // The refusal is an error whose message mentions "too large".
  auto cut = cut_line_image(image, huge);
  ASSERT_FALSE(cut.ok());
  EXPECT_THAT(cut.error().message(), testing::HasSubstr("too large"));
}

TEST(MakeBatchTensor, LinesAreLeftAlignedAndPaddedToTheGroupWidth) {
  Page page(600, 120);
  // Both lines are already 50 rows high, so they are not scaled: widths stay 480 and 500, and both
  // fall into group 500.
  page.paint(0, 0, 480, 50, 0.25f);
  page.paint(0, 60, 500, 50, 0.125f);
  const PreparedImage image = page.prepared();
  const std::vector<DetectedLine> lines = {one_word_line(0, 0, 480, 50), one_word_line(0, 60, 500, 50)};
  const std::vector<WidthGroup> batches = form_width_groups(lines, 50);
  ASSERT_EQ(batches.size(), 1u);
  ASSERT_EQ(batches[0].width, 500u);
  EXPECT_EQ(batches[0].lines[0].resized_width, 480u);
  auto batch = make_batch_tensor(batches[0], image, 50);
  ASSERT_TRUE(batch.ok());
  EXPECT_EQ(batch->shape(), (mdlx::Shape{2, 1, 50, 500}));
  const std::vector<float> v = batch->to_vector<float>();
  for (std::size_t y = 0; y < 50; ++y) {
    for (std::size_t x = 0; x < 500; ++x) {
      ASSERT_EQ(v[y * 500 + x], x < 480 ? 0.25f : kLineFillValue) << x << "," << y;
      // The second line's plane starts at 50 * 500 = 25000; the first line's columns 480..499 are
      // padding with kLineFillValue.
      ASSERT_EQ(v[25000 + y * 500 + x], 0.125f) << x << "," << y;
    }
  }
}

TEST(LineRecognizer, InputHeightFromTheDeclaredShape) {
  struct Case {
    std::vector<mdlx::Dim> shape;
    std::optional<std::uint32_t> height;
  };
  using mdlx::Dim;
  // The height comes from the third dimension of the declared input: a symbolic one gives 50 and a
  // fixed one its value. A missing dimension, a zero height or a height beyond 32 bits is an
  // error.
  const std::vector<Case> cases = {
      {{Dim::symbolic("N"), Dim::fixed(1), Dim::symbolic("H"), Dim::symbolic("W")}, 50},
      {{Dim::symbolic("N"), Dim::fixed(1), Dim::fixed(48), Dim::symbolic("W")}, 48},
      {{Dim::symbolic("N"), Dim::fixed(1), Dim::fixed(48)}, 48},
      {{Dim::symbolic("N"), Dim::fixed(1)}, std::nullopt},
      {{Dim::symbolic("N"), Dim::fixed(1), Dim::fixed(0), Dim::symbolic("W")}, std::nullopt},
      {{Dim::symbolic("N"), Dim::fixed(1), Dim::fixed(std::size_t{1} << 32), Dim::symbolic("W")},
       std::nullopt},
  };
  for (const Case& c : cases) {
    mdlx::Graph g;
    const mdlx::NodeId x = g.add_value("x", c.shape, mdlx::DataType::Float);
    g.set_input_ids({x});
    g.set_output_ids({x});
    // The graph passes its input straight to its output, which is enough for reading the input
    // height.
    const LineRecognizer r = make_recognizer(std::make_unique<GraphRunner>(std::move(g)));
    auto h = r.input_height();
    ASSERT_EQ(h.ok(), c.height.has_value()) << c.shape.size();
    if (c.height) {
      EXPECT_EQ(*h, *c.height);
    }
    // An unusable shape fails the call before anything runs.
    auto out = r.recognize_lines(Page(10, 10).prepared(), {}, default_options());
    EXPECT_EQ(out.ok(), c.height.has_value());
  }
}

// Lines of height 50 on a page where line i is painted with label
// `labels[i]`: with H_in 50 their strips are the painted pixels unscaled.
struct LabelPage {
  // Sixty bands of 50 rows on 1200 columns; add puts line i at row 50 * i.
  Page page{1200, 50 * 60};
  std::vector<DetectedLine> lines;

  // With H_in 50, a 50-row line is not scaled, so StripLabelOp reads the painted label at every
  // fourth column.
  void add(float width, float label) {
    const float top = float(lines.size()) * 50;
    page.paint(0, std::size_t(top), std::size_t(width), 50, label);
    lines.push_back(one_word_line(0, top, width, 50));
  }
};

TEST(LineRecognizer, ResultsComeBackInInputOrder) {
  // Widths from four groups, interleaved; 25 lines of width 400 make two
  // batches of that group.
  LabelPage p;
  const std::vector<float> widths = {400, 800, 200, 1000, 400, 50};
  std::vector<std::uint32_t> labels;
  for (std::size_t i = 0; i < 40; ++i) {
    // Labels 2..41 cycle through six widths, and label k reads as DEFAULT_ALPHABET[k - 1], since 0
    // is the blank.
    labels.push_back(std::uint32_t(2 + i % 90));
    p.add(widths[i % widths.size()], float(labels.back()));
  }
  TestNet net = make_net({});
  const LineRecognizer r = make_recognizer(std::move(net.runner));
  auto out = r.recognize_lines(p.page.prepared(), p.lines, default_options());
  ASSERT_TRUE(out.ok()) << out.error().message();
  ASSERT_EQ(out->size(), 40u);
  for (std::size_t i = 0; i < 40; ++i) {
    ASSERT_TRUE((*out)[i].has_value()) << i;
    const std::vector<RecognizedChar>& chars = (*out)[i]->chars;
    ASSERT_EQ(chars.size(), 1u) << i;
    EXPECT_EQ(chars[0].ch, char32_t(DEFAULT_ALPHABET[labels[i] - 1])) << i;
    const std::int32_t top = std::int32_t(i) * 50;
    const std::int32_t w = std::int32_t(widths[i % widths.size()]);
    // Every step yields the same label, which decodes to one character whose rect is the whole
    // line box.
    EXPECT_EQ(chars[0].rect, (imageproc::PixelRect{0, top, w, top + 50})) << i;
  }
}

// No lines means no network runs. A line that decodes only to blanks comes back as nullopt at its
// own position.
TEST(LineRecognizer, LinesWithoutCharactersAreAbsentAndNoLinesRunNothing) {
  LabelPage p;
  p.add(400, 5);
  p.add(400, kLineFillValue);  // reads as blanks only
  TestNet net = make_net({});
  auto calls = net.calls;
  const LineRecognizer r = make_recognizer(std::move(net.runner));
  auto empty = r.recognize_lines(p.page.prepared(), {}, default_options());
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(calls->load(), 0);
  auto out = r.recognize_lines(p.page.prepared(), p.lines, default_options());
  ASSERT_TRUE(out.ok());
  ASSERT_EQ(out->size(), 2u);
  EXPECT_TRUE((*out)[0].has_value());
  EXPECT_FALSE((*out)[1].has_value());
}

TEST(LineRecognizer, ExcludedLabelsAndBeamSearchReachTheDecoder) {
  LabelPage p;
  p.add(400, 5);
  p.add(400, 6);
  const LineRecognizer r = make_recognizer(make_net({}).runner);
  const std::vector<std::size_t> excluded = {5};
  RecognitionOptions options = default_options();
  options.excluded_labels = std::span<const std::size_t>(excluded);
  // A beam width of 3 and one excluded label check that both options pass through recognize_lines
  // to the decoder.
  options.decode_mode = CtcDecodeMode::beam_search(3);
  auto out = r.recognize_lines(p.page.prepared(), p.lines, options);
  ASSERT_TRUE(out.ok());
  // Label 5 scores −∞ now and its line reads blanks; label 6 reads as before.
  EXPECT_FALSE((*out)[0].has_value());
  ASSERT_TRUE((*out)[1].has_value());
  EXPECT_EQ((*out)[1]->chars[0].ch, char32_t(DEFAULT_ALPHABET[5]));
}

// Each batch prints one line, compared without regard to order. Forty-five lines of width 500
// split 20, 20 and 5, and with debug off nothing is printed.
TEST(LineRecognizer, DebugWritesOneLinePerBatch) {
  struct Case {
    std::vector<std::pair<float, int>> groups;  // line width, line count
    bool debug;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{{500, 3}, {1000, 7}},
       true,
       {"Processing group of 3 lines of width 500", "Processing group of 7 lines of width 1000"}},
      {{{500, 45}},
       true,
       {"Processing group of 20 lines of width 500", "Processing group of 20 lines of width 500",
        "Processing group of 5 lines of width 500"}},
      {{{400, 3}}, false, {}},
  };
  for (const Case& c : cases) {
    LabelPage p;
    for (auto [w, count] : c.groups)
      for (int i = 0; i < count; ++i) p.add(w, 7);
    TestNet net = make_net({});
    auto calls = net.calls;
    const LineRecognizer r = make_recognizer(std::move(net.runner));
    RecognitionOptions options = default_options();
    options.debug = c.debug;
    testing::internal::CaptureStdout();
    auto out = r.recognize_lines(p.page.prepared(), p.lines, options);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(out.ok());
    std::vector<std::string> got;
    std::istringstream in(printed);
    for (std::string line; std::getline(in, line);) got.push_back(line);
    EXPECT_THAT(got, testing::UnorderedElementsAreArray(c.expected));
    if (c.debug) {
      // The network reads each line of a batch on its own.
      int lines = 0;
      for (auto [w, count] : c.groups) lines += count;
      EXPECT_EQ(calls->load(), lines);
      // The printout ends with a newline, so the last batch's line is complete.
      EXPECT_EQ(printed.back(), '\n');
    }
  }
}

// Each case makes the network misbehave in one way and expects the call to fail with a
// ModelRunError of the given kind.
TEST(LineRecognizer, BadOutputsAndFailedRunsFailTheCall) {
  struct Case {
    const char* name;
    NetBehaviour net;
    std::size_t lines;    // of the page below; the first two form one batch
    std::string message;  // empty: any "refused width" run error
    ModelRunError::Kind kind;
  };
  // fixed_shape {5, 97} has two dims. Ninety-six classes do not match the 97 labels. {100, 2, 97}
  // reports two lines for a run given one. fail_width 0 refuses every batch, while 800 refuses
  // only the batch of the 800-wide line, whose group width is 800.
  const std::vector<Case> cases = {
      {"rank 2",
       {kClasses, {5, 97}, std::nullopt},
       2,
       "model output had unexpected type or shape: expected recognition output to have 3 dims "
       "but it has 2",
       ModelRunError::Kind::WrongOutput},
      {"96 classes",
       {96, {}, std::nullopt},
       2,
       "model output had unexpected type or shape: output column count (96) does not match "
       "alphabet size (97)",
       ModelRunError::Kind::WrongOutput},
      {"more lines than it was given",
       {kClasses, {100, 2, 97}, std::nullopt},
       2,
       "model output had unexpected type or shape: expected recognition output for 1 line but "
       "it has 2",
       ModelRunError::Kind::WrongOutput},
      {"run fails", {kClasses, {}, 0}, 6, "", ModelRunError::Kind::RunFailed},
      // One failing batch among several that succeed fails the whole call.
      {"one batch fails",
       {kClasses, {}, 800},
       6,
       "model run failed: StripLabel operator \"net\" failed: refused width 800",
       ModelRunError::Kind::RunFailed},
  };
  LabelPage p;
  p.add(400, 5);
  p.add(400, 6);
  p.add(800, 7);
  for (int i = 0; i < 3; ++i) p.add(200, 8);
  for (const Case& c : cases) {
    const LineRecognizer r = make_recognizer(make_net(c.net).runner);
    // Only the first c.lines lines are recognised: two lines make one batch, six make three.
    auto out = r.recognize_lines(p.page.prepared(), std::span(p.lines).first(c.lines), default_options());
    ASSERT_FALSE(out.ok()) << c.name;
    const std::string message = out.error().message();
    if (c.message.empty()) {
      // Every batch fails; which one is reported depends on timing.
      EXPECT_THAT(message, testing::StartsWith("model run failed: StripLabel operator \"net\" "
                                               "failed: refused width "))
          << c.name;
    } else {
      EXPECT_EQ(message, c.message) << c.name;
    }
    // find looks up the ModelRunError within the returned error; its kind separates bad outputs
    // from failed runs.
    const ModelRunError* e = out.error().find<ModelRunError>();
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_EQ(e->kind(), c.kind) << c.name;
  }
}

// ---- determinism across pool sizes ----

// A page of 70 lines in several groups, with text-like column patterns and
// heights that make the strips scaled, so every label depends on the
// resampled pixels.
std::string recognize_busy_page() {
  Page page(1600, 70 * 40);
  std::vector<DetectedLine> lines;
  for (std::size_t i = 0; i < 70; ++i) {
    const std::size_t top = i * 40;
    // Every third line is 300 x 30, so group 500 needs two batches.
    const bool common = i % 3 == 0;
    // Heights 24..32 differ from 50, so every strip is resampled before the network reads it.
    const std::size_t h = common ? 30 : 24 + i % 9;
    const std::size_t words = common ? 1 : 1 + i % 4;
    DetectedLine line;
    std::size_t x = 5 + (i % 7) * 11;
    for (std::size_t k = 0; k < words; ++k) {
      const std::size_t w = common ? 300 : 60 + (i * 37 + k * 53) % 240;
      // Each column gets a label 1..40 that changes every 9 source columns, so labels vary along
      // each word.
      for (std::size_t c = 0; c < w; ++c) page.paint(x + c, top, 1, h, float(1 + (c / 9 + i + k) % 40));
      line.words.push_back(word(float(x), float(top), float(w), float(h)));
      x += w + 20;
    }
    lines.push_back(std::move(line));
  }
  const LineRecognizer r = make_recognizer(make_net({}).runner);
  auto out = r.recognize_lines(page.prepared(), lines, default_options());
  if (!out.ok()) return "error: " + out.error().message();
  std::ostringstream s;
  // One text line per input line: each character as its code point and rect, or "-" for a line
  // with no characters.
  for (const auto& line : *out) {
    if (!line) {
      s << "-\n";
      continue;
    }
    for (const RecognizedChar& c : line->chars)
      s << std::uint32_t(c.ch) << "@" << c.rect.left << "," << c.rect.top << "," << c.rect.right << ","
        << c.rect.bottom << " ";
    s << "\n";
  }
  return s.str();
}

// Run by the test below in a child process, where MDLX_NUM_THREADS is set
// before the pool exists.
TEST(LineRecognizerDeterminism, DISABLED_WriteBusyPage) {
  // Without LUMO_RECOGNITION_DUMP the test fails instead of writing. The dump's first line is the
  // pool's thread count, and the rest is the page's text.
  const char* path = std::getenv("LUMO_RECOGNITION_DUMP");
  ASSERT_NE(path, nullptr);
  const std::string text = recognize_busy_page();
  std::ofstream out(path);
  out << mdlx::pool::thread_count() << "\n" << text;
}

// Copies the environment minus both variables, adds the given values, and spawns this same binary
// through /proc/self/exe to run only the disabled test above, with stdout sent to /dev/null. A
// spawn error or a failed child returns a marker string instead of the dump, which the caller's
// comparisons then reject.
std::string run_child(const std::string& threads, const std::string& dump) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    if (v.rfind("MDLX_NUM_THREADS=", 0) != 0 && v.rfind("LUMO_RECOGNITION_DUMP=", 0) != 0)
      env_text.push_back(v);
  }
  env_text.push_back("MDLX_NUM_THREADS=" + threads);
  env_text.push_back("LUMO_RECOGNITION_DUMP=" + dump);
  std::vector<char*> envp;
  // envp points into env_text, so env_text must stay alive until posix_spawn returns.
  for (std::string& v : env_text) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string exe = "/proc/self/exe";
  std::string filter = "--gtest_filter=LineRecognizerDeterminism.DISABLED_WriteBusyPage";
  std::string disabled = "--gtest_also_run_disabled_tests";
  std::vector<char*> argv = {exe.data(), filter.data(), disabled.data(), nullptr};
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, exe.c_str(), &quiet, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&quiet);
  if (spawned != 0) return "spawn failed";
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "child failed";
  std::ifstream in(dump);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The one-thread child must report a pool of 1. On a multi-core machine, the eight-thread child
// must report something else, showing the variable took effect. The texts after the first line
// must then match exactly.
TEST(LineRecognizerDeterminism, SameOutputWithOneAndEightThreads) {
  const std::string dir = testing::TempDir();
  const std::string one = run_child("1", dir + "lumo_recognition_1.txt");
  const std::string eight = run_child("8", dir + "lumo_recognition_8.txt");
  ASSERT_EQ(one.substr(0, 2), "1\n") << one.substr(0, 200);
  const std::size_t split = eight.find('\n');
  ASSERT_NE(split, std::string::npos) << eight;
  if (sysconf(_SC_NPROCESSORS_ONLN) > 1) {
    EXPECT_NE(eight.substr(0, split), "1");
  }
  const std::string text = one.substr(2);
  EXPECT_EQ(text, eight.substr(split + 1));
  // The page reads as text, not as an error or empty lines.
  EXPECT_EQ(text.find("error"), std::string::npos) << text.substr(0, 200);
  // Seventy newlines mean one text line for each detected line.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 70);
  EXPECT_EQ(text.find("-\n"), std::string::npos);
}

}  // namespace
}  // namespace lumo
