// The attribute readers: this format's defaults, enumeration mapping with
// fallbacks and errors, and the body-graph readers.
#include "mdlx/model/op_attrs.h"

#include <gtest/gtest.h>

#include "mdlx-model-file/tests/test_models.h"
#include "mdlx/model/op_registry.h"
#include "mdlx/model/tests/model_builder.h"

namespace mdlx::model {
namespace {

using namespace test;   // NOLINT
using namespace attrs;  // NOLINT
using kernels::CoordinateMode;
using kernels::NearestMode;
using kernels::ResizeMode;

using MakeAttrs = std::function<fb::Offset<void>(fb::FlatBufferBuilder&)>;

// An OperatorNode with an attribute table (or none) as its buffer's root.
class AttrNode {
 public:
  // The attribute table is built before OperatorNodeBuilder starts, since a FlatBuffers builder
  // cannot build one table while another is under construction. With a null make, neither the
  // union tag nor the offset is added, so the node has no attributes at all.
  AttrNode(sc::OperatorAttrs tag, const MakeAttrs& make) {
    auto a = make ? make(b_) : fb::Offset<void>();
    sc::OperatorNodeBuilder n(b_);
    if (make) {
      n.add_attrs_type(tag);
      n.add_attrs(a);
    }
    b_.Finish(n.Finish());
  }
  // The returned reference points into b_, so it is valid only while this AttrNode lives; the
  // tests keep each AttrNode, or the shared_ptr holding it, in scope until the read is done.
  const sc::OperatorNode& operator*() const { return *fb::GetRoot<sc::OperatorNode>(b_.GetBufferPointer()); }

