/*
 * Turns the command line's input paths into the run's list of files and names their outputs.
 * collect_inputs visits each argument in order and sends folders through walk_dir. walk_dir sorts
 * a folder's entries and hands them to walk_entries, which calls walk_dir again for each
 * subfolder; the shared FolderPath grows by one folder before each level and shrinks after it.
 * Each file carries rel: the path below its root folder, or the last name given on the command
 * line. output_path and sidecar_path use rel to place the outputs, and overwritten_input compares
 * the device and inode numbers of the inputs with those of each planned output.
 */
#include "cli/inputs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>

#include "cli/console.h"
#include "core/source/sniff.h"
#include "support/text.h"

namespace cli {

namespace fs = std::filesystem;

namespace {

// Follows links; a path whose status cannot be read is no folder.
bool is_folder(const fs::path& path) {
  std::error_code ec;
  // The error_code overload reports failure through ec instead of throwing, so an unreadable path
  // counts as not a folder.
  return fs::is_directory(path, ec);
}

// A name other than "", "." or "..".
bool is_normal_name(const fs::path& name) {
  const std::string& s = name.native();
  return !s.empty() && s != "." && s != "..";
}

// rel of a file named on the command line.
fs::path command_line_rel(const fs::path& input) {
  fs::path last = input.filename();
  // A path such as "scans/.." or "/" has no usable last name, so the whole input becomes rel.
  return is_normal_name(last) ? last : input;
}

// The components of a path, without the empty ones a trailing or doubled
// separator leaves and without "." (as in "a/./b").
std::vector<fs::path> components(const fs::path& path) {
  std::vector<fs::path> out;
  for (const fs::path& part : path) {
    if (part.empty() || part == ".") continue;
    out.push_back(part);
  }
  return out;
}

// path with the leading components of root removed; the whole path when
// it does not start with root.
fs::path strip_root(const fs::path& path, const fs::path& root) {
  const std::vector<fs::path> parts = components(path);
  const std::vector<fs::path> prefix = components(root);
  // Example: path "in/./a/b.png" under root "in/" gives components in, a, b.png against in, so rel
  // is a/b.png.
  if (prefix.size() > parts.size() || !std::equal(prefix.begin(), prefix.end(), parts.begin())) return path;
  fs::path rel;
  for (std::size_t i = prefix.size(); i < parts.size(); ++i) rel /= parts[i];
  return rel;
}

support::ErrorChain listing_error(const fs::path& dir, int errnum) {
  return support::ErrorChain(support::OsError(errnum)).context("reading `" + support::path_text(dir) + "`");
}

using FileId = std::pair<dev_t, ino_t>;

// Follows links; none when the path's status cannot be read.
std::optional<FileId> file_id(const fs::path& path, struct stat& st) {
  // stat follows links, so a link and its target get the same id; st is filled for callers that
  // also need the mode.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

std::optional<FileId> file_id(const fs::path& path) {
  struct stat st {};
  return file_id(path, st);
}

// Opening a FIFO for reading waits for a writer, and a device may never
// end: only regular files are read.
std::optional<std::string> not_regular(const fs::path& path) {
  struct stat st {};
  // A path whose status cannot be read is not refused here; in both callers sniff_input then
  // decides about it.
  if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return std::nullopt;
  if (S_ISFIFO(st.st_mode)) return "a FIFO, not a regular file";
  if (S_ISCHR(st.st_mode)) return "a character device, not a regular file";
  if (S_ISBLK(st.st_mode)) return "a block device, not a regular file";
  if (S_ISSOCK(st.st_mode)) return "a socket, not a regular file";
  return "not a regular file";
}

support::Expected<void> walk_entries(const fs::path& root, const std::vector<fs::path>& entries,
                                     std::uint8_t level, std::vector<InputFile>& files, FolderPath& above) {
  for (const fs::path& entry : entries) {
    if (is_folder(entry)) {
      // A listing error in a subfolder ends the whole walk and passes up through every level.
      SUPPORT_TRY_VOID(walk_dir(root, entry, level, files, above));
      continue;
    }
    // not_regular is tested first, so a FIFO or device is never opened for sniffing; a file that
    // fails either test is skipped here, whereas a file named directly fails the run in
    // collect_inputs.
    if (!not_regular(entry) && core::sniff_input(entry)) {
      files.push_back(InputFile{entry, strip_root(entry, root)});
    } else {
      log_detail(level, "  skipping `" + support::path_text(entry) + "` (unsupported)");
    }
  }
  return support::ok;
}

// The first output of the run that would overwrite one of its inputs.
std::optional<UsageError> overwritten_input(const CollectedInputs& collected, const Args& args) {
  // ids[i] belongs to files[i]; an input whose status cannot be read has no id and no entry in the
  // set.
  std::vector<std::optional<FileId>> ids;
  std::set<FileId> inputs;
  for (const InputFile& file : collected.files) {
    ids.push_back(file_id(file.path));
    if (ids.back()) inputs.insert(*ids.back());
  }
  const bool named_sidecar = args.sidecar && *args.sidecar;
  const std::string sidecar_hint =
      named_sidecar ? "; to write one text file per input, put --sidecar after the inputs" : "";

  for (std::size_t i = 0; i < collected.files.size(); ++i) {
    const std::string input = support::path_text(collected.files[i].path);
    const fs::path pdf = output_path(collected.files[i], args, collected.single);
    // An output over its own input is what -o naming that input asks for.
    const std::optional<FileId> pdf_id = file_id(pdf);
    // Example: inputs a.png and a.ocr.pdf without -o. The output of a.png is a.ocr.pdf, which has
    // the second input's id, so the run is refused; an output that does not exist yet has no id
    // and passes.
    if (pdf_id && pdf_id != ids[i] && inputs.contains(*pdf_id)) {
      return UsageError("`" + support::path_text(pdf) + "` is an input of this run; the output of `" + input +
                        "` would overwrite it");
    }
    if (!args.sidecar) continue;
    const fs::path text = sidecar_path(args, pdf);
    struct stat st {};
    const std::optional<FileId> text_id = file_id(text, st);
    // A sidecar path that does not exist or is not a regular file is not checked any further.
    if (!text_id || !S_ISREG(st.st_mode)) continue;
    if (inputs.contains(*text_id)) {
      return UsageError("`" + support::path_text(text) + "` is an input of this run; the text of `" + input +
                        "` would overwrite it" + sidecar_hint);
    }
    // Even when the existing file is not an input, overwriting one that sniffs as a PDF or image
    // is refused, e.g. a --sidecar path that names a JPEG.
    if (core::sniff_input(text)) {
      return UsageError("`" + support::path_text(text) + "` is a PDF or image file; the text of `" + input +
                        "` would overwrite it" + sidecar_hint);
    }
  }
  return std::nullopt;
}

}  // namespace

support::Expected<void> walk_dir(const fs::path& root, const fs::path& dir, std::uint8_t level,
                                 std::vector<InputFile>& files, FolderPath& above) {
  struct stat st {};
  // errno is read straight after the failing stat, before another call can change it.
  if (::stat(dir.c_str(), &st) != 0) return support::err(listing_error(dir, errno));
  // A link back up the tree; a folder merely reached twice is walked again.
  const FileId id{st.st_dev, st.st_ino};
  // above holds only the folders on the current branch, so a folder reached by two branches is
  // walked twice, while a link back to an ancestor stops here.
  if (std::find(above.begin(), above.end(), id) != above.end()) return support::ok;

  std::vector<fs::path> entries;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return support::err(listing_error(dir, ec.value()));
  // increment(ec) reports failure through ec; the loop breaks and the check below turns it into a
  // listing error, so a partial listing is never walked.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // Each entry path starts with dir, and so with root, which strip_root relies on to build rel.
    entries.push_back(dir / it->path().filename());
  }
  if (ec) return support::err(listing_error(dir, ec.value()));

