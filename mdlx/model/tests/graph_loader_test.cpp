// Graph construction: node kinds, operands, value shapes, constants inline
// and external (bounds, alignment, in place or copied), body graphs, and
// what keeps the model bytes alive.
#include "mdlx/model/graph_loader.h"

#include <gtest/gtest.h>

#include "mdlx-model-file/tests/test_models.h"
#include "mdlx/model/op_attrs.h"
#include "mdlx/model/tests/model_builder.h"
#include "mdlx/ops/identity.h"

namespace mdlx::model {
namespace {

using namespace test;  // NOLINT
using Tag = LoadErrorKind::Tag;

// Operator-type codes used below: 0 is Add, 116 is the Loop code from the control group, and 23 is
// used under the name kIdentity.
constexpr std::uint8_t kAdd = 0;
constexpr std::uint8_t kIdentity = 23;
constexpr std::uint8_t kLoop = 116;

// Node ids are 1-based: the file's first node is id 1.
const Node& node_at(const Model& m, NodeId id) { return *m.graph().get_node(id); }

// With no nodes at all, the input, output and capture indices are still shifted by one: inputs 0
// and 5 become 1 and 6, output 7 becomes 8, and capture 2 becomes 3.
TEST(GraphLoaderTest, EmptyGraphKeepsItsIds) {
  fb::FlatBufferBuilder b;
  GraphBuilder g(b);
  // Ids at or beyond the node count are passed on unchecked.
  auto r = load(finish_model(b, g.finish({0, 5}, {7}, {2})));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->graph().node_count(), 0u);
  EXPECT_EQ(r->input_ids(), (std::vector<NodeId>{1, 6}));
  EXPECT_EQ(r->output_ids(), (std::vector<NodeId>{8}));
  EXPECT_EQ(r->capture_ids(), (std::vector<NodeId>{3}));
}

// An index of 2147483648 (2^31) is refused as a GraphError without a node name, whether it sits in
// the inputs, outputs or captures. 2147483647 is accepted, and because ids are not checked against
// the node count, it loads even in an empty graph.
TEST(GraphLoaderTest, NodeIndexAboveTheLimitIsAGraphError) {
  for (int which = 0; which < 3; ++which) {
    fb::FlatBufferBuilder b;
    GraphBuilder g(b);
    std::vector<std::uint32_t> ok{0}, bad{2147483648u};
    auto r =
        load(finish_model(b, g.finish(which == 0 ? bad : ok, which == 1 ? bad : ok, which == 2 ? bad : ok)));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().tag(), Tag::GraphError) << r.error().message();
    EXPECT_FALSE(r.error().node());
  }
  fb::FlatBufferBuilder b;
  GraphBuilder g(b);
  EXPECT_TRUE(load(finish_model(b, g.finish({2147483647u}, {}))));
}

