// Result<T, E>: a value or an error, returned by every fallible function.
//
// Errors are values: nothing in this project throws across a library
// border. A Result is built implicitly from a T, or from `err(e)` for the
// error side. Reading value() of an error (or error() of a value) is a
// programming fault and aborts.
//
//   Result<int, std::string> parse(std::string_view s);
//   auto r = parse("12");
//   if (!r) return err(r.error());
//   use(*r);
//
// SUPPORT_TRY(expr) evaluates a Result expression, returns its error from
// the enclosing function (converting it to that function's error type),
// and otherwise yields the value.
#pragma once

#include <cstdlib>
#include <type_traits>
#include <utility>
#include <variant>

namespace support {

// The error side of a Result, before it is converted to the caller's type.
template <class E>
struct Err {
  E error;
};

template <class E>
Err<std::decay_t<E>> err(E&& e) {
  return Err<std::decay_t<E>>{std::forward<E>(e)};
}

namespace detail {
[[noreturn]] inline void bad_result_access() { std::abort(); }
}  // namespace detail

template <class T, class E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  template <
      class U = T,
      std::enable_if_t<std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, Result>, int> = 0>
  Result(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}

  template <class F, std::enable_if_t<std::is_constructible_v<E, F&&>, int> = 0>
  Result(Err<F>&& e) : v_(std::in_place_index<1>, std::move(e.error)) {}

  template <class F, std::enable_if_t<std::is_constructible_v<E, const F&>, int> = 0>
  Result(const Err<F>& e) : v_(std::in_place_index<1>, e.error) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    check(0);
    return std::get<0>(v_);
  }
  const T& value() const& {
    check(0);
    return std::get<0>(v_);
  }
  T&& value() && {
    check(0);
    return std::get<0>(std::move(v_));
  }

  E& error() & {
    check(1);
    return std::get<1>(v_);
  }
  const E& error() const& {
    check(1);
    return std::get<1>(v_);
  }
  E&& error() && {
    check(1);
    return std::get<1>(std::move(v_));
  }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  template <class U>
  T value_or(U&& fallback) const& {
    return ok() ? std::get<0>(v_) : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  void check(std::size_t index) const {
    if (v_.index() != index) detail::bad_result_access();
  }
  std::variant<T, E> v_;
};

// A Result that carries no value on success.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;

  template <class F, std::enable_if_t<std::is_constructible_v<E, F&&>, int> = 0>
  Result(Err<F>&& e) : v_(std::in_place_index<1>, std::move(e.error)) {}

  template <class F, std::enable_if_t<std::is_constructible_v<E, const F&>, int> = 0>
  Result(const Err<F>& e) : v_(std::in_place_index<1>, e.error) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  void value() const {
    if (!ok()) detail::bad_result_access();
  }

  E& error() & {
    check();
    return std::get<1>(v_);
  }
  const E& error() const& {
    check();
    return std::get<1>(v_);
  }
  E&& error() && {
    check();
    return std::get<1>(std::move(v_));
  }

 private:
  void check() const {
    if (v_.index() != 1) detail::bad_result_access();
  }
  std::variant<std::monostate, E> v_;
};

// Success of a Result<void, E>.
struct Ok {
  template <class E>
  operator Result<void, E>() const {
    return Result<void, E>();
  }
};
inline constexpr Ok ok{};

}  // namespace support

// Propagates the error of a Result expression, else yields its value.
// Uses a statement expression (GCC and Clang).
#define SUPPORT_TRY(...)                                                                     \
  ({                                                                                         \
    auto support_try_result_ = (__VA_ARGS__);                                                \
    if (!support_try_result_) return ::support::err(std::move(support_try_result_).error()); \
    std::move(support_try_result_).value();                                                  \
  })

// The same for Result<void, E> expressions, as a statement.
#define SUPPORT_TRY_VOID(...)                                                                \
  do {                                                                                       \
    auto support_try_result_ = (__VA_ARGS__);                                                \
    if (!support_try_result_) return ::support::err(std::move(support_try_result_).error()); \
  } while (0)
