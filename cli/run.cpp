#include "cli/run.h"

#include "cli/console.h"
#include "cli/debug_form.h"

namespace cli {

support::Expected<void> run(const Args& args) {
  const std::uint8_t level = verbosity_level(args.quiet, args.verbose);
  const ExtractOpts options = ExtractOpts::from_args(args);
  log_debug(level, "options: " + debug_form(options));
  return support::err(support::ErrorChain::msg("processing is not built yet"));
}

}  // namespace cli
