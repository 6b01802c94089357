/*
 * Finds fixture cases by listing the sorted folders under the source tree's fixtures folder, loads
 * a case's model bytes, numbered .npy inputs and outputs and optional fault text into a
 * FixtureCase, and compares a computed result with an expected array. Loading reads files only and
 * returns its first failure as an error value. Comparison returns nullopt on a match, or else a
 * message about the first difference. error_cases runs every case through the same fault reader
 * that load_fixture uses, so both agree on which cases are error cases.
 */
#include "mdlx/tests/fixture_loader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "support/text.h"

namespace mdlx::fixtures {
namespace {

namespace fs = std::filesystem;
using support::ErrorChain;

// The error_code overloads make a missing or unreadable folder yield an empty list instead of
// throwing, and listing stops at the first error. Sorting gives a stable order, and the test names
// depend on it.
std::vector<std::string> sorted_subfolders(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_directory()) names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// errno is read right after the failed open, before another call can change it. bad() afterwards
// catches a read error part way through the file.
support::Expected<std::vector<std::uint8_t>> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return support::err(
        ErrorChain(support::OsError(errno)).context("cannot read " + support::path_text(path)));
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return support::err(ErrorChain::msg("cannot read " + support::path_text(path)));
  return bytes;
}

// Any value outside the four enumerators falls through to "unknown".
std::string type_name(NpyType t) {
  switch (t) {
    case NpyType::Int32: return "int32";
    case NpyType::Float: return "float";
    case NpyType::Int8: return "int8";
    case NpyType::UInt8: return "uint8";
  }
  return "unknown";
}

std::string shape_text(std::span<const std::int64_t> shape) {
  std::string s = "(";
  for (std::size_t i = 0; i < shape.size(); ++i) s += (i ? ", " : "") + std::to_string(shape[i]);
  return s + ")";
}

// The C-order multi-index of a flat element position.
std::string index_text(std::size_t flat, std::span<const std::int64_t> shape) {
  std::vector<std::int64_t> idx(shape.size());
  // Peels dimensions off from the last one. Flat 5 in shape (2, 3) gives 5 % 3 = 2, then 1 % 2 =
  // 1, so "(1, 2)". Every dimension must be nonzero. Callers reach this only after finding a
  // mismatching element.
  for (std::size_t d = shape.size(); d-- > 0;) {
    const auto dim = static_cast<std::size_t>(shape[d]);
    idx[d] = static_cast<std::int64_t>(flat % dim);
    flat /= dim;
  }
  return shape_text(idx);
}

bool floats_match(float e, float a, Tolerance tol) {
  // NaN is tested first because NaN compares unequal to everything. Infinities come next because
  // inf - inf is NaN and the bound would not apply. Otherwise, with e = 100, abs 0 and rel 1e-4,
  // |a - e| may be up to 0.01.
  if (std::isnan(e) || std::isnan(a)) return std::isnan(e) && std::isnan(a);
  if (std::isinf(e) || std::isinf(a)) return e == a;
  return std::fabs(a - e) <= tol.abs + tol.rel * std::fabs(e);
}

template <class T>
std::optional<std::size_t> first_int_mismatch(const std::uint8_t* e, const void* a, std::size_t n,
                                              std::int64_t* ev, std::int64_t* av) {
  // Elements are copied out with memcpy, so neither buffer needs to be aligned for T. The
  // mismatching pair is widened to int64 for the message.
  for (std::size_t i = 0; i < n; ++i) {
    T x, y;
    std::memcpy(&x, e + i * sizeof(T), sizeof(T));
    std::memcpy(&y, static_cast<const std::uint8_t*>(a) + i * sizeof(T), sizeof(T));
    if (x != y) {
      *ev = x;
      *av = y;
      return i;
    }
  }
  return std::nullopt;
}

}  // namespace

// SCANLET_SOURCE_DIR is a compile-time definition, so fixtures are read from the source tree, not
// from beside the test binary.
fs::path fixtures_root() { return fs::path(SCANLET_SOURCE_DIR) / "mdlx" / "tests" / "fixtures"; }

std::vector<std::string> fixture_ops() { return sorted_subfolders(fixtures_root()); }

std::vector<std::string> fixture_cases(std::string_view op) {
  // Rejecting an empty name, any '/', "." and ".." keeps the listing inside the fixtures folder.
  // "../.." contains '/' and gives an empty list.
  if (op.empty() || op.find('/') != std::string_view::npos || op == "." || op == "..") return {};
  return sorted_subfolders(fixtures_root() / std::string(op));
}

namespace {

// The fault of an error case (its fault.txt, trailing newline dropped), or
// nullopt for a normal case.
support::Expected<std::optional<std::string>> read_fault(const fs::path& dir) {
  const fs::path path = dir / "fault.txt";
  // A missing fault.txt means a normal case, not an error.
  if (!fs::exists(path)) return std::optional<std::string>();
  const std::vector<std::uint8_t> bytes = SUPPORT_TRY(read_file(path));
  std::string fault(bytes.begin(), bytes.end());
  while (!fault.empty() && (fault.back() == '\n' || fault.back() == '\r')) fault.pop_back();
  // Trailing newlines and carriage returns are stripped first, and a file that is then empty is an
  // error. So a fault that is present is always nonempty text.
  if (fault.empty()) return support::err(ErrorChain::msg("empty " + support::path_text(path)));
  return std::optional<std::string>(std::move(fault));
}

}  // namespace

