/*
 * Tests the CTC greedy and beam-search decoders on CtcMatrix views of log-probability matrices,
 * built as data pointer, row count, class count and row stride. Label 0 is blank in every expected
 * result: it separates repeats and never appears in the steps. dominant builds matrices where one
 * best path wins by far, all_labellings sums every path to find the exact best labelling, and
 * reference_beam runs an unpruned-map prefix beam search. The tests check expected steps and
 * scores, agreement with these references, degenerate shapes, NaN and infinite scores, row strides
 * and reuse of one CtcBeamSearch.
 */
#include "mdlx/ctc.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace mdlx {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// A T × C matrix of log-probabilities where the given label has 0.9 at each step.
std::vector<float> dominant(const std::vector<std::uint32_t>& best, std::size_t classes) {
  // The non-best classes share 0.1 equally, so every row sums to one: with 8 classes the best gets
  // log 0.9 and each other class log(0.1 / 7).
  std::vector<float> m(best.size() * classes, std::log(0.1f / static_cast<float>(classes - 1)));
  for (std::size_t t = 0; t < best.size(); ++t) m[t * classes + best[t]] = std::log(0.9f);
  return m;
}

CtcMatrix view(const std::vector<float>& m, std::size_t classes, std::size_t stride = 0) {
  const std::size_t s = stride ? stride : classes;
  // The last row needs only `classes` values, not a full stride: 10 floats, 3 classes, stride 5
  // give (10 + 5 - 3) / 5 = 2 rows. No classes gives no rows.
  return {m.data(), classes == 0 ? 0 : (m.size() + s - classes) / s, classes, s};
}

// best is the winning class at each step; want lists each emitted label with the first step of its
// run.
struct GreedyCase {
  const char* name;
  std::vector<std::uint32_t> best;
  std::vector<CtcStep> want;
};

// In the first case, blank at step 0 starts nothing, 5 at steps 1 and 2 emits (5, 1), blank at 3
// splits the repeat so 5 at 4 emits (5, 4), and 7 at 5 and 6 emits (7, 5).
const GreedyCase kGreedyCases[] = {
    {"blank separates repeats", {0, 5, 5, 0, 5, 7, 7}, {{5, 1}, {5, 4}, {7, 5}}},
    {"run collapses to its first step", {3, 3, 3}, {{3, 0}}},
    {"all blank", {0, 0, 0}, {}},
    {"no steps", {}, {}},
    {"adjacent different labels", {1, 2, 1, 0, 0, 2}, {{1, 0}, {2, 1}, {1, 2}, {2, 5}}},
};

TEST(CtcGreedy, DecodesBestPathCases) {
  for (const GreedyCase& c : kGreedyCases) {
    const auto m = dominant(c.best, 8);
    const CtcDecoded got = ctc_greedy_decode({m.data(), c.best.size(), 8, 8});
    EXPECT_EQ(got.steps, c.want) << c.name;
    // The greedy score adds each row's best log-probability, which here is log 0.9 at every step.
    EXPECT_NEAR(got.score, static_cast<float>(c.best.size()) * std::log(0.9f), 1e-4) << c.name;
  }
}

TEST(CtcGreedy, TiesTakeLowestLabelAndNanNeverWins) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Rows: tie between 2 and 3; NaN blank with label 1 best; all NaN; all −∞.
  const std::vector<float> m = {-5,  -9,  -1,  -1,  nan,   -0.5f, -2,    nan,
                                nan, nan, nan, nan, -kInf, -kInf, -kInf, -kInf};
  // Row 0 ties labels 2 and 3 and gives 2; row 1 gives 1; rows 2 and 3 emit nothing, and the all
  // −∞ row makes the total −∞.
  const CtcDecoded got = ctc_greedy_decode({m.data(), 4, 4, 4});
  EXPECT_EQ(got.steps, (std::vector<CtcStep>{{2, 0}, {1, 1}}));
  EXPECT_EQ(got.score, -kInf);
}

TEST(CtcGreedy, HonoursRowStride) {
  // Padding columns hold a huge score that must never be read as a label.
  std::vector<float> m = {-1, -0.1f, -3, 100, 100, -0.1f, -1, -3, 100, 100};
  // Two rows of 3 classes, 5 floats apart: row 0 is best at label 1 with −0.1, row 1 at blank with
  // −0.1, so one step and score −0.2.
  const CtcDecoded got = ctc_greedy_decode({m.data(), 2, 3, 5});
  EXPECT_EQ(got.steps, (std::vector<CtcStep>{{1, 0}}));
  EXPECT_NEAR(got.score, -0.2f, 1e-6);
}

