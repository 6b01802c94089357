/*
 * Tests the UTF-8 helpers on valid, truncated, overlong and surrogate input. It checks that lossy
 * conversion keeps valid bytes, that encoding round-trips through decoding, and the format of OS
 * error text.
 */
#include "support/text.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace support {
namespace {

TEST(Utf8, DecodeCountsScalarValuesAndReplacesBadSequences) {
  struct Case {
    std::string in;
    std::u32string want;
  } cases[] = {
      {"", U""},
      {"a\xC3\xA9", U"a\u00E9"},
      {"\xF0\x9F\x98\x80", U"\U0001F600"},
      {"\xFF"
       "a",
       U"\uFFFDa"},
      {"\xC3", U"\uFFFD"},  // truncated
      {"\xE2\x82"
       "a",
       U"\uFFFDa"},                             // truncated three-byte form
      {"\xC0\xAF", U"\uFFFD\uFFFD"},            // overlong
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},  // surrogate
  };
  // Overlong and surrogate inputs give one replacement per byte, since each byte fails either as a
  // lead byte or as a stray continuation byte.
  for (const Case& c : cases) {
    const auto got = utf8_decode(c.in);
    EXPECT_EQ(std::u32string(got.begin(), got.end()), c.want) << c.in;
  }
}

TEST(Utf8, LossyKeepsValidTextAndRoundTrips) {
  EXPECT_EQ(utf8_lossy("ok \xC3\xA9"), "ok \xC3\xA9");
  EXPECT_EQ(utf8_lossy("a\xFF"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  std::string s;
  for (char32_t c : {U'a', U'\u00E9', U'\u20AC', U'\U0001F600'}) utf8_append(s, c);
  const auto back = utf8_decode(s);
  EXPECT_EQ(std::u32string(back.begin(), back.end()), U"a\u00E9\u20AC\U0001F600");
  // A path byte that is not valid UTF-8 shows as the three-byte encoding of U+FFFD.
  EXPECT_EQ(path_text(std::filesystem::path("dir/\xFF.pdf")), "dir/\xEF\xBF\xBD.pdf");
}

TEST(OsErrorText, NamesTheNumber) {
  // The description comes from the system's strerror_r, followed by the errno number.
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(OsError(EACCES).message(), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace support