// Ids follow file order from 1: x=1, w=2, y=3, add=4, u8=5. The operator's operands shift the same
// way, so {0, 1} becomes {1, 2} and {2} becomes {3}.
TEST(GraphLoaderTest, ValuesConstantsAndOperatorsGetFileOrderIds) {
  fb::FlatBufferBuilder b;
  GraphBuilder g(b);
  // The value's dtype 1 is read as Float. Its dims are a fixed 3, a symbolic "batch", and a Dim
  // with no fields, which reads as a fixed 0.
  g.value("x", 1, {sc::CreateDim(b, 3), sc::CreateDimDirect(b, 0, "batch"), sc::CreateDim(b)});
  g.inline_const<float>("w", {3}, {1.0f, 2.0f, 3.0f});
  // With no dtype given, the value has neither a dtype nor a shape.
  g.value("y", std::nullopt);
  g.op("add", kAdd, {0, 1}, {2});
  // dtype 3 is read as UInt8.
  g.value("u8", 3);
  const Bytes md = finish_model(b, g.finish({0}, {2}));  // borrowed by the model
  auto r = load(md);
  ASSERT_TRUE(r) << r.error().message();
  const Model& m = *r;
  ASSERT_EQ(m.graph().node_count(), 5u);
  const ValueNode* x = node_at(m, 1).as_value();
  ASSERT_TRUE(x && x->shape);
  EXPECT_EQ(*x->shape, (std::vector<Dim>{Dim::fixed(3), Dim::symbolic("batch"), Dim::fixed(0)}));
  EXPECT_EQ(x->dtype, DataType::Float);
  EXPECT_EQ(node_at(m, 2).name, "w");
  EXPECT_EQ(node_at(m, 2).as_constant()->tensor().to_vector<float>(), (std::vector<float>{1, 2, 3}));
  EXPECT_FALSE(node_at(m, 3).as_value()->dtype);
  EXPECT_FALSE(node_at(m, 3).as_value()->shape);
  const OperatorNode* add = node_at(m, 4).as_operator();
  ASSERT_TRUE(add);
  EXPECT_EQ(add->op->name(), "Add");
  EXPECT_EQ(add->inputs, (std::vector<std::optional<NodeId>>{1, 2}));
  EXPECT_EQ(add->outputs, (std::vector<std::optional<NodeId>>{3}));
  EXPECT_EQ(node_at(m, 5).as_value()->dtype, DataType::UInt8);

  // And it runs: [1, 2, 3] + x.
  auto x_in = Tensor::from_vector<float>({3}, {10, 20, 30});
  ASSERT_TRUE(x_in);
  // x is fed under id 1, and the result comes from output y, id 3.
  auto out = m.graph().run({{1, Value(*x_in)}});
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ((*out)[0].as_tensor()->to_vector<float>(), (std::vector<float>{11, 22, 33}));
}

