/*
 * Program entry: parses the arguments, runs them and maps the outcome to an exit status.
 * parse_and_run writes any help, version or parse message held in ParseExit and returns its status
 * without running. On a failed run it writes the error report to stderr and returns the status
 * from exit_status. main wraps all of this to catch std::bad_alloc.
 */
#include "cli/main.h"

#include <cstdio>
#include <new>

#include "cli/args.h"
#include "cli/console.h"
#include "cli/process_guards.h"
#include "cli/run.h"
#include "core/error.h"

namespace cli {

namespace {

void write_all(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

std::uint8_t exit_status(const support::ErrorChain& error) {
  // A UsageError anywhere in the chain wins over a pipeline error inside it.
  if (error.find<UsageError>() != nullptr) return 2;
  const core::Error* e = error.find<core::Error>();
  // An error holding neither type gets the general status 1.
  if (e == nullptr) return 1;
  using Kind = core::Error::Kind;
  switch (e->kind()) {
    case Kind::UnsupportedInput: return 5;
    case Kind::ModelNotFound:
    case Kind::ModelFetch:
    case Kind::ModelChecksum:
    case Kind::ModelLoad: return 3;
    case Kind::Ocr: return 1;
    case Kind::NothingToRecognize: return 4;
    case Kind::PdfWrite: return 1;
    case Kind::InvalidPageRange:
    case Kind::InvalidRotation:
    case Kind::UnsupportedLang: return 2;
    case Kind::Io: return 1;
  }
  // Reached only by a kind outside the listed enumerators.
  return 1;
}

namespace {

std::uint8_t parse_and_run(int argc, const char* const* argv) {
  auto parsed = parse_args(argc, argv);
  if (!parsed) {
    const ParseExit& exit = parsed.error();
    // stdout is written and flushed before stderr, so the two outputs keep their order.
    if (!exit.out.empty()) write_all(stdout, exit.out);
    if (!exit.err.empty()) write_all(stderr, exit.err);
    return exit.status;
  }
  auto outcome = run(*parsed);
  if (outcome) return 0;
  report_error(outcome.error());
  return exit_status(outcome.error());
}

}  // namespace

std::uint8_t main(int argc, const char* const* argv) {
  try {
    return parse_and_run(argc, argv);
  } catch (const std::bad_alloc&) {
    // By now the failed request's memory is released, but the report of it
    // still allocates nothing.
    report_out_of_memory();
    return 1;
  }
}

}  // namespace cli
