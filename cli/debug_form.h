// Debug forms of option values: the text the debug line and the per-page
// detail line print.
//
// A record shows as `Name { field: value, ... }`, an optional as None or
// Some(value), a bool as true/false, integers in decimal, a path as quoted
// text with string escapes, and an enumeration as its variant name. Pure
// functions.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "cli/args.h"
#include "core/options.h"
#include "core/source/page_image.h"

namespace cli {

std::string debug_form(const ExtractOpts& opts);
std::string debug_form(const core::PageRange& range);
std::string debug_form(core::Rotation rotation);
std::string debug_form(core::TextPolicy policy);
std::string debug_form(core::Lang lang);
std::string debug_form(core::SourceKind kind);
std::string debug_form(const std::filesystem::path& path);
std::string debug_form(bool value);
std::string debug_form(std::uint32_t value);
std::string debug_form(std::uint8_t value);

template <class T>
std::string debug_form(const std::optional<T>& value) {
  return value ? "Some(" + debug_form(*value) + ")" : "None";
}

}  // namespace cli
