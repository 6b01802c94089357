// Console messages on standard error, filtered by the verbosity level.
//
// The level (0 to 4) comes once per run from the -q and -v counts.
// Warnings print above level 0 (with "warning: " before them), info lines
// above 1, detail lines above 2 and the debug line above 3 (with
// "debug: "). The error report prints whatever the level: the outermost
// message, each cause, and for some pipeline errors a hint. Each line is
// written when it is made, unbuffered; a line that cannot be written is
// lost and changes nothing else. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "support/error.h"

namespace cli {

// One -q gives 1, two or more 0; else -v counted 0, 1, 2+ gives 2, 3, 4.
std::uint8_t verbosity_level(std::uint8_t quiet, std::uint8_t verbose);

void log_warn(std::uint8_t level, std::string message);
void log_info(std::uint8_t level, std::string message);
void log_detail(std::uint8_t level, std::string message);
void log_debug(std::uint8_t level, std::string message);

// "error: {}" with the outermost message, then "  caused by: {}" per cause,
// then "  hint: {}" when the outermost error is a pipeline error that has one.
std::string error_report(const support::ErrorChain& error);
void report_error(const support::ErrorChain& error);

}  // namespace cli
