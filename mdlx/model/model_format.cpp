/*
 * Classifies a path by the extension of its file name, matching "mdlx" and "onnx" in any ASCII
 * letter case.
 */
#include "mdlx/model/model_format.h"

#include <string>
#include <string_view>

namespace mdlx::model {
namespace {

// Only A to Z are folded; every other byte, including non-ASCII, must match exactly.
bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The last ordinary component of a '/'-separated path, or nullopt.
std::optional<std::string_view> file_name(std::string_view p) {
  // Example: a/b.onnx/./ gives an empty last part, then ".", then b.onnx. A path of "" or "."
  // gives nullopt, and "/" strips down to empty and gives nullopt.
  while (!p.empty()) {
    const std::size_t slash = p.find_last_of('/');
    const std::string_view last = slash == std::string_view::npos ? p : p.substr(slash + 1);
    if (last.empty() || last == ".") {
      if (slash == std::string_view::npos) return std::nullopt;
      p = p.substr(0, slash);
      continue;
    }
    if (last == "..") return std::nullopt;
    return last;
  }
  return std::nullopt;
}

}  // namespace

std::optional<ModelFormat> model_format_from_path(const std::filesystem::path& path) {
  // The native string is split on '/' only.
  const std::string& native = path.native();
  const auto name = file_name(native);
  if (!name) return std::nullopt;
  const std::size_t dot = name->find_last_of('.');
  // A leading dot is no extension, so ".onnx" gives nullopt.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view ext = name->substr(dot + 1);
  if (equals_ascii_nocase(ext, "mdlx")) return ModelFormat::Mdlx;
  if (equals_ascii_nocase(ext, "onnx")) return ModelFormat::Onnx;
  return std::nullopt;
}

}  // namespace mdlx::model
