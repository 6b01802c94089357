// The registry: codes and names, the reader kinds, and what a code without
// a reader gives.
#include "mdlx/model/op_registry.h"

#include <gtest/gtest.h>

#include "mdlx/model/tests/model_builder.h"
#include "mdlx-model-file/tests/test_models.h"
#include "mdlx/ops/activations.h"
#include "mdlx/ops/cast.h"

namespace mdlx::model {
namespace {

using namespace test;  // NOLINT

// One OperatorNode as the root of its own buffer.
class OneNode {
 public:
  // type_ is written with ForceDefaults on, so a code equal to the schema default is still stored.
  // With no type the field is absent and reads as the default, which resolves to Add. Defaults are
  // switched off again so the attribute fields are written as usual.
  OneNode(std::optional<std::uint8_t> type, sc::OperatorAttrs tag = sc::OperatorAttrs::NONE,
          std::function<fb::Offset<void>(fb::FlatBufferBuilder&)> attrs = nullptr) {
    auto a = attrs ? attrs(b_) : fb::Offset<void>();
    sc::OperatorNodeBuilder n(b_);
    if (type) {
      b_.ForceDefaults(true);
      n.add_type_(*type);
      b_.ForceDefaults(false);
    }
    if (attrs) {
      n.add_attrs_type(tag);
      n.add_attrs(a);
    }
    b_.Finish(n.Finish());
  }
  // The reference points into b_ and is valid only while this OneNode lives.
  const sc::OperatorNode& node() const { return *fb::GetRoot<sc::OperatorNode>(b_.GetBufferPointer()); }

