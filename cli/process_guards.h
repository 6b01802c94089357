// The process's last-resort guards: a stack overflow, and a failed
// allocation that nothing caught, end the process with one error line on
// standard error and exit status 1 instead of a bare signal.
//
// install_process_guards, called once at start-up on the main thread,
// installs a SIGSEGV handler that runs on an alternate signal stack, and
// guards the calling thread. A fault within reach of a guarded thread's
// stack is reported as "error: stack overflow"; any other fault goes on to
// the handler that was there before (the default one: the process dies of
// the signal as it would have), so a crash stays a crash. The handler only
// writes a fixed text and ends the process, both async-signal-safe. It
// also makes std::terminate report a std::bad_alloc that escaped a thread
// or a noexcept function as "error: out of memory"; other escaped
// exceptions end the process as before.
//
// A thread other than the main one is guarded while a ThreadStackGuard
// lives on it (a thread has no alternate stack of its own, and the handler
// cannot run on a stack that overflowed). Guards nest on one thread.
#pragma once

#include <signal.h>

#include <cstdint>
#include <memory>

namespace cli {

void install_process_guards();

// Writes "error: out of memory" to standard error; allocates nothing.
void report_out_of_memory();

class ThreadStackGuard {
 public:
  ThreadStackGuard();
  ~ThreadStackGuard();
  ThreadStackGuard(const ThreadStackGuard&) = delete;
  ThreadStackGuard& operator=(const ThreadStackGuard&) = delete;

 private:
  std::unique_ptr<char[]> alternate_;
  stack_t previous_alternate_{};
  std::uintptr_t previous_low_ = 0;
};

}  // namespace cli
