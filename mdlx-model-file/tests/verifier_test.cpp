/*
 * Builds model buffers, many of them deliberately broken by hand-written tables or patched bytes,
 * and checks that verify_model_root either accepts each one or fails with one exact message. An
 * expected message is a headline, then trace lines running from the innermost failing item
 * outward, then an empty line. The limit errors (too many tables, apparent size, depth) stop after
 * the headline. Positions in the expected text come from a Where built on the same bytes, taken
 * before any patch that would redirect the offsets it reads. The builders with_attrs, nested_ifs
 * and shared_nodes, with attrs_trace, supply the shapes several tests reuse.
 */
#include "mdlx-model-file/verifier.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mdlx-model-file/tests/test_models.h"

namespace mdlx::model_file {
namespace {

using namespace testing;  // NOLINT

// The diagnostic of a buffer that must fail, or "" when it verifies.
std::string verify_text(const Bytes& bytes) {
  auto r = verify_model_root(bytes);
  // The message is read only on failure, so an empty result means the buffer verified; real
  // messages always end in a newline.
  return r ? std::string() : r.error().message();
}

// Positions are printed in decimal via std::to_string, the same way the verifier formats them.
std::string pos(std::size_t p) { return std::to_string(p); }

TEST(Verifier, AcceptsAModelUsingEveryTable) {
  const Bytes bytes = full_model();
  auto r = verify_model_root(bytes);
  ASSERT_TRUE(r) << r.error().message();
  // Besides accepting, the returned pointer must read back what full_model wrote: schema version 1
  // and 60 graph nodes.
  EXPECT_EQ((*r)->schema_version(), 1);
  EXPECT_EQ((*r)->graph()->nodes()->size(), 60u);
  // The generated verifier agrees on a sound file.
  flatbuffers::Verifier fv(bytes.data(), bytes.size());
  // Only sound files are compared with the generated verifier, since on some broken buffers the
  // two disagree (unknown union tags, a tag without its value, depth and size counting).
  EXPECT_TRUE(schema::VerifyModelRootBuffer(fv));
}

TEST(Verifier, BuffersShorterThanTheRootOffset) {
  // For lengths 0 to 3, reading the root offset at 0 passes alignment but range(0, 4) fails, and a
  // root failure has no enclosing field to trace.
  for (std::size_t n = 0; n < 4; ++n) {
    EXPECT_EQ(verify_text(Bytes(n, 0)), "Range [0, 4) is out of bounds.\n\n") << n;
  }
}

TEST(Verifier, RootWithoutGraph) {
  fb::FlatBufferBuilder b;
  // Only schema_version is written, so the required graph slot reads as absent and fails at the
  // root with no trace lines.
  auto root = RawTable(b).scalar<std::int32_t>(sc::ModelRoot::VT_SCHEMA_VERSION, 1).as<sc::ModelRoot>();
  EXPECT_EQ(verify_text(finish(b, root)), "Missing required field `graph`.\n\n");
}

TEST(Verifier, ConstantWithoutShapeTracesOutToTheRoot) {
  fb::FlatBufferBuilder b;
  // An empty table has a vtable with no entries, so every slot, shape included, lies past its
  // vtable length and reads as absent.
  auto c = RawTable(b).done();
  std::vector<fb::Offset<sc::Node>> nodes{value_node(b, "in"),
                                          sc::CreateNode(b, 0, sc::NodeKind::ConstantNode, c)};
  const Bytes bytes = model_of(b, nodes);
  const Where w(bytes);
  EXPECT_EQ(verify_text(bytes),
            "Missing required field `shape`.\n" + w.kind_trace(1, "NodeKind::ConstantNode") + "\n");
}

TEST(Verifier, InlineDataTablesRequireTheirData) {
  // Each inline data member gets an empty table, so its own required `data` field is missing one
  // level below the union.
  const std::pair<sc::ConstantData, const char*> cases[] = {
      {sc::ConstantData::FloatData, "ConstantData::FloatData"},
      {sc::ConstantData::Int32Data, "ConstantData::Int32Data"},
      {sc::ConstantData::Int8Data, "ConstantData::Int8Data"},
      {sc::ConstantData::UInt8Data, "ConstantData::UInt8Data"},
  };
  for (const auto& [tag, variant] : cases) {
    fb::FlatBufferBuilder b;
    auto data = RawTable(b).done();
    std::vector<std::uint32_t> shape{1};
    auto c = sc::CreateConstantNodeDirect(b, &shape, tag, data);
    const Bytes bytes = model_of(b, {sc::CreateNode(b, 0, sc::NodeKind::ConstantNode, c.Union())});
    const Where w(bytes);
    const auto* cn = w.node(0)->data_as_ConstantNode();
    // Both the variant line and the `data` field line carry this position, the union value's
    // offset slot rather than the member table, because union_field traces both at value_pos.
    const std::string p = pos(w.field(cn, sc::ConstantNode::VT_DATA));
    EXPECT_EQ(verify_text(bytes),
              "Missing required field `data`.\n"
              "\t while verifying union variant `" +
                  std::string(variant) + "` at position " + p + "\n" +
                  "\twhile verifying table field `data` at position " + p + "\n" +
                  w.kind_trace(0, "NodeKind::ConstantNode") + "\n")
        << variant;
  }
}

TEST(Verifier, UnionTagAndValueMustComeTogether) {
  for (bool with_tag : {true, false}) {
    fb::FlatBufferBuilder b;
    auto v = sc::CreateValueNode(b);
    RawTable node(b);
    // Either half alone fails as InconsistentUnion before the tag byte is read, so the tag's value
    // plays no part here.
    if (with_tag)
      node.scalar<std::uint8_t>(sc::Node::VT_DATA_TYPE, 3);
    else
      node.offset(sc::Node::VT_DATA, v);
    const Bytes bytes = model_of(b, {node.as<sc::Node>()});
    EXPECT_EQ(verify_text(bytes),
              "Exactly one of union discriminant (`data_type`) and value (`data`) are present.\n" +
                  Where(bytes).node_trace(0) + "\n")
        << with_tag;
  }
}

// A union value with a tag that names no member is not followed at all.
TEST(Verifier, UnknownUnionTagsPassWhateverTheValue) {
  struct Case {
    const char* what;
    bool operator_node;  // else a node kind
    std::uint8_t tag;
  };
  // Every tag here is either 0 or, as the test's premise, above its union's member count;
  // union_field returns true for both before following the value.
  const Case cases[] = {
      {"node kind 9", false, 9},  {"node kind 0", false, 0},  {"attrs tag 0", true, 0},
      {"attrs tag 55", true, 55}, {"attrs tag 60", true, 60},
  };
  for (const Case& c : cases) {
    fb::FlatBufferBuilder b;
    auto target = sc::CreateValueNode(b);
    fb::Offset<sc::Node> node;
    if (c.operator_node) {
      auto op = RawTable(b)
                    .scalar<std::uint8_t>(sc::OperatorNode::VT_ATTRS_TYPE, c.tag)
                    .offset(sc::OperatorNode::VT_ATTRS, target)
                    .done();
      node = sc::CreateNode(b, 0, sc::NodeKind::OperatorNode, op);
    } else {
      node = RawTable(b)
                 .scalar<std::uint8_t>(sc::Node::VT_DATA_TYPE, c.tag)
                 .offset(sc::Node::VT_DATA, target)
                 .as<sc::Node>();
    }
    Bytes bytes = model_of(b, {node});
    // Point the value far outside the buffer.
    const Where w(bytes);
    const std::size_t value_pos = c.operator_node
                                      ? w.field(w.node(0)->data_as_OperatorNode(), sc::OperatorNode::VT_ATTRS)
                                      : w.field(w.node(0), sc::Node::VT_DATA);
    // An offset of 0xFFFFFF00 would put any target about 4 GiB past the buffer, so passing shows
    // the value offset is never followed.
    put_u32(bytes, value_pos, 0xFFFFFF00u);
    EXPECT_EQ(verify_text(bytes), "") << c.what;
  }
}

// Operator nodes with one attribute table, to test what a table requires.
Bytes with_attrs(sc::OperatorAttrs tag, fb::FlatBufferBuilder& b, fb::Offset<void> attrs) {
  // The operator node is always node 1 after a value node, which attrs_trace depends on.
  return model_of(b, {value_node(b, "in"), operator_node(b, 9, tag, attrs)});
}

std::string attrs_trace(const Bytes& bytes, const std::string& variant) {
  const Where w(bytes);
  // The attrs offset slot is where union_field traces both the variant and the `attrs` field.
  const std::string p = pos(w.field(w.node(1)->data_as_OperatorNode(), sc::OperatorNode::VT_ATTRS));
  // The space after the tab in the variant line matches VerifyError::message.
  return "\t while verifying union variant `OperatorAttrs::" + variant + "` at position " + p +
         "\n\twhile verifying table field `attrs` at position " + p + "\n" +
         w.kind_trace(1, "NodeKind::OperatorNode");
}

TEST(Verifier, PoolingTablesRequireKernelSize) {
  const std::pair<sc::OperatorAttrs, const char*> pools[] = {
      {sc::OperatorAttrs::MaxPoolAttrs, "MaxPoolAttrs"},
      {sc::OperatorAttrs::AveragePoolAttrs, "AveragePoolAttrs"},
  };
  for (const auto& [tag, name] : pools) {
    fb::FlatBufferBuilder b;
    auto pads = b.CreateVector(std::vector<std::uint32_t>{0, 0, 0, 0});
    // Both tags are built with MaxPoolAttrs slot constants, so the AveragePoolAttrs pass reads the
    // same slots; pads is present but kernel_size is absent.
    auto attrs = RawTable(b).offset(sc::MaxPoolAttrs::VT_PADS, pads).done();
    const Bytes bytes = with_attrs(tag, b, attrs);
    EXPECT_EQ(verify_text(bytes),
              "Missing required field `kernel_size`.\n" + attrs_trace(bytes, name) + "\n");

    fb::FlatBufferBuilder b2;
    auto k = b2.CreateVector(std::vector<std::uint32_t>{2, 2});
    // With only kernel_size written, the pass shows pads is optional.
    auto only_kernel = RawTable(b2).offset(sc::MaxPoolAttrs::VT_KERNEL_SIZE, k).done();
    EXPECT_EQ(verify_text(with_attrs(tag, b2, only_kernel)), "") << name;
  }
}

TEST(Verifier, ConstantOfShapeNeedsItsScalarUnion) {
  {
    fb::FlatBufferBuilder b;
    // Neither value_type nor value is written, and a required union with both halves absent
    // reports the value field's name.
    const Bytes bytes = with_attrs(sc::OperatorAttrs::ConstantOfShapeAttrs, b, RawTable(b).done());
    EXPECT_EQ(verify_text(bytes),
              "Missing required field `value`.\n" + attrs_trace(bytes, "ConstantOfShapeAttrs") + "\n");
  }
  {
    fb::FlatBufferBuilder b;
    // A tag with no value fails before the tag picks a member, naming both fields.
    auto attrs = RawTable(b).scalar<std::uint8_t>(sc::ConstantOfShapeAttrs::VT_VALUE_TYPE, 1).done();
    const Bytes bytes = with_attrs(sc::OperatorAttrs::ConstantOfShapeAttrs, b, attrs);
    EXPECT_EQ(verify_text(bytes),
              "Exactly one of union discriminant (`value_type`) and value (`value`) are present.\n" +
                  attrs_trace(bytes, "ConstantOfShapeAttrs") + "\n");
  }
  {
    // A scalar member without its value reads 0 and passes.
    fb::FlatBufferBuilder b;
    auto s = RawTable(b).done();
    // The member table is empty, and its fields are optional.
    auto attrs = sc::CreateConstantOfShapeAttrs(b, sc::Scalar::FloatScalar, s);
    EXPECT_EQ(verify_text(with_attrs(sc::OperatorAttrs::ConstantOfShapeAttrs, b, attrs.Union())), "");
  }
}

TEST(Verifier, OptionalAttributeContentPasses) {
  struct Case {
    const char* what;
    sc::OperatorAttrs tag;
    // make builds into the same builder that with_attrs then finishes.
    fb::Offset<void> (*make)(fb::FlatBufferBuilder&);
  };
  const Case cases[] = {
      {"empty CastLikeAttrs", sc::OperatorAttrs::CastLikeAttrs,
       [](fb::FlatBufferBuilder& b) { return sc::CreateCastLikeAttrs(b).Union(); }},
      {"empty IsInfAttrs", sc::OperatorAttrs::IsInfAttrs,
       [](fb::FlatBufferBuilder& b) { return sc::CreateIsInfAttrs(b).Union(); }},
      {"If without else", sc::OperatorAttrs::IfAttrs,
       [](fb::FlatBufferBuilder& b) { return sc::CreateIfAttrs(b, sc::CreateGraph(b)).Union(); }},
      {"Loop without body", sc::OperatorAttrs::LoopAttrs,
       [](fb::FlatBufferBuilder& b) { return sc::CreateLoopAttrs(b).Union(); }},
      {"Resize mode 200", sc::OperatorAttrs::ResizeAttrs,
       [](fb::FlatBufferBuilder& b) {
         // Scalar fields are checked only for alignment and bounds, never against enum ranges, so
         // mode 200 passes.
         return sc::CreateResizeAttrs(b, static_cast<sc::ResizeMode>(200)).Union();
       }},
  };
  for (const Case& c : cases) {
    fb::FlatBufferBuilder b;
    auto attrs = c.make(b);
    EXPECT_EQ(verify_text(with_attrs(c.tag, b, attrs)), "") << c.what;
  }
}

TEST(Verifier, LoopBodyFailureTracesThroughBothGraphs) {
  fb::FlatBufferBuilder b;
  auto bad_const = sc::CreateNode(b, 0, sc::NodeKind::ConstantNode, RawTable(b).done());
  std::vector<fb::Offset<sc::Node>> inner{bad_const};
  auto body = sc::CreateGraphDirect(b, &inner);
  // The failing constant sits inside the Loop body, so its trace climbs through the inner graph's
  // nodes vector and the body field before reaching the outer attrs trace.
  const Bytes bytes = with_attrs(sc::OperatorAttrs::LoopAttrs, b, sc::CreateLoopAttrs(b, body).Union());
  const Where w(bytes);
  const auto* loop = w.node(1)->data_as_OperatorNode()->attrs_as_LoopAttrs();
  const auto* g = loop->body();
  const auto* n = g->nodes()->Get(0);
  // The inner node's data slot is where both the variant and `data` field lines are reported.
  const std::string d = pos(w.field(n, sc::Node::VT_DATA));
  EXPECT_EQ(verify_text(bytes),
            "Missing required field `shape`.\n"
            "\t while verifying union variant `NodeKind::ConstantNode` at position " +
                d + "\n" + "\twhile verifying table field `data` at position " + d + "\n" +
                "\twhile verifying vector element 0 at position " + pos(w.element(g->nodes(), 0)) + "\n" +
                "\twhile verifying table field `nodes` at position " + pos(w.field(g, sc::Graph::VT_NODES)) +
                "\n" + "\twhile verifying table field `body` at position " +
                pos(w.field(loop, sc::LoopAttrs::VT_BODY)) + "\n" + attrs_trace(bytes, "LoopAttrs") + "\n");
}

// Misaligned items: a vtable entry of the field is moved so that the field
// sits off its alignment; the message names the field's type.
TEST(Verifier, MisalignedScalarsNameTheirType) {
  struct Case {
    const char* field;
    const char* type;
    int shift;
  };
  // Each shift keeps the field inside the table but off its own alignment: dtype by 1 breaks
  // 2-byte alignment, data_offset by 4 keeps 4 but breaks 8, and the shape offset by 2 breaks 4.
  const Case cases[] = {
      {"dtype", "u16", 1},
      {"data_offset", "u64", 4},
      {"shape", "u32", 2},
  };
  for (const Case& c : cases) {
    fb::FlatBufferBuilder b;
    std::vector<std::uint32_t> shape{4};
    auto cn = sc::CreateConstantNodeDirect(b, &shape, sc::ConstantData::NONE, 0, 1, 8);
    Bytes bytes = model_of(b, {sc::CreateNode(b, 0, sc::NodeKind::ConstantNode, cn.Union())});
    const Where w(bytes);
    const auto* t = w.node(0)->data_as_ConstantNode();
    const fb::voffset_t slot = std::string(c.field) == "dtype"   ? sc::ConstantNode::VT_DTYPE
                               : std::string(c.field) == "shape" ? sc::ConstantNode::VT_SHAPE
                                                                 : sc::ConstantNode::VT_DATA_OFFSET;
    // The vtable entry for a field sits at the vtable start plus the slot number and holds the
    // field's offset from the table start.
    const std::size_t entry = w.vtable(t) + slot;
    const std::size_t moved = w.field(t, slot) + c.shift;
    // Adding the shift to the stored offset moves the field by that many bytes; for example a u64
    // at 40 shifted by 4 lands at 44, and 44 & 7 is 4, so it is unaligned.
    put_u16(bytes, entry, static_cast<std::uint16_t>(get_u16(bytes, entry) + c.shift));
    // The field line shows the moved position, since field traces at the position it just failed
    // to check.
    EXPECT_EQ(verify_text(bytes), "Type `" + std::string(c.type) + "` at position " + pos(moved) +
                                      " is unaligned.\n" + "\twhile verifying table field `" + c.field +
                                      "` at position " + pos(moved) + "\n" +
                                      w.kind_trace(0, "NodeKind::ConstantNode") + "\n")
        << c.field;
  }
}

TEST(Verifier, MisalignedVectorLengthAndTableStart) {
  {
    // The inputs vector of an operator node moved by two bytes.
    fb::FlatBufferBuilder b;
    // An operator node without attrs, so the patched inputs vector is the failing part.
    Bytes bytes = with_attrs(sc::OperatorAttrs::NONE, b, 0);
    const Where w(bytes);
    const auto* op = w.node(1)->data_as_OperatorNode();
    const std::size_t f = w.field(op, sc::OperatorNode::VT_INPUTS);
    // Moving the target by 2 leaves the offset slot itself sound; the vector's length read at the
    // new target fails the u32 alignment check.
    put_u32(bytes, f, get_u32(bytes, f) + 2);
    // The headline names the moved vector start, while the field line keeps the offset slot f.
    EXPECT_EQ(verify_text(bytes), "Type `u32` at position " + pos(f + get_u32(bytes, f)) +
                                      " is unaligned.\n" +
                                      "\twhile verifying table field `inputs` at position " + pos(f) + "\n" +
                                      w.kind_trace(1, "NodeKind::OperatorNode") + "\n");
  }
  {
    fb::FlatBufferBuilder b;
    Bytes bytes = model_of(b, {});
    const std::size_t f = Where(bytes).field(Where(bytes).root(), sc::ModelRoot::VT_GRAPH);
    put_u32(bytes, f, get_u32(bytes, f) + 2);
    // A moved table fails in table's first check, the i32 vtable offset, so the type reads `i32`
    // rather than `u32`.
    EXPECT_EQ(verify_text(bytes), "Type `i32` at position " + pos(f + get_u32(bytes, f)) +
                                      " is unaligned.\n\twhile verifying table field `graph` at position " +
                                      pos(f) + "\n\n");
  }
}

TEST(Verifier, OffsetsAndLengthsBeyondTheEnd) {
  fb::FlatBufferBuilder b;
  const Bytes good = model_of(b, {value_node(b, "in")});
  const Where w(good);
  const std::size_t n = good.size();
  // Slots hold offsets; graph and nodes are where those offsets lead, and the cases patch one u32
  // at either kind of place.
  const std::size_t graph_field = w.field(w.root(), sc::ModelRoot::VT_GRAPH);
  const std::size_t graph = w.at(w.graph());
  const std::size_t nodes_field = w.field(w.graph(), sc::Graph::VT_NODES);
  const std::size_t nodes = w.at(w.graph()->nodes());
  const std::string graph_trace =
      "\twhile verifying table field `graph` at position " + pos(graph_field) + "\n";
  const std::string nodes_trace =
      "\twhile verifying table field `nodes` at position " + pos(nodes_field) + "\n" + graph_trace;

  struct Case {
    const char* what;
    std::size_t at;
    std::uint32_t value;
    std::string expected;
  };
  // Case one makes the graph offset lead exactly to n, so range(n, 4) fails. Case two claims
  // 0x10000000 four-byte elements, which is 0x40000000 bytes from nodes+4. Case three makes vt
  // equal graph minus 2147483647, negative for any small buffer. Case four makes vt equal graph +
  // n, which is always at least n.
  const Case cases[] = {
      {"table offset past the end", graph_field, static_cast<std::uint32_t>(n - graph_field),
       "Range [" + pos(n) + ", " + pos(n + 4) + ") is out of bounds.\n" + graph_trace + "\n"},
      {"vector length past the end", nodes, 0x10000000u,
       "Range [" + pos(nodes + 4) + ", " + pos(nodes + 4 + 0x40000000ull) + ") is out of bounds.\n" +
           nodes_trace + "\n"},
      {"vtable before the start", graph, 0x7FFFFFFFu,
       "Signed offset at position " + pos(graph) + " has value 2147483647 which points out of bounds.\n" +
           graph_trace + "\n"},
      {"vtable after the end", graph, static_cast<std::uint32_t>(-static_cast<std::int32_t>(n)),
       "Signed offset at position " + pos(graph) + " has value -" + pos(n) +
           " which points out of bounds.\n" + graph_trace + "\n"},
  };
  for (const Case& c : cases) {
    // Each case patches a fresh copy of the good buffer, so positions from w stay valid.
    Bytes bytes = good;
    put_u32(bytes, c.at, c.value);
    EXPECT_EQ(verify_text(bytes), c.expected) << c.what;
  }

  // The graph's vtable: an odd length, then one reaching past the end.
  const std::size_t vt = w.vtable(w.graph());
  Bytes odd = good;
  // An odd vtable length puts the vtable's end off 2-byte alignment, and the headline names that
  // end, vt + length + 1.
  put_u16(odd, vt, static_cast<std::uint16_t>(get_u16(good, vt) + 1));
  EXPECT_EQ(verify_text(odd), "Type `u16` at position " + pos(vt + get_u16(good, vt) + 1) +
                                  " is unaligned.\n" + graph_trace + "\n");
  Bytes longer = good;
  // 0xFFFE is even, so alignment passes and only the range check fails.
  put_u16(longer, vt, 0xFFFE);
  EXPECT_EQ(verify_text(longer),
            "Range [" + pos(vt) + ", " + pos(vt + 0xFFFE) + ") is out of bounds.\n" + graph_trace + "\n");
}

// Strings: UTF-8 first, then the terminator.
TEST(Verifier, NodeNamesMustBeUtf8) {
  struct Case {
    std::string name;
    std::string error;  // "" when valid
  };
  // Lengths follow check_utf8. A bad lead byte such as 0xFF, 0xC0 or a lone continuation is 1. A
  // bad second byte after E0, ED or F4, whose allowed ranges are narrower, is 1. "\xE2\x82\x28"
  // reaches a non-continuation third byte, so 2. An input ending inside a sequence that is valid
  // so far is reported as incomplete. In the last case the eight ASCII bytes are skipped as one
  // word, putting the error at index 8.
  const Case cases[] = {
      {"plain", ""},
      {"\xE2\x82\xAC and \xF0\x9F\x98\x80", ""},
      {"\xFF", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"ab\xC3", "incomplete utf-8 byte sequence from index 2"},
      {"h\xC3\xA9llo\x80", "invalid utf-8 sequence of 1 bytes from index 6"},
      {"\xE2\x28\xA1", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xE2\x82\x28", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"a\xF0\x9F\x98\x28", "invalid utf-8 sequence of 3 bytes from index 1"},
      {"\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 0"},
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"12345678\xE0\x80", "invalid utf-8 sequence of 1 bytes from index 8"},
  };
  for (const Case& c : cases) {
    fb::FlatBufferBuilder b;
    const Bytes bytes = model_of(b, {value_node(b, c.name.c_str())});
    if (c.error.empty()) {
      EXPECT_EQ(verify_text(bytes), "") << c.name;
      continue;
    }
    const Where w(bytes);
    // The string's bytes start after its length word; the headline range covers the bytes without
    // the terminator.
    const std::size_t start = w.at(w.node(0)->name()->data());
    EXPECT_EQ(verify_text(bytes),
              "Utf8 error for string in " + pos(start) + ".." + pos(start + c.name.size()) + ": " + c.error +
                  "\n\twhile verifying table field `name` at position " +
                  pos(w.field(w.node(0), sc::Node::VT_NAME)) + "\n" + w.node_trace(0) + "\n")
        << c.name;
  }
}

TEST(Verifier, StringsNeedTheirTerminator) {
  fb::FlatBufferBuilder b;
  Bytes bytes = model_of(b, {value_node(b, "in")});
  const Where w(bytes);
  const auto* v = w.node(0)->data_as_ValueNode();
  const auto* dim = v->shape()->Get(1);
  const std::size_t start = w.at(dim->name()->data());
  // string() checks for a zero byte just past the counted bytes.
  bytes[start + 1] = 'x';  // the NUL after the one-letter name
  EXPECT_EQ(verify_text(bytes),
            "String in range [" + pos(start) + ", " + pos(start + 1) + ") is missing its null terminator.\n" +
                "\twhile verifying table field `name` at position " + pos(w.field(dim, sc::Dim::VT_NAME)) +
                "\n" + "\twhile verifying vector element 1 at position " + pos(w.element(v->shape(), 1)) +
                "\n" + "\twhile verifying table field `shape` at position " +
                pos(w.field(v, sc::ValueNode::VT_SHAPE)) + "\n" + w.kind_trace(0, "NodeKind::ValueNode") +
                "\n");

  // A string that ends with the buffer has no terminator to read.
  fb::FlatBufferBuilder b2;
  auto text = b2.CreateString("abc");  // written first, so it ends the buffer
  auto meta = sc::CreateModelMetadata(b2, text);
  Bytes cut = finish(b2, sc::CreateModelRoot(b2, 1, sc::CreateGraph(b2), meta));
  ASSERT_EQ(cut.back(), 0);
  // With the NUL dropped, the last string byte is the buffer's last byte, so end equals len_ and
  // no terminator can be read.
  cut.pop_back();
  const Where w2(cut);
  EXPECT_EQ(verify_text(cut), "String in range [" + pos(cut.size() - 3) + ", " + pos(cut.size()) +
                                  ") is missing its null terminator.\n"
                                  "\twhile verifying table field `onnx_hash` at position " +
                                  pos(w2.field(w2.root()->metadata(), sc::ModelMetadata::VT_ONNX_HASH)) +
                                  "\n\twhile verifying table field `metadata` at position " +
                                  pos(w2.field(w2.root(), sc::ModelRoot::VT_METADATA)) + "\n\n");
}

// k levels of If bodies; the innermost graph holds one value node, with a
// shape of one Dim when `with_dim`.
Bytes nested_ifs(int k, bool with_dim) {
  fb::FlatBufferBuilder b;
  fb::Offset<sc::Node> node;
  {
    std::vector<fb::Offset<sc::Dim>> dims;
    // Without a Dim the shape vector is left out entirely, so the value node's subtree adds no
    // further table.
    if (with_dim) dims.push_back(sc::CreateDim(b, 1));
    auto v = sc::CreateValueNode(b, with_dim ? b.CreateVector(dims) : 0);
    node = sc::CreateNode(b, 0, sc::NodeKind::ValueNode, v.Union());
  }
  for (int i = 0; i < k; ++i) {
    std::vector<fb::Offset<sc::Node>> inner{node};
    auto g = sc::CreateGraphDirect(b, &inner);
    // Both branches point to the same graph, so each level doubles the walk; depth-first descent
    // still hits the depth limit on its first path.
    node = operator_node(b, 104, sc::OperatorAttrs::IfAttrs, sc::CreateIfAttrs(b, g, g).Union());
  }
  return model_of(b, {node});
}

TEST(Verifier, DepthLimitCountsTablesOnly) {
  // Fifteen If levels put the value node at depth 64 and its Dim at 65.
  EXPECT_EQ(verify_text(nested_ifs(15, false)), "");
  // The counts: root 1, graph 2, four tables per If level (node, operator node, If attrs, body
  // graph) reaching 62 after fifteen levels, then the inner node 63, its ValueNode 64 and the Dim
  // 65.
  EXPECT_EQ(verify_text(nested_ifs(15, true)), "Nested table depth limit reached.\n");
  EXPECT_EQ(verify_text(nested_ifs(14, true)), "");
  EXPECT_EQ(verify_text(nested_ifs(40, false)), "Nested table depth limit reached.\n");
  auto r = verify_model_root(nested_ifs(15, true));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), VerifyError::Kind::DepthLimitReached);
  // Limit errors add no trace entries as the walk unwinds, unlike every other kind.
  EXPECT_TRUE(r.error().trace().empty());
}

