/*
 * Writes the program's messages to standard error. verbosity_level turns the -q and -v counts into
 * a level. Each log_ function compares that level with its own threshold before writing.
 * error_report builds the multi-line report, which report_error writes whatever the level. Every
 * line goes through write_stderr, which flushes at once, so each line appears as soon as it is
 * logged.
 */
#include "cli/console.h"

#include <cstdio>
#include <optional>

#include "core/error.h"
#include "core/model_source.h"

namespace cli {

namespace {

// The lines are informational: a failed write changes nothing about the run.
void write_stderr(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// Only an outermost pipeline error has a hint; a context layer above one
// (which the front end never adds) shows as a different outer message.
std::optional<std::string> error_hint(const support::ErrorChain& error) {
  // find looks through the whole chain; comparing its message with the chain's outer message tells
  // whether the pipeline error is the outermost layer, so a core::Error wrapped in a context gets
  // no hint.
  const core::Error* e = error.find<core::Error>();
  if (e == nullptr || error.message() != e->message()) return std::nullopt;
  using Kind = core::Error::Kind;
  switch (e->kind()) {
    case Kind::UnsupportedInput: return "Scanlet v0.1 reads PDF, PNG, JPEG and TIFF files";
    case Kind::ModelNotFound:
      // A non-empty searched list means a directory was looked in, so the hint names the two files
      // expected there; an empty one gets the hint on how to name a directory.
      if (!e->get_if<core::Error::ModelNotFound>()->searched.empty()) {
        return "put `" + std::string(core::MODEL_DESCRIPTIONS[0].file_name) + "` and `" +
               std::string(core::MODEL_DESCRIPTIONS[1].file_name) +
               "` in that directory, or drop --model / SCANLET_MODEL_DIR to use the bundled or "
               "cached model";
      }
      return "pass --model <dir> (or set SCANLET_MODEL_DIR), or install a release build, which "
             "ships the model";
    case Kind::ModelFetch:
      return "check the network, or download the model yourself and point --model at it (the "
             "URL is in the message above)";
    case Kind::ModelChecksum:
      return "the downloaded file is not the model this version was built against; remove it "
             "from the cache and try again, or pass --model <dir>";
    default: return std::nullopt;
  }
}

}  // namespace

std::uint8_t verbosity_level(std::uint8_t quiet, std::uint8_t verbose) {
  // quiet is checked first, so -q with -vv still gives 1.
  if (quiet == 1) return 1;
  if (quiet >= 2) return 0;
  // Example: no flags give 2, so warnings and info lines print but detail and debug lines do not.
  if (verbose == 0) return 2;
  if (verbose == 1) return 3;
  return 4;
}

void log_warn(std::uint8_t level, std::string message) {
  if (level > 0) write_stderr("warning: " + message + "\n");
}

void log_info(std::uint8_t level, std::string message) {
  if (level > 1) write_stderr(message + "\n");
}

void log_detail(std::uint8_t level, std::string message) {
  if (level > 2) write_stderr(message + "\n");
}

void log_debug(std::uint8_t level, std::string message) {
  if (level > 3) write_stderr("debug: " + message + "\n");
}

std::string error_report(const support::ErrorChain& error) {
  std::string out = "error: " + error.message() + "\n";
  // Causes follow in chain order, each indented under the error line, and the hint comes last.
  for (const std::string& cause : error.causes()) out += "  caused by: " + cause + "\n";
  if (std::optional<std::string> hint = error_hint(error)) out += "  hint: " + *hint + "\n";
  return out;
}

void report_error(const support::ErrorChain& error) { write_stderr(error_report(error)); }

}  // namespace cli