 private:
  fb::FlatBufferBuilder b_;
};

// Unwraps a successful read. On error it records a non-fatal failure with the message and returns
// a value-initialized T, so the test goes on to its later checks.
template <class T>
T ok(AttrResult<T> r) {
  if (!r) {
    ADD_FAILURE() << r.error().message();
    return T{};
  }
  return std::move(r).value();
}

// Gives the error message, or the sentinel "(no error)" when the read succeeded, so a single
// EXPECT_EQ can compare either outcome.
template <class T>
std::string fails(AttrResult<T> r) {
  return r ? std::string("(no error)") : r.error().message();
}

// Turns a brace list into a std::vector<std::uint32_t>, the vector type these tests pass by
// pointer to the CreateXxxDirect helpers.
std::vector<std::uint32_t> u32(std::initializer_list<std::uint32_t> v) { return v; }

// Expected result for auto-pad Same, which carries no explicit pads.
const Padding kSame{Padding::Kind::Same, {}};
// Expected result for fixed padding when no pads are stored: four zeros.
const Padding kZeros{Padding::Kind::Fixed, {0, 0, 0, 0}};

// A table with no fields reads as Same padding, zero groups and unit strides and dilations. Same
// (value 0) drops any pads, NotSet (value 1) uses the pads or four zeros, and the out-of-range
// value 7 gives fixed zeros and also drops the pads it was given.
TEST(OpAttrsTest, ConvPaddingGroupsStridesDilations) {
  // Captured by reference in two cases below, so it must stay alive until the loop runs those
  // lambdas during AttrNode construction.
  auto pads = u32({1, 1, 1, 1});
  struct Case {
    const char* what;
    MakeAttrs make;
    Padding padding;
    std::size_t groups;
    Sizes strides, dilations;
  };
  const Case cases[] = {
      {"empty table", [](auto& b) { return sc::CreateConvAttrs(b).Union(); }, kSame, 0, {1, 1}, {1, 1}},
      {"auto_pad 0 ignores pads",
       [&](auto& b) { return sc::CreateConvAttrsDirect(b, sc::AutoPad::Same, &pads).Union(); },
       kSame,
       0,
       {1, 1},
       {1, 1}},
      {"auto_pad 1 without pads",
       [](auto& b) { return sc::CreateConvAttrsDirect(b, sc::AutoPad::NotSet).Union(); },
       kZeros,
       0,
       {1, 1},
       {1, 1}},
      {"auto_pad 1 with pads",
       [&](auto& b) {
         // CreateConvAttrsDirect copies these vectors into the buffer, so they may go out of scope
         // when the lambda returns.
         auto p = u32({0, 1, 2, 3}), s = u32({2, 2}), d = u32({3, 3});
         return sc::CreateConvAttrsDirect(b, sc::AutoPad::NotSet, &p, 4, &s, &d).Union();
       },
       Padding{Padding::Kind::Fixed, {0, 1, 2, 3}},
       4,
       {2, 2},
       {3, 3}},
      {"auto_pad 7 ignores pads",
       [&](auto& b) { return sc::CreateConvAttrsDirect(b, static_cast<sc::AutoPad>(7), &pads).Union(); },
       kZeros,
       0,
       {1, 1},
       {1, 1}},
  };
  // Each case builds its own node and buffer, so no case sees another's table.
  for (const Case& c : cases) {
    const AttrNode n(sc::OperatorAttrs::ConvAttrs, c.make);
    const Conv a = ok(read_conv_attrs(*n));
    EXPECT_EQ(a.padding, c.padding) << c.what;
    EXPECT_EQ(a.groups, c.groups) << c.what;
    EXPECT_EQ(a.strides, c.strides) << c.what;
    EXPECT_EQ(a.dilations, c.dilations) << c.what;
  }
}

// Unlike Conv, an absent auto_pad gives fixed zero padding and absent groups gives 1. The second
// table sets Same, which again discards the pads it carries, and passes a null strides pointer,
// which reads as two ones.
TEST(OpAttrsTest, ConvTransposeDefaultsDifferFromConv) {
  const AttrNode only_strides(sc::OperatorAttrs::ConvTransposeAttrs, [](auto& b) {
    auto s = u32({2, 2});
    return sc::CreateConvTransposeAttrsDirect(b, &s).Union();
  });
  const ConvTranspose a = ok(read_conv_transpose_attrs(*only_strides));
  EXPECT_EQ(a.padding, kZeros);
  EXPECT_EQ(a.groups, 1u);
  EXPECT_EQ(a.strides, (Sizes{2, 2}));
  EXPECT_FALSE(a.output_padding);
  const AttrNode full(sc::OperatorAttrs::ConvTransposeAttrs, [](auto& b) {
    auto p = u32({1, 1, 1, 1}), op = u32({1, 0});
    return sc::CreateConvTransposeAttrsDirect(b, nullptr, sc::AutoPad::Same, &p, 2, &op).Union();
  });
  const ConvTranspose f = ok(read_conv_transpose_attrs(*full));
  EXPECT_EQ(f.padding, kSame);
  EXPECT_EQ(f.groups, 2u);
  EXPECT_EQ(f.strides, (Sizes{1, 1}));
  EXPECT_EQ(f.output_padding, (Sizes{1, 0}));
}

// Default strides take the kernel's length: a three-element kernel gives {1, 1, 1}. Pool padding
// follows the same auto_pad rules as Conv.
TEST(OpAttrsTest, PoolStridesFollowTheKernel) {
  const AttrNode max(sc::OperatorAttrs::MaxPoolAttrs, [](auto& b) {
    auto k = u32({3, 3, 3});
    return sc::CreateMaxPoolAttrsDirect(b, &k).Union();
  });
  const Pool m = ok(read_max_pool_attrs(*max));
  EXPECT_EQ(m.kernel_size, (Sizes{3, 3, 3}));
  EXPECT_EQ(m.strides, (Sizes{1, 1, 1}));
  EXPECT_EQ(m.padding, kSame);
  EXPECT_FALSE(m.ceil_mode);
  const AttrNode avg(sc::OperatorAttrs::AveragePoolAttrs, [](auto& b) {
    auto k = u32({2, 2}), p = u32({1, 0, 1, 0}), s = u32({2, 1});
    return sc::CreateAveragePoolAttrsDirect(b, &k, sc::AutoPad::NotSet, &p, &s, true, true).Union();
  });
  const Pool a = ok(read_average_pool_attrs(*avg));
  EXPECT_EQ(a.padding, (Padding{Padding::Kind::Fixed, {1, 0, 1, 0}}));
  EXPECT_EQ(a.strides, (Sizes{2, 1}));
  EXPECT_TRUE(a.count_include_pad);
  EXPECT_TRUE(a.ceil_mode);
  // A MaxPool table does not serve AveragePool.
  EXPECT_EQ(fails(read_average_pool_attrs(*max)), "attributes are missing");
}

TEST(OpAttrsTest, EnumerationFallbacks) {
  // Stores raw integers through static_cast, so values outside the enumerations reach the reader.
  const auto resize = [](int mode, int coord, int nearest) {
    const AttrNode n(sc::OperatorAttrs::ResizeAttrs, [=](auto& b) {
      return sc::CreateResizeAttrs(b, static_cast<sc::ResizeMode>(mode),
                                   static_cast<sc::CoordTransformMode>(coord),
                                   static_cast<sc::NearestMode>(nearest))
          .Union();
    });
    return ok(read_resize_attrs(*n));
  };
  // All zeros read as Nearest, HalfPixel and Floor.
  const Resize defaults = resize(0, 0, 0);
  EXPECT_EQ(defaults.mode, ResizeMode::Nearest);
  EXPECT_EQ(defaults.coord_mode, CoordinateMode::HalfPixel);
  EXPECT_EQ(defaults.nearest_mode, NearestMode::Floor);
  // Unknown values do not fail. Mode 2 and coordinate mode 4 read like their zero values, but
  // nearest mode 9 reads as RoundPreferFloor, not Floor, so for that field the fallback differs
  // from what value 0 gives.
  const Resize odd = resize(2, 4, 9);
  EXPECT_EQ(odd.mode, ResizeMode::Nearest);
  EXPECT_EQ(odd.coord_mode, CoordinateMode::HalfPixel);
  EXPECT_EQ(odd.nearest_mode, NearestMode::RoundPreferFloor);
  // In-range values map one to one: 1, 2 and 3 give Linear, AlignCorners and RoundPreferCeil.
  const Resize set = resize(1, 2, 3);
  EXPECT_EQ(set.mode, ResizeMode::Linear);
  EXPECT_EQ(set.coord_mode, CoordinateMode::AlignCorners);
  EXPECT_EQ(set.nearest_mode, NearestMode::RoundPreferCeil);

  // Every GRU table here has hidden_size 8 and linear_before_reset true; only the direction
  // varies.
  const auto gru = [](int d) {
    const AttrNode n(sc::OperatorAttrs::GRUAttrs, [=](auto& b) {
      return sc::CreateGRUAttrs(b, static_cast<sc::RNNDirection>(d), 8, true).Union();
    });
    return ok(read_gru_attrs(*n));
  };
  // Direction 3 reads as Forward without an error, while 2 and 1 give Bidirectional and Reverse.
  EXPECT_EQ(gru(3).direction, RnnDirection::Forward);
  EXPECT_EQ(gru(2).direction, RnnDirection::Bidirectional);
  EXPECT_EQ(gru(1).direction, RnnDirection::Reverse);
  EXPECT_EQ(gru(1).hidden_size, 8u);
  EXPECT_TRUE(gru(1).linear_before_reset);

  // Box order 5 reads as TopLeftBottomRight instead of failing.
  const AttrNode nms(sc::OperatorAttrs::NonMaxSuppressionAttrs, [](auto& b) {
    return sc::CreateNonMaxSuppressionAttrs(b, static_cast<sc::NMSBoxOrder>(5)).Union();
  });
  EXPECT_EQ(ok(read_nms_attrs(*nms)).box_order, BoxOrder::TopLeftBottomRight);
}

// Unlike the fallbacks above, these fields reject unknown values, and the error quotes the schema
// attribute name. Where a field has both an accepted and a rejected case, the accepted value sits
// just below the rejected one, for example Cast 3 reads and Cast 4 fails. Gelu's rejection has its
// own wording.
TEST(OpAttrsTest, EnumerationErrorsNameTheAttribute) {
  using Read = std::function<std::string()>;
  struct Case {
    const char* what;
    Read read;
    const char* error;  // nullptr: reads
  };
  // The node is heap-allocated and the pointer is held until the read returns, because the
  // OperatorNode reference points into the AttrNode's buffer.
  const auto node = [](sc::OperatorAttrs tag, MakeAttrs make) {
    return std::make_shared<AttrNode>(tag, make);
  };
  // Each helper builds a table holding one raw enumeration value and returns only the error text,
  // or "(no error)" on success.
  const auto cast = [&](int to) {
    auto n = node(sc::OperatorAttrs::CastAttrs,
                  [=](auto& b) { return sc::CreateCastAttrs(b, static_cast<sc::DataType>(to)).Union(); });
    return fails(read_cast_attrs(**n));
  };
  const auto scatter_nd = [&](int red) {
    auto n = node(sc::OperatorAttrs::ScatterNDAttrs, [=](auto& b) {
      return sc::CreateScatterNDAttrs(b, static_cast<sc::ScatterReduction>(red)).Union();
    });
    return fails(read_scatter_nd_attrs(**n));
  };
  const auto scatter_el = [&](int red) {
    auto n = node(sc::OperatorAttrs::ScatterElementsAttrs, [=](auto& b) {
      return sc::CreateScatterElementsAttrs(b, 1, static_cast<sc::ScatterReduction>(red)).Union();
    });
    return fails(read_scatter_elements_attrs(**n));
  };
  const auto gelu = [&](int a) {
    auto n = node(sc::OperatorAttrs::GeluAttrs, [=](auto& b) {
      return sc::CreateGeluAttrs(b, static_cast<sc::GeluApproximation>(a)).Union();
    });
    return fails(read_gelu_attrs(**n));
  };
  const auto pad = [&](int m) {
    auto n = node(sc::OperatorAttrs::PadAttrs,
                  [=](auto& b) { return sc::CreatePadAttrs(b, static_cast<sc::PadMode>(m)).Union(); });
    return fails(read_pad_attrs(**n));
  };
  const auto d2s = [&](int m) {
    auto n = node(sc::OperatorAttrs::DepthToSpaceAttrs, [=](auto& b) {
      return sc::CreateDepthToSpaceAttrs(b, static_cast<sc::DepthToSpaceMode>(m), 2).Union();
    });
    return fails(read_depth_to_space_attrs(**n));
  };
  const auto eye = [&](int t) {
    auto n = node(sc::OperatorAttrs::EyeLikeAttrs,
                  [=](auto& b) { return sc::CreateEyeLikeAttrs(b, static_cast<sc::DataType>(t)).Union(); });
    return fails(read_eye_like_attrs(**n));
  };
  const auto seq = [&](int t) {
    auto n = node(sc::OperatorAttrs::SequenceEmptyAttrs, [=](auto& b) {
      return sc::CreateSequenceEmptyAttrs(b, static_cast<sc::DataType>(t)).Union();
    });
    return fails(read_sequence_empty_attrs(**n));
  };
  const auto quant = [&](int t) {
    auto n = node(sc::OperatorAttrs::QuantizeLinearAttrs, [=](auto& b) {
      return sc::CreateQuantizeLinearAttrs(b, 0, static_cast<sc::DataType>(t)).Union();
    });
    return fails(read_quantize_linear_attrs(**n));
  };
  const Case cases[] = {
      {"Cast to 3", [&] { return cast(3); }, nullptr},
      {"Cast to 4", [&] { return cast(4); }, "error in attribute \"to\": unknown value"},
      {"ScatterND max", [&] { return scatter_nd(4); }, nullptr},
      {"ScatterND 5", [&] { return scatter_nd(5); }, "error in attribute \"reduction\": unknown value"},
      {"ScatterElements 200", [&] { return scatter_el(200); },
       "error in attribute \"reduction\": unknown value"},
      {"Gelu tanh", [&] { return gelu(1); }, nullptr},
      {"Gelu 2", [&] { return gelu(2); },
       "error in attribute \"approximate\": unsupported gelu approximation"},
      {"Pad wrap", [&] { return pad(3); }, nullptr},
      {"Pad 4", [&] { return pad(4); }, "error in attribute \"mode\": unknown value"},
      {"DepthToSpace CRD", [&] { return d2s(1); }, nullptr},
      {"DepthToSpace 2", [&] { return d2s(2); }, "error in attribute \"mode\": unknown value"},
      {"EyeLike dtype 5", [&] { return eye(5); }, "error in attribute \"dtype\": unknown value"},
      {"SequenceEmpty dtype 4", [&] { return seq(4); }, "error in attribute \"dtype\": unknown value"},
      {"QuantizeLinear output_dtype 4", [&] { return quant(4); },
       "error in attribute \"output_dtype\": unknown value"},
  };
  // A null expected error means the read must succeed, compared through the sentinel from fails.
  for (const Case& c : cases) EXPECT_EQ(c.read(), c.error ? c.error : "(no error)") << c.what;
}

// Each table is an empty RawTable, so every field is absent. The readers then give the schema's
// zero or false values, for example Int32 for Cast.to and 0 for Gemm's alpha and beta, rather than
// ONNX defaults such as Gemm's alpha of 1. SplitToSequence's keep_dims is the one shown that reads
// true.
TEST(OpAttrsTest, AbsentFieldsTakeThisFormatsDefaults) {
  const auto empty = [](sc::OperatorAttrs tag) {
    // A RawTable with no fields is finished as is and used as the table for whichever union tag is
    // passed.
    return std::make_shared<AttrNode>(tag, [](auto& b) { return model_file::testing::RawTable(b).done(); });
  };
  EXPECT_EQ(ok(read_cast_attrs(**empty(sc::OperatorAttrs::CastAttrs))).to, DataType::Int32);
  const ArgMinMax am = ok(read_argminmax_attrs(**empty(sc::OperatorAttrs::ArgMaxAttrs)));
  EXPECT_EQ(am.axis, 0);
  EXPECT_FALSE(am.keep_dims);
  EXPECT_TRUE(ok(read_split_to_sequence_attrs(**empty(sc::OperatorAttrs::SplitToSequenceAttrs))).keep_dims);
  const TopK tk = ok(read_topk_attrs(**empty(sc::OperatorAttrs::TopKAttrs)));
  EXPECT_FALSE(tk.largest);
  EXPECT_FALSE(tk.sorted);
  const Gemm gemm = ok(read_gemm_attrs(**empty(sc::OperatorAttrs::GemmAttrs)));
  EXPECT_EQ(gemm.alpha, 0.0f);
  EXPECT_EQ(gemm.beta, 0.0f);
  const HardSigmoid hs = ok(read_hard_sigmoid_attrs(**empty(sc::OperatorAttrs::HardSigmoidAttrs)));
  EXPECT_EQ(hs.alpha, 0.0f);
  EXPECT_EQ(hs.beta, 0.0f);
  EXPECT_EQ(ok(read_leaky_relu_attrs(**empty(sc::OperatorAttrs::LeakyReluAttrs))).alpha, 0.0f);
  EXPECT_EQ(ok(read_elu_attrs(**empty(sc::OperatorAttrs::EluAttrs))).alpha, 0.0f);
  const Reduce red = ok(read_reduce_attrs(**empty(sc::OperatorAttrs::ReduceMeanAttrs)));
  // Absent optional attributes stay unset rather than empty: axes here, and perm, num_outputs,
  // dtype and output_dtype below.
  EXPECT_FALSE(red.axes);
  EXPECT_FALSE(red.keep_dims);
  EXPECT_FALSE(ok(read_transpose_attrs(**empty(sc::OperatorAttrs::TransposeAttrs))).perm);
  const Split sp = ok(read_split_attrs(**empty(sc::OperatorAttrs::SplitAttrs)));
  EXPECT_FALSE(sp.num_outputs);
  EXPECT_FALSE(ok(read_eye_like_attrs(**empty(sc::OperatorAttrs::EyeLikeAttrs))).dtype);
  EXPECT_FALSE(ok(read_quantize_linear_attrs(**empty(sc::OperatorAttrs::QuantizeLinearAttrs))).output_dtype);
  EXPECT_EQ(ok(read_einsum_attrs(**empty(sc::OperatorAttrs::EinsumAttrs))).equation, "");
  EXPECT_FALSE(ok(read_softmax_attrs(**empty(sc::OperatorAttrs::SoftmaxAttrs))).flush_nans_to_zero);
  // CastLike and IsInf have nothing to read, and only the success of the read is checked.
  EXPECT_TRUE(read_cast_like_attrs(**empty(sc::OperatorAttrs::CastLikeAttrs)));
  EXPECT_TRUE(read_is_inf_attrs(**empty(sc::OperatorAttrs::IsInfAttrs)));
}

// Stored values come out in the reader's own types. The int32 axes become Axes, a uint32 groups at
// the top of its range keeps its full value as size_t, and the equation string reads back
// unchanged.
TEST(OpAttrsTest, ValuesAreWidenedAndCopied) {
  const AttrNode reduce(sc::OperatorAttrs::ReduceMeanAttrs, [](auto& b) {
    std::vector<std::int32_t> axes{-1, 2};
    return sc::CreateReduceMeanAttrsDirect(b, &axes, true, true).Union();
  });
  const Reduce r = ok(read_reduce_attrs(*reduce));
  EXPECT_EQ(r.axes, (Axes{-1, 2}));
  EXPECT_TRUE(r.keep_dims);
  EXPECT_TRUE(r.noop_with_empty_axes);
  const AttrNode conv(sc::OperatorAttrs::ConvAttrs, [](auto& b) {
    // Same padding with a null pads pointer and groups 0xFFFFFFFF.
    return sc::CreateConvAttrsDirect(b, sc::AutoPad::Same, nullptr, 0xFFFFFFFFu).Union();
  });
  EXPECT_EQ(ok(read_conv_attrs(*conv)).groups, std::size_t{0xFFFFFFFFu});
  // Only start is set, to -2; it is read as given, negative included, and end stays unset.
  const AttrNode shape(sc::OperatorAttrs::ShapeAttrs,
                       [](auto& b) { return sc::CreateShapeAttrs(b, -2).Union(); });
  const Shape s = ok(read_shape_attrs(*shape));
  EXPECT_EQ(s.start, -2);
  EXPECT_FALSE(s.end);
  const AttrNode einsum(sc::OperatorAttrs::EinsumAttrs,
                        [](auto& b) { return sc::CreateEinsumAttrsDirect(b, "ij,jk->ik").Union(); });
  EXPECT_EQ(ok(read_einsum_attrs(*einsum)).equation, "ij,jk->ik");
}

// The fill value is a union of IntScalar and FloatScalar, and the tag picks the variant
// alternative. An empty float member reads as 0.0f, and the unknown tag 3 gives int32 zero even
// though its member is a float table.
TEST(OpAttrsTest, ConstantOfShapeFillValue) {
  const auto fill = [](sc::Scalar tag, const MakeAttrs& member) {
    // Capturing tag and member by reference works because AttrNode calls make within its
    // constructor, while both are still alive.
    const AttrNode n(sc::OperatorAttrs::ConstantOfShapeAttrs, [&](auto& b) {
      auto m = member(b);
      return sc::CreateConstantOfShapeAttrs(b, tag, m).Union();
    });
    return ok(read_constant_of_shape_attrs(*n)).value;
  };
  using V = std::variant<std::int32_t, float>;
  EXPECT_EQ(fill(sc::Scalar::FloatScalar, [](auto& b) { return model_file::testing::RawTable(b).done(); }),
            V(0.0f));
  EXPECT_EQ(fill(sc::Scalar::FloatScalar, [](auto& b) { return sc::CreateFloatScalar(b, 0.5f).Union(); }),
            V(0.5f));
  EXPECT_EQ(fill(sc::Scalar::IntScalar, [](auto& b) { return sc::CreateIntScalar(b, -3).Union(); }), V(-3));
  EXPECT_EQ(fill(static_cast<sc::Scalar>(3), [](auto& b) { return sc::CreateFloatScalar(b, 0.5f).Union(); }),
            V(std::int32_t{0}));
}

// A table of another type, no table, and an unknown union tag all give "attributes are missing"
// for readers that need a table.
TEST(OpAttrsTest, WrongOrMissingTable) {
  const AttrNode none(sc::OperatorAttrs::NONE, nullptr);
  const AttrNode conv(sc::OperatorAttrs::ConvAttrs, [](auto& b) { return sc::CreateConvAttrs(b).Union(); });
  // Tag 60 carries a Conv table but is not a known tag, and read_conv_attrs still rejects it, so a
  // table with the right contents is not enough.
  const AttrNode tag60(static_cast<sc::OperatorAttrs>(60),
                       [](auto& b) { return sc::CreateConvAttrs(b).Union(); });
  EXPECT_EQ(fails(read_reduce_attrs(*conv)), "attributes are missing");
  EXPECT_EQ(fails(read_conv_attrs(*none)), "attributes are missing");
  EXPECT_EQ(fails(read_conv_attrs(*tag60)), "attributes are missing");
  // CastLike reads an empty table of its own type (see above) but not a Conv table.
  EXPECT_EQ(fails(read_cast_like_attrs(*conv)), "attributes are missing");
  // Pad and Shape take their defaults instead.
  EXPECT_EQ(ok(read_pad_attrs(*none)).mode, PadMode::Constant);
  EXPECT_EQ(ok(read_pad_attrs(*conv)).mode, PadMode::Constant);
  const Shape s = ok(read_shape_attrs(*none));
  // Without a table, Shape leaves both start and end unset.
  EXPECT_FALSE(s.start);
  EXPECT_FALSE(s.end);
}

// Records the body graphs asked for; fails on the one named `fail_on`.
class RecordingContext final : public OpLoadContext {
 public:
  // fail_on is the zero-based index of the call that fails. The default of 99 is beyond any call
  // count in these tests, so by default every load succeeds.
  explicit RecordingContext(std::size_t fail_on = 99) : fail_on_(fail_on) {}
  // calls is incremented on every call, including the failing one, so tests can see how many
  // bodies the reader asked for before it stopped.
  support::Result<Graph, ReadOpError> load_graph(const sc::Graph&) override {
    if (calls++ == fail_on_)
      return support::err(
          ReadOpError::subgraph_error(LoadError(LoadErrorKind::graph_error("bad body"), "n")));
    return Graph();
  }
  std::size_t calls = 0;