// Each case builds a graph with no inputs or outputs. The "in node" prefix appears only when the
// failing node has a name, as the unnamed case shows.
TEST(GraphLoaderTest, NodeAndOperandErrorsNameTheNode) {
  using Build = std::function<void(fb::FlatBufferBuilder&, GraphBuilder&)>;
  struct Case {
    const char* what;
    Build build;
    Tag tag;
    const char* message;
  };
  const Case cases[] = {
      {"no kind", [](auto&, GraphBuilder& g) { g.raw("n", sc::NodeKind::NONE, 0); }, Tag::GraphError,
       "in node \"n\": graph error: unknown node type"},
      {"unknown kind tag",
       [](fb::FlatBufferBuilder& b, GraphBuilder& g) {
         // Tag 9 is outside the NodeKind values and fails the same way as NONE.
         g.raw("n", static_cast<sc::NodeKind>(9), model_file::testing::RawTable(b).done());
       },
       Tag::GraphError, "in node \"n\": graph error: unknown node type"},
      {"unnamed node", [](auto&, GraphBuilder& g) { g.raw(nullptr, sc::NodeKind::NONE, 0); }, Tag::GraphError,
       "graph error: unknown node type"},
      {"input is the operator itself",
       [](auto&, GraphBuilder& g) {
         g.value("x");
         // Operands must name a node earlier in file order. Index 1 here is the operator's own
         // position, which is also refused.
         g.op("op", kIdentity, {1}, {0});
       },
       Tag::GraphError, "in node \"op\": graph error: operator input is invalid"},
      {"input is a later node",
       [](auto&, GraphBuilder& g) {
         g.value("x");
         g.op("op", kIdentity, {2}, {0});
         g.value("z");
       },
       Tag::GraphError, "in node \"op\": graph error: operator input is invalid"},
      {"output is a later node",
       [](auto&, GraphBuilder& g) {
         g.value("x");
         g.op("op", kIdentity, {0}, {2});
         g.value("y");
       },
       Tag::GraphError, "in node \"op\": graph error: operator output is invalid"},
      {"too many inputs, absent ones counted",
       [](auto&, GraphBuilder& g) {
         g.value("x");
         // The absent operand -1 still counts toward Add's limit of two inputs.
         g.op("op", kAdd, {0, 0, -1}, {0});
       },
       Tag::OperatorInvalid, "in node \"op\": operator error: operator has 3 inputs but maximum is 2"},
      {"a bad input is reported before the count",
       [](auto&, GraphBuilder& g) {
         g.value("x");
         // Operand 9 is invalid, and that is reported instead of the three-input count, so
         // operands are checked before arity.
         g.op("op", kAdd, {0, 0, 9}, {0});
       },
       Tag::GraphError, "in node \"op\": graph error: operator input is invalid"},
      {"operator code beyond the table", [](auto&, GraphBuilder& g) { g.op("op", 200, {}, {}); },
       Tag::OperatorInvalid, "in node \"op\": operator error: operator not supported"},
      {"feature-gated operator", [](auto&, GraphBuilder& g) { g.op("drop", 112, {}, {}); },
       Tag::OperatorInvalid,
       "in node \"drop\": operator error: Dropout operator not enabled because mdlx was compiled without the "
       "\"random\" feature"},
      {"value dtype above 3", [](auto&, GraphBuilder& g) { g.value("v", 4); }, Tag::OperatorInvalid,
       "in node \"v\": operator error: error in attribute \"\": unknown value"},
      {"inline tag unknown",
       [](fb::FlatBufferBuilder& b, GraphBuilder& g) {
         std::vector<std::uint32_t> shape{1};
         // An unknown ConstantData tag 7 and a constant with no data at all give the same message.
         auto c = sc::CreateConstantNodeDirect(b, &shape, static_cast<sc::ConstantData>(7),
                                               model_file::testing::RawTable(b).done());
         g.raw("c", sc::NodeKind::ConstantNode, c.Union());
       },
       Tag::GraphError, "in node \"c\": graph error: unsupported data type for inline constant"},
      {"no data at all",
       [](fb::FlatBufferBuilder& b, GraphBuilder& g) {
         std::vector<std::uint32_t> shape{1};
         g.raw("c", sc::NodeKind::ConstantNode, sc::CreateConstantNodeDirect(b, &shape).Union());
       },
       Tag::GraphError, "in node \"c\": graph error: unsupported data type for inline constant"},
      {"an empty constant whose other sizes overflow",
       [](auto&, GraphBuilder& g) {
         // A zero dimension makes the element count 0, yet the shape is still refused, because the
         // other three sizes (each 4294967295) multiply beyond 64 bits.
         g.inline_const<float>("c", {0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}, {});
       },
       Tag::GraphError,
       "in node \"c\": graph error: constant shape [0, 4294967295, 4294967295, 4294967295] is too large"},
      {"inline count differs from the shape",
       [](auto&, GraphBuilder& g) {
         // Shape [2, 2] needs 2 × 2 = 4 values, but only 3 are given.
         g.inline_const<float>("c", {2, 2}, {1, 2, 3});
       },
       Tag::GraphError, "in node \"c\": graph error: constant has 3 elements but its shape [2, 2] needs 4"},
  };
  for (const Case& c : cases) {
    fb::FlatBufferBuilder b;
    GraphBuilder g(b);
    c.build(b, g);
    auto r = load(finish_model(b, g.finish({}, {})));
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().tag(), c.tag) << c.what;
    EXPECT_EQ(r.error().message(), c.message) << c.what;
  }
}

// Any negative operand, -1 or -5, becomes absent. Repeated outputs are kept as written: node b
// writes id 2 twice, and node a writes it too.
TEST(GraphLoaderTest, NegativeOperandsAreAbsentAndDuplicatesPass) {
  fb::FlatBufferBuilder b;
  GraphBuilder g(b);
  g.value("x");
  g.value("y");
  g.op("a", kAdd, {0, -1}, {1, -5});
  g.op("b", kIdentity, {0}, {1, 1});  // the same output twice, and again as another's
  auto r = load(finish_model(b, g.finish({0}, {1})));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(node_at(*r, 3).as_operator()->inputs, (std::vector<std::optional<NodeId>>{1, std::nullopt}));
  EXPECT_EQ(node_at(*r, 3).as_operator()->outputs, (std::vector<std::optional<NodeId>>{2, std::nullopt}));
  EXPECT_EQ(node_at(*r, 4).as_operator()->outputs, (std::vector<std::optional<NodeId>>{2, 2}));
}

