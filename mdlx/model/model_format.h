// The kind of a model file as its name's extension gives it.
//
// The file name is the path's last ordinary component (trailing separators
// and "." components do not count; a path ending in the root or ".." has
// none). Its extension is what follows the last '.', unless that '.' is the
// name's first character ("/a/.mdlx" has none). "mdlx" and "onnx" match in
// any ASCII letter case; every other extension, and none, gives nullopt.
// Pure; safe from any thread.
#pragma once

#include <filesystem>
#include <optional>

namespace mdlx::model {

enum class ModelFormat { Mdlx, Onnx };

std::optional<ModelFormat> model_format_from_path(const std::filesystem::path& path);

}  // namespace mdlx::model
