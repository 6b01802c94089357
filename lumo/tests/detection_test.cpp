// Word detection through tiny networks: a fixed probability map, or an
// echo of the prepared page (+0.5, so white is text and the -0.5 padding
// is not), with a probe that records what the network was given.
#include "lumo/detection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <optional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "lumo/engine.h"
#include "lumo/tests/test_network.h"
#include "mdlx/errors.h"
#include "mdlx/kernels/resize.h"

namespace lumo {
namespace {

using test::fixed;
using test::symbolic;

// A prepared page: '#' white (0.5), anything else black (-0.5).
PreparedImage page(const std::vector<std::string>& rows) {
  const std::size_t h = rows.size(), w = h ? rows[0].size() : 0;
  std::vector<float> v(h * w);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) v[y * w + x] = rows[y][x] == '#' ? 0.5f : -0.5f;
  return PreparedImage(
      *mdlx::Tensor::from_vector<float>({1, static_cast<std::int64_t>(h), static_cast<std::int64_t>(w)}, v));
}

PreparedImage blank(std::size_t h, std::size_t w, float value) {
  std::vector<float> v(h * w, value);
  return PreparedImage(
      *mdlx::Tensor::from_vector<float>({1, static_cast<std::int64_t>(h), static_cast<std::int64_t>(w)}, v));
}

// An h x w canvas with filled rectangles (x, y, width, height).
struct Fill {
  std::size_t x, y, w, h;
};
std::vector<std::string> canvas(std::size_t h, std::size_t w, std::vector<Fill> fills) {
  std::vector<std::string> rows(h, std::string(w, '.'));
  for (const Fill& f : fills)
    for (std::size_t y = f.y; y < f.y + f.h; ++y)
      for (std::size_t x = f.x; x < f.x + f.w; ++x) rows[y][x] = '#';
  return rows;
}

WordDetector detector(std::vector<mdlx::Dim> shape, test::NetworkFn fn,
                      std::shared_ptr<test::Probe> probe = nullptr) {
  auto d = WordDetector::from_model(test::network(std::move(shape), std::move(fn), probe));
  EXPECT_TRUE(d) << d.error().message();
  return std::move(d).value();
}

std::vector<mdlx::Dim> net(std::size_t rows, std::size_t cols) {
  return {fixed(1), fixed(1), fixed(rows), fixed(cols)};
}

imageproc::RotatedBox upright(float cx, float cy, float w, float h) {
  return imageproc::RotatedBox{cx, cy, 0, 1, w, h};
}

std::vector<imageproc::RotatedBox> detect(const WordDetector& d, const PreparedImage& image,
                                          bool debug = false) {
  auto boxes = d.detect_words(image, debug);
  EXPECT_TRUE(boxes) << boxes.error().message();
  return boxes ? *boxes : std::vector<imageproc::RotatedBox>{};
}

TEST(Detection, ThresholdIsStrict) {
  const float above = std::nextafter(0.2f, 1.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto map = *mdlx::Tensor::from_vector<float>({2, 3}, {0.2f, above, 0.2000001f, nan, 0.0f, 1.0f});
  auto mask = threshold_text_map(map, DetectorParams{});
  ASSERT_TRUE(mask);
  EXPECT_EQ(mask->width, 3u);
  EXPECT_EQ(mask->height, 2u);
  EXPECT_EQ(mask->data, (std::vector<std::uint8_t>{0, 1, 1, 0, 0, 1}));

  // A transposed view takes the strided path and must agree.
  auto transposed = *map.permute({1, 0});
  auto strided = threshold_text_map(transposed, DetectorParams{});
  ASSERT_TRUE(strided);
  EXPECT_EQ(strided->data, (std::vector<std::uint8_t>{0, 0, 1, 0, 1, 1}));

  EXPECT_FALSE(threshold_text_map(*mdlx::Tensor::from_vector<float>({3}, {0, 0, 0}), {}));
}

TEST(Detection, SquareSizes) {
  struct Case {
    const char* name;
    std::size_t side;
    std::vector<imageproc::RotatedBox> boxes;
  };
  const Case cases[] = {
      {"5 x 5 grows to 10 x 10 = 100, kept", 5, {upright(12, 22, 10, 10)}},
      {"4 x 4 grows to 9 x 9 = 81, dropped", 4, {}},
      {"one pixel grows to 6 x 6 = 36, dropped", 1, {}},
      {"6 x 6 grows to 11 x 11", 6, {upright(12.5f, 22.5f, 11, 11)}},
  };
  for (const Case& c : cases) {
    // A fixed map, the network's size: no padding, no scaling.
    const auto rows = canvas(32, 32, {{10, 20, c.side, c.side}});
    std::vector<float> probs(32 * 32);
    for (std::size_t i = 0; i < probs.size(); ++i) probs[i] = rows[i / 32][i % 32] == '#' ? 0.9f : 0.1f;
    auto d = detector(net(32, 32), test::constant(*mdlx::Tensor::from_vector<float>({1, 1, 32, 32}, probs)));
    EXPECT_EQ(detect(d, blank(32, 32, 0)), c.boxes) << c.name;
  }
}

TEST(Detection, RingGivesItsOuterBorderOnly) {
  // An 11 x 11 ring one pixel thick, a 5 x 5 square inside its hole.
  auto rows = canvas(20, 20, {{2, 2, 11, 1}, {2, 12, 11, 1}, {2, 2, 1, 11}, {12, 2, 1, 11}, {5, 5, 5, 5}});
  auto d = detector(net(20, 20), test::echo(0.5f));
  EXPECT_EQ(detect(d, page(rows)), (std::vector<imageproc::RotatedBox>{upright(7, 7, 16, 16)}));
}

TEST(Detection, BoxesComeInRasterOrderOfFirstPixels) {
  // C and A share rows, C left of A; B starts a row earlier, right of both.
  auto rows = canvas(24, 64, {{30, 10, 5, 5}, {50, 5, 5, 5}, {10, 10, 5, 5}});
  auto d = detector(net(24, 64), test::echo(0.5f));
  EXPECT_EQ(detect(d, page(rows)),
            (std::vector<imageproc::RotatedBox>{upright(52, 7, 10, 10), upright(12, 12, 10, 10),
                                                upright(32, 12, 10, 10)}));
}

TEST(Detection, TiltedRegionGivesATiltedBox) {
  // A diagonal band: its minimum-area rectangle is not axis-aligned.
  std::vector<std::string> rows(40, std::string(40, '.'));
  for (int i = 5; i < 35; ++i)
    for (int t = -2; t <= 2; ++t) rows[i][i + t] = '#';
  auto d = detector(net(40, 40), test::echo(0.5f));
  const auto boxes = detect(d, page(rows));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NEAR(std::abs(boxes[0].up_x), std::sqrt(0.5f), 1e-3f);
  EXPECT_NEAR(std::abs(boxes[0].up_y), std::sqrt(0.5f), 1e-3f);
  EXPECT_NEAR(boxes[0].center_x, 19.5f, 0.5f);
  EXPECT_NEAR(boxes[0].center_y, 19.5f, 0.5f);
}

TEST(Detection, BlankAndEmptyPagesGiveNoBoxes) {
  auto d = detector(net(16, 16), test::echo(0.5f));
  EXPECT_TRUE(detect(d, blank(16, 16, -0.5f)).empty());
  EXPECT_TRUE(detect(d, blank(0, 0, 0)).empty());
  EXPECT_TRUE(detect(d, blank(40, 0, 0)).empty());
  auto nan_map =
      detector(net(8, 8),
               test::constant(*mdlx::Tensor::from_vector<float>({1, 1, 8, 8}, std::vector<float>(64, NAN))));
  EXPECT_TRUE(detect(nan_map, blank(8, 8, 0)).empty());
}

// Pages against a 16 x 16 network: what the network sees and where the
// box of an all-white page ends up.
TEST(Detection, PaddingAndScaling) {
  struct Case {
    const char* name;
    std::size_t rows, cols;
    std::size_t page_rows_seen, page_cols_seen;  // input area that is page, not padding
    imageproc::RotatedBox box;
  };
  const Case cases[] = {
      {"exactly the network's size", 16, 16, 16, 16, upright(7.5f, 7.5f, 21, 21)},
      {"smaller both ways: padded bottom and right", 7, 5, 7, 5, upright(2, 3, 10, 12)},
      // A larger page keeps its shape: one factor, then padding.
      {"taller but narrower: scaled down, padded right", 32, 8, 16, 4, upright(3.5f, 15.5f, 13, 37)},
      {"wider but shorter: scaled down, padded bottom", 9, 40, 4, 16, upright(19.5f, 4, 45, 14)},
      {"larger both ways: scaled down, padded bottom", 20, 40, 8, 16, upright(19.5f, 9.5f, 45, 25)},
      {"larger both ways, factors 11 % apart: one factor", 20, 18, 16, 14, upright(8.5f, 9.5f, 23, 25)},
      {"larger both ways, factors 5 % apart: stretched to fill", 20, 19, 16, 16, upright(9, 9.5f, 24, 25)},
  };
  for (const Case& c : cases) {
    auto probe = std::make_shared<test::Probe>();
    auto d = detector(net(16, 16), test::echo(0.5f), probe);
    EXPECT_EQ(detect(d, blank(c.rows, c.cols, 0.5f)), (std::vector<imageproc::RotatedBox>{c.box})) << c.name;
    ASSERT_EQ(probe->inputs.size(), 1u);
    const mdlx::Tensor& seen = probe->inputs[0];
    ASSERT_EQ(seen.shape(), (mdlx::Shape{1, 1, 16, 16})) << c.name;
    const float* v = seen.data<float>();
    for (std::size_t y = 0; y < 16; ++y)
      for (std::size_t x = 0; x < 16; ++x) {
        const bool on_page = y < c.page_rows_seen && x < c.page_cols_seen;
        ASSERT_EQ(v[y * 16 + x], on_page ? 0.5f : -0.5f) << c.name << " at " << x << ", " << y;
      }
  }
}

std::vector<imageproc::RotatedBox> reference_from_map(const std::vector<float>& crop, std::size_t kh,
                                                      std::size_t kw, std::size_t h, std::size_t w,
                                                      const DetectorParams& params);

// The same steps done one by one with the runtime's kernels: the boxes
// must be exactly those of detect_words, whose last resize and threshold
// are one pass.
std::vector<imageproc::RotatedBox> reference_boxes(const PreparedImage& image, std::size_t hm, std::size_t wm,
                                                   const DetectorParams& params) {
  using mdlx::kernels::CoordinateMode;
  const std::size_t h = image.height(), w = image.width();
  const double fr = double(hm) / double(h), fc = double(wm) / double(w), fit = std::min({fr, fc, 1.0});
  std::size_t kh = h, kw = w;
  if (fit < 1.0) {
    kh = std::size_t(std::llround(double(h) * fit));
    kw = std::size_t(std::llround(double(w) * fit));
    if (fr < 1.0 && fc < 1.0 && std::max(fr, fc) <= 1.1 * std::min(fr, fc)) kh = hm, kw = wm;
  }
  std::vector<float> scaled(kh * kw);
  mdlx::kernels::resize_linear(image.pixels().data(), 1, h, w, scaled.data(), kh, kw, float(kh) / float(h),
                               float(kw) / float(w), CoordinateMode::HalfPixel);
  std::vector<float> crop(kh * kw);
  for (std::size_t i = 0; i < crop.size(); ++i) crop[i] = scaled[i] + 0.5f;
  return reference_from_map(crop, kh, kw, h, w, params);
}

// The network's map (kh x kw) scaled to the whole h x w page, thresholded
// and traced.
std::vector<imageproc::RotatedBox> reference_from_map(const std::vector<float>& crop, std::size_t kh,
                                                      std::size_t kw, std::size_t h, std::size_t w,
                                                      const DetectorParams& params) {
  using mdlx::kernels::CoordinateMode;
  std::vector<float> map(h * w);
  mdlx::kernels::resize_linear(crop.data(), 1, kh, kw, map.data(), h, w, float(h) / float(kh),
                               float(w) / float(kw), CoordinateMode::HalfPixel);
  auto mask =
      threshold_text_map(*mdlx::Tensor::from_vector<float>({std::int64_t(h), std::int64_t(w)}, map), params);
  imageproc::ContourTracer tracer;
  return word_boxes_from_contours(tracer.trace(mask->data, w, h), kWordBoxMargin, params.min_area);
}

TEST(Detection, ScaledPagesMatchTheStepByStepReference) {
  struct Case {
    std::size_t rows, cols;
  };
  const Case cases[] = {{37, 29}, {40, 10}, {12, 45}, {61, 61}};
  std::mt19937 rng(3);
  for (const Case& c : cases) {
    std::vector<float> v(c.rows * c.cols);
    for (float& f : v) f = std::uniform_real_distribution<float>(-0.5f, 0.5f)(rng);
    const PreparedImage image(
        *mdlx::Tensor::from_vector<float>({1, std::int64_t(c.rows), std::int64_t(c.cols)}, v));
    auto d = detector(net(16, 16), test::echo(0.5f));
    d.set_params({0.0f, 0.55f});
    const auto got = detect(d, image);
    EXPECT_FALSE(got.empty());
    EXPECT_EQ(got, reference_boxes(image, 16, 16, d.params())) << c.rows << " x " << c.cols;
  }
}

// Text on a small part of a scaled page: only that part is thresholded and
// traced, and the boxes must be those of the whole page's mask.
TEST(Detection, SparseTextOnScaledPagesMatchesTheWholePage) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::size_t, float>> cells;  // index in the 16 x 16 map, value
    std::size_t rows, cols;
  };
  const Case cases[] = {
      // Pages near the network's shape, so that the whole map is the page's.
      {"one word in the middle", {{5 * 16 + 6, 0.9f}, {5 * 16 + 7, 0.8f}}, 97, 101},
      {"words at the corners", {{0, 0.9f}, {15, 0.7f}, {15 * 16, 0.95f}, {255, 0.6f}}, 200, 190},
      {"a value just above the threshold", {{8 * 16 + 8, std::nextafter(0.3f, 1.0f)}}, 300, 290},
      {"nothing above the threshold", {{3, 0.3f}}, 50, 50},
      {"huge values beside the text", {{20, 1e30f}, {21, -1e30f}, {200, 0.5f}}, 77, 80},
  };
  DetectorParams params;
  params.text_threshold = 0.3f;
  params.min_area = 0.0f;
  for (const Case& c : cases) {
    std::vector<float> map(256, 0.05f);
    for (const auto& [i, v] : c.cells) map[i] = v;
    auto d = detector(net(16, 16), test::constant(*mdlx::Tensor::from_vector<float>({1, 1, 16, 16}, map)));
    d.set_params(params);
    EXPECT_EQ(detect(d, blank(c.rows, c.cols, 0)), reference_from_map(map, 16, 16, c.rows, c.cols, params))
        << c.what;
  }
}

