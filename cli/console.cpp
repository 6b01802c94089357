#include "cli/console.h"

#include <cstdio>

namespace cli {

namespace {

// The lines are informational: a failed write changes nothing about the run.
void write_stderr(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

std::uint8_t verbosity_level(std::uint8_t quiet, std::uint8_t verbose) {
  if (quiet == 1) return 1;
  if (quiet >= 2) return 0;
  if (verbose == 0) return 2;
  if (verbose == 1) return 3;
  return 4;
}

void log_debug(std::uint8_t level, std::string message) {
  if (level > 3) write_stderr("debug: " + message + "\n");
}

std::string error_report(const support::ErrorChain& error) {
  std::string out = "error: " + error.message() + "\n";
  for (const std::string& cause : error.causes()) out += "  caused by: " + cause + "\n";
  return out;
}

void report_error(const support::ErrorChain& error) { write_stderr(error_report(error)); }

}  // namespace cli
