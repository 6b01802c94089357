// The verifier's description of the schema against the type tables flatc
// generates from schema.fbs: same tables, fields, slots, types and union
// members, reached along the same paths.
#include "mdlx-model-file/schema_layout.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "mdlx-model-file/schema_generated.h"

namespace mdlx::model_file::layout {
namespace {

namespace fb = flatbuffers;

// The generated type code expected for a layout field: its elementary type and whether it is a
// vector.
struct Expect {
  fb::ElementaryType base;
  bool vector;
};

// Tables, table vectors and union values all map to ET_SEQUENCE. They are told apart by
// is_repeating and by the type table that sequence_ref leads to, which the recursion below checks.
Expect expected_code(FieldType t) {
  switch (t) {
    case FieldType::Bool: return {fb::ET_BOOL, false};
    case FieldType::U8: return {fb::ET_UCHAR, false};
    case FieldType::I8: return {fb::ET_CHAR, false};
    case FieldType::U16: return {fb::ET_USHORT, false};
    case FieldType::I32: return {fb::ET_INT, false};
    case FieldType::U32: return {fb::ET_UINT, false};
    case FieldType::F32: return {fb::ET_FLOAT, false};
    case FieldType::U64: return {fb::ET_ULONG, false};
    case FieldType::String: return {fb::ET_STRING, false};
    case FieldType::VecU8: return {fb::ET_UCHAR, true};
    case FieldType::VecI8: return {fb::ET_CHAR, true};
    case FieldType::VecI32: return {fb::ET_INT, true};
    case FieldType::VecU32: return {fb::ET_UINT, true};
    case FieldType::VecF32: return {fb::ET_FLOAT, true};
    case FieldType::Table: return {fb::ET_SEQUENCE, false};
    case FieldType::TableVec: return {fb::ET_SEQUENCE, true};
    case FieldType::Union: return {fb::ET_SEQUENCE, false};
  }
  // Reached only for a value outside the enum; ET_UTYPE matches no field checked this way, so such
  // a field fails the comparison.
  return {fb::ET_UTYPE, false};
}

class Compare {
 public:
  void table(const TableLayout& t, const fb::TypeTable* tt, const std::string& path) {
    // A table reached along several paths is compared only once, which also stops the recursion on
    // any table that leads back to itself.
    if (!seen_.insert(&t).second) return;
    ASSERT_EQ(tt->st, fb::ST_TABLE) << path;
    // Generated fields include each union's tag as a field of its own.
    std::size_t i = 0;
    for (const FieldLayout& f : t.fields) {
      const std::string where = path + "." + std::string(f.name);
      // The generated table lists a union's tag as its own field just before the value, while the
      // layout has only the value. So i moves one ahead of the layout index per union, and the
      // value's slot is the tag's index + 1. FieldIndexToOffset(i) is 4 + 2 * i, so for example
      // index 3 is slot 10.
      if (f.type == FieldType::Union) {
        ASSERT_LT(i, tt->num_elems) << where;
        EXPECT_EQ(tt->names[i], f.tag_name) << where;
        EXPECT_EQ(tt->type_codes[i].base_type, fb::ET_UTYPE) << where;
        EXPECT_EQ(f.slot, fb::FieldIndexToOffset(static_cast<fb::voffset_t>(i + 1))) << where;
        ++i;
      }
      ASSERT_LT(i, tt->num_elems) << where;
      const fb::TypeCode code = tt->type_codes[i];
      EXPECT_EQ(tt->names[i], f.name) << where;
      EXPECT_EQ(f.slot, fb::FieldIndexToOffset(static_cast<fb::voffset_t>(i))) << where;
      const Expect e = expected_code(f.type);
      EXPECT_EQ(code.base_type, e.base) << where;
      EXPECT_EQ(code.is_repeating != 0, e.vector) << where;
      if (f.type == FieldType::Table || f.type == FieldType::TableVec) {
        ASSERT_NE(f.table, nullptr) << where;
        // type_refs[sequence_ref] is the nested table's type table; the path grows so a mismatch
        // names where it was reached.
        table(*f.table, tt->type_refs[code.sequence_ref](), where);
      } else if (f.type == FieldType::Union) {
        ASSERT_NE(f.union_, nullptr) << where;
        union_(*f.union_, tt->type_refs[code.sequence_ref](), where);
      }
      ++i;
    }
    // Catches generated fields left over after the last layout field.
    EXPECT_EQ(i, tt->num_elems) << path << ": field count";
  }

  std::size_t tables_seen() const { return seen_.size(); }

 private:
  void union_(const UnionLayout& u, const fb::TypeTable* tt, const std::string& path) {
    ASSERT_EQ(tt->st, fb::ST_UNION) << path;
    // Element 0 of a generated union type table is NONE, so layout member m matches element m + 1,
    // the same offset as tag i + 1 for member i.
    ASSERT_EQ(u.members.size() + 1, tt->num_elems) << path;
    for (std::size_t m = 0; m < u.members.size(); ++m) {
      // Variant names are checked in the form Union::Member.
      const std::string variant = std::string(u.name) + "::" + tt->names[m + 1];
      EXPECT_EQ(u.members[m].variant, variant) << path;
      table(*u.members[m].table, tt->type_refs[tt->type_codes[m + 1].sequence_ref](),
            path + "<" + variant + ">");
    }
  }

  std::set<const TableLayout*> seen_;
};

// The count of distinct tables compared shows that every one of the 68 is reached from the root.
TEST(SchemaLayout, MatchesTheGeneratedTypeTables) {
  Compare c;
  c.table(model_root(), schema::ModelRootTypeTable(), "ModelRoot");
  // Every table of the schema is reachable from the root.
  EXPECT_EQ(c.tables_seen(), 68u);
}

}  // namespace
}  // namespace mdlx::model_file::layout
