/*
 * Tests the fixture loader against the fixture tree in the source folder and against arrays built
 * in place. One test loads every case, checks that its files are sane and that it agrees with the
 * error-case list. One recomputes two expected outputs by hand. One drives compare_arrays through
 * a table of mismatches whose messages must contain a given fragment.
 */
#include "mdlx/tests/fixture_loader.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <set>

#include <gtest/gtest.h>

namespace mdlx::fixtures {
namespace {

// Builds a float array from values in C order. The copy is skipped for an empty vector, whose
// data() may be null.
NpyArray floats(std::vector<std::int64_t> shape, std::vector<float> v) {
  NpyArray a{NpyType::Float, std::move(shape), std::vector<std::uint8_t>(v.size() * 4)};
  if (!v.empty()) std::memcpy(a.bytes.data(), v.data(), a.bytes.size());
  return a;
}

NpyArray int32s(std::vector<std::int64_t> shape, std::vector<std::int32_t> v) {
  NpyArray a{NpyType::Int32, std::move(shape), std::vector<std::uint8_t>(v.size() * 4)};
  if (!v.empty()) std::memcpy(a.bytes.data(), v.data(), a.bytes.size());
  return a;
}

// Reads the bytes of an array back as floats; it takes the array's type to be Float without
// checking.
std::vector<float> as_floats(const NpyArray& a) {
  std::vector<float> v(a.bytes.size() / 4);
  if (!v.empty()) std::memcpy(v.data(), a.bytes.data(), a.bytes.size());
  return v;
}

TEST(Fixtures, EveryCaseLoadsWithSaneFiles) {
  const auto errors = error_cases();
  ASSERT_TRUE(errors.ok()) << errors.error().joined();
  std::set<std::string> listed;
  for (const ErrorCaseEntry& e : *errors) listed.insert(e.op + "/" + e.name);

  const std::vector<std::string> ops = fixture_ops();
  // A lower bound on the operator count catches a fixtures folder that was not found, which would
  // list nothing and let the loops pass.
  ASSERT_GE(ops.size(), 60u);
  std::size_t error_count = 0;
  for (const std::string& op : ops) {
    const std::vector<std::string> cases = fixture_cases(op);
    EXPECT_FALSE(cases.empty()) << op;
    for (const std::string& name : cases) {
      const auto c = load_fixture(op, name);
      ASSERT_TRUE(c.ok()) << c.error().joined();
      // Every model starts with field 1 (ir_version) as a varint.
      ASSERT_GE(c->model.size(), 16u) << op << "/" << name;
      EXPECT_EQ(c->model[0], 0x08) << op << "/" << name;
      for (const NpyArray& a : c->inputs)
        EXPECT_EQ(a.bytes.size(), a.element_count() * npy_element_size(a.type));
      if (c->fault) {
        ++error_count;
        EXPECT_TRUE(c->outputs.empty()) << op << "/" << name;
        // Each error case found by loading must appear in the list. The count check after the loop
        // shows that the list holds nothing more.
        EXPECT_TRUE(listed.count(op + "/" + name)) << op << "/" << name;
      } else {
        EXPECT_FALSE(c->outputs.empty()) << op << "/" << name;
      }
    }
  }
  EXPECT_EQ(error_count, listed.size()) << "every listed error case has a folder";
}

TEST(Fixtures, ExpectedOutputsAreOnnxruntimesResults) {
  // Recompute two cases here, so a fault in writing or reading the arrays shows.
  const auto add = load_fixture("Add", "broadcast_last");
  ASSERT_TRUE(add.ok()) << add.error().joined();
  ASSERT_EQ(add->inputs.size(), 2u);
  const std::vector<float> a = as_floats(add->inputs[0]), b = as_floats(add->inputs[1]);
  ASSERT_EQ(a.size(), 24u);
  ASSERT_EQ(b.size(), 4u);
  std::vector<float> sum(24);
  // b has shape (4), so it repeats along the last axis of the (2, 3, 4) input, and element i adds
  // b[i % 4].
  for (std::size_t i = 0; i < 24; ++i) sum[i] = a[i] + b[i % 4];
  EXPECT_EQ(compare_arrays(add->outputs[0], floats({2, 3, 4}, sum)), std::nullopt);

  // int64 outputs arrive as int32.
  const auto shape = load_fixture("Shape", "basic");
  ASSERT_TRUE(shape.ok()) << shape.error().joined();
  // The shape of a (2, 3, 4) input is [2, 3, 4], stored as int64 and read back as int32.
  EXPECT_EQ(compare_arrays(shape->outputs[0], int32s({3}, {2, 3, 4})), std::nullopt);
  EXPECT_FALSE(load_fixture("Shape", "no_such_case").ok());
  EXPECT_TRUE(fixture_cases("../..").empty());
}

TEST(Fixtures, ComparisonReportsTheFirstDifference) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const NpyArray want = floats({2, 2}, {1.0f, 100.0f, nan, -inf});
  // Bounds behind the table: "within abs" differs by 9e-6, within 1e-5, and "within rel" by 0.009,
  // within 1e-4 × 100. "beyond rel" differs by 0.02, past 0.01, at element 1, index (0, 1). Even a
  // tolerance of 1e9 cannot excuse +inf against -inf. "short data" holds 4 bytes against 16 with
  // the same type and shape.
  struct Case {
    const char* name;
    NpyArray got;
    Tolerance tol;
    const char* message;  // nullptr: must match
  } cases[] = {
      {"exact", floats({2, 2}, {1.0f, 100.0f, nan, -inf}), {}, nullptr},
      {"within abs", floats({2, 2}, {1.0f + 9e-6f, 100.0f, nan, -inf}), {1e-5f, 0}, nullptr},
      {"within rel", floats({2, 2}, {1.0f, 100.009f, nan, -inf}), {0, 1e-4f}, nullptr},
      {"beyond rel", floats({2, 2}, {1.0f, 100.02f, nan, -inf}), {0, 1e-4f}, "element 1 (0, 1)"},
      {"nan vs number", floats({2, 2}, {1.0f, 100.0f, 0.0f, -inf}), {}, "element 2 (1, 0)"},
      {"wrong infinity", floats({2, 2}, {1.0f, 100.0f, nan, inf}), {1e9f, 1}, "element 3 (1, 1)"},
      {"shape", floats({4}, {1.0f, 100.0f, nan, -inf}), {}, "shape (4), expected (2, 2)"},
      {"type", int32s({2, 2}, {1, 100, 0, 0}), {}, "element type int32, expected float"},
      {"short data", floats({2, 2}, {1.0f}), {}, "holds 4 bytes"},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> r = compare_arrays(want, c.got, c.tol);
    if (!c.message) {
      EXPECT_EQ(r, std::nullopt) << c.name;
    } else {
      ASSERT_TRUE(r.has_value()) << c.name;
      EXPECT_NE(r->find(c.message), std::string::npos) << c.name << ": " << *r;
    }
  }
  const auto ints = compare_arrays(int32s({3}, {1, 2, 3}), int32s({3}, {1, 2, 4}), {1e9f, 1e9f});
  ASSERT_TRUE(ints.has_value()) << "integers ignore the float tolerance";
  EXPECT_NE(ints->find("element 2 (2): got 4, expected 3"), std::string::npos) << *ints;
  // A (0, 3) shape has no elements, so two empty arrays match.
  EXPECT_EQ(compare_arrays(floats({0, 3}, {}), floats({0, 3}, {})), std::nullopt);
}

}  // namespace
}  // namespace mdlx::fixtures