// The process's resident memory and its peak, in kB; nothing when the
// peak cannot be reset.
struct Resident {
  std::size_t now_kb = 0, peak_kb = 0;
};
std::optional<Resident> reset_resident_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  if (!(clear << "5" << std::flush)) return std::nullopt;
  return Resident{};
}
Resident resident() {
  Resident r;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) r.now_kb = std::stoul(line.substr(6));
    if (line.rfind("VmHWM:", 0) == 0) r.peak_kb = std::stoul(line.substr(6));
  }
  return r;
}

// One line of text on a large page needs memory for that line, not a mask
// of the whole page.
TEST(Detection, SparsePageNeedsNoPageSizedMask) {
  std::vector<float> map(256, 0.05f);
  for (std::size_t x = 3; x < 12; ++x) map[7 * 16 + x] = 0.9f;
  auto d = detector(net(16, 16), test::constant(*mdlx::Tensor::from_vector<float>({1, 1, 16, 16}, map)));
  // The same work on a smaller page first, so that the pool's threads and
  // the runtime's buffers exist.
  ASSERT_EQ(detect(d, blank(1000, 1000, 0)).size(), 1u);

  const std::int64_t side = 6000;  // a mask of the page would be 36 MB
  mdlx::Tensor pixels = *mdlx::Tensor::empty(mdlx::DataType::Float, {1, side, side});
  std::fill_n(pixels.mutable_data<float>(), side * side, 0.0f);
  const PreparedImage image(std::move(pixels));
  if (!reset_resident_peak()) GTEST_SKIP() << "the resident peak cannot be reset here";
  const Resident before = resident();
  EXPECT_EQ(detect(d, image).size(), 1u);
  const Resident after = resident();
  EXPECT_LT(after.peak_kb - before.now_kb, 12u * 1024) << "grew from " << before.now_kb << " kB";
}

