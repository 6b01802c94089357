#include "cli/process_guards.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace cli {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

struct Ending {
  bool exited = false;
  int status = -1;  // the exit status, or the signal
  std::string err;
};

// Runs body in a child with the guards installed and standard error caught.
Ending in_guarded_child(const std::function<void()>& body) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    ::dup2(pipe_fds[1], STDERR_FILENO);
    ::close(pipe_fds[0]);
    install_process_guards();
    body();
    _exit(0);
  }
  ::close(pipe_fds[1]);
  Ending e;
  char buf[512];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) e.err.append(buf, std::size_t(n));
  ::close(pipe_fds[0]);
  int status = 0;
  if (waitpid(child, &status, 0) != child) return e;
  e.exited = WIFEXITED(status);
  e.status = e.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  return e;
}

// Recurses until the stack runs out; the work after the call keeps it
// from becoming a loop.
[[gnu::noinline]] std::size_t dive(std::size_t depth) {
  volatile char frame[4096];
  frame[depth % sizeof frame] = char(depth);
  if (depth == 0) return 0;
  return dive(depth + 1) + std::size_t(frame[(depth * 7) % sizeof frame]);
}

void on_guarded_thread(const std::function<void()>& body) {
  std::thread([&] {
    const ThreadStackGuard guard;
    body();
  }).join();
}

TEST(ProcessGuards, AStackOverflowIsAnErrorLineAndStatusOne) {
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"main thread", [] { dive(1); }},
      {"guarded thread", [] { on_guarded_thread([] { dive(1); }); }},
  };
  for (const auto& [where, body] : cases) {
    const Ending e = in_guarded_child(body);
    EXPECT_TRUE(e.exited) << where << ": died of signal " << e.status;
    EXPECT_EQ(e.status, 1) << where;
    EXPECT_EQ(e.err, "error: stack overflow\n") << where;
  }
}

TEST(ProcessGuards, OtherFaultsStayCrashes) {
  const Ending e = in_guarded_child([] {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
  });
  EXPECT_EQ(e.err.find("stack overflow"), std::string::npos) << e.err;
  // The sanitizer's own handler reports the fault in its own way.
  if (!kSanitized) {
    EXPECT_FALSE(e.exited);
    EXPECT_EQ(e.status, SIGSEGV);
  }
}

TEST(ProcessGuards, AnEscapedFailedAllocationIsAnErrorLineAndStatusOne) {
  const Ending oom = in_guarded_child([] { std::thread([] { throw std::bad_alloc(); }).join(); });
  EXPECT_TRUE(oom.exited) << "died of signal " << oom.status;
  EXPECT_EQ(oom.status, 1);
  EXPECT_EQ(oom.err, "error: out of memory\n");

  // Any other escaped exception still aborts, with the usual report.
  const Ending other = in_guarded_child([] { std::thread([] { throw std::runtime_error("lost"); }).join(); });
  EXPECT_FALSE(other.exited);
  EXPECT_EQ(other.status, SIGABRT);
  EXPECT_NE(other.err.find("lost"), std::string::npos) << other.err;
}

}  // namespace
}  // namespace cli