  // All entries share the folder, so comparing the names compares the paths
  // component by component; std::string compares bytes as unsigned.
  std::stable_sort(entries.begin(), entries.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().native() < b.filename().native();
  });

  // walked is stored before the pop, so above is restored on error too, as walk_dir's contract
  // needs.
  above.push_back(id);
  auto walked = walk_entries(root, entries, level, files, above);
  above.pop_back();
  return walked;
}

support::Expected<CollectedInputs> collect_inputs(const Args& args, std::uint8_t level) {
  CollectedInputs collected;
  for (const fs::path& input : args.inputs) {
    if (is_folder(input)) {
      // A folder argument without --recursive fails the run at once, before any file is checked.
      if (!args.recursive) {
        return support::err(UsageError("`" + support::path_text(input) +
                                       "` is a directory \u2014 pass --recursive to walk it"));
      }
      FolderPath above;
      SUPPORT_TRY_VOID(walk_dir(input, input, level, collected.files, above));
    } else {
      collected.files.push_back(InputFile{input, command_line_rel(input)});
    }
  }
  if (collected.files.empty()) return support::err(UsageError("no files to process"));
  // Example: one file argument gives single true; the same file found by --recursive in a folder
  // gives false, and --output is then a folder.
  collected.single = collected.files.size() == 1 && !args.recursive;

  for (const InputFile& file : collected.files) {
    // Walked files have already passed these tests; for a file named directly, a failure here ends
    // the run with UnsupportedInput or the sniffing error.
    if (std::optional<std::string> reason = not_regular(file.path))
      return support::err(core::Error(core::Error::UnsupportedInput{file.path, std::move(*reason)}));
    auto sniffed = core::sniff_input(file.path);
    if (!sniffed) return support::err(std::move(sniffed).error());
  }

  // Tested after the sniffing loop, so a bad input is reported before a misused --sidecar.
  if (args.sidecar && *args.sidecar && collected.files.size() != 1) {
    return support::err(
        UsageError("--sidecar <path> takes a single input; drop the path to write one text file per input"));
  }
  if (std::optional<UsageError> problem = overwritten_input(collected, args))
    return support::err(std::move(*problem));
  return collected;
}