// A graph whose nodes vector holds `count` offsets to one shared node.
Bytes shared_nodes(std::size_t count, std::size_t shape_len) {
  // The verifier does not remember visited tables, so each offset to the shared node walks it
  // again.
  fb::FlatBufferBuilder b;
  std::vector<std::uint32_t> shape(shape_len, 1);
  auto c = sc::CreateConstantNodeDirect(b, &shape);
  auto node = sc::CreateNode(b, 0, sc::NodeKind::ConstantNode, c.Union());
  std::vector<fb::Offset<sc::Node>> nodes(count, node);
  return model_of(b, nodes);
}

TEST(Verifier, TableCountAndApparentSizeLimits) {
  // Root, graph, then two tables per node: 499,999 nodes make exactly a
  // million tables, one more node passes the limit.
  EXPECT_EQ(verify_text(shared_nodes(499'999, 1)), "");
  // table() counts before checking, so 2 + 2 × 500,000 = 1,000,002 tables goes past the limit.
  EXPECT_EQ(verify_text(shared_nodes(500'000, 1)), "Too many tables.\n");
  // Each visit of the shared node counts its 40,000-byte shape again.
  EXPECT_EQ(verify_text(shared_nodes(60'000, 10'000)), "Apparent size too large.\n");
  // Each shape holds 10,000 u32 values, 40,000 bytes per visit: 50,000 visits make 2,000,000,000
  // bytes and pass, while 60,000 make 2,400,000,000 and fail, with only 120,002 tables, far below
  // the table limit.
  EXPECT_EQ(verify_text(shared_nodes(50'000, 10'000)), "");
}

}  // namespace
}  // namespace mdlx::model_file
