// The value types of the processing options, and the text parsers of three
// of them.
//
// These are small plain values that the command line hands to the pipeline:
// the page selection (`PageRange`), the turn asked for (`Rotation`), what to
// do with pages that already carry text (`TextPolicy`), the script
// (`Lang`) and a count of quarter turns (`QuarterTurns`). The parsers take
// any text, trim Unicode white space and fail only with the matching option
// error of core::Error, which holds the text exactly as given. Everything
// here is pure and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace core {

// Pages numbered from 1: first..last, or first to the document's end.
struct PageRange {
  std::uint32_t first = 1;            // at least 1
  std::optional<std::uint32_t> last;  // at least first when present

  // "3", "1-10", "2-", "-5" (from 1), with blanks around either number.
  static Result<PageRange> parse(std::string_view text);

  bool contains(std::uint32_t page) const { return first <= page && (!last || page <= *last); }

  friend bool operator==(const PageRange&, const PageRange&) = default;
};

// The outcome of parse_page_number: absent (blank text), a number, or failure.
struct PageNumber {
  enum class State : std::uint8_t { Absent, Number, Failed } state;
  std::uint32_t value = 0;  // set for Number, 1..4294967295
};

// One page number of a range: optional '+', ASCII digits, no zero, no overflow.
PageNumber parse_page_number(std::string_view text);

enum class Rotation : std::uint8_t { None, Auto, Deg90, Deg180, Deg270 };

// "0"/"none", "auto", "90", "180", "270", ASCII case folded.
Result<Rotation> parse_rotation(std::string_view text);

enum class TextPolicy : std::uint8_t { Skip, Force, Redo };

enum class Lang : std::uint8_t { Latin };

// "lat" or "latin", ASCII case folded.
Result<Lang> parse_lang(std::string_view text);

// Clockwise quarter turns, 0 to 3.
struct QuarterTurns {
  std::uint8_t count = 0;
  friend bool operator==(const QuarterTurns&, const QuarterTurns&) = default;
};

// The turns as degrees with the degree sign: 1 gives "90°".
std::string to_string(QuarterTurns turns);

}  // namespace core
