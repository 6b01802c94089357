// CtcDecodeMode: how the recognition network's output is decoded.
//
// Stored as an i32 tag and a u32 beam width so that any value can be
// carried; tag 1 is beam search with `beam_width`, every other tag decodes
// greedily (best path). A plain value.
#pragma once

#include <cstdint>

namespace lumo {

struct CtcDecodeMode {
  static constexpr std::int32_t kGreedyTag = 0;
  static constexpr std::int32_t kBeamSearchTag = 1;

  std::int32_t tag = kGreedyTag;
  std::uint32_t beam_width = 0;  // read only for beam search

  static CtcDecodeMode greedy() { return {kGreedyTag, 0}; }
  static CtcDecodeMode beam_search(std::uint32_t width) { return {kBeamSearchTag, width}; }
  bool is_beam_search() const { return tag == kBeamSearchTag; }

  friend bool operator==(const CtcDecodeMode&, const CtcDecodeMode&) = default;
};

}  // namespace lumo