TEST(CtcDecoders, DegenerateShapes) {
  const std::vector<float> ones = {-0.1f, -0.2f, -0.3f};
  for (std::size_t width : {0, 1, 4}) {
    // With no steps the score is an empty sum, 0, for every width, width 0 included.
    const CtcDecoded empty = ctc_beam_search_decode({nullptr, 0, 5, 5}, width);
    EXPECT_TRUE(empty.steps.empty());
    EXPECT_EQ(empty.score, 0.0f);
    // A single class is blank only: the one path has every score summed.
    const CtcDecoded blank_only = ctc_beam_search_decode({ones.data(), 3, 1, 1}, width);
    EXPECT_TRUE(blank_only.steps.empty());
    EXPECT_NEAR(blank_only.score, -0.6f, 1e-6);
    // Zero classes leave no path at all, so the score is −∞.
    const CtcDecoded no_classes = ctc_beam_search_decode({ones.data(), 3, 0, 0}, width);
    EXPECT_TRUE(no_classes.steps.empty());
    EXPECT_EQ(no_classes.score, -kInf);
  }
  EXPECT_EQ(ctc_greedy_decode({nullptr, 0, 5, 5}).score, 0.0f);
  EXPECT_NEAR(ctc_greedy_decode({ones.data(), 3, 1, 1}).score, -0.6f, 1e-6);
  EXPECT_EQ(ctc_greedy_decode({ones.data(), 3, 0, 0}).score, -kInf);
}

TEST(CtcBeamSearch, EqualsGreedyWhenOnePathDominates) {
  for (const GreedyCase& c : kGreedyCases) {
    const auto m = dominant(c.best, 8);
    // Widths 0 and 1 are included; with 0.9 per step the best path also holds the best labelling,
    // so every width agrees with greedy.
    for (std::size_t width : {0, 1, 2, 5, 16}) {
      const CtcDecoded got = ctc_beam_search_decode({m.data(), c.best.size(), 8, 8}, width);
      EXPECT_EQ(got.steps, c.want) << c.name << " width " << width;
    }
  }
}

TEST(CtcBeamSearch, BeatsGreedyBySummingPaths) {
  // Blank is best at both steps (0.36 for the empty text), but the three
  // paths a·a, a·blank and blank·a give "a" 0.64.
  const std::vector<float> m = {std::log(0.6f), std::log(0.4f), std::log(0.6f), std::log(0.4f)};
  // Greedy takes blank at both steps and emits nothing.
  EXPECT_TRUE(ctc_greedy_decode(view(m, 2)).steps.empty());
  const CtcDecoded got = ctc_beam_search_decode(view(m, 2), 2);
  EXPECT_EQ(got.steps, (std::vector<CtcStep>{{1, 0}}));
  // log 0.64 = log(0.16 + 0.24 + 0.24), the three paths that read as "a".
  EXPECT_NEAR(got.score, std::log(0.64f), 1e-5);
  // One beam keeps only the empty prefix at the first step.
  EXPECT_TRUE(ctc_beam_search_decode(view(m, 2), 1).steps.empty());
}

TEST(CtcBeamSearch, StepFollowsTheMoreProbableEmission) {
  // "a" is weakly possible at step 0 but read clearly at step 2.
  const std::vector<float> p = {0.9f, 0.1f, 0.9f, 0.1f, 0.05f, 0.95f, 0.05f, 0.95f};
  std::vector<float> m;
  for (float v : p) m.push_back(std::log(v));
  const CtcDecoded got = ctc_beam_search_decode(view(m, 2), 4);
  // The step reported is 2, where "a" has 0.95, not 0, where it has 0.1.
  EXPECT_EQ(got.steps, (std::vector<CtcStep>{{1, 2}}));
}

