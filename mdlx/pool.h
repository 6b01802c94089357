// The inference pool: the threads that run network operators and the
// engine's data-parallel work.
//
// One oneTBB arena, created on first use and kept until the process ends.
// Its size is MDLX_NUM_THREADS when that holds a number (0 counts as 1,
// capped at the CPUs this process may use), else the number of physical
// cores. Creating it also tells the C allocator to keep freed memory for reuse
// (one heap, no block mapped on its own, up to 1 GB free at its top)
// rather than return it to the system, so that the tensors of repeated
// runs do not fault their pages in again each time.
//
// Every call blocks the caller until the work is done; the caller's thread
// joins in. Calls from inside the pool (a task that itself runs in
// parallel) run in the same arena and compose without deadlock. All
// functions are safe to call from any thread at once. Closures must not
// throw.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/result.h"

namespace mdlx {

// A non-owning reference to a callable; valid while the callable lives.
template <class Sig>
class FunctionRef;

template <class R, class... Args>
class FunctionRef<R(Args...)> {
 public:
  template <class F, std::enable_if_t<!std::is_same_v<std::decay_t<F>, FunctionRef>, int> = 0>
  FunctionRef(F&& f)  // NOLINT: implicit by design
      : obj_(const_cast<void*>(static_cast<const void*>(&f))), call_([](void* o, Args... a) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<Args>(a)...);
        }) {}
  R operator()(Args... a) const { return call_(obj_, std::forward<Args>(a)...); }

 private:
  void* obj_;
  R (*call_)(void*, Args...);
};

namespace pool {

// The pool size for a given MDLX_NUM_THREADS text (nullopt when unset),
// the CPUs the process may use and the physical cores. Text that is not a
// whole decimal number (surrounding blanks allowed) is ignored.
std::size_t threads_for_setting(std::optional<std::string_view> setting, std::size_t allowed_cpus,
                                std::size_t physical_cores);

// The number of threads of the pool (creates it).
std::size_t thread_count();

// The calling thread's slot in the pool, in [0, thread_count()), or
// thread_count() when the caller is not running in the pool. Lets a call
// keep one scratch buffer per thread.
std::size_t worker_index();

// How many tasks to cut a job of parallel_for into from here: a few per
// thread, so that uneven tasks even out; inside serially() one, since
// each further task only repeats its packing and set-up on the same core.
std::size_t tasks_wanted();

// Runs f on the calling thread, and every parallel_for or parallel_map
// that f makes on this thread as one chunk there, in order. For work that
// is one of many independent items already spread over the pool: its data
// then stays in one core's cache, and no tiles are handed between threads.
// Results must not depend on how a range is split.
void serially(FunctionRef<void()> f);

// Runs f inside the pool and waits for it.
void run(FunctionRef<void()> f);

// Calls body(b, e) on disjoint sub-ranges that together cover [begin, end),
// in parallel, and waits. A range of at most `grain` items is not split
// further (grain 0 counts as 1).
void parallel_for(std::size_t begin, std::size_t end, std::size_t grain,
                  FunctionRef<void(std::size_t, std::size_t)> body);

// Calls f(i) for i in [0, n) in parallel, f returning Result<T, E>.
// Returns the values in index order, or the first error recorded; once an
// item has failed, items not yet started are skipped.
template <class F, class R = std::invoke_result_t<F&, std::size_t>, class T = typename R::value_type,
          class E = typename R::error_type>
support::Result<std::vector<T>, E> parallel_map(std::size_t n, F&& f) {
  std::vector<std::optional<T>> values(n);
  std::optional<E> error;
  std::atomic<int> state{0};  // 0 running, 1 an error is being stored, 2 stored
  parallel_for(0, n, 1, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      if (state.load(std::memory_order_acquire) != 0) return;
      R r = f(i);
      if (r) {
        values[i].emplace(std::move(r).value());
      } else {
        int expected = 0;
        if (state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
          error.emplace(std::move(r).error());
          state.store(2, std::memory_order_release);
        }
        return;
      }
    }
  });
  // parallel_for has joined every task, so `error` is settled here.
  if (state.load(std::memory_order_acquire) != 0) return support::err(std::move(*error));
  std::vector<T> out;
  out.reserve(n);
  for (auto& v : values) out.push_back(std::move(*v));
  return out;
}

}  // namespace pool
}  // namespace mdlx
