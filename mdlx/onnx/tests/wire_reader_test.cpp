// The protobuf wire reader and the model decoder on hand-encoded bytes.
#include "mdlx/onnx/wire_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "mdlx/onnx/onnx_decoder.h"
#include "mdlx/onnx/tests/wire_encoding.h"

namespace mdlx::onnx {
namespace {

using namespace mdlx::onnx::testing;

// The span borrows the Buf's storage, so the Buf must outlive any reader built on it.
Bytes span(const Buf& b) { return Bytes(b.data(), b.size()); }

struct VarintCase {
  const char* name;
  Buf bytes;
  std::optional<std::uint64_t> value;  // nullopt: an error
  const char* error;                   // a part of the message
};

// A case with a value must decode to it and consume every byte. A case without one must fail as
// Malformed with `error` in the message. Example: {0xac, 0x02} is 0x2c | 2 << 7 = 300. In the
// eleven-byte case, the tenth byte 0x81 is above 1, so the overflow check fires before the
// eleventh byte is reached; ten 0x80 bytes fail the same way.
TEST(WireReader, Varints) {
  const VarintCase cases[] = {
      {"zero", {0x00}, 0, ""},
      {"one byte max", {0x7f}, 127, ""},
      {"two bytes", {0x80, 0x01}, 128, ""},
      {"300", {0xac, 0x02}, 300, ""},
      {"non-minimal form is still a value", {0x81, 0x80, 0x00}, 1, ""},
      {"uint64 max",
       {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01},
       std::numeric_limits<std::uint64_t>::max(),
       ""},
      {"minus one as int64", varint(static_cast<std::uint64_t>(-1)),
       std::numeric_limits<std::uint64_t>::max(), ""},
      {"tenth byte overflows",
       {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02},
       std::nullopt,
       "overflows"},
      {"eleven bytes",
       {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x81, 0x00},
       std::nullopt,
       "overflows"},
      {"ten continuation bytes", Buf(10, 0x80), std::nullopt, "overflows"},
      {"empty", {}, std::nullopt, "truncated varint at byte 0"},
      {"cut after continuation", {0xff, 0x80}, std::nullopt, "truncated varint"},
  };
  // Each case gets a fresh reader, so an earlier failure cannot leave a position behind.
  for (const VarintCase& c : cases) {
    WireReader r(span(c.bytes));
    auto v = r.varint();
    if (c.value) {
      ASSERT_TRUE(v) << c.name << ": " << v.error().message();
      EXPECT_EQ(*v, *c.value) << c.name;
      // Checks that the varint stopped exactly at its last byte, not short of it.
      EXPECT_TRUE(r.done()) << c.name;
    } else {
      ASSERT_FALSE(v) << c.name;
      EXPECT_EQ(v.error().kind(), OnnxErrorKind::Malformed) << c.name;
      EXPECT_NE(v.error().message().find(c.error), std::string::npos)
          << c.name << ": " << v.error().message();
    }
  }
}

// Zigzag maps 0, 1, 2 to 0, -1, 1. For all-ones input, (max >> 1) ^ -1 is the int64 minimum; for
// max - 1 the low bit is 0, so (max >> 1) is returned unchanged as the int64 maximum.
// zigzag_decode32(3) is 1 ^ -1 = -2.
TEST(WireReader, ZigzagAndFixedWidth) {
  EXPECT_EQ(zigzag_decode64(0), 0);
  EXPECT_EQ(zigzag_decode64(1), -1);
  EXPECT_EQ(zigzag_decode64(2), 1);
  EXPECT_EQ(zigzag_decode64(std::numeric_limits<std::uint64_t>::max()),
            std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(zigzag_decode64(std::numeric_limits<std::uint64_t>::max() - 1),
            std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(zigzag_decode32(0xffffffffu), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(zigzag_decode32(3), -2);

  const Buf b = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b};
  WireReader r(span(b));
  // The first four bytes are read little-endian: 01 02 03 04 becomes 0x04030201, which leaves 7 of
  // the 11 bytes.
  EXPECT_EQ(*r.fixed32(), 0x04030201u);
  auto f64 = r.fixed64();
  ASSERT_FALSE(f64);  // 7 bytes left
  // Byte 4 is where the fixed64 would have started, since this reader's base is 0.
  EXPECT_NE(f64.error().message().find("truncated fixed64 at byte 4"), std::string::npos);
  EXPECT_EQ(r.remaining(), 7u);  // a failed read consumes nothing
}

struct TagCase {
  const char* name;
  Buf bytes;
  bool ok;
  std::uint32_t field;
  WireType type;
};

// 0x0e is field 1 with wire type 6, and 0x02 is field 0 with wire type 2. The largest field number
// allowed is 0x1fffffff, which is 29 bits.
TEST(WireReader, Tags) {
  const TagCase cases[] = {
      {"field 1 varint", {0x08}, true, 1, WireType::Varint},
      {"field 7 length", {0x3a}, true, 7, WireType::Length},
      {"largest field", varint((std::uint64_t{0x1fffffff} << 3) | 5), true, 0x1fffffff, WireType::Fixed32},
      {"field 0", {0x02}, false, 0, WireType::Varint},
      {"wire type 6", {0x0e}, false, 0, WireType::Varint},
      {"wire type 7", {0x0f}, false, 0, WireType::Varint},
      {"field number beyond 29 bits", varint(std::uint64_t{0x20000000} << 3), false, 0, WireType::Varint},
  };
  for (const TagCase& c : cases) {
    WireReader r(span(c.bytes));
    auto t = r.tag();
    // For failing cases the field and type columns are placeholders and are never compared.
    ASSERT_EQ(t.ok(), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(t->field, c.field) << c.name;
      EXPECT_EQ(t->type, c.type) << c.name;
    }
  }
}

// Skips every field of a message and reports whether it parsed to the end.
support::Result<void, OnnxError> skip_all(const Buf& b) {
  // Alternates tag() and skip() until the span ends; the first error from either returns through
  // SUPPORT_TRY.
  WireReader r(span(b));
  while (!r.done()) {
    const FieldTag t = SUPPORT_TRY(r.tag());
    SUPPORT_TRY_VOID(r.skip(t));
  }
  return support::ok;
}

TEST(WireReader, SkipsEveryWireTypeAndRejectsBadSkips) {
  Buf group_chain;  // 33 nested groups, one past the limit
  // Each pass wraps the previous chain in one more start/end pair of field 3, so the outermost
  // group is built last.
  for (int i = 0; i < 33; ++i) group_chain = cat({tag(3, 3), group_chain, tag(3, 4)});
  Buf group_ok;
  for (int i = 0; i < 32; ++i) group_ok = cat({tag(3, 3), group_ok, tag(3, 4)});
  struct Case {
    const char* name;
    Buf bytes;
    const char* error;  // nullptr: parses
  } cases[] = {
      {"varint", vfield(9, 300), nullptr},
      {"fixed64", f64field(9, 1), nullptr},
      {"fixed32", f32field(9, 1.0f), nullptr},
      {"length", sfield(9, "abc"), nullptr},
      {"empty length", lfield(9, {}), nullptr},
      {"group with fields", cat({tag(9, 3), vfield(1, 5), sfield(2, "x"), tag(9, 4)}), nullptr},
      {"nested groups at the limit", group_ok, nullptr},
      {"nested groups past the limit", group_chain, "groups nested too deep"},
      {"unterminated group", cat({tag(9, 3), vfield(1, 5)}), "unterminated group"},
      {"mismatched end group", cat({tag(9, 3), tag(8, 4)}), "mismatched end-group"},
      {"lone end group", tag(9, 4), "end-group tag without a group"},
      {"length past the end", cat({tag(9, 2), varint(4), Buf{1, 2, 3}}), "length runs past the end"},
      {"huge length", cat({tag(9, 2), varint(std::uint64_t{1} << 62)}), "length runs past the end"},
      {"fixed32 cut", cat({tag(9, 5), Buf{1, 2}}), "truncated fixed32"},
      {"fixed64 cut", cat({tag(9, 1), Buf{1, 2, 3, 4, 5, 6, 7}}), "truncated fixed64"},
      {"varint payload cut", cat({tag(9, 0), Buf{0x80}}), "truncated varint"},
  };
  // Success cases only need skip_all to reach the end; failure cases match a substring of the
  // error. "huge length" asks for 2^62 bytes, which exceeds the remaining span.
  for (const Case& c : cases) {
    auto r = skip_all(c.bytes);
    if (!c.error) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_NE(r.error().message().find(c.error), std::string::npos)
          << c.name << ": " << r.error().message();
    }
  }
}

// Values read from packed and unpacked entries of one field must be appended in wire order.
TEST(WireReader, RepeatedScalarsPackedUnpackedAndMixed) {
  // ints: packed [1, 300, -1], then one unpacked 7.
  const Buf packed = cat({varint(1), varint(300), varint(static_cast<std::uint64_t>(-1))});
  // -1 is a ten-byte varint whose uint64 value converts back to int64 -1.
  const Buf ints = cat({lfield(8, packed), vfield(8, 7)});
  WireReader r(span(ints));
  std::vector<std::int64_t> out;
  while (!r.done()) {
    const FieldTag t = *r.tag();
    ASSERT_TRUE(read_repeated_varint(r, t, out));
  }
  EXPECT_EQ(out, (std::vector<std::int64_t>{1, 300, -1, 7}));

  // int32: a negative value comes sign-extended to ten bytes.
  const Buf i32 = cat({vfield(5, static_cast<std::uint64_t>(std::int64_t{-5})), lfield(5, varint(9))});
  WireReader r32(span(i32));
  std::vector<std::int32_t> out32;
  while (!r32.done()) ASSERT_TRUE(read_repeated_int32(r32, *r32.tag(), out32));
  EXPECT_EQ(out32, (std::vector<std::int32_t>{-5, 9}));

  // floats: unpacked 1.5 then packed [2, -3].
  Buf fl = f32field(7, 1.5f);
  // The two floats are copied in host byte order, which the reader pins to little-endian, so the
  // run matches the packed wire form.
  Buf run(8);
  const float two[2] = {2.0f, -3.0f};
  std::memcpy(run.data(), two, 8);
  fl = cat({fl, lfield(7, run)});
  WireReader rf(span(fl));
  std::vector<float> outf;
  while (!rf.done()) ASSERT_TRUE(read_repeated_float(rf, *rf.tag(), outf));
  EXPECT_EQ(outf, (std::vector<float>{1.5f, 2.0f, -3.0f}));

  // Each of these must fail: a packed varint cut inside its run, a wire type the reader does not
  // accept for the field, and a packed float run whose length is not a multiple of 4.
  struct Bad {
    const char* name;
    Buf bytes;
    int kind;  // 0 varint, 1 float
  } bad[] = {
      {"packed varint cut inside", lfield(8, Buf{0x80}), 0},
      {"varints as fixed32", f32field(8, 1.0f), 0},
      {"floats as varint", vfield(7, 1), 1},
      {"packed floats not a multiple of 4", lfield(7, Buf(7, 0)), 1},
  };
  for (const Bad& b : bad) {
    WireReader rb(span(b.bytes));
    const FieldTag t = *rb.tag();
    std::vector<std::int64_t> vi;
    std::vector<float> vf;
    // kind selects which repeated reader sees the bytes; the tag is read first, as the readers
    // expect.
    const bool ok = b.kind == 0 ? read_repeated_varint(rb, t, vi).ok() : read_repeated_float(rb, t, vf).ok();
    EXPECT_FALSE(ok) << b.name;
  }
}

TEST(WireReader, NestedReaderReportsAbsoluteOffsets) {
  // A message at byte 2 whose inner varint is cut: the offset counts from the outer start.
  const Buf b = cat({vfield(1, 1), lfield(2, cat({tag(1, 0), Buf{0x80}}))});
  WireReader r(span(b));
  // Consumes field 1's varint payload so the next tag read is field 2's.
  ASSERT_TRUE(r.skip(*r.tag()));
  ASSERT_TRUE(r.tag());
  WireReader inner = *r.message();
  ASSERT_TRUE(inner.tag());
  auto v = inner.varint();
  ASSERT_FALSE(v);
  EXPECT_NE(v.error().message().find("at byte 5"), std::string::npos) << v.error().message();
}

// ---- The decoder on hand-built messages ----

Buf graph_with(const Buf& fields) { return lfield(7, fields); }
// Field 1 carries ir_version 8 and field 7 the graph.
Buf model_with_graph(const Buf& graph_fields) { return cat({vfield(1, 8), graph_with(graph_fields)}); }

// The unknown fields 95 to 99 cover every wire type, including a group that holds a varint. They
// are placed before, between and after the known fields of the model, the graph and the node.
// Decoding must skip them all and still read ir_version 7, the graph name and the node's op_type
// and input.
TEST(OnnxDecoder, SkipsUnknownFieldsOfEveryWireType) {
  const Buf unknown = cat({vfield(99, 5), f64field(98, 7), f32field(97, 1.0f), sfield(96, "zz"), tag(95, 3),
                           vfield(1, 1), tag(95, 4)});
  const Buf node = cat({unknown, sfield(1, "x"), sfield(2, "y"), sfield(4, "Relu"), unknown});
  const Buf m =
      cat({unknown, vfield(1, 7), graph_with(cat({lfield(1, node), sfield(2, "g"), unknown})), unknown});
  auto model = decode_onnx_model(span(m));
  ASSERT_TRUE(model) << model.error().message();
  EXPECT_EQ(model->ir_version, 7);
  EXPECT_EQ(model->graph.name, "g");
  ASSERT_EQ(model->graph.nodes.size(), 1u);
  EXPECT_EQ(model->graph.nodes[0].op_type, "Relu");
  EXPECT_EQ(model->graph.nodes[0].inputs, std::vector<std::string>{"x"});
}

// None of the three attributes carries a type field. Each must take its type from whichever value
// field is present: a fixed32 float, a packed ints run, or a string.
TEST(OnnxDecoder, AttributeWithoutTypeFieldTakesItsValuesType) {
  const Buf attrs =
      cat({lfield(5, cat({sfield(1, "alpha"), f32field(2, 0.5f)})),
           lfield(5, cat({sfield(1, "perm"), lfield(8, cat({varint(0), varint(2), varint(1)}))})),
           lfield(5, cat({sfield(1, "mode"), sfield(4, "linear")}))});
  const Buf node = cat({sfield(4, "Op"), attrs});
  auto model = decode_onnx_model(span(model_with_graph(lfield(1, node))));
  ASSERT_TRUE(model) << model.error().message();
  const OnnxNode& n = model->graph.nodes[0];
  ASSERT_EQ(n.attributes.size(), 3u);
  EXPECT_EQ(n.attribute("alpha")->type, OnnxAttrType::Float);
  EXPECT_EQ(n.attribute("alpha")->f, 0.5f);
  EXPECT_EQ(n.attribute("perm")->type, OnnxAttrType::Ints);
  EXPECT_EQ(n.attribute("perm")->ints, (std::vector<std::int64_t>{0, 2, 1}));
  EXPECT_EQ(n.attribute("mode")->type, OnnxAttrType::String);
  EXPECT_EQ(n.attribute("mode")->s, "linear");
  // A name with no matching attribute gives nullptr rather than an error.
  EXPECT_EQ(n.attribute("nope"), nullptr);
}

// Depth 0 is a graph holding only its name "leaf". Each loop pass makes a graph whose single If
// node has an attribute (field 5) holding the previous graph in field 6. So depth n nests n graphs
// below the top one.
Buf nested_if(int depth) {
  // A node whose GRAPH attribute holds a graph with such a node, depth times.
  Buf g = sfield(2, "leaf");
  for (int i = 0; i < depth; ++i) {
    const Buf attr = cat({sfield(1, "then_branch"), lfield(6, g), vfield(20, 5)});
    g = lfield(1, cat({sfield(4, "If"), lfield(5, attr)}));
  }
  return model_with_graph(g);
}

// A chain exactly kMaxGraphDepth deep must decode, and one level more must fail.
TEST(OnnxDecoder, BodyGraphDepthIsCapped) {
  auto ok = decode_onnx_model(span(nested_if(kMaxGraphDepth)));
  EXPECT_TRUE(ok) << ok.error().message();
  auto deep = decode_onnx_model(span(nested_if(kMaxGraphDepth + 1)));
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().message().find("nested deeper"), std::string::npos) << deep.error().message();
  // Far deeper than the cap still ends in an error, not a stack overflow.
  EXPECT_FALSE(decode_onnx_model(span(nested_if(300))));
}

TEST(OnnxDecoder, TypeDepthIsCapped) {
  Buf t = lfield(1, vfield(1, 1));                             // tensor_type float
  // Each pass wraps the type in another field 4 / field 1 layer. The value_info (graph field 11)
  // thus holds a type 3000 levels deep, which must be rejected with an error.
  for (int i = 0; i < 3000; ++i) t = lfield(4, lfield(1, t));  // sequence of ...
  const Buf vi = cat({sfield(1, "x"), lfield(2, t)});
  auto model = decode_onnx_model(span(model_with_graph(lfield(11, vi))));
  ASSERT_FALSE(model);
  EXPECT_NE(model.error().message().find("nested too deep"), std::string::npos);
}

struct RefusalCase {
  const char* name;
  Buf model;
  OnnxErrorKind kind;
  const char* error;
};

TEST(OnnxDecoder, RefusesWhatItCannotRepresent) {
  // A minimal initializer: field 8 names it "w" and field 2 sets data_type 1. with_init places a
  // tensor in graph field 5.
  const Buf tensor_base = cat({sfield(8, "w"), vfield(2, 1)});
  auto with_init = [&](const Buf& tensor) { return model_with_graph(lfield(5, tensor)); };
  // "data_type beyond int32" has no tensor_base, so it fails on field 2 = 2^40 alone. The 20-digit
  // length exceeds the uint64 maximum. "ir_version as string" sends field 1 length-delimited
  // instead of as a varint.
  const RefusalCase cases[] = {
      {"no graph", vfield(1, 8), OnnxErrorKind::Malformed, "model has no graph"},
      {"two graphs", cat({graph_with({}), graph_with({})}), OnnxErrorKind::Malformed, "more than one graph"},
      {"sparse initializer", model_with_graph(lfield(15, Buf{})), OnnxErrorKind::Unsupported,
       "sparse initializers are not supported"},
      {"segmented tensor", with_init(cat({tensor_base, lfield(3, Buf{})})), OnnxErrorKind::Unsupported,
       "segmented"},
      {"negative dim", with_init(cat({tensor_base, vfield(1, static_cast<std::uint64_t>(-2))})),
       OnnxErrorKind::Malformed, "tensor \"w\" has negative dimension -2"},
      {"unknown data_location", with_init(cat({tensor_base, vfield(14, 2)})), OnnxErrorKind::Malformed,
       "unknown data_location"},
      {"external without location", with_init(cat({tensor_base, vfield(14, 1)})), OnnxErrorKind::Malformed,
       "names no location"},
      {"external offset not a number",
       with_init(
           cat({tensor_base, vfield(14, 1), lfield(13, cat({sfield(1, "location"), sfield(2, "w.bin")})),
                lfield(13, cat({sfield(1, "offset"), sfield(2, "-4")}))})),
       OnnxErrorKind::Malformed, "offset \"-4\" is not a number"},
      {"external length too large",
       with_init(
           cat({tensor_base, vfield(14, 1), lfield(13, cat({sfield(1, "location"), sfield(2, "w.bin")})),
                lfield(13, cat({sfield(1, "length"), sfield(2, "99999999999999999999")}))})),
       OnnxErrorKind::Malformed, "too large"},
      {"graph name with wrong wire type", model_with_graph(vfield(2, 3)), OnnxErrorKind::Malformed,
       "field name has wire type varint"},
      {"data_type beyond int32", with_init(vfield(2, std::uint64_t{1} << 40)), OnnxErrorKind::Malformed,
       "does not fit 32 bits"},
      {"ir_version as string", sfield(1, "8"), OnnxErrorKind::Malformed, "ir_version"},
  };
  // Each case must fail with the listed kind, and its message must contain the listed text.
  for (const RefusalCase& c : cases) {
    auto m = decode_onnx_model(span(c.model));
    ASSERT_FALSE(m) << c.name;
    EXPECT_EQ(m.error().kind(), c.kind) << c.name;
    EXPECT_NE(m.error().message().find(c.error), std::string::npos) << c.name << ": " << m.error().message();
  }
}

TEST(OnnxDecoder, ErrorsNameTheNodeEvenWhenItsNameFollowsTheFault) {
  // The bad attribute comes before the node's name and op_type on the wire.
  const Buf bad_attr = cat({sfield(1, "k"), tag(2, 5), Buf{1, 2}});
  const Buf node = cat({lfield(5, bad_attr), sfield(3, "conv1"), sfield(4, "Conv")});
  const Buf ok_node = sfield(4, "Relu");
  // The faulty node is second in the graph, so the message numbers it node 1.
  auto m = decode_onnx_model(span(model_with_graph(cat({lfield(1, ok_node), lfield(1, node)}))));
  ASSERT_FALSE(m);
  // Name and op_type appear on the wire after the bad attribute, yet the expected message carries
  // both. The decoder must therefore have them when it reports the fault.
  EXPECT_NE(m.error().message().find("graph: node 1 \"conv1\" (Conv): attribute \"k\": truncated fixed32"),
            std::string::npos)
      << m.error().message();
}

}  // namespace
}  // namespace mdlx::onnx
