// One walk over the buffer does both jobs: it decides, and on failure it
// explains. The generated Verify functions are not run first as a fast
// path: they judge some buffers differently (they follow the offset of a
// union value whose tag names no member, accept a union tag without its
// value, and count depth and size their own way), so a "yes" from them could
// not stand for ours. This walk costs one pass on a good file, like theirs.
#include "mdlx-model-file/verifier.h"

#include <bit>
#include <cstring>
#include <limits>

#include "mdlx-model-file/schema_layout.h"

namespace mdlx::model_file {

namespace {

static_assert(std::endian::native == std::endian::little);

using layout::FieldLayout;
using layout::FieldType;
using layout::TableLayout;
using layout::UnionLayout;
using Kind = VerifyError::Kind;
using Detail = VerifyError::Detail;
using TraceKind = VerifyError::TraceEntry::Kind;

std::size_t sat_add(std::size_t a, std::size_t b) {
  const std::size_t s = a + b;
  return s < a ? std::numeric_limits<std::size_t>::max() : s;
}

struct Utf8Result {
  bool ok;
  std::size_t valid_up_to;
  std::optional<std::uint8_t> error_len;  // absent: the input ended mid-sequence
};

// Validation with the error position and length of the standard decoders:
// error_len is the length of the maximal invalid prefix, absent when the
// bytes end inside a sequence that could still be valid.
Utf8Result check_utf8(const std::uint8_t* s, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    // Runs of ASCII, eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, s + i, 8);
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    const std::uint8_t b = s[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    auto fail = [&](std::optional<std::uint8_t> len) { return Utf8Result{false, start, len}; };
    auto cont = [](std::uint8_t c) { return (c & 0xC0) == 0x80; };
    std::size_t width = 0;
    if (b >= 0xC2 && b <= 0xDF)
      width = 2;
    else if (b >= 0xE0 && b <= 0xEF)
      width = 3;
    else if (b >= 0xF0 && b <= 0xF4)
      width = 4;
    else
      return fail(1);

    if (i + 1 >= n) return fail(std::nullopt);
    const std::uint8_t c1 = s[i + 1];
    if (width == 2) {
      if (!cont(c1)) return fail(1);
    } else if (width == 3) {
      const bool good = (b == 0xE0 && c1 >= 0xA0 && c1 <= 0xBF) || (b >= 0xE1 && b <= 0xEC && cont(c1)) ||
                        (b == 0xED && c1 >= 0x80 && c1 <= 0x9F) || (b >= 0xEE && cont(c1));
      if (!good) return fail(1);
      if (i + 2 >= n) return fail(std::nullopt);
      if (!cont(s[i + 2])) return fail(2);
    } else {
      const bool good = (b == 0xF0 && c1 >= 0x90 && c1 <= 0xBF) || (b >= 0xF1 && b <= 0xF3 && cont(c1)) ||
                        (b == 0xF4 && c1 >= 0x80 && c1 <= 0x8F);
      if (!good) return fail(1);
      if (i + 2 >= n) return fail(std::nullopt);
      if (!cont(s[i + 2])) return fail(2);
      if (i + 3 >= n) return fail(std::nullopt);
      if (!cont(s[i + 3])) return fail(3);
    }
    i += width;
  }
  return Utf8Result{true, n, std::nullopt};
}

const char* scalar_type_name(FieldType t) {
  switch (t) {
    case FieldType::U16: return "u16";
    case FieldType::I32: return "i32";
    case FieldType::U32: return "u32";
    case FieldType::F32: return "f32";
    case FieldType::U64: return "u64";
    default: return "u8";
  }
}

std::size_t scalar_size(FieldType t) {
  switch (t) {
    case FieldType::U16: return 2;
    case FieldType::I32:
    case FieldType::U32:
    case FieldType::F32: return 4;
    case FieldType::U64: return 8;
    default: return 1;
  }
}

// The walk. Every check returns false on failure after storing the error;
// callers on the way out add their trace entries. Recursion follows table
// nesting only, which the depth limit bounds.
class Walker {
 public:
  explicit Walker(std::span<const std::uint8_t> buf) : buf_(buf.data()), len_(buf.size()) {}

  bool root() {
    std::size_t pos;
    return follow(0, pos) && table(pos, layout::model_root());
  }

