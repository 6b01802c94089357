/*
 * Checks model_format_from_path against a table of paths. The extension after the last dot picks
 * the format in any letter case, and trailing separators and "." components are skipped first.
 * Leading-dot names, empty or unknown extensions, and paths that end in ".." or have no file name
 * give no format.
 */
#include "mdlx/model/model_format.h"

#include <gtest/gtest.h>

namespace mdlx::model {
namespace {

TEST(ModelFormatTest, ExtensionRules) {
  using F = std::optional<ModelFormat>;
  struct Case {
    const char* path;
    F format;
  };
  const Case cases[] = {
      {"m.mdlx", ModelFormat::Mdlx},
      {"dir/m.MDLX", ModelFormat::Mdlx},
      {"/abs/m.Mdlx", ModelFormat::Mdlx},
      {"m.onnx", ModelFormat::Onnx},
      {"m.ONNX", ModelFormat::Onnx},
      {"dir/m.mdlx/", ModelFormat::Mdlx},   // trailing separator
      {"dir/m.mdlx/.", ModelFormat::Mdlx},  // trailing single dot
      {"dir/m.mdlx//./", ModelFormat::Mdlx},
      {"a.onnx.mdlx", ModelFormat::Mdlx},  // the last dot counts
      {"m.mdlx.bak", std::nullopt},
      {".mdlx", std::nullopt},  // a leading dot is no extension
      {"dir/.mdlx", std::nullopt},
      {"mdlx", std::nullopt},
      {"m.", std::nullopt},  // empty extension
      {"m.mdl", std::nullopt},
      {"m.mdlxx", std::nullopt},
      {"dir/..", std::nullopt},
      {"m.mdlx/..", std::nullopt},
      {"/", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
  };
  // Streaming c.path tags each failure with its path, because one test covers every case.
  for (const Case& c : cases) EXPECT_EQ(model_format_from_path(c.path), c.format) << c.path;
}

}  // namespace
}  // namespace mdlx::model