// Text far off the size the network reads best is detected again nearer
// it. Through the echo network each pass's map is the page as the pass
// scaled it, so the boxes must be those of that scaled page, tiles and all.
TEST(Detection, TextOffTheBestSizeIsDetectedAgain) {
  // Eight word bars of h x 3h on a white-text-on-black canvas.
  const auto bars = [](std::size_t side, std::size_t h) {
    std::vector<Fill> fills;
    const std::size_t w = 3 * h;
    for (std::size_t i = 0; i < 8; ++i) fills.push_back({(i % 2) * (w + 6) + 2, (i / 2) * (h + 8) + 2, w, h});
    return page(canvas(side, side, fills));
  };
  struct Case {
    const char* what;
    std::size_t net_side, page_side, bar;
    std::size_t scaled_side;  // the page's side in the kept pass
    std::size_t runs;         // network runs in all
  };
  const Case cases[] = {
      // 19 network pixels high: one step down, to 12.5.
      {"large text: scaled down and padded", 140, 140, 20, 92, 2},
      // 2.5 network pixels high: doubled (3 x 3 tiles), then raised to the
      // bound of eight inputs' worth, 64 x 64 x sqrt(2) (4 x 4 tiles).
      {"small text: scaled up in tiles", 32, 64, 6, 91, 26},
      // In the band: one pass.
      {"text in the band", 140, 140, 12, 140, 1},
  };
  for (const Case& c : cases) {
    auto probe = std::make_shared<test::Probe>();
    auto d = detector(net(c.net_side, c.net_side), test::echo(0.5f), probe);
    const PreparedImage image = bars(c.page_side, c.bar);
    const auto got = detect(d, image);
    EXPECT_EQ(probe->inputs.size(), c.runs) << c.what;
    const std::size_t k = c.scaled_side, n = c.page_side;
    std::vector<float> scaled(k * k);
    mdlx::kernels::resize_linear(image.pixels().data(), 1, n, n, scaled.data(), k, k, float(k) / float(n),
                                 float(k) / float(n), mdlx::kernels::CoordinateMode::HalfPixel);
    for (float& v : scaled) v += 0.5f;
    EXPECT_EQ(got.size(), 8u) << c.what;
    EXPECT_EQ(got, reference_from_map(scaled, k, k, n, n, d.params())) << c.what;
  }
}