  VerifyError take_error() { return std::move(*error_); }

 private:
  // Failure paths stay out of line so the checks inline into the walk.
  [[gnu::noinline, gnu::cold]] bool fail(Kind kind, Detail detail = {}) {
    error_.emplace(kind, detail);
    return false;
  }

  // The limit failures carry no trace.
  [[gnu::noinline, gnu::cold]] bool trace(TraceKind kind, std::string_view name, std::size_t index,
                                          std::size_t position) {
    const Kind k = error_->kind();
    if (k != Kind::TooManyTables && k != Kind::ApparentSizeTooLarge && k != Kind::DepthLimitReached) {
      error_->add_trace({kind, name, index, position});
    }
    return false;
  }

  [[gnu::noinline, gnu::cold]] bool unaligned(std::size_t pos, std::string_view type) {
    Detail d;
    d.type = type;
    d.position = pos;
    return fail(Kind::Unaligned, d);
  }

  [[gnu::noinline, gnu::cold]] bool out_of_bounds(std::size_t pos, std::size_t end) {
    Detail d;
    d.start = pos;
    d.end = end;
    return fail(Kind::RangeOutOfBounds, d);
  }

  // Alignments are powers of two.
  bool aligned(std::size_t pos, std::size_t align, std::string_view type) {
    return (pos & (align - 1)) == 0 ? true : unaligned(pos, type);
  }

  bool range(std::size_t pos, std::size_t size) {
    const std::size_t end = sat_add(pos, size);
    if (end > len_) return out_of_bounds(pos, end);
    apparent_ += size;
    if (apparent_ > kMaxApparentSize) return fail(Kind::ApparentSizeTooLarge);
    return true;
  }

  bool in_buffer(std::size_t pos, std::size_t size, std::string_view type) {
    return aligned(pos, size, type) && range(pos, size);
  }

  // Little-endian loads (the target is x86-64), from any address.
  std::uint16_t u16_at(std::size_t pos) const {
    std::uint16_t v;
    std::memcpy(&v, buf_ + pos, 2);
    return v;
  }
  std::uint32_t u32_at(std::size_t pos) const {
    std::uint32_t v;
    std::memcpy(&v, buf_ + pos, 4);
    return v;
  }

  bool get_u16(std::size_t pos, std::uint16_t& out) {
    if (!in_buffer(pos, 2, "u16")) return false;
    out = u16_at(pos);
    return true;
  }

  bool get_u32(std::size_t pos, std::uint32_t& out) {
    if (!in_buffer(pos, 4, "u32")) return false;
    out = u32_at(pos);
    return true;
  }

  // An unsigned offset at pos, to the item it leads to.
  bool follow(std::size_t pos, std::size_t& target) {
    std::uint32_t off;
    if (!get_u32(pos, off)) return false;
    target = sat_add(pos, off);
    return true;
  }

  // A vector's length at pos; its elements must lie in the buffer.
  bool vector_range(std::size_t pos, std::size_t elem_size, std::string_view elem_type, std::size_t& start,
                    std::size_t& count) {
    std::uint32_t n;
    if (!get_u32(pos, n)) return false;
    start = sat_add(pos, 4);
    if (!aligned(start, elem_size, elem_type)) return false;
    count = n;
    return range(start, static_cast<std::size_t>(n) * elem_size);
  }

  bool string(std::size_t pos) {
    std::size_t start, count;
    if (!vector_range(pos, 1, "u8", start, count)) return false;
    const std::size_t end = start + count;
    const Utf8Result u = check_utf8(buf_ + start, count);
    if (!u.ok) {
      Detail d;
      d.start = start;
      d.end = end;
      d.utf8_valid_up_to = u.valid_up_to;
      d.utf8_error_len = u.error_len;
      return fail(Kind::Utf8Error, d);
    }
    // The terminator is looked at but not counted in the apparent size.
    if (end >= len_ || buf_[end] != 0) {
      Detail d;
      d.start = start;
      d.end = end;
      return fail(Kind::MissingNullTerminator, d);
    }
    return true;
  }

