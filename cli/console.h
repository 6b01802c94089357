// Console messages on standard error, filtered by the verbosity level.
//
// The level (0 to 4) comes once per run from the -q and -v counts. The
// debug line prints above level 3. The error report prints whatever the
// level. Each line is written when it is made, unbuffered. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "support/error.h"

namespace cli {

// One -q gives 1, two or more 0; else -v counted 0, 1, 2+ gives 2, 3, 4.
std::uint8_t verbosity_level(std::uint8_t quiet, std::uint8_t verbose);

// "debug: " + message, above level 3.
void log_debug(std::uint8_t level, std::string message);

// "error: {}" with the outermost message, then "  caused by: {}" per cause.
std::string error_report(const support::ErrorChain& error);
void report_error(const support::ErrorChain& error);

}  // namespace cli
