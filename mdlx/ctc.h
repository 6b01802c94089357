// CTC decoding of a T × C matrix of per-step label scores.
//
// The matrix is borrowed: T rows (time steps) of C scores (labels), row t
// starting at data + t * row_stride, read only. Label 0 is the CTC blank.
// Scores are log-probabilities; NaN counts as −∞ (an impossible label).
// Both decoders return the labels of one path in time order, each with the
// time step at which its run begins, and that path's log score.
//
// Greedy decoding takes the best label at every step (the lowest label among
// equal scores), collapses repeats and drops blanks; its score is the sum of
// the chosen scores. Prefix beam search keeps the `beam_width` most probable
// label prefixes (summing every path that collapses to the same prefix) and
// returns the best; its score is that prefix's total log-probability.
//
// With T = 0 both return no labels and score 0. With C = 0 they return no
// labels and score −∞ (when T > 0). A beam width of 0 acts as 1, and widths
// above kCtcMaxBeamWidth act as that width, which bounds the scratch space.
// When every prefix becomes impossible (a row of −∞), beam search returns
// no labels and score −∞.
//
// The functions are pure and thread-safe; a CtcBeamSearch object holds
// reusable scratch space and must not be shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mdlx {

inline constexpr std::size_t kCtcMaxBeamWidth = 4096;

// A borrowed, row-major T × C score matrix with a row stride in elements.
struct CtcMatrix {
  const float* data = nullptr;
  std::size_t steps = 0;       // T
  std::size_t classes = 0;     // C
  std::size_t row_stride = 0;  // ≥ classes when steps > 1
};

// One decoded label and the step at which its run begins.
struct CtcStep {
  std::uint32_t label = 0;
  std::uint32_t step = 0;
  friend bool operator==(const CtcStep&, const CtcStep&) = default;
};

struct CtcDecoded {
  std::vector<CtcStep> steps;  // in time order, labels ≥ 1
  float score = 0.0f;          // log score of the decoded path or prefix
};

// Best-path decoding in one pass over the matrix.
CtcDecoded ctc_greedy_decode(const CtcMatrix& scores);

// Prefix beam search with reusable scratch buffers, so that decoding many
// lines allocates only while the buffers grow.
class CtcBeamSearch {
 public:
  CtcDecoded decode(const CtcMatrix& scores, std::size_t beam_width);

 private:
  struct Entry {
    std::uint32_t prefix;  // trie node of the label prefix
    std::uint32_t steps;   // step-chain node of the labels' steps
    float blank;           // log P(prefix, ending in blank)
    float label;           // log P(prefix, ending in its last label)
  };
  struct Candidate {
    float total;
    float blank;
    float label;
    std::uint32_t source;  // beam entry it comes from
    std::uint32_t ext;     // extending label, or 0 for the entry itself
    std::uint32_t steps;   // step chain for an entry kept in place
  };

  std::uint32_t find_or_add_child(std::uint32_t parent, std::uint32_t label);
  void grow_table();
  // The steps of one decode: clearing the scratch, then per time step
  // linking the merges, scoring the kept prefixes and their extensions,
  // and keeping the best `width` as the next beam.
  void reset();
  std::uint32_t add_chain(std::uint32_t parent, std::size_t t);
  void link_merges();
  void offer(float score, std::size_t width);
  bool below_cut(float score, std::size_t width) const;
  void score_kept(const float* row, std::size_t width);
  void choose_step_labels(const float* row, std::size_t classes, std::size_t width);
  void score_extensions(const float* row, std::size_t t, std::size_t width);
  void advance(std::size_t t, std::size_t width);

  // Trie of prefixes: node 0 is the empty prefix.
  std::vector<std::uint32_t> node_parent_;
  std::vector<std::uint32_t> node_label_;
  std::vector<std::uint32_t> node_slot_;   // beam slot + 1 in the current step, else 0
  std::vector<std::uint64_t> table_keys_;  // (parent, label) → node, open addressing
  std::vector<std::uint32_t> table_nodes_;
  std::size_t table_used_ = 0;
  // Step chains: the step of each label, linked back to the previous label's.
  std::vector<std::uint32_t> chain_parent_;
  std::vector<std::uint32_t> chain_step_;

  std::vector<Entry> beam_;
  std::vector<Entry> next_beam_;
  std::vector<Candidate> candidates_;
  std::vector<float> cut_heap_;             // the best scores so far, for pruning
  std::vector<float> label_scores_;         // this step's label scores, for the cut
  std::vector<std::uint32_t> step_labels_;  // labels that may extend a prefix this step
  std::vector<std::uint32_t> merge_into_;   // per beam slot: slot merged by its extension, list head
  std::vector<std::uint32_t> merge_next_;
  std::size_t count_ = 0;  // entries in beam_ at the step being scored
};

// Convenience form of CtcBeamSearch::decode with its own scratch space.
CtcDecoded ctc_beam_search_decode(const CtcMatrix& scores, std::size_t beam_width);

}  // namespace mdlx