// load_borrowed keeps the caller's buffer, so the in-place views can be checked against md. Shape
// {} is a scalar holding one element, and {2, 0} holds none.
TEST(GraphLoaderTest, InlineConstantsOfEveryType) {
  fb::FlatBufferBuilder b;
  GraphBuilder g(b);
  g.inline_const<float>("f", {2}, {1.5f, -2.0f});
  g.inline_const<std::int32_t>("i", {1, 2}, {7, -8});
  g.inline_const<std::int8_t>("i8", {3}, {-1, 0, 1});
  g.inline_const<std::uint8_t>("u8", {}, {255});
  g.inline_const<float>("empty", {2, 0}, {});
  const Bytes md = finish_model(b, g.finish({}, {}));
  auto r = load_borrowed(md);
  ASSERT_TRUE(r) << r.error().message();
  const Model& m = *r;
  EXPECT_EQ(node_at(m, 1).as_constant()->tensor().to_vector<float>(), (std::vector<float>{1.5f, -2.0f}));
  EXPECT_EQ(node_at(m, 2).as_constant()->tensor().shape(), (Shape{1, 2}));
  EXPECT_EQ(node_at(m, 2).as_constant()->tensor().to_vector<std::int32_t>(),
            (std::vector<std::int32_t>{7, -8}));
  EXPECT_EQ(node_at(m, 3).as_constant()->tensor().to_vector<std::int8_t>(),
            (std::vector<std::int8_t>{-1, 0, 1}));
  EXPECT_EQ(node_at(m, 4).as_constant()->tensor().shape(), Shape{});
  EXPECT_EQ(node_at(m, 4).as_constant()->tensor().to_vector<std::uint8_t>(),
            (std::vector<std::uint8_t>{255}));
  EXPECT_EQ(node_at(m, 5).as_constant()->tensor().numel(), 0);
  // All used in place: views into the model data.
  for (NodeId id = 1; id <= 4; ++id) {
    const Tensor& t = node_at(m, id).as_constant()->tensor();
    EXPECT_FALSE(t.is_owned()) << id;
    const auto* p = static_cast<const std::uint8_t*>(t.raw_data());
    // Each view must start inside the model buffer, which shows it was not copied.
    EXPECT_TRUE(p >= md.data() && p < md.data() + md.size()) << id;
  }
}

// A container whose tensor-data segment holds `tensor_data`, with constants
// made by `build`.
Bytes with_tensor_data(const std::function<void(GraphBuilder&)>& build, const Bytes& tensor_data,
                       std::size_t gap = 0) {
  fb::FlatBufferBuilder b;
  GraphBuilder g(b);
  build(g);
  // `gap` goes unchanged to container, and the tensor data comes last, ending the file.
  return container(finish_model(b, g.finish({}, {})), tensor_data, gap);
}

// Copies each float's in-memory bytes, 4 apiece, so {1, 2} gives 8 bytes.
Bytes floats_le(const std::vector<float>& v) {
  Bytes out(v.size() * 4);
  std::memcpy(out.data(), v.data(), out.size());
  return out;
}