// Stops at the first unreadable fault.txt and returns that error instead of a partial list.
support::Expected<std::vector<ErrorCaseEntry>> error_cases() {
  std::vector<ErrorCaseEntry> out;
  for (const std::string& op : fixture_ops()) {
    for (const std::string& name : fixture_cases(op)) {
      std::optional<std::string> fault = SUPPORT_TRY(read_fault(fixtures_root() / op / name));
      if (fault) out.push_back({op, name, std::move(*fault)});
    }
  }
  return out;
}

support::Expected<FixtureCase> load_fixture(std::string_view op, std::string_view name) {
  FixtureCase c;
  c.op = op;
  c.name = name;
  c.dir = fixtures_root() / c.op / c.name;
  if (!fs::is_directory(c.dir))
    return support::err(ErrorChain::msg("no fixture case " + support::path_text(c.dir)));
  c.model = SUPPORT_TRY(read_file(c.dir / "model.onnx"));
  // Inputs are numbered from 0 and read until the first missing number, so a gap hides every later
  // file. Outputs are read the same way.
  for (int k = 0;; ++k) {
    const fs::path p = c.dir / ("input_" + std::to_string(k) + ".npy");
    if (!fs::exists(p)) break;
    c.inputs.push_back(SUPPORT_TRY(read_npy(p)));
  }
  for (int k = 0;; ++k) {
    const fs::path p = c.dir / ("output_" + std::to_string(k) + ".npy");
    if (!fs::exists(p)) break;
    c.outputs.push_back(SUPPORT_TRY(read_npy(p)));
  }
  c.fault = SUPPORT_TRY(read_fault(c.dir));
  // A case without fault.txt needs at least one output. A fault case is not checked here; the
  // loader test requires its outputs to be empty.
  if (!c.fault && c.outputs.empty())
    return support::err(ErrorChain::msg("fixture case " + support::path_text(c.dir) + " has no outputs"));
  return c;
}

std::optional<std::string> compare_to_expected(const NpyArray& expected, NpyType type,
                                               std::span<const std::int64_t> shape, const void* data,
                                               Tolerance tol) {
  // Checks run in the order type, shape, elements, and only the first failing one is reported.
  if (type != expected.type)
    return "element type " + type_name(type) + ", expected " + type_name(expected.type);
  if (!std::equal(shape.begin(), shape.end(), expected.shape.begin(), expected.shape.end()))
    return "shape " + shape_text(shape) + ", expected " + shape_text(expected.shape);
  // The element count comes from the expected bytes, so data must hold at least that many
  // elements. An array with zero elements, as with a zero dimension, matches once type and shape
  // agree.
  const std::size_t n = expected.bytes.size() / npy_element_size(type);
  if (n == 0) return std::nullopt;
  std::ostringstream msg;
  if (type == NpyType::Float) {
    for (std::size_t i = 0; i < n; ++i) {
      float e, a;
      std::memcpy(&e, expected.bytes.data() + i * 4, 4);
      std::memcpy(&a, static_cast<const std::uint8_t*>(data) + i * 4, 4);
      if (!floats_match(e, a, tol)) {
        // Nine significant digits print a float closely enough to tell any two different values
        // apart.
        msg.precision(9);
        msg << "first mismatch at element " << i << " " << index_text(i, shape) << ": got " << a
            << ", expected " << e << " (tolerance " << tol.abs << " + " << tol.rel << " relative)";
        return msg.str();
      }
    }
    return std::nullopt;
  }
  std::int64_t ev = 0, av = 0;
  std::optional<std::size_t> at;
  switch (type) {
    case NpyType::Int32:
      at = first_int_mismatch<std::int32_t>(expected.bytes.data(), data, n, &ev, &av);
      break;
    case NpyType::Int8: at = first_int_mismatch<std::int8_t>(expected.bytes.data(), data, n, &ev, &av); break;
    // The default branch handles UInt8, the only type left after the cases above.
    default: at = first_int_mismatch<std::uint8_t>(expected.bytes.data(), data, n, &ev, &av); break;
  }
  if (!at) return std::nullopt;
  msg << "first mismatch at element " << *at << " " << index_text(*at, shape) << ": got " << av
      << ", expected " << ev;
  return msg.str();
}

std::optional<std::string> compare_arrays(const NpyArray& expected, const NpyArray& actual, Tolerance tol) {
  // The byte-count message fires only when type and shape agree, because otherwise
  // compare_to_expected returns at the type or shape check. Either way, elements are never read
  // from an actual buffer shorter than the expected one.
  if (actual.bytes.size() != expected.bytes.size() && actual.type == expected.type &&
      actual.shape == expected.shape)
    return "the result holds " + std::to_string(actual.bytes.size()) + " bytes, expected " +
           std::to_string(expected.bytes.size());
  return compare_to_expected(expected, actual.type, actual.shape, actual.bytes.data(), tol);
}

}  // namespace mdlx::fixtures
