#include "mdlx/ctc.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace mdlx {
namespace {

constexpr float kNegInf = -std::numeric_limits<float>::infinity();
constexpr std::uint32_t kNoNode = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kEmptyKey = std::numeric_limits<std::uint64_t>::max();

inline float sanitize(float v) { return std::isnan(v) ? kNegInf : v; }

// log(exp(a) + exp(b)) without overflow; −∞ and +∞ stay exact.
inline float log_add(float a, float b) {
  if (a < b) std::swap(a, b);
  if (!(b > kNegInf)) return std::isnan(a) ? kNegInf : a;
  if (a == std::numeric_limits<float>::infinity()) return a;
  return a + std::log1p(std::exp(b - a));
}

inline std::uint64_t child_key(std::uint32_t parent, std::uint32_t label) {
  return (std::uint64_t{parent} << 32) | label;
}

inline std::size_t hash_key(std::uint64_t key, std::size_t mask) {
  return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 17) & mask;
}

}  // namespace

CtcDecoded ctc_greedy_decode(const CtcMatrix& m) {
  CtcDecoded out;
  if (m.steps == 0) return out;
  if (m.classes == 0) {
    out.score = kNegInf;
    return out;
  }
  double score = 0.0;
  std::uint32_t prev = 0;
  for (std::size_t t = 0; t < m.steps; ++t) {
    const float* row = m.data + t * m.row_stride;
    std::uint32_t best = 0;
    float best_value = sanitize(row[0]);
    for (std::size_t c = 1; c < m.classes; ++c) {
      // NaN never compares greater, so it never wins.
      if (row[c] > best_value) {
        best_value = row[c];
        best = static_cast<std::uint32_t>(c);
      }
    }
    score += best_value;
    if (best != prev) {
      if (best != 0) out.steps.push_back({best, static_cast<std::uint32_t>(t)});
      prev = best;
    }
  }
  out.score = static_cast<float>(score);
  return out;
}

void CtcBeamSearch::grow_table() {
  const std::size_t size = table_keys_.empty() ? 1024 : table_keys_.size() * 2;
  std::vector<std::uint64_t> keys(size, kEmptyKey);
  std::vector<std::uint32_t> nodes(size, 0);
  const std::size_t mask = size - 1;
  for (std::size_t i = 0; i < table_keys_.size(); ++i) {
    if (table_keys_[i] == kEmptyKey) continue;
    std::size_t h = hash_key(table_keys_[i], mask);
    while (keys[h] != kEmptyKey) h = (h + 1) & mask;
    keys[h] = table_keys_[i];
    nodes[h] = table_nodes_[i];
  }
  table_keys_.swap(keys);
  table_nodes_.swap(nodes);
}

std::uint32_t CtcBeamSearch::find_or_add_child(std::uint32_t parent, std::uint32_t label) {
  if ((table_used_ + 1) * 2 > table_keys_.size()) grow_table();
  const std::uint64_t key = child_key(parent, label);
  const std::size_t mask = table_keys_.size() - 1;
  std::size_t h = hash_key(key, mask);
  while (table_keys_[h] != kEmptyKey) {
    if (table_keys_[h] == key) return table_nodes_[h];
    h = (h + 1) & mask;
  }
  const auto node = static_cast<std::uint32_t>(node_parent_.size());
  node_parent_.push_back(parent);
  node_label_.push_back(label);
  node_slot_.push_back(0);
  table_keys_[h] = key;
  table_nodes_[h] = node;
  ++table_used_;
  return node;
}

void CtcBeamSearch::reset() {
  // Scratch keeps its capacity from earlier calls; only the contents reset.
  node_parent_.assign(1, kNoNode);
  node_label_.assign(1, 0);
  node_slot_.assign(1, 0);
  std::fill(table_keys_.begin(), table_keys_.end(), kEmptyKey);
  table_used_ = 0;
  chain_parent_.assign(1, kNoNode);
  chain_step_.assign(1, 0);
  beam_.clear();
  beam_.push_back({0, 0, 0.0f, kNegInf});
}

std::uint32_t CtcBeamSearch::add_chain(std::uint32_t parent, std::size_t t) {
  const auto id = static_cast<std::uint32_t>(chain_parent_.size());
  chain_parent_.push_back(parent);
  chain_step_.push_back(static_cast<std::uint32_t>(t));
  return id;
}