// The segment is 24 bytes. Each case calls external_const(name, shape, dtype, offset), and offset
// plus element count times element size must not pass 24.
TEST(GraphLoaderTest, ExternalConstantBounds) {
  const Bytes td = floats_le({1, 2, 3, 4, 5, 6});  // 24 bytes, ending the file
  using Build = std::function<void(GraphBuilder&)>;
  struct Case {
    const char* what;
    Build build;
    const char* error;  // nullptr: loads
  };
  const std::uint64_t huge = ~std::uint64_t{0};
  const Case cases[] = {
      {"[2, 3] floats end exactly at the file end",
       [](GraphBuilder& g) {
         g.external_const("c", {2, 3}, 1, 0);
       },
       nullptr},
      {"one byte too far",
       [](GraphBuilder& g) {
         // Six floats take 24 bytes, so from offset 1 they end at 25, one past the segment.
         g.external_const("c", {2, 3}, 1, 1);
       },
       "in node \"c\": graph error: invalid tensor data offset"},
      {"empty shape reads one element", [](GraphBuilder& g) { g.external_const("c", {}, 1, 20); }, nullptr},
      {"empty shape one byte too far", [](GraphBuilder& g) { g.external_const("c", {}, 1, 21); },
       "in node \"c\": graph error: invalid tensor data offset"},
      {"a zero size reads nothing at the end",
       [](GraphBuilder& g) {
         // Zero elements are accepted at offset 24, the end, but refused at 25, so the offset
         // itself must lie within the segment.
         g.external_const("c", {0, 5}, 1, 24);
       },
       nullptr},
      {"a zero size past the end", [](GraphBuilder& g) { g.external_const("c", {0}, 1, 25); },
       "in node \"c\": graph error: invalid tensor data offset"},
      {"offset overflows", [huge](GraphBuilder& g) { g.external_const("c", {1}, 1, huge); },
       "in node \"c\": graph error: invalid tensor data offset"},
      {"count overflows",
       [](GraphBuilder& g) {
         // (2^32 - 1)^3 elements overflow 64 bits before any byte size is taken.
         g.external_const("c", {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}, 3, 0);
       },
       "in node \"c\": graph error: invalid tensor data offset"},
      {"length overflows",
       [](GraphBuilder& g) {
         // (2^32 - 1)^2 elements still fit in 64 bits, but 4 bytes each does not.
         g.external_const("c", {0xFFFFFFFFu, 0xFFFFFFFFu}, 1, 0);
       },
       "in node \"c\": graph error: invalid tensor data offset"},
      {"an empty constant whose other sizes overflow",
       [](GraphBuilder& g) {
         // The same shape message as for an inline constant shows the shape check comes before the
         // range check.
         g.external_const("c", {0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}, 1, 0);
       },
       "in node \"c\": graph error: constant shape [0, 4294967295, 4294967295, 4294967295] is too large"},
      {"dtype absent", [](GraphBuilder& g) { g.external_const("c", {1}, std::nullopt, 0); },
       "in node \"c\": graph error: unsupported data type for external constant"},
      {"dtype 4", [](GraphBuilder& g) { g.external_const("c", {1}, 4, 0); },
       "in node \"c\": graph error: unsupported data type for external constant"},
      {"dtype is checked before the range", [huge](GraphBuilder& g) { g.external_const("c", {1}, 9, huge); },
       "in node \"c\": graph error: unsupported data type for external constant"},
  };
  for (const Case& c : cases) {
    const Bytes f = with_tensor_data(c.build, td);
    auto r = load(f);
    if (!c.error) {
      EXPECT_TRUE(r) << c.what << ": " << error_of(r);
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().message(), c.error) << c.what;
    }
  }
  // Reading the six floats back confirms the in-range case takes its values from the segment.
  auto r = load(with_tensor_data([](GraphBuilder& g) { g.external_const("c", {2, 3}, 1, 0); }, td));
  ASSERT_TRUE(r);
  EXPECT_EQ(node_at(*r, 1).as_constant()->tensor().to_vector<float>(),
            (std::vector<float>{1, 2, 3, 4, 5, 6}));
}

// Without a header there is no segment. Every dtype, including 7 and absent, gets the same
// missing-section error, so the section's absence is checked before the dtype.
TEST(GraphLoaderTest, ExternalDataNeedsAHeader) {
  for (std::optional<std::uint16_t> dtype :
       {std::optional<std::uint16_t>(1), std::optional<std::uint16_t>(7), std::optional<std::uint16_t>()}) {
    fb::FlatBufferBuilder b;
    GraphBuilder g(b);
    g.external_const("c", {1}, dtype, 0);
    auto r = load(finish_model(b, g.finish({}, {})));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "in node \"c\": graph error: tensor data section missing");
  }
}

TEST(GraphLoaderTest, ExternalWinsOverInlineData) {
  const std::vector<float> inline_values{9};
  // The inline value 9 is ignored, and 4 is read from the segment.
  const Bytes f = with_tensor_data([&](GraphBuilder& g) { g.external_const("c", {1}, 1, 0, &inline_values); },
                                   floats_le({4}));
  auto r = load(f);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(node_at(*r, 1).as_constant()->tensor().to_vector<float>(), (std::vector<float>{4}));
}

