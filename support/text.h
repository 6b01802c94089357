// Text helpers: UTF-8 decoding with replacement, paths and OS errors as text.
//
// Messages show paths as text with invalid UTF-8 sequences replaced by
// U+FFFD, and operating-system errors as the system's description followed
// by " (os error N)". These functions are pure and thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace support {

// The Unicode scalar values of s; each invalid sequence becomes U+FFFD.
std::vector<char32_t> utf8_decode(std::string_view s);

// Whether c has the Unicode White_Space property.
bool is_white_space(char32_t c);

// Appends the UTF-8 form of one scalar value.
void utf8_append(std::string& out, char32_t c);

// s with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);

// A path for messages: its bytes as lossy UTF-8.
std::string path_text(const std::filesystem::path& p);

// "<description> (os error N)" for an errno value.
std::string os_error_text(int errnum);

// An operating-system error as a typed error value.
class OsError final : public ErrorBase<OsError> {
 public:
  explicit OsError(int errnum) : errnum_(errnum) {}
  int errnum() const { return errnum_; }
  std::string message() const override { return os_error_text(errnum_); }

 private:
  int errnum_;
};

}  // namespace support
