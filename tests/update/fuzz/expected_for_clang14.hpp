/*
 * When the standard library gives no __cpp_lib_expected, declares in namespace std the small part
 * of unexpected and expected that the parsers use, and otherwise adds nothing. An unexpected<E>
 * only carries an error, which expected copies out when built from it. An expected<T, E> holds a T
 * or an E in a std::variant, where index 0 means success and index 1 failure, and each accessor
 * reads through std::get.
 */
#pragma once
// clang 14 cannot compile libstdc++ 12's <expected> (it needs conditionally trivial special
// members), yet libFuzzer comes with clang. The fuzzers force-include this small stand-in, with
// just what the parsers use, so that they build the parsers' own sources unchanged.

#include <version>

#ifndef __cpp_lib_expected

#include <type_traits>
#include <utility>
#include <variant>

namespace std {

template <class E>
class unexpected {
 public:
  constexpr explicit unexpected(E error) : error_(std::move(error)) {}
  constexpr const E& error() const& { return error_; }
  constexpr E& error() & { return error_; }

 private:
  E error_;
};
template <class E>
unexpected(E) -> unexpected<E>;

// Lets the value constructor refuse unexpected arguments, so that returning std::unexpected(e)
// always takes the error constructor.
template <class T>
inline constexpr bool is_unexpected_v = false;
template <class E>
inline constexpr bool is_unexpected_v<unexpected<E>> = true;

template <class T, class E>
class expected {
 public:
  // Default construction is success with a value-initialized T.
  constexpr expected() : state_(std::in_place_index<0>) {}
  template <class U = T>
  requires(!is_same_v<remove_cvref_t<U>, expected> && !is_unexpected_v<remove_cvref_t<U>> &&
           is_constructible_v<T, U>) constexpr expected(U&& value)
      : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  template <class G>
  constexpr expected(const unexpected<G>& error) : state_(std::in_place_index<1>, error.error()) {}

  constexpr bool has_value() const { return state_.index() == 0; }
  constexpr explicit operator bool() const { return has_value(); }
  // On a failed expected, std::get throws std::bad_variant_access, so callers test has_value or
  // operator bool first.
  constexpr T& operator*() { return std::get<0>(state_); }
  constexpr const T& operator*() const { return std::get<0>(state_); }
  constexpr T* operator->() { return &std::get<0>(state_); }
  constexpr const T* operator->() const { return &std::get<0>(state_); }
  constexpr const E& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, E> state_;
};

// The void form keeps an E and a failed flag instead of a variant, so E must be
// default-constructible; a default-built one is success.
template <class E>
class expected<void, E> {
 public:
  constexpr expected() = default;
  template <class G>
  constexpr expected(const unexpected<G>& error) : error_(error.error()), failed_(true) {}

  constexpr bool has_value() const { return !failed_; }
  constexpr explicit operator bool() const { return has_value(); }
  constexpr const E& error() const { return error_; }

 private:
  E error_{};
  bool failed_ = false;
};

}  // namespace std

#endif