  bool table_vector(std::size_t pos, const TableLayout& t) {
    std::size_t start, count;
    if (!vector_range(pos, 4, "u32", start, count)) return false;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t elem = start + 4 * i;
      std::size_t target;
      if (!follow(elem, target) || !table(target, t)) {
        return trace(TraceKind::VectorElement, {}, i, elem);
      }
    }
    return true;
  }

  bool table(std::size_t pos, const TableLayout& t) {
    if (++tables_ > kMaxTables) return fail(Kind::TooManyTables);
    if (++depth_ > kMaxTableDepth) return fail(Kind::DepthLimitReached);

    // The table starts with a signed offset back to its vtable.
    if (!in_buffer(pos, 4, "i32")) return false;
    const std::int32_t soff = static_cast<std::int32_t>(u32_at(pos));
    const std::int64_t vt = static_cast<std::int64_t>(pos) - soff;
    if (vt < 0 || static_cast<std::uint64_t>(vt) >= len_) {
      Detail d;
      d.position = pos;
      d.soffset = soff;
      return fail(Kind::SignedOffsetOutOfBounds, d);
    }
    const std::size_t vtable = static_cast<std::size_t>(vt);
    std::uint16_t vtable_len;
    if (!get_u16(vtable, vtable_len)) return false;
    if (!aligned(sat_add(vtable, vtable_len), 2, "u16")) return false;
    if (!range(vtable, vtable_len)) return false;

    Table tv{pos, vtable, vtable_len};
    for (const FieldLayout& f : t.fields) {
      if (!field(tv, f)) return false;
    }
    --depth_;
    return true;
  }

  struct Table {
    std::size_t pos;
    std::size_t vtable;
    std::size_t vtable_len;
  };

  // The position of a present field, or 0 when the field is absent. Entries
  // inside the vtable are in the buffer and aligned already.
  bool field_pos(const Table& tv, std::size_t slot, std::size_t& out) {
    out = 0;
    if (slot >= tv.vtable_len) return true;
    std::uint16_t off;
    if (!get_u16(tv.vtable + slot, off)) return false;
    if (off != 0) out = sat_add(tv.pos, off);
    return true;
  }

  bool missing(std::string_view name) {
    Detail d;
    d.field = name;
    return fail(Kind::MissingRequiredField, d);
  }

  bool field(const Table& tv, const FieldLayout& f) {
    if (f.type == FieldType::Union) return union_field(tv, f);
    std::size_t pos;
    if (!field_pos(tv, f.slot, pos)) return false;
    if (pos == 0) return f.required ? missing(f.name) : true;
    if (!field_value(pos, f)) return trace(TraceKind::TableField, f.name, 0, pos);
    return true;
  }

  bool field_value(std::size_t pos, const FieldLayout& f) {
    std::size_t target, start, count;
    switch (f.type) {
      case FieldType::Bool:
      case FieldType::U8:
      case FieldType::I8:
      case FieldType::U16:
      case FieldType::I32:
      case FieldType::U32:
      case FieldType::F32:
      case FieldType::U64: return in_buffer(pos, scalar_size(f.type), scalar_type_name(f.type));
      case FieldType::String: return follow(pos, target) && string(target);
      case FieldType::VecU8:
      case FieldType::VecI8: return follow(pos, target) && vector_range(target, 1, "u8", start, count);
      case FieldType::VecI32: return follow(pos, target) && vector_range(target, 4, "i32", start, count);
      case FieldType::VecU32: return follow(pos, target) && vector_range(target, 4, "u32", start, count);
      case FieldType::VecF32: return follow(pos, target) && vector_range(target, 4, "f32", start, count);
      case FieldType::Table: return follow(pos, target) && table(target, *f.table);
      case FieldType::TableVec: return follow(pos, target) && table_vector(target, *f.table);
      case FieldType::Union: break;
    }
    return true;
  }