 private:
  std::size_t fail_on_;
};

// read_if_attrs handles the then branch before the else branch. A missing then branch fails with
// no load, and a failing load turns into a subgraph error that wraps the LoadError's text.
TEST(OpAttrsTest, IfAndLoopBodies) {
  const auto if_node = [](bool then_b, bool else_b) {
    return std::make_shared<AttrNode>(sc::OperatorAttrs::IfAttrs, [=](auto& b) {
      // Offset 0 leaves the branch field absent.
      auto t = then_b ? sc::CreateGraph(b) : 0;
      auto e = else_b ? sc::CreateGraph(b) : 0;
      return sc::CreateIfAttrs(b, t, e).Union();
    });
  };
  {
    RecordingContext ctx;
    EXPECT_TRUE(read_if_attrs(**if_node(true, true), ctx));
    EXPECT_EQ(ctx.calls, 2u);
  }
  {
    RecordingContext ctx;
    EXPECT_EQ(fails(read_if_attrs(**if_node(false, true), ctx)),
              "error in attribute \"then\": missing branch");
    EXPECT_EQ(ctx.calls, 0u);
  }
  {
    // The else branch is missed only after the then branch loaded.
    RecordingContext ctx;
    EXPECT_EQ(fails(read_if_attrs(**if_node(true, false), ctx)),
              "error in attribute \"else\": missing branch");
    EXPECT_EQ(ctx.calls, 1u);
  }
  {
    // ctx(0) fails the first load, the then branch, so the missing else branch is never reached
    // and the subgraph error is reported.
    RecordingContext ctx(0);
    EXPECT_EQ(fails(read_if_attrs(**if_node(true, false), ctx)),
              "subgraph error: in node \"n\": graph error: bad body");
  }
  const AttrNode loop_without(sc::OperatorAttrs::LoopAttrs,
                              [](auto& b) { return sc::CreateLoopAttrs(b).Union(); });
  // One context serves both Loop reads. A table without a body fails under the attribute name
  // "loop".
  RecordingContext ctx;
  EXPECT_EQ(fails(read_loop_attrs(*loop_without, ctx)), "error in attribute \"loop\": missing body");
  const AttrNode loop(sc::OperatorAttrs::LoopAttrs,
                      [](auto& b) { return sc::CreateLoopAttrs(b, sc::CreateGraph(b)).Union(); });
  EXPECT_TRUE(read_loop_attrs(*loop, ctx));
}

}  // namespace
}  // namespace mdlx::model
