#include "cli/process_guards.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <new>

namespace cli {

namespace {

// Room for the handler's frame, whatever the size of the signal frame.
constexpr std::size_t kAlternateBytes = 64 * 1024;

// A frame can jump past the guard page by its own size; a fault this far
// below the stack, or just inside its lowest end, is taken for an overflow.
constexpr std::uintptr_t kBelowReach = 1 << 20;
constexpr std::uintptr_t kInsideReach = 64 * 1024;

// The lowest address of the guarded thread's stack; 0 on a thread without a guard.
thread_local std::uintptr_t t_stack_low = 0;

struct sigaction g_previous_segv {};
std::terminate_handler g_previous_terminate = nullptr;

alignas(16) char g_main_alternate[kAlternateBytes];

void write_stderr(const char* text, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, size);
    if (n <= 0) return;
    text += n;
    size -= std::size_t(n);
  }
}

std::uintptr_t stack_low_of_this_thread() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  void* low = nullptr;
  std::size_t size = 0;
  const bool known = pthread_attr_getstack(&attr, &low, &size) == 0;
  pthread_attr_destroy(&attr);
  return known ? reinterpret_cast<std::uintptr_t>(low) : 0;
}

void on_segv(int signal, siginfo_t* info, void*) {
  const std::uintptr_t low = t_stack_low;
  const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (low != 0 && at + kBelowReach >= low && at < low + kInsideReach) {
    static constexpr char kText[] = "error: stack overflow\n";
    write_stderr(kText, sizeof kText - 1);
    _exit(1);
  }
  // Not an overflow: the fault happens again on return, under the handler
  // that was there before; a signal that was sent is sent again.
  sigaction(SIGSEGV, &g_previous_segv, nullptr);
  if (info->si_code <= 0) raise(signal);
}

[[noreturn]] void on_terminate() {
  if (const std::exception_ptr escaped = std::current_exception()) {
    try {
      std::rethrow_exception(escaped);
    } catch (const std::bad_alloc&) {
      report_out_of_memory();
      _exit(1);
    } catch (...) {
    }
  }
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

void set_alternate_stack(char* stack, stack_t* previous) {
  stack_t alternate{};
  alternate.ss_sp = stack;
  alternate.ss_size = kAlternateBytes;
  sigaltstack(&alternate, previous);
}

}  // namespace

void report_out_of_memory() {
  static constexpr char kText[] = "error: out of memory\n";
  write_stderr(kText, sizeof kText - 1);
}

void install_process_guards() {
  set_alternate_stack(g_main_alternate, nullptr);
  t_stack_low = stack_low_of_this_thread();
  struct sigaction action {};
  action.sa_sigaction = on_segv;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSEGV, &action, &g_previous_segv);
  g_previous_terminate = std::set_terminate(on_terminate);
}

ThreadStackGuard::ThreadStackGuard() : alternate_(new char[kAlternateBytes]), previous_low_(t_stack_low) {
  set_alternate_stack(alternate_.get(), &previous_alternate_);
  t_stack_low = stack_low_of_this_thread();
}

ThreadStackGuard::~ThreadStackGuard() {
  t_stack_low = previous_low_;
  sigaltstack(&previous_alternate_, nullptr);
}

}  // namespace cli
