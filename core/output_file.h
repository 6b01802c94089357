// Writing an output file whole or not at all.
//
// write_output_file creates the path's missing parent folders (mode 0777
// before the file-creation mask), writes the bytes to a new temporary file
// in that folder (mode 0666 before the mask), flushes it to disk and
// renames it over the path. A failure at any step removes the temporary
// file and leaves whatever was at the path before untouched, so an output
// never ends up torn and an output that replaces its own input only does so
// once complete. An interrupted process may leave a hidden temporary file
// (".{name}.tmp…") beside the target, never a partial target.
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
