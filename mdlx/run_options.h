// RunOptions and TimingReport: per-run switches of Graph::run.
//
// With `timing` set, every operator a run executes adds its wall time to
// the report under its kind (Operator::name()). Body graphs of If/Loop run
// with the same options, so their operators are counted too (and inside
// the If/Loop total). The runtime never prints: the caller formats the
// report. A TimingReport is not synchronised: give each concurrent run its
// own.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mdlx {

class TimingReport {
 public:
  struct Entry {
    std::string op;  // operator kind, e.g. "Conv"
    std::uint64_t count = 0;
    std::chrono::nanoseconds total{0};
  };

  // Adds one execution of `op` that took `elapsed`.
  void add(std::string_view op, std::chrono::nanoseconds elapsed);
  // The entries, greatest total first (ties by name).
  std::vector<Entry> entries() const;
  // Sum of all totals.
  std::chrono::nanoseconds total() const;
  void clear() { entries_.clear(); }
  // One line per kind: "Conv  12 calls  34.567 ms  61.2 %", then a total.
  std::string format() const;

 private:
  std::vector<Entry> entries_;  // few kinds: a linear search is fastest
};

struct RunOptions {
  // Collect per-operator timing into this report when set.
  TimingReport* timing = nullptr;
};

}  // namespace mdlx