TEST(GraphLoaderTest, AlignedExternalDataIsUsedInPlaceUnalignedIsCopied) {
  // The same two floats at an offset that is a multiple of 4 and at one
  // that is not; int8 data at an odd address.
  Bytes td = floats_le({1.25f, -3.5f});           // 0..8
  td.push_back(0);                                // 8
  const Bytes again = floats_le({1.25f, -3.5f});  // 9..17
  td.insert(td.end(), again.begin(), again.end());
  td.push_back(0x80);  // 17: int8 -128
  const Bytes f = with_tensor_data(
      [](GraphBuilder& g) {
        g.external_const("aligned", {2}, 1, 0);
        g.external_const("unaligned", {2}, 1, 9);
        // The int8 at offset 17 and the dtype 0 constant reusing offset 9 cover the remaining
        // cases: one byte needs no alignment, and four bytes at 9 are unaligned.
        g.external_const("int8", {1}, 2, 17);
        g.external_const("i32", {1}, 0, 9);
      },
      td);
  const auto addr = [&](std::size_t file_pos) {
    return reinterpret_cast<std::uintptr_t>(f.data() + file_pos);
  };
  // The segment ends the file, so it starts at the file size minus its length.
  const std::size_t td_pos = f.size() - td.size();
  ASSERT_EQ(addr(td_pos) % 4, 0u);
  auto r = load_borrowed(f);
  ASSERT_TRUE(r) << r.error().message();
  const Tensor& a = node_at(*r, 1).as_constant()->tensor();
  const Tensor& u = node_at(*r, 2).as_constant()->tensor();
  const Tensor& i8 = node_at(*r, 3).as_constant()->tensor();
  // Offset 0 is 4-aligned and used in place. Offset 9 is not, so its floats are copied into an
  // owned tensor with the same values.
  EXPECT_FALSE(a.is_owned());
  EXPECT_EQ(a.raw_data(), f.data() + td_pos);
  EXPECT_TRUE(u.is_owned());
  EXPECT_EQ(a.to_vector<float>(), u.to_vector<float>());
  EXPECT_EQ(u.to_vector<float>(), (std::vector<float>{1.25f, -3.5f}));
  // A one-byte element is never misaligned, so offset 17 stays in place.
  EXPECT_FALSE(i8.is_owned());
  EXPECT_EQ(i8.raw_data(), f.data() + td_pos + 17);
  EXPECT_EQ(i8.to_vector<std::int8_t>(), (std::vector<std::int8_t>{-128}));
  std::int32_t want;
  // The expected int32 is whatever those four bytes read as, taken with memcpy so the test fixes
  // no numeric value.
  std::memcpy(&want, again.data(), 4);
  EXPECT_EQ(node_at(*r, 4).as_constant()->tensor().to_vector<std::int32_t>(),
            (std::vector<std::int32_t>{want}));
}

TEST(GraphLoaderTest, InPlaceConstantsHoldTheBytes) {
  const Bytes td = floats_le({1, 2, 3, 4});
  const Bytes in_place = with_tensor_data([](GraphBuilder& g) { g.external_const("c", {4}, 1, 0); }, td);
  // At offset 1 the floats are unaligned and copied, so no constant holds the bytes.
  const Bytes copied = with_tensor_data([](GraphBuilder& g) { g.external_const("c", {3}, 1, 1); }, td);
  const auto opts = make_load_options(registries());
  {
    ModelBytes bytes = ModelBytes::owned(in_place);
    std::optional<Model> m;
    {
      // r holds the reference until it is moved into m, and m then keeps the bytes alive.
      auto r = read_mdlx_model(bytes, opts);
      ASSERT_TRUE(r) << r.error().message();
      m.emplace(std::move(r).value());
    }
    EXPECT_EQ(bytes.use_count(), 2);  // ours and the constant's
    m.reset();
    EXPECT_EQ(bytes.use_count(), 1);
  }
  {
    ModelBytes bytes = ModelBytes::owned(copied);
    auto r = read_mdlx_model(bytes, opts);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(bytes.use_count(), 1);  // every constant was copied
  }
  {
    // An in-place constant, then a node that fails: nothing is kept.
    fb::FlatBufferBuilder b;
    GraphBuilder g(b);
    g.inline_const<float>("c", {1}, {1});
    // dtype 9 fails after the in-place constant c was made. The failed load drops every reference
    // it took.
    g.value("v", 9);
    ModelBytes bytes = ModelBytes::owned(finish_model(b, g.finish({}, {})));
    auto r = read_mdlx_model(bytes, opts);
    ASSERT_FALSE(r);
    EXPECT_EQ(bytes.use_count(), 1);
  }
}