// However small the text, a large page is scaled up only as far as eight
// network inputs' worth of pixels.
TEST(Detection, ScalingUpIsBounded) {
  auto probe = std::make_shared<test::Probe>();
  auto d = detector(net(16, 16), test::echo(0.5f), probe);
  std::vector<Fill> fills;
  for (std::size_t i = 0; i < 40; ++i) fills.push_back({(i % 4) * 60 + 4, (i / 4) * 24 + 4, 50, 4});
  detect(d, page(canvas(256, 256, fills)));
  // 256 x 256 at 1/16, then 32 x 32 (3 x 3 tiles of 16), then at most
  // 45 x 45 (4 x 4 tiles).
  EXPECT_LE(probe->inputs.size(), 1u + 9u + 16u);
  EXPECT_GT(probe->inputs.size(), 1u);
}

TEST(Detection, PageOfTheNetworkSizeGoesInUnchanged) {
  auto rows = canvas(16, 16, {{3, 4, 6, 5}});
  auto probe = std::make_shared<test::Probe>();
  auto d = detector(net(16, 16), test::echo(0.5f), probe);
  const PreparedImage image = page(rows);
  EXPECT_EQ(detect(d, image), (std::vector<imageproc::RotatedBox>{upright(5.5f, 6, 11, 10)}));
  ASSERT_EQ(probe->inputs.size(), 1u);
  EXPECT_EQ(probe->inputs[0].to_vector<float>(), image.tensor().to_vector<float>());
}

