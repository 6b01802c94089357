// The program's entry and its exit statuses.
//
// main parses the command line, runs it and turns the outcome into the
// process exit status: 0 on success and for help or version, 2 for
// command-line errors, otherwise exit_status of the run's error after the
// error report. A std::bad_alloc that reaches it is reported as "error:
// out of memory" with status 1. Main thread only.
#pragma once

#include <cstdint>

#include "support/error.h"

namespace cli {

// argv[0] is the program's own name.
std::uint8_t main(int argc, const char* const* argv);

// The exit status of a failed run: 2 for a UsageError; for a pipeline
// Error 5, 3, 1, 4, 1, 2 or 1 by kind; 1 for anything else.
std::uint8_t exit_status(const support::ErrorChain& error);

}  // namespace cli