std::string output_stem(const fs::path& rel) {
  const fs::path last = rel.filename();
  const std::string& name = last.native();
  if (name.empty()) return support::path_text(rel);
  // ".." is kept whole: rfind would find its second dot and leave "." as the stem.
  if (name == "..") return support::utf8_lossy(name);
  const std::size_t dot = name.rfind('.');
  // dot == 0 keeps names like ".notes" whole; otherwise only the last extension goes, e.g.
  // "scan.v2.png" gives "scan.v2".
  if (dot == std::string::npos || dot == 0) return support::utf8_lossy(name);
  return support::utf8_lossy(name.substr(0, dot));
}

fs::path output_path(const InputFile& file, const Args& args, bool single) {
  const std::string name = output_stem(file.rel) + ".ocr.pdf";
  if (!args.output) {
    fs::path beside = file.path;
    // Without -o the output sits beside its input, e.g. scans/a.png gives scans/a.ocr.pdf.
    beside.replace_filename(name);
    return beside;
  }
  if (!single || is_folder(*args.output)) {
    const fs::path parent = file.rel.parent_path();
    // Example: -o out with rel sub/b.png gives out/sub/b.ocr.pdf, which mirrors the walked tree;
    // rel b.png gives out/b.ocr.pdf.
    return parent.empty() ? *args.output / name : *args.output / parent / name;
  }
  // A single input with an -o that names no existing folder uses that path as the output file
  // itself.
  return *args.output;
}

fs::path sidecar_path(const Args& args, const fs::path& pdf_path) {
  // A path given with --sidecar is used as it is; a bare --sidecar uses the name derived from the
  // PDF below.
  if (args.sidecar && *args.sidecar) return **args.sidecar;
  fs::path text = pdf_path;
  // Only the last extension is replaced, e.g. out/a.ocr.pdf becomes out/a.ocr.txt.
  text.replace_extension("txt");
  return text;
}

}  // namespace cli
