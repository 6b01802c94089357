// The command line: the parsed arguments (`Args`), the run's processing
// options built from them (`ExtractOpts`), the front end's own usage error,
// and the argument definitions.
//
// parse_args runs the command-line parser over the process arguments. It
// either gives the `Args`, or says how the process ends without running:
// help and version text for standard output with status 0, or a parse
// error (the parser's message and the usage) for standard error with
// status 2. While it parses, the values of --pages, --rotate and --lang go
// through the pipeline's option parsers. Nothing here keeps state between
// calls, apart from the default texts of --dpi and --quality; all of it is
// for the main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/options.h"
#include "support/error.h"
#include "support/result.h"

namespace CLI {
class App;
class Error;
}  // namespace CLI

namespace cli {

// The parsed command line, fields in the order the help lists them.
struct Args {
  std::vector<std::filesystem::path> inputs;  // at least one, in command-line order
  std::optional<std::filesystem::path> output;
  // Absent; present without a path (the text file goes beside the output
  // PDF); or present with a path.
  std::optional<std::optional<std::filesystem::path>> sidecar;
  bool recursive = false;
  std::optional<core::PageRange> pages;  // absent: every page
  bool deskew = false;
  core::Rotation rotate = core::Rotation::None;
  std::uint32_t dpi = 300;
  bool skip_text = false;
  bool force = false;
  bool redo = false;
  bool optimize = false;
  std::uint8_t quality = 75;
  std::optional<std::filesystem::path> model;
  core::Lang lang = core::Lang::Latin;
  std::uint8_t quiet = 0;    // number of -q given, saturating
  std::uint8_t verbose = 0;  // number of -v given, saturating
};

// The run's processing options. The pipeline gets its single values, never
// the whole record.
struct ExtractOpts {
  std::optional<core::PageRange> pages;
  std::uint32_t dpi = 300;
  bool deskew = false;
  core::Rotation rotate = core::Rotation::None;
  core::TextPolicy text_policy = core::TextPolicy::Skip;
  core::Lang lang = core::Lang::Latin;
  std::optional<std::filesystem::path> model_dir;
  bool optimize = false;
  std::uint8_t quality = 75;

  // --force wins over --redo; --skip-text is the default and not consulted.
  static ExtractOpts from_args(const Args& args);
};

// A command line that parses but cannot be run. Exit status 2.
class UsageError final : public support::ErrorBase<UsageError> {
 public:
  explicit UsageError(std::string text) : text_(std::move(text)) {}
  std::string message() const override { return text_; }

 private:
  std::string text_;
};

// How the process ends when the command line does not lead to a run.
struct ParseExit {
  std::uint8_t status = 0;
  std::string out;  // for standard output: help or version
  std::string err;  // for standard error: a parse error with the usage
};

// The default texts of --dpi and --quality: "300" and "75".
const std::string& default_dpi();
const std::string& default_quality();

// The text-valued options before they are read into Args.
struct RawArgs;

// Declares the 17 arguments on app, bound to raw, with the about text and
// the version.
void define_args(CLI::App& app, RawArgs& raw);

// A parser error, formatted against a fresh "scanlet" command so that it
// carries the usage.
std::string format_parse_error(const CLI::Error& e);

// Parses argv[1..argc) (argv[0] is the program's own name).
support::Result<Args, ParseExit> parse_args(int argc, const char* const* argv);

}  // namespace cli
