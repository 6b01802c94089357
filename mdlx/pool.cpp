#include "mdlx/pool.h"

#include <malloc.h>
#include <sched.h>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <set>
#include <string>
#include <thread>
#include <utility>

namespace mdlx::pool {
namespace {

std::size_t allowed_cpu_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::size_t>(n);
  }
  unsigned hw = std::thread::hardware_concurrency();
  return hw > 0 ? hw : 1;
}

// Distinct (package, core) pairs over the CPUs listed in sysfs; 0 when unknown.
std::size_t physical_core_count() {
  std::set<std::pair<long, long>> cores;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/devices/system/cpu", ec)) {
    std::string name = entry.path().filename().string();
    if (name.size() < 4 || name.compare(0, 3, "cpu") != 0 ||
        name.find_first_not_of("0123456789", 3) != std::string::npos)
      continue;
    std::ifstream pkg(entry.path() / "topology/physical_package_id");
    std::ifstream core(entry.path() / "topology/core_id");
    long p = 0, c = 0;
    if (pkg >> p && core >> c) cores.emplace(p, c);
  }
  return cores.size();
}

// Tensors of a network run are freed and made again, with the same sizes,
// on every run, and a batch of wide text lines makes many of 30 to 60 MB.
// By default glibc maps blocks that large on their own, and each worker
// thread's arena its own heaps, and hands them back to the system when they
// fall free; every later run then faults the same memory in again, page by
// page, which on a virtual machine cost more than the operators themselves
// (a dense page read 2.4 times slower on one thread). So: one arena, no
// separate mappings, and free memory at the heap's top handed back only
// beyond 1 GB. The process keeps what its largest run needed.
void keep_freed_blocks() {
  constexpr int kKeptBytes = 1 << 30;
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, kKeptBytes);
}

tbb::task_arena& arena() {
  static tbb::task_arena* instance = [] {
    keep_freed_blocks();
    std::size_t allowed = allowed_cpu_count();
    std::size_t physical = physical_core_count();
    const char* env = std::getenv("MDLX_NUM_THREADS");
    std::optional<std::string_view> setting;
    if (env != nullptr) setting = std::string_view(env);
    std::size_t n = threads_for_setting(setting, allowed, physical == 0 ? allowed : physical);
    // Never destroyed: the process ends with the pool still running.
    return new tbb::task_arena(static_cast<int>(n));
  }();
  return *instance;
}

}  // namespace

std::size_t threads_for_setting(std::optional<std::string_view> setting, std::size_t allowed_cpus,
                                std::size_t physical_cores) {
  if (allowed_cpus == 0) allowed_cpus = 1;
  if (setting) {
    std::string_view s = *setting;
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    unsigned long long value = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (!s.empty() && ec != std::errc::invalid_argument && ptr == s.data() + s.size()) {
      // Out of range means "very many": the cap applies.
      if (ec == std::errc::result_out_of_range || value > allowed_cpus) return allowed_cpus;
      return value == 0 ? 1 : static_cast<std::size_t>(value);
    }
  }
  if (physical_cores == 0) return allowed_cpus;
  return physical_cores < allowed_cpus ? physical_cores : allowed_cpus;
}

std::size_t thread_count() { return static_cast<std::size_t>(arena().max_concurrency()); }

std::size_t worker_index() {
  std::size_t n = thread_count();
  int i = tbb::this_task_arena::current_thread_index();
  return i >= 0 && static_cast<std::size_t>(i) < n ? static_cast<std::size_t>(i) : n;
}

void run(FunctionRef<void()> f) {
  arena().execute([&] { f(); });
}

namespace {
// How many serially() calls the current thread is inside.
thread_local std::size_t serial_depth = 0;
}  // namespace

std::size_t tasks_wanted() { return serial_depth > 0 ? 1 : 4 * thread_count(); }

void serially(FunctionRef<void()> f) {
  ++serial_depth;
  f();
  --serial_depth;
}

void parallel_for(std::size_t begin, std::size_t end, std::size_t grain,
                  FunctionRef<void(std::size_t, std::size_t)> body) {
  if (begin >= end) return;
  if (serial_depth > 0) {
    body(begin, end);
    return;
  }
  if (grain == 0) grain = 1;
  if (end - begin <= grain) {
    // One chunk: no need to wake the pool.
    body(begin, end);
    return;
  }
  arena().execute([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(begin, end, grain),
                      [&](const tbb::blocked_range<std::size_t>& r) { body(r.begin(), r.end()); });
  });
}

}  // namespace mdlx::pool