TEST(GraphLoaderTest, CopiedModelDataKeepsItsCopyAlive) {
  // Model data at file offset 36 is not 8-aligned, so it is read from an
  // aligned copy; inline constants in place must keep that copy alive.
  fb::FlatBufferBuilder b;
  GraphBuilder g(b);
  g.inline_const<float>("c", {3}, {0.5f, 1.5f, 2.5f});
  // A gap of 4 before the model data puts it at an 8-misaligned offset.
  const Bytes f = container(finish_model(b, g.finish({}, {})), {}, 4);
  std::optional<Model> m;
  {
    ModelBytes bytes = ModelBytes::owned(f);
    // bytes is moved in and goes out of scope, so only m keeps the aligned copy alive for the read
    // below.
    auto r = read_mdlx_model(std::move(bytes), make_load_options(registries()));
    ASSERT_TRUE(r) << r.error().message();
    m.emplace(std::move(r).value());
  }
  EXPECT_EQ(node_at(*m, 1).as_constant()->tensor().to_vector<float>(),
            (std::vector<float>{0.5f, 1.5f, 2.5f}));
}

// A registry whose Loop reader loads the body and makes an Identity.
std::shared_ptr<const Registries> with_loop_reader() {
  auto r = std::make_shared<Registries>();
  r->ops = build_op_registry();
  // Replaces only code 116. The reader loads the Loop attributes, body graph included, so any body
  // error becomes its error, and it returns an Identity so the rest loads.
  r->ops.register_op(kLoop, [](const sc::OperatorNode& n, OpLoadContext& ctx) -> ReadOpResult {
    (void)SUPPORT_TRY(read_loop_attrs(n, ctx));
    return SharedOperator(std::make_shared<ops::Identity>());
  });
  return r;
}

TEST(GraphLoaderTest, BodyGraphErrorsCarryBothNodeNames) {
  fb::FlatBufferBuilder b;
  GraphBuilder body(b);
  body.value("bx");
  // The body has bx at index 0 and inner_add at 1, so operand 3 names no earlier node.
  body.op("inner_add", kAdd, {0, 3}, {0});
  auto body_graph = body.finish({0}, {0});
  GraphBuilder g(b);
  g.value("x");
  // LoopAttrs points to the body Graph built in the same buffer.
  g.op("loop", kLoop, {0}, {0}, sc::OperatorAttrs::LoopAttrs, sc::CreateLoopAttrs(b, body_graph).Union());
  auto r = load(finish_model(b, g.finish({0}, {0})), with_loop_reader());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().tag(), Tag::OperatorInvalid);
  // node() names the outer node. The inner node's name is reached through the ReadOpError payload
  // and its subgraph().
  EXPECT_EQ(r.error().node(), "loop");
  EXPECT_EQ(
      r.error().message(),
      "in node \"loop\": operator error: subgraph error: in node \"inner_add\": graph error: operator input is "
      "invalid");
  const auto* op_err = r.error().inner().payload_as<ReadOpError>();
  ASSERT_TRUE(op_err && op_err->subgraph());
  EXPECT_EQ(op_err->subgraph()->node(), "inner_add");
}

TEST(GraphLoaderTest, BodyGraphLoadsWithItsOwnIds) {
  fb::FlatBufferBuilder b;
  GraphBuilder body(b);
  body.value("bx");
  body.inline_const<float>("k", {1}, {2});
  body.value("by");
  body.op("inner_add", kAdd, {0, 1}, {2});
  // The body's indices are its own: input 0 is id 1, output 2 is id 3, and capture 0 is id 1,
  // independent of the outer graph.
  auto body_graph = body.finish({0}, {2}, {0});
  GraphBuilder g(b);
  g.value("x");
  g.op("loop", kLoop, {0}, {0}, sc::OperatorAttrs::LoopAttrs, sc::CreateLoopAttrs(b, body_graph).Union());
  const Bytes md = finish_model(b, g.finish({0}, {0}));
  auto r = load(md, with_loop_reader());
  ASSERT_TRUE(r) << r.error().message();
}

}  // namespace
}  // namespace mdlx::model
