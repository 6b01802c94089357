/*
 * Checks that each embedded model equals the committed file under the source tree byte for byte,
 * sits at a 16-byte aligned address, and opens with the headerless root offset.
 */
#include "models/embedded_models.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace scanlet::models {
namespace {

// A file that cannot be opened reads as an empty vector, which the ASSERT_FALSE below then
// reports.
std::vector<std::uint8_t> file_bytes(const std::string& name) {
  std::ifstream in(std::string(SCANLET_SOURCE_DIR) + "/models/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EmbeddedModels, AreTheCommittedFilesAlignedAndHeaderless) {
  const struct {
    std::span<const std::uint8_t> bytes;
    const char* file;
  } cases[] = {{detection_model_bytes(), "text-detection.mdlx"},
               {recognition_model_bytes(), "text-recognition.mdlx"}};
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> want = file_bytes(c.file);
    ASSERT_FALSE(want.empty()) << c.file;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(c.bytes.data()) % 16, 0u) << c.file;
    // The sizes are asserted first so that std::equal never reads past the end of want.
    ASSERT_EQ(c.bytes.size(), want.size()) << c.file;
    EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), want.begin())) << c.file;
    // Headerless form: a little-endian root offset of 12 first.
    EXPECT_EQ(c.bytes[0], 0x0C) << c.file;
    // With bytes 1 to 3 all zero, the 32-bit word is exactly 12.
    EXPECT_EQ(c.bytes[1] | c.bytes[2] | c.bytes[3], 0) << c.file;
  }
}

}  // namespace
}  // namespace scanlet::models
