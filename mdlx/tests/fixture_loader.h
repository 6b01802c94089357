// Operator fixtures for the runtime's tests: enumeration, loading and
// comparison.
//
// A fixture case is a folder mdlx/tests/fixtures/<Op>/<case>/ holding a
// one-node ONNX model (model.onnx), its graph inputs in order
// (input_<k>.npy) and onnxruntime's outputs in order (output_<k>.npy); int64
// arrays load as int32 and bool as uint8 (see mdlx/npy.h). An error case has
// no outputs but a fault.txt naming the fault: our runtime must refuse it
// with an error value. make_fixtures.py writes all of it; README.md beside it says how.
//
// Everything here reads files only and is safe to call from several threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mdlx/npy.h"
#include "support/error.h"

namespace mdlx::fixtures {

// The fixtures folder of the source tree.
std::filesystem::path fixtures_root();

// The operator folders, sorted.
std::vector<std::string> fixture_ops();

// The case folders of one operator, sorted; empty for an unknown operator.
std::vector<std::string> fixture_cases(std::string_view op);

struct FixtureCase {
  std::string op;
  std::string name;
  std::filesystem::path dir;
  std::vector<std::uint8_t> model;   // the bytes of model.onnx
  std::vector<NpyArray> inputs;      // in the model's graph-input order
  std::vector<NpyArray> outputs;     // expected, in graph-output order; empty for error cases
  std::optional<std::string> fault;  // for error cases: what the runtime must refuse
};

// Loads one case. Fails when a file is missing or unreadable.
support::Expected<FixtureCase> load_fixture(std::string_view op, std::string_view name);

struct ErrorCaseEntry {
  std::string op;
  std::string name;
  std::string fault;
};

// The error cases, by operator and case name.
support::Expected<std::vector<ErrorCaseEntry>> error_cases();

// Float comparison passes when |actual − expected| ≤ abs + rel × |expected|;
// NaN matches only NaN and infinities only the same infinity. Integers must
// be equal.
struct Tolerance {
  float abs = 1e-5f;
  float rel = 1e-4f;
};

// Compares a result, given as raw contiguous C-order elements, with an
// expected array: nullopt when they match, else a message naming the first
// difference (type, shape, or the first mismatching element with its index).
std::optional<std::string> compare_to_expected(const NpyArray& expected, NpyType type,
                                               std::span<const std::int64_t> shape, const void* data,
                                               Tolerance tol = {});

std::optional<std::string> compare_arrays(const NpyArray& expected, const NpyArray& actual,
                                          Tolerance tol = {});

}  // namespace mdlx::fixtures