// A prefix whose parent is also in the beam receives that parent's
// extension by its last label instead of a duplicate candidate.
void CtcBeamSearch::link_merges() {
  merge_into_.assign(count_, 0);
  merge_next_.assign(count_, 0);
  for (std::size_t s = 0; s < count_; ++s) node_slot_[beam_[s].prefix] = static_cast<std::uint32_t>(s + 1);
  for (std::size_t s = 0; s < count_; ++s) {
    const std::uint32_t node = beam_[s].prefix;
    if (node == 0) continue;
    const std::uint32_t parent_slot = node_slot_[node_parent_[node]];
    if (parent_slot == 0) continue;
    merge_next_[s] = merge_into_[parent_slot - 1];
    merge_into_[parent_slot - 1] = static_cast<std::uint32_t>(s + 1);
  }
}

// A min-heap of the `width` best scores seen, each a lower bound of a
// candidate's final total: anything below its top is never kept.
void CtcBeamSearch::offer(float score, std::size_t width) {
  if (!(score > kNegInf)) return;
  if (cut_heap_.size() < width) {
    cut_heap_.push_back(score);
    std::push_heap(cut_heap_.begin(), cut_heap_.end(), std::greater<float>());
  } else if (score > cut_heap_.front()) {
    std::pop_heap(cut_heap_.begin(), cut_heap_.end(), std::greater<float>());
    cut_heap_.back() = score;
    std::push_heap(cut_heap_.begin(), cut_heap_.end(), std::greater<float>());
  }
}

bool CtcBeamSearch::below_cut(float score, std::size_t width) const {
  return cut_heap_.size() == width && score < cut_heap_.front();
}

// Every beam entry kept as it is: its prefix ending in a blank or in its
// last label again.
void CtcBeamSearch::score_kept(const float* row, std::size_t width) {
  candidates_.clear();
  cut_heap_.clear();
  const float blank_score = sanitize(row[0]);
  for (std::size_t s = 0; s < count_; ++s) {
    const Entry& e = beam_[s];
    const float total = log_add(e.blank, e.label);
    const float blank = total + blank_score;
    const float label = e.prefix == 0 ? kNegInf : e.label + sanitize(row[node_label_[e.prefix]]);
    candidates_.push_back({0.0f, blank, label, static_cast<std::uint32_t>(s), 0, e.steps});
    offer(log_add(blank, label), width);
  }
}

// Only labels among the width + 1 best of this step can extend a prefix
// into the new beam: from any one prefix, at least `width` other
// extensions (by labels other than its last) score higher than one by a
// label below that cut. Merges into kept prefixes still take every label.
void CtcBeamSearch::choose_step_labels(const float* row, std::size_t classes, std::size_t width) {
  step_labels_.clear();
  if (classes - 1 > width + 1) {
    label_scores_.clear();
    for (std::size_t c = 1; c < classes; ++c) label_scores_.push_back(sanitize(row[c]));
    std::nth_element(label_scores_.begin(), label_scores_.begin() + static_cast<std::ptrdiff_t>(width),
                     label_scores_.end(), std::greater<float>());
    const float cut = label_scores_[width];
    for (std::size_t c = 1; c < classes; ++c)
      if (sanitize(row[c]) >= cut) step_labels_.push_back(static_cast<std::uint32_t>(c));
  } else {
    for (std::size_t c = 1; c < classes; ++c) step_labels_.push_back(static_cast<std::uint32_t>(c));
  }
}

