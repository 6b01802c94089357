// The batch driver: carries out one invocation from the parsed arguments.
//
// run sets the verbosity, builds the processing options (shown in the
// debug line), collects and sniffs the inputs, resolves and loads the OCR
// models once, then handles the files one after another: each gets a new
// searchable PDF built page by page, written when at least one page was
// recognised, and the optional sidecar text after it. A file error ends a
// run of one collected file; in a larger batch it is a warning and the
// batch goes on, ending with a summary line. A run in which no file gave
// an output ends with NothingToRecognize, saying why. Main
// thread only; one file's source and document are held at a time.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/args.h"
#include "support/error.h"

namespace cli {

// Success, or the error that main reports and maps to the exit status.
support::Expected<void> run(const Args& args);

// The sidecar's text: the page texts joined by newline, form feed,
// newline, with one newline at the end.
std::string sidecar_text(const std::vector<std::string>& page_texts);

// The files of a run that gave no output, by what stopped them.
struct UnproductiveFiles {
  std::size_t kept_text = 0;      // every selected page already had text
  std::size_t none_selected = 0;  // --pages selected none of its pages
  std::size_t failed = 0;         // its processing failed (a batch only)
};

// Why a run that wrote no output has nothing to recognize: the text about
// existing pages only when that is the reason for every file.
std::string nothing_written_reason(const UnproductiveFiles& files, bool pages_given);

// The line a failed file of a batch is warned with: its whole error chain
// on one line, after the path unless the chain already names it.
std::string batch_failure_line(const std::filesystem::path& path, const support::ErrorChain& error);

}  // namespace cli
