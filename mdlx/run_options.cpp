/*
 * Collects operator timings by name. add() keeps one entry per name with a call count and total
 * time. entries() returns a copy sorted by total time, longest first. format() renders that sorted
 * list as a fixed-width table with each operator's share of total() and a closing total line.
 */
#include "mdlx/run_options.h"

#include <algorithm>
#include <cstdio>

namespace mdlx {

// A linear search keeps one entry per distinct name in first-seen order; a new name starts with
// count 1.
void TimingReport::add(std::string_view op, std::chrono::nanoseconds elapsed) {
  for (Entry& e : entries_) {
    if (e.op == op) {
      ++e.count;
      e.total += elapsed;
      return;
    }
  }
  entries_.push_back(Entry{std::string(op), 1, elapsed});
}

std::vector<TimingReport::Entry> TimingReport::entries() const {
  std::vector<Entry> out = entries_;
  // Ties on total fall back to the name, so the order is deterministic.
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
    if (a.total != b.total) return a.total > b.total;
    return a.op < b.op;
  });
  return out;
}

std::chrono::nanoseconds TimingReport::total() const {
  std::chrono::nanoseconds sum{0};
  for (const Entry& e : entries_) sum += e.total;
  return sum;
}

std::string TimingReport::format() const {
  const double total_ms = static_cast<double>(total().count()) / 1e6;
  // The column width is the longest name, but at least 5 so the "total" label fits.
  std::size_t width = 5;
  for (const Entry& e : entries_) width = std::max(width, e.op.size());
  std::string out;
  char line[256];
  for (const Entry& e : entries()) {
    const double ms = static_cast<double>(e.total.count()) / 1e6;
    // With no time recorded, every share prints as 0 rather than dividing by zero.
    const double share = total_ms > 0 ? 100.0 * ms / total_ms : 0.0;
    std::snprintf(line, sizeof line, "%-*s %8llu calls %12.3f ms %6.1f %%\n", static_cast<int>(width),
                  e.op.c_str(), static_cast<unsigned long long>(e.count), ms, share);
    out += line;
  }
  // The 14-wide blank matches the calls column ("%8llu" plus " calls" is 14 characters), so the ms
  // figures line up.
  std::snprintf(line, sizeof line, "%-*s %14s %12.3f ms\n", static_cast<int>(width), "total", "", total_ms);
  out += line;
  return out;
}

}  // namespace mdlx