// The most probable labelling by summing over every path, for tiny matrices.
std::map<std::vector<std::uint32_t>, double> all_labellings(const std::vector<float>& m, std::size_t steps,
                                                            std::size_t classes) {
  // Probabilities summed per collapsed labelling, in double.
  std::map<std::vector<std::uint32_t>, double> sums;
  // path runs through all classes^steps paths like an odometer with step 0 fastest: 5 steps of 3
  // classes give 243 paths.
  std::vector<std::uint32_t> path(steps, 0);
  while (true) {
    double p = 1.0;
    std::vector<std::uint32_t> labels;
    std::uint32_t prev = 0;
    for (std::size_t t = 0; t < steps; ++t) {
      p *= std::exp(static_cast<double>(m[t * classes + path[t]]));
      // A label is emitted when it is not blank and differs from the previous step; prev starts as
      // blank, so a label at step 0 counts.
      if (path[t] != prev && path[t] != 0) labels.push_back(path[t]);
      prev = path[t];
    }
    sums[labels] += p;
    std::size_t t = 0;
    while (t < steps && ++path[t] == classes) path[t++] = 0;
    // Carrying past the last step means every path has been seen; with no steps the single empty
    // path is summed and the loop stops.
    if (t == steps) break;
  }
  return sums;
}

TEST(CtcBeamSearch, WideBeamFindsTheExactBestLabelling) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(0.0f, 3.0f);
  for (int trial = 0; trial < 20; ++trial) {
    const std::size_t steps = 5, classes = 3;
    std::vector<float> m(steps * classes);
    for (std::size_t t = 0; t < steps; ++t) {
      float sum = 0;
      for (std::size_t c = 0; c < classes; ++c) sum += (m[t * classes + c] = std::exp(u(rng)));
      for (std::size_t c = 0; c < classes; ++c) m[t * classes + c] = std::log(m[t * classes + c] / sum);
    }
    const auto sums = all_labellings(m, steps, classes);
    auto best = sums.begin();
    for (auto it = sums.begin(); it != sums.end(); ++it)
      if (it->second > best->second) best = it;
    // Width 256 exceeds the 63 prefixes of length 0 to 5 over two labels, so nothing is pruned and
    // the result must be exact.
    const CtcDecoded got = ctc_beam_search_decode(view(m, classes), 256);
    std::vector<std::uint32_t> labels;
    for (const CtcStep& s : got.steps) labels.push_back(s.label);
    EXPECT_EQ(labels, best->first) << "trial " << trial;
    EXPECT_NEAR(got.score, std::log(best->second), 1e-4) << "trial " << trial;
    // Reported steps must strictly increase.
    for (std::size_t i = 1; i < got.steps.size(); ++i) EXPECT_LT(got.steps[i - 1].step, got.steps[i].step);
  }
}

// Textbook prefix beam search over a map of prefixes, with no pruning.
std::pair<std::vector<std::uint32_t>, double> reference_beam(const std::vector<float>& m, std::size_t steps,
                                                             std::size_t classes, std::size_t width) {
  using Prefix = std::vector<std::uint32_t>;
  // Log-sum-exp: taking the larger value first keeps the exp argument at most 0, and the −∞ check
  // avoids computing −∞ minus −∞, which is NaN.
  const auto add = [](double a, double b) {
    if (a < b) std::swap(a, b);
    return b == -INFINITY ? a : a + std::log1p(std::exp(b - a));
  };
  // Each prefix holds two log-probabilities, paths ending in blank and paths ending in its last
  // label; the empty prefix starts at (0, −∞).
  std::vector<std::pair<Prefix, std::pair<double, double>>> beam = {{{}, {0.0, -INFINITY}}};
  for (std::size_t t = 0; t < steps; ++t) {
    std::map<Prefix, std::pair<double, double>> next;  // (blank, label)
    // A prefix not yet in next starts at (−∞, −∞).
    const auto at = [&](const Prefix& p) -> std::pair<double, double>& {
      return next.try_emplace(p, -INFINITY, -INFINITY).first->second;
    };
    for (const auto& [prefix, pr] : beam) {
      const double total = add(pr.first, pr.second);
      // A blank keeps the prefix and can follow either ending.
      at(prefix).first = add(at(prefix).first, total + m[t * classes]);
      if (!prefix.empty())
        at(prefix).second = add(at(prefix).second, pr.second + m[t * classes + prefix.back()]);
      for (std::uint32_t c = 1; c < classes; ++c) {
        Prefix longer = prefix;
        longer.push_back(c);
        // The same label as the last one makes a longer prefix only after a blank; otherwise it
        // would collapse into the repeat.
        const double base = !prefix.empty() && prefix.back() == c ? pr.first : total;
        at(longer).second = add(at(longer).second, base + m[t * classes + c]);
      }
    }
    beam.assign(next.begin(), next.end());
    // Prefixes are ranked by their total probability, and only the best `width` go on to the next
    // step.
    std::sort(beam.begin(), beam.end(), [&](const auto& a, const auto& b) {
      return add(a.second.first, a.second.second) > add(b.second.first, b.second.second);
    });
    if (beam.size() > width) beam.resize(width);
  }
  return {beam[0].first, add(beam[0].second.first, beam[0].second.second)};
}

