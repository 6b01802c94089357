// Verification of model data against the schema, with diagnostics.
//
// verify_model_root walks the whole FlatBuffers buffer once, table by
// table in field-slot order, and either returns the root view or the first
// failure: its kind, what it names, and a trace of the enclosing fields,
// vector elements and union variants, innermost first. Nothing outside the
// given bytes is read, work and recursion are bounded by the limits below,
// and no allocation happens unless verification fails.
//
// The views returned (and every accessor of schema_generated.h reached from
// them) borrow the bytes; they are valid while the bytes are. The walk reads
// bytes at any address, but the generated accessors load scalars in place,
// so use the views only on a buffer that starts at an 8-byte-aligned address
// (open_model_data sees to that). Pure function; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mdlx-model-file/schema_generated.h"
#include "support/error.h"
#include "support/result.h"

namespace mdlx::model_file {

// The verifier's limits.
inline constexpr std::size_t kMaxTableDepth = 64;
inline constexpr std::size_t kMaxTables = 1'000'000;
inline constexpr std::uint64_t kMaxApparentSize = std::uint64_t{1} << 31;

// A failed verification. message() is the full diagnostic: the failure's
// line, one line per trace entry, then an empty line (the three limit
// failures have their line alone).
class VerifyError final : public support::ErrorBase<VerifyError> {
 public:
  enum class Kind : std::uint8_t {
    MissingRequiredField,
    InconsistentUnion,
    Utf8Error,
    MissingNullTerminator,
    Unaligned,
    RangeOutOfBounds,
    SignedOffsetOutOfBounds,
    TooManyTables,
    ApparentSizeTooLarge,
    DepthLimitReached,
  };

  struct TraceEntry {
    enum class Kind : std::uint8_t { TableField, VectorElement, UnionVariant };
    Kind kind;
    std::string_view name;  // field or variant name (static text); empty for elements
    std::size_t index;      // vector element index
    std::size_t position;   // byte position within the model data
  };

  // The items a failure names. Which members are meaningful depends on the kind.
  struct Detail {
    std::string_view field;        // MissingRequiredField; union tag field
    std::string_view value_field;  // union value field
    std::string_view type;         // Unaligned: "u16", "u32", "i32", "f32", "u64"
    std::size_t position = 0;      // Unaligned, SignedOffsetOutOfBounds
    std::size_t start = 0;         // ranges: [start, end)
    std::size_t end = 0;
    std::int32_t soffset = 0;                    // SignedOffsetOutOfBounds
    std::size_t utf8_valid_up_to = 0;            // Utf8Error, index within the string
    std::optional<std::uint8_t> utf8_error_len;  // absent: incomplete sequence
  };

  VerifyError(Kind kind, Detail detail) : kind_(kind), detail_(detail) {}

  Kind kind() const { return kind_; }
  const Detail& detail() const { return detail_; }
  const std::vector<TraceEntry>& trace() const { return trace_; }
  void add_trace(TraceEntry entry) { trace_.push_back(entry); }

  // The failure's own line, without trace or newline.
  std::string headline() const;
  std::string message() const override;
  std::string debug() const override;

 private:
  Kind kind_;
  Detail detail_;
  std::vector<TraceEntry> trace_;
};

// Verifies `model_data` as a ModelRoot buffer; positions and alignment count
// from its first byte. The buffer carries no file identifier and none is
// tested.
support::Result<const schema::ModelRoot*, VerifyError> verify_model_root(
    std::span<const std::uint8_t> model_data);

}  // namespace mdlx::model_file
