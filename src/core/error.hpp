// Errors as values: a message error or an operating-system error, with the
// plain rendering (embedded by wrapping messages) and the diagnostic
// rendering (what follows "Error: " on the final line).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace vaxel {

struct Error {
  enum class Kind { Message, Os };

  Kind kind = Kind::Message;
  std::string message;  // Message: the text. Os: the system's description.
  int code = 0;         // Os only: the errno value.

  static Error msg(std::string text) { return {Kind::Message, std::move(text), 0}; }
  static Error os(int errno_value);

  // Message: the text. Os: "<description> (os error N)".
  std::string plain() const;
  // Message: quoted literal. Os: Os { code: N, kind: K, message: "..." }.
  std::string diagnostic() const;
};

// "<strerror(e)> (os error e)", the form every system cause is shown in.
std::string os_error_text(int errno_value);
// The kind name of an errno value in the operating-system rendering
// (NotFound, PermissionDenied, AddrInUse, ...; Uncategorized otherwise).
std::string_view os_error_kind(int errno_value);

// A value or one error. Nothing is thrown across module boundaries.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const& { return std::get<1>(v_); }
  Error&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const& { return error_; }
  Error&& error() && { return std::move(error_); }

 private:
  Error error_;
  bool failed_ = false;
};

using Status = Result<void>;

// A message error "<context>: <plain rendering of cause>".
inline Error wrap(std::string_view context, const Error& cause) {
  std::string text(context);
  text += ": ";
  text += cause.plain();
  return Error::msg(std::move(text));
}

}  // namespace vaxel
