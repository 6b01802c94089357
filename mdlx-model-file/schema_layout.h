// The schema as data: every table's fields in slot order with their types,
// required flags and the tables or unions they lead to. The verifier walks
// these descriptions; they mirror schema.fbs field for field (a test holds
// them against the generated type tables).
//
// All descriptions are constant and have static storage; names are static
// text. Safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace mdlx::model_file::layout {

enum class FieldType : std::uint8_t {
  Bool,
  U8,  // ubyte and one-byte enumerations
  I8,
  U16,
  I32,
  U32,
  F32,
  U64,
  String,
  VecU8,
  VecI8,
  VecI32,
  VecU32,
  VecF32,
  Table,
  TableVec,
  Union,  // the value field; its tag field sits in the slot before
};

struct TableLayout;
struct UnionLayout;

struct FieldLayout {
  std::string_view name;
  std::uint16_t slot;  // byte offset of the field's vtable entry
  FieldType type;
  bool required = false;
  const TableLayout* table = nullptr;   // Table, TableVec
  const UnionLayout* union_ = nullptr;  // Union
  std::string_view tag_name = {};       // Union: the tag field's name
};

struct TableLayout {
  std::string_view name;
  std::span<const FieldLayout> fields;
};

struct UnionMember {
  std::string_view variant;  // such as "NodeKind::OperatorNode"
  const TableLayout* table;
};

// Member i has tag i + 1; tag 0 and tags past the members name nothing.
struct UnionLayout {
  std::string_view name;
  std::span<const UnionMember> members;
};

const TableLayout& model_root();

}  // namespace mdlx::model_file::layout