// Each entry extended by a label: into the kept prefix that already is the
// extension (a merge), else as a new candidate unless below the cut.
void CtcBeamSearch::score_extensions(const float* row, std::size_t t, std::size_t width) {
  for (std::size_t s = 0; s < count_; ++s) {
    const Entry& e = beam_[s];
    const float total = log_add(e.blank, e.label);
    const std::uint32_t last = e.prefix == 0 ? 0 : node_label_[e.prefix];
    // A repeated label extends the prefix only across a blank.
    const auto extension = [&](std::uint32_t c) { return (c == last ? e.blank : total) + sanitize(row[c]); };
    for (std::uint32_t j = merge_into_[s]; j != 0; j = merge_next_[j - 1]) {
      const float ext = extension(node_label_[beam_[j - 1].prefix]);
      if (!(ext > kNegInf)) continue;
      Candidate& kept = candidates_[j - 1];
      // The label's step follows whichever way of reaching the prefix is
      // more probable: the new emission here or its earlier run.
      if (ext > log_add(kept.blank, kept.label)) kept.steps = add_chain(e.steps, t);
      kept.label = log_add(kept.label, ext);
    }
    const bool has_merges = merge_into_[s] != 0;
    for (std::uint32_t c : step_labels_) {
      const float ext = extension(c);
      if (!(ext > kNegInf)) continue;
      if (has_merges) {
        std::uint32_t j = merge_into_[s];
        while (j != 0 && node_label_[beam_[j - 1].prefix] != c) j = merge_next_[j - 1];
        if (j != 0) continue;  // merged above
      }
      if (below_cut(ext, width)) continue;
      offer(ext, width);
      candidates_.push_back({ext, kNegInf, ext, static_cast<std::uint32_t>(s), c, 0});
    }
  }
}

// The best `width` candidates, ranked, become the next beam.
void CtcBeamSearch::advance(std::size_t t, std::size_t width) {
  // Ranking: higher total first; on equal totals the kept prefixes before the
  // extensions, then by beam slot and label, so ties never depend on sorting.
  const auto better = [](const Candidate& a, const Candidate& b) {
    if (a.total != b.total) return a.total > b.total;
    if ((a.ext != 0) != (b.ext != 0)) return a.ext == 0;
    if (a.source != b.source) return a.source < b.source;
    return a.ext < b.ext;
  };
  for (std::size_t s = 0; s < count_; ++s) {
    Candidate& kept = candidates_[s];
    kept.total = log_add(kept.blank, kept.label);
    node_slot_[beam_[s].prefix] = 0;
  }
  // Impossible prefixes (and NaN from ±∞ sums) never enter the beam.
  candidates_.erase(std::remove_if(candidates_.begin(), candidates_.end(),
                                   [](const Candidate& c) { return !(c.total > kNegInf); }),
                    candidates_.end());
  if (candidates_.size() > width) {
    std::nth_element(candidates_.begin(), candidates_.begin() + static_cast<std::ptrdiff_t>(width),
                     candidates_.end(), better);
    candidates_.resize(width);
  }
  std::sort(candidates_.begin(), candidates_.end(), better);

  next_beam_.clear();
  for (const Candidate& c : candidates_) {
    const Entry& from = beam_[c.source];
    if (c.ext == 0) {
      next_beam_.push_back({from.prefix, c.steps, c.blank, c.label});
    } else {
      const std::uint32_t node = find_or_add_child(from.prefix, c.ext);
      next_beam_.push_back({node, add_chain(from.steps, t), c.blank, c.label});
    }
  }
  beam_.swap(next_beam_);
}

CtcDecoded CtcBeamSearch::decode(const CtcMatrix& m, std::size_t beam_width) {
  CtcDecoded out;
  if (m.steps == 0) return out;
  if (m.classes == 0) {
    out.score = kNegInf;
    return out;
  }
  const std::size_t width = std::clamp<std::size_t>(beam_width, 1, kCtcMaxBeamWidth);
  reset();
  for (std::size_t t = 0; t < m.steps; ++t) {
    const float* row = m.data + t * m.row_stride;
    count_ = beam_.size();
    link_merges();
    score_kept(row, width);
    choose_step_labels(row, m.classes, width);
    score_extensions(row, t, width);
    advance(t, width);
    if (beam_.empty()) {
      out.score = kNegInf;
      return out;
    }
  }

  const Entry& best = beam_.front();
  out.score = log_add(best.blank, best.label);
  std::uint32_t node = best.prefix;
  std::uint32_t chain = best.steps;
  while (node != 0 && chain != 0) {
    out.steps.push_back({node_label_[node], chain_step_[chain]});
    node = node_parent_[node];
    chain = chain_parent_[chain];
  }
  std::reverse(out.steps.begin(), out.steps.end());
  return out;
}

CtcDecoded ctc_beam_search_decode(const CtcMatrix& scores, std::size_t beam_width) {
  CtcBeamSearch search;
  return search.decode(scores, beam_width);
}

}  // namespace mdlx