TEST(Detection, TimingReportOnlyWithDebug) {
  auto probe = std::make_shared<test::Probe>();
  auto d = detector(net(8, 8), test::echo(0.5f), probe);
  detect(d, blank(8, 8, -0.5f), false);
  detect(d, blank(8, 8, -0.5f), true);
  EXPECT_EQ(probe->timing, (std::vector<bool>{false, true}));

  EngineParams params;
  params.detection_model = test::network(net(8, 8), test::echo(0.5f), probe);
  params.debug = true;
  auto engine = OcrEngine::create(std::move(params));
  ASSERT_TRUE(engine);
  ASSERT_TRUE(engine->detect_words(blank(8, 8, -0.5f)));
  EXPECT_EQ(probe->timing.back(), true);
}

TEST(Detection, Failures) {
  auto fail = [](const mdlx::Tensor&) -> mdlx::RunResult<mdlx::Value> {
    return support::err(mdlx::RunError::invalid("boom"));
  };
  auto out = [](mdlx::Shape shape) {
    return test::constant(*mdlx::Tensor::zeros(mdlx::DataType::Float, std::move(shape)));
  };
  auto ints = test::constant(*mdlx::Tensor::zeros(mdlx::DataType::Int32, {1, 1, 8, 8}));
  const std::size_t huge = std::size_t{1} << 40;
  const char* kDims = "failed to get model dims";
  struct Case {
    const char* name;
    std::vector<mdlx::Dim> shape;
    test::NetworkFn fn;
    const char* message;  // nullptr: any error
  };
  const Case cases[] = {
      {"three dims", {fixed(1), fixed(8), fixed(8)}, out({1, 1, 8, 8}), kDims},
      {"five dims", {fixed(1), fixed(1), fixed(1), fixed(8), fixed(8)}, out({1, 1, 8, 8}), kDims},
      {"symbolic rows", {fixed(1), fixed(1), symbolic("h"), fixed(8)}, out({1, 1, 8, 8}), kDims},
      {"symbolic columns", {fixed(1), fixed(1), fixed(8), symbolic("w")}, out({1, 1, 8, 8}), kDims},
      {"network fails", net(8, 8), fail, nullptr},
      {"output not f32", net(8, 8), ints, nullptr},
      {"output smaller than the input", net(8, 8), out({1, 1, 4, 8}), nullptr},
      {"output of rank 2", net(8, 8), out({8, 8}), nullptr},
      {"output with two channels", net(8, 8), out({1, 2, 8, 8}), nullptr},
      {"huge declared input", {fixed(1), fixed(1), fixed(huge), fixed(huge)}, out({1}), nullptr},
      {"zero rows declared", {fixed(1), fixed(1), fixed(0), fixed(8)}, out({1, 1, 0, 8}), nullptr},
  };
  for (const Case& c : cases) {
    auto d = detector(c.shape, c.fn);
    auto boxes = d.detect_words(blank(6, 6, 0.5f), false);
    ASSERT_FALSE(boxes) << c.name;
    if (c.message) {
      EXPECT_EQ(boxes.error().message(), c.message) << c.name;
    }
  }

  // The runtime's own error comes back unchanged.
  auto d = detector(net(8, 8), fail);
  auto boxes = d.detect_words(blank(8, 8, 0), false);
  ASSERT_FALSE(boxes);
  const mdlx::RunError* e = boxes.error().find<mdlx::RunError>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(boxes.error().message(), e->message());
  EXPECT_EQ(e->text(), "boom");
}

TEST(Detection, ContourFitEdgeCases) {
  EXPECT_FALSE(contour_to_word_box({}, kWordBoxMargin, 100));
  const std::vector<imageproc::Point> line = {{0, 0}, {20, 0}};
  // Collinear points: zero height, grown to 20 + 6 by 6.
  auto box = contour_to_word_box(line, kWordBoxMargin, 100);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->width * box->height, 26.0f * 6.0f);
  EXPECT_FALSE(contour_to_word_box(line, kWordBoxMargin, std::numeric_limits<float>::quiet_NaN()));
}

}  // namespace
}  // namespace lumo
