// Writing an output file whole or not at all.
//
// write_output_file creates the path's missing parent folders (mode 0777
// before the file-creation mask), then writes the bytes to what the path
// names:
//   - a regular file, or no file yet: a new temporary file with a short
//     hidden name (".scanlet-" and 8 hex digits) in the same folder is
//     written, flushed to disk and renamed over it, so the file is never
//     torn and an output that replaces its own input only does so once
//     complete. An existing file keeps its permission bits (and its owner
//     where the process may set it); a new one gets 0666 before the mask.
//     Only when no temporary file can be made in that folder (a folder the
//     process may not write) is the file rewritten in place, after its new
//     size has been reserved on disk.
//   - a symbolic link: the file it leads to, in that file's folder, as
//     above; the link stays a link. A link into /proc (as /dev/stdout and
//     /dev/fd/N are) is written in place through the link.
//   - a FIFO, a device or any other file that is not regular: in place,
//     never replaced. Opening a FIFO waits for its reader.
// An interrupted process may leave a hidden temporary file beside the
// target, never a partial target.
//
// Errors: `Io` with the parent folder when it cannot be created, else `Io`
// with the output path and the operating system's error. Safe to call from
// any thread for different paths.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "core/error.h"

namespace core {

Result<void> write_output_file(const std::filesystem::path& path, std::span<const uint8_t> bytes);

inline Result<void> write_output_file(const std::filesystem::path& path, std::string_view text) {
  return write_output_file(
      path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace core