 private:
  fb::FlatBufferBuilder b_;
};

// Every body graph loads as an empty Graph, so the If and Loop readers can succeed without real
// subgraphs.
class NoBodies final : public OpLoadContext {
 public:
  support::Result<Graph, ReadOpError> load_graph(const sc::Graph&) override { return Graph(); }
};

// Reduces read_op's outcome to one string: "(read NAME)" with the built operator's own name on
// success, otherwise the error message.
std::string read_error(const OpRegistry& r, const OneNode& n) {
  NoBodies ctx;
  auto op = read_op(r, n.node(), ctx);
  return op ? "(read " + std::string(op.value()->name()) + ")" : op.error().message();
}

// Spot checks across the named range and past its end. The count over all 256 byte values confirms
// that exactly 129 codes have names.
TEST(OpRegistryTest, NamesOfTheCodes) {
  struct Case {
    int code;
    std::optional<std::string_view> name;
  };
  const Case cases[] = {
      {0, "Add"},    {34, "Pad"},   {95, "RandomUniform"},  {104, "If"},         {112, "Dropout"},
      {116, "Loop"}, {127, "STFT"}, {128, "GlobalMaxPool"}, {129, std::nullopt}, {255, std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(op_type_name(static_cast<std::uint8_t>(c.code)), c.name) << c.code;
  int named = 0;
  for (int code = 0; code < 256; ++code) named += op_type_name(static_cast<std::uint8_t>(code)).has_value();
  EXPECT_EQ(named, 129);
}

TEST(OpRegistryTest, ReaderOutcomes) {
  const OpRegistry r = build_op_registry();
  const auto conv_attrs = [](fb::FlatBufferBuilder& b) { return sc::CreateConvAttrs(b).Union(); };
  struct Case {
    const char* what;
    OneNode node;
    const char* outcome;
  };
  // Code 39 (Relu) takes no attributes, so a stray Conv table is ignored. Code 24 needs its own
  // table, so a Conv table fails. Feature-gated codes fail with the same text whether or not a
  // table is given.
  const Case cases[] = {
      {"absent type_ is Add", OneNode(std::nullopt), "(read Add)"},
      {"an attribute-free operator ignores a table", OneNode(39, sc::OperatorAttrs::ConvAttrs, conv_attrs),
       "(read Relu)"},
      {"an attribute reader wants its table", OneNode(24, sc::OperatorAttrs::ConvAttrs, conv_attrs),
       "attributes are missing"},
      {"Cast to 4",
       OneNode(5, sc::OperatorAttrs::CastAttrs,
               [](fb::FlatBufferBuilder& b) {
                 return sc::CreateCastAttrs(b, static_cast<sc::DataType>(4)).Union();
               }),
       "error in attribute \"to\": unknown value"},
      {"code beyond the table", OneNode(200), "operator not supported"},
      {"code 129", OneNode(129), "operator not supported"},
      {"Dropout without a table", OneNode(112),
       "Dropout operator not enabled because mdlx was compiled without the \"random\" feature"},
      {"Dropout with a table",
       OneNode(112, sc::OperatorAttrs::DropoutAttrs,
               [](fb::FlatBufferBuilder& b) { return sc::CreateDropoutAttrs(b, 3).Union(); }),
       "Dropout operator not enabled because mdlx was compiled without the \"random\" feature"},
      {"STFT", OneNode(127),
       "STFT operator not enabled because mdlx was compiled without the \"fft\" feature"},
      {"RandomNormalLike", OneNode(99),
       "RandomNormalLike operator not enabled because mdlx was compiled without the \"random\" feature"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_error(r, c.node), c.outcome) << c.what;

  // The six feature-gated codes carry their name and feature as fields.
  NoBodies ctx;
  // Besides the message, the error exposes kind, name and feature for a caller to inspect.
  auto dropout = read_op(r, OneNode(112).node(), ctx);
  ASSERT_FALSE(dropout);
  EXPECT_EQ(dropout.error().kind(), ReadOpError::Kind::FeatureNotEnabled);
  EXPECT_EQ(dropout.error().name(), "Dropout");
  EXPECT_EQ(dropout.error().feature(), "random");
}

// Empty tables reach the built operators unchanged: their params() hold the same zero defaults the
// attribute readers give.
TEST(OpRegistryTest, OperatorsGetThisFormatsDefaults) {
  const OpRegistry r = build_op_registry();
  NoBodies ctx;
  const auto empty = [](fb::FlatBufferBuilder& b) { return model_file::testing::RawTable(b).done(); };
  auto leaky = read_op(r, OneNode(24, sc::OperatorAttrs::LeakyReluAttrs, empty).node(), ctx);
  ASSERT_TRUE(leaky) << leaky.error().message();
  const auto* l = dynamic_cast<const ops::LeakyRelu*>(leaky.value().get());
  ASSERT_TRUE(l);
  EXPECT_EQ(l->params().alpha, 0.0f);  // not ONNX's 0.01
  auto hs = read_op(r, OneNode(83, sc::OperatorAttrs::HardSigmoidAttrs, empty).node(), ctx);
  ASSERT_TRUE(hs) << hs.error().message();
  const auto* h = dynamic_cast<const ops::HardSigmoid*>(hs.value().get());
  ASSERT_TRUE(h);
  EXPECT_EQ(h->params().alpha, 0.0f);
  EXPECT_EQ(h->params().beta, 0.0f);
  auto cast = read_op(r, OneNode(5, sc::OperatorAttrs::CastAttrs, empty).node(), ctx);
  ASSERT_TRUE(cast) << cast.error().message();
  EXPECT_EQ(dynamic_cast<const ops::Cast*>(cast.value().get())->params().to, DataType::Int32);
}

// An empty registry still knows names. A named code with no reader reports its name, and an
// unnamed code such as 250 gets the plain message.
TEST(OpRegistryTest, CodesWithoutAReaderAreUnavailableByName) {
  OpRegistry empty;
  EXPECT_EQ(read_error(empty, OneNode(34)), "Pad operator not supported or not enabled");
  EXPECT_EQ(read_error(empty, OneNode(0)), "Add operator not supported or not enabled");
  EXPECT_EQ(read_error(empty, OneNode(250)), "operator not supported");
}

// register_op returns the reader it replaced: nothing on the first registration, the old reader on
// the second. The size stays 1, and reads use the newer reader.
TEST(OpRegistryTest, RegisteringAgainReplacesTheReader) {
  OpRegistry r;
  auto make = [](const char* tag) {
    return [tag](const sc::OperatorNode&, OpLoadContext&) -> ReadOpResult {
      return support::err(ReadOpError::attr_error(tag, "x"));
    };
  };
  EXPECT_FALSE(r.register_op(7, make("first")));
  auto old = r.register_op(7, make("second"));
  EXPECT_TRUE(old.has_value());
  EXPECT_EQ(r.size(), 1u);
  EXPECT_EQ(read_error(r, OneNode(7)), "error in attribute \"second\": x");
}

TEST(OpRegistryTest, EveryBuiltReaderMakesItsOwnOperator) {
  // A reader that succeeds on a node without attributes must make the
  // operator of its code's name.
  const OpRegistry r = build_op_registry();
  NoBodies ctx;
  for (int code = 0; code < 129; ++code) {
    // Codes without a reader are skipped, and failing reads are not checked. Only a successful
    // read must produce the operator that op_type_name names.
    if (!r.find(static_cast<std::uint8_t>(code))) continue;
    auto op = read_op(r, OneNode(static_cast<std::uint8_t>(code)).node(), ctx);
    if (op) {
      EXPECT_EQ(op.value()->name(), *op_type_name(static_cast<std::uint8_t>(code))) << code;
    }
  }
}

}  // namespace
}  // namespace mdlx::model
