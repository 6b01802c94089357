// Input collection and output naming: from the command line's input paths
// to the files of the run, and from each file to its output PDF's path.
//
// collect_inputs keeps command-line order; a folder given with --recursive
// is replaced by its supported files in walk order. Every collected file is
// checked before the run goes on, so no model is loaded for a run that
// cannot start. It fails with the first problem met: a folder without
// --recursive, a folder that cannot be listed, nothing collected, a file
// that is not a regular file (a FIFO, a device: refused before it is
// opened, since opening one can wait for ever) or that fails sniffing, a
// --sidecar path with other than one file, and last an output that would
// overwrite an input: a PDF over another input of the run (over its own
// input, which only -o can name, is allowed), or a sidecar over any input
// or over another PDF or image file.
//
// walk_dir lists a folder, visits its entries in byte order of their
// names, follows links, and recurses depth-first. A folder reached under
// two names is walked under both; only a folder that is already on the
// way down to it (a link back up the tree) is not entered again. Files
// that are not regular or fail sniffing are skipped, with a detail line.
//
// output_path and sidecar_path never fail; output_path touches the file
// system only to ask whether --output names an existing folder.
// Everything here is main-thread code.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "cli/args.h"
#include "support/error.h"

namespace cli {

struct InputFile {
  std::filesystem::path path;  // the file to read
  std::filesystem::path rel;   // the path the output is named from
};

struct CollectedInputs {
  std::vector<InputFile> files;
  // Exactly one file and no --recursive: --output is then a file path
  // unless it names an existing folder.
  bool single = false;
};

support::Expected<CollectedInputs> collect_inputs(const Args& args, std::uint8_t level);

// The folders from the walk's root down to the one being listed, by device
// and inode.
using FolderPath = std::vector<std::pair<dev_t, ino_t>>;

// Appends the supported files below dir to files; root is the folder named
// on the command line, the base of each file's rel. above holds the folders
// on the way down to dir and is left as it was given.
support::Expected<void> walk_dir(const std::filesystem::path& root, const std::filesystem::path& dir,
                                 std::uint8_t level, std::vector<InputFile>& files, FolderPath& above);

// The stem that output names are built from: the last name of rel without
// its extension (".notes" and ".." are their own stems), or the whole rel
// when it has no last name; invalid UTF-8 becomes U+FFFD.
std::string output_stem(const std::filesystem::path& rel);

std::filesystem::path output_path(const InputFile& file, const Args& args, bool single);

// The sidecar text file of an output PDF: the --sidecar path when one was
// given, else the PDF's path with the extension "txt".
std::filesystem::path sidecar_path(const Args& args, const std::filesystem::path& pdf_path);

}  // namespace cli
