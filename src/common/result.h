#pragma once
// A value or an error: errors are values at module edges, never exceptions crossing them.

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace kivora {

template <class E>
struct Failure {
  E error;
};

template <class E>
Failure<std::decay_t<E>> fail(E&& error) {
  return {std::forward<E>(error)};
}

inline Failure<std::string> fail(const char* error) {
  return {std::string(error)};
}

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  Result(T value)
      : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  template <class F>
  requires std::is_constructible_v<E, F> Result(Failure<F> failure)  // NOLINT: implicit by design
      : state_(std::in_place_index<1>, E(std::move(failure.error))) {}

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const& { return std::get<1>(state_); }
  E&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <class F>
  requires std::is_constructible_v<E, F> Result(Failure<F> failure)
      : failed_(true), error_(std::move(failure.error)) {}  // NOLINT

  bool has_value() const { return !failed_; }
  explicit operator bool() const { return has_value(); }
  const E& error() const& { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  bool failed_ = false;
  E error_{};
};

using Status = Result<void, std::string>;

}  // namespace kivora

namespace kivora::detail {

// What KIVORA_TRY yields once its result holds a value: the value itself when the result was a
// temporary, nothing when it names a result that stays in scope (read it there).
template <class T, class E>
T try_value(Result<T, E>&& result) {
  return std::move(result).value();
}
template <class E>
void try_value(Result<void, E>&&) {}
template <class R>
void try_value(R&) {}

}  // namespace kivora::detail

// Propagates the failure of a Result from the enclosing function; otherwise yields the value of a
// temporary result, so that `auto file = KIVORA_TRY(OutputFile::create(path));` reads the value.
// The result is bound by reference: a named one is checked in place, never copied. A GCC
// statement expression, which g++ and mingw-w64 both take.
#define KIVORA_TRY(expr)                                                                \
  __extension__({                                                                       \
    auto&& kivora_try_result_ = (expr);                                                 \
    using KivoraTryResult = decltype(kivora_try_result_);                               \
    if (!kivora_try_result_) {                                                          \
      return ::kivora::fail(std::forward<KivoraTryResult>(kivora_try_result_).error()); \
    }                                                                                   \
    ::kivora::detail::try_value(std::forward<KivoraTryResult>(kivora_try_result_));     \
  })
