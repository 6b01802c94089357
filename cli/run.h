// The batch driver: carries out one invocation from the parsed arguments.
//
// For now it sets the verbosity, builds the processing options and prints
// them in the debug line; document processing is not built yet, so every
// run ends with that error. Main thread only.
#pragma once

#include "cli/args.h"
#include "support/error.h"

namespace cli {

// Success, or the error that main reports and maps to the exit status.
support::Expected<void> run(const Args& args);

}  // namespace cli