TEST(CtcBeamSearch, PrunedSearchMatchesTheTextbookSearch) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(0.0f, 4.0f);
  // One searcher serves every trial, so state from earlier decodes must not change later results.
  CtcBeamSearch search;
  for (int trial = 0; trial < 30; ++trial) {
    // Width cycles through 1 to 4 so the pruning is exercised at several sizes.
    const std::size_t steps = 12, classes = 9, width = 1 + trial % 4;
    std::vector<float> m(steps * classes);
    for (std::size_t t = 0; t < steps; ++t) {
      float sum = 0;
      for (std::size_t c = 0; c < classes; ++c) sum += (m[t * classes + c] = std::exp(u(rng)));
      for (std::size_t c = 0; c < classes; ++c) m[t * classes + c] = std::log(m[t * classes + c] / sum);
    }
    const auto [want, want_score] = reference_beam(m, steps, classes, width);
    const CtcDecoded got = search.decode(view(m, classes), width);
    std::vector<std::uint32_t> labels;
    for (const CtcStep& s : got.steps) labels.push_back(s.label);
    EXPECT_EQ(labels, want) << "trial " << trial;
    EXPECT_NEAR(got.score, want_score, 1e-4) << "trial " << trial;
  }
}

TEST(CtcBeamSearch, ImpossibleAndNanScores) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A row where every label is impossible leaves no prefix.
  const std::vector<float> dead = {-0.1f, -3, -kInf, -kInf, -0.1f, -3};
  // Row 1 is −∞ for blank and label alike, so no prefix survives it.
  const CtcDecoded none = ctc_beam_search_decode(view(dead, 2), 3);
  EXPECT_TRUE(none.steps.empty());
  EXPECT_EQ(none.score, -kInf);
  // NaN scores act as −∞: the result matches the same matrix with −∞ there.
  std::vector<float> with_nan = dominant({1, 0, 2, 2}, 3);
  std::vector<float> with_inf = with_nan;
  // Index 2 is row 0, class 2 and index 4 is row 1, class 1; neither is a best label, so the
  // expected result stays (1, 0), (2, 2).
  with_nan[2] = nan;
  with_inf[2] = -kInf;
  with_nan[4] = nan;
  with_inf[4] = -kInf;
  const CtcDecoded a = ctc_beam_search_decode(view(with_nan, 3), 4);
  const CtcDecoded b = ctc_beam_search_decode(view(with_inf, 3), 4);
  EXPECT_EQ(a.steps, b.steps);
  EXPECT_EQ(a.score, b.score);
  EXPECT_EQ(a.steps, (std::vector<CtcStep>{{1, 0}, {2, 2}}));
  // +∞ mixed with −∞ must not poison the beam with NaN totals.
  const std::vector<float> wild = {kInf, -kInf, -kInf, kInf, nan, nan};
  const CtcDecoded w = ctc_beam_search_decode(view(wild, 2), 3);
  // Only the absence of NaN is checked here, not a particular result.
  EXPECT_FALSE(std::isnan(w.score));
}

TEST(CtcBeamSearch, ReusedSearcherGivesTheSameResults) {
  CtcBeamSearch search;
  const auto long_m = dominant({0, 1, 2, 3, 3, 0, 3, 4, 0, 5, 6, 7, 1, 1, 0, 2}, 8);
  const auto short_m = dominant({2, 0, 2}, 8);
  // A long decode, then a short one, then the long one again: leftovers from a longer matrix must
  // not leak into a shorter one.
  const CtcDecoded first = search.decode(view(long_m, 8), 5);
  const CtcDecoded second = search.decode(view(short_m, 8), 5);
  EXPECT_EQ(second.steps, (std::vector<CtcStep>{{2, 0}, {2, 2}}));
  EXPECT_EQ(search.decode(view(long_m, 8), 5).steps, first.steps);
  // One path dominates, so the beam result equals greedy.
  EXPECT_EQ(first.steps, ctc_greedy_decode(view(long_m, 8)).steps);
}

}  // namespace
}  // namespace mdlx
