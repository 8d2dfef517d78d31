// Error values and results. Every operation that can fail returns a Result; nothing throws
// across a module boundary. An Error carries the one message the user may see and, where a
// caller must recognise it (a refused connection), the platform's error code as its cause.
#pragma once

#include <cerrno>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

namespace tamsok {

struct Error {
  std::string message;
  std::error_code cause;  // empty for the program's own errors

  Error() = default;
  explicit Error(std::string msg, std::error_code why = {}) : message(std::move(msg)), cause(why) {}

  // The platform's description of a system error, optionally after a context such as
  // "open /path" (joined with ": ").
  static Error fromCode(std::error_code code, std::string_view context = {});
  static Error fromErrno(int err, std::string_view context = {}) {
    return fromCode(std::error_code(err, std::generic_category()), context);
  }

  // True when the cause is the given condition (for example std::errc::connection_refused).
  [[nodiscard]] bool causedBy(std::errc condition) const { return cause == condition; }
};

inline Error Error::fromCode(std::error_code code, std::string_view context) {
  std::string msg;
  if (!context.empty()) {
    msg.append(context);
    msg.append(": ");
  }
  msg.append(code.message());
  return Error(std::move(msg), code);
}

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}      // NOLINT(google-explicit-constructor)
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(google-explicit-constructor)

  [[nodiscard]] bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& operator*() & { return std::get<0>(state_); }
  const T& operator*() const& { return std::get<0>(state_); }
  T&& operator*() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &std::get<0>(state_); }
  const T* operator->() const { return &std::get<0>(state_); }

  [[nodiscard]] const Error& error() const& { return std::get<1>(state_); }
  [[nodiscard]] Error&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, Error> state_;
};

// A result without a value: success, or an Error.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}  // NOLINT(google-explicit-constructor)

  [[nodiscard]] bool has_value() const { return !failed_; }
  explicit operator bool() const { return has_value(); }
  [[nodiscard]] const Error& error() const& { return error_; }
  [[nodiscard]] Error&& error() && { return std::move(error_); }

 private:
  Error error_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace tamsok