  // Tag and value must come together; the tag then picks the member table.
  // A tag that names no member passes without its value being looked at.
  bool union_field(const Table& tv, const FieldLayout& f) {
    const std::size_t tag_slot = f.slot - 2u;
    std::size_t value_pos, tag_pos;
    if (!field_pos(tv, f.slot, value_pos) || !field_pos(tv, tag_slot, tag_pos)) return false;
    if (tag_pos == 0 && value_pos == 0) return f.required ? missing(f.name) : true;
    if (tag_pos == 0 || value_pos == 0) {
      Detail d;
      d.field = f.tag_name;
      d.value_field = f.name;
      return fail(Kind::InconsistentUnion, d);
    }
    if (!range(tag_pos, 1)) return trace(TraceKind::TableField, f.tag_name, 0, tag_pos);
    const std::uint8_t tag = buf_[tag_pos];
    const UnionLayout& u = *f.union_;
    if (tag == 0 || tag > u.members.size()) return true;
    const layout::UnionMember& m = u.members[tag - 1];
    std::size_t target;
    if (!follow(value_pos, target) || !table(target, *m.table)) {
      trace(TraceKind::UnionVariant, m.variant, 0, value_pos);
      return trace(TraceKind::TableField, f.name, 0, value_pos);
    }
    return true;
  }

  const std::uint8_t* buf_;
  std::size_t len_;
  std::size_t depth_ = 0;
  std::size_t tables_ = 0;
  std::uint64_t apparent_ = 0;
  std::optional<VerifyError> error_;
};

}  // namespace

std::string VerifyError::headline() const {
  const Detail& d = detail_;
  auto num = [](std::size_t v) { return std::to_string(v); };
  switch (kind_) {
    case Kind::MissingRequiredField: return "Missing required field `" + std::string(d.field) + "`.";
    case Kind::InconsistentUnion:
      return "Exactly one of union discriminant (`" + std::string(d.field) + "`) and value (`" +
             std::string(d.value_field) + "`) are present.";
    case Kind::Utf8Error: {
      std::string e = d.utf8_error_len
                          ? "invalid utf-8 sequence of " + num(*d.utf8_error_len) + " bytes from index " +
                                num(d.utf8_valid_up_to)
                          : "incomplete utf-8 byte sequence from index " + num(d.utf8_valid_up_to);
      return "Utf8 error for string in " + num(d.start) + ".." + num(d.end) + ": " + e;
    }
    case Kind::MissingNullTerminator:
      return "String in range [" + num(d.start) + ", " + num(d.end) + ") is missing its null terminator.";
    case Kind::Unaligned:
      return "Type `" + std::string(d.type) + "` at position " + num(d.position) + " is unaligned.";
    case Kind::RangeOutOfBounds: return "Range [" + num(d.start) + ", " + num(d.end) + ") is out of bounds.";
    case Kind::SignedOffsetOutOfBounds:
      return "Signed offset at position " + num(d.position) + " has value " + std::to_string(d.soffset) +
             " which points out of bounds.";
    case Kind::TooManyTables: return "Too many tables.";
    case Kind::ApparentSizeTooLarge: return "Apparent size too large.";
    case Kind::DepthLimitReached: return "Nested table depth limit reached.";
  }
  return "Invalid model data.";
}

std::string VerifyError::message() const {
  std::string out = headline();
  out += '\n';
  if (kind_ == Kind::TooManyTables || kind_ == Kind::ApparentSizeTooLarge ||
      kind_ == Kind::DepthLimitReached) {
    return out;  // no trace, and no closing empty line
  }
  for (const TraceEntry& t : trace_) {
    const std::string pos = std::to_string(t.position);
    switch (t.kind) {
      case TraceEntry::Kind::TableField:
        out += "\twhile verifying table field `" + std::string(t.name) + "` at position " + pos;
        break;
      case TraceEntry::Kind::VectorElement:
        out += "\twhile verifying vector element " + std::to_string(t.index) + " at position " + pos;
        break;
      case TraceEntry::Kind::UnionVariant:
        out += "\t while verifying union variant `" + std::string(t.name) + "` at position " + pos;
        break;
    }
    out += '\n';
  }
  out += '\n';
  return out;
}

std::string VerifyError::debug() const { return "VerifyError(" + message() + ")"; }

support::Result<const schema::ModelRoot*, VerifyError> verify_model_root(
    std::span<const std::uint8_t> model_data) {
  Walker w(model_data);
  if (!w.root()) return support::err(w.take_error());
  // Read the root offset bytewise: the buffer may sit at any address.
  const std::uint8_t* p = model_data.data();
  const std::uint32_t root =
      std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
  return reinterpret_cast<const schema::ModelRoot*>(p + root);
}

}  // namespace mdlx::model_file
