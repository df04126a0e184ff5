// Error values shared by the whole server: a text, an optional code and a cause
// chain. The empty Error means success. Identity (Is) survives wrapping, so
// fixed error objects can be tested for anywhere up a chain.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace vyx {

class Error {
 public:
  Error() = default;

  // A new error with its own identity.
  static Error New(std::string text);
  // A fixed error for a namespace-scope name. It is never destroyed: threads
  // that still run while the process exits can wrap and compare it.
  static const Error& Sentinel(std::string text);
  // A new error whose whole text is given; it still counts as `cause` in Is().
  static Error Wrap(const Error& cause, std::string text);
  // A coded error: its text is `description`, or `codeName` when that is empty.
  static Error Coded(uint32_t code, std::string description, std::string_view codeName);

  explicit operator bool() const noexcept { return impl_ != nullptr; }
  bool IsNil() const noexcept { return impl_ == nullptr; }

  // The message text; empty for success.
  const std::string& Text() const noexcept;
  // The wrapped error (empty when none).
  Error Cause() const noexcept;
  // True when this error or any error it wraps is `target` itself.
  bool Is(const Error& target) const noexcept;
  // True when both are the same error object (not merely the same text).
  bool SameAs(const Error& other) const noexcept { return impl_ == other.impl_; }

  // Coded errors only: the code and the description (possibly empty).
  std::optional<uint32_t> Code() const noexcept;
  const std::string& Description() const noexcept;

 private:
  struct Impl {
    std::string text;
    std::string description;
    std::optional<uint32_t> code;
    std::shared_ptr<const Impl> cause;
  };
  explicit Error(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

// Result of an operation that yields a value, an error, or (where an operation
// says so) both, as in replies that carry a failure code together with an error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result() = default;
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : error_(std::move(error)) {}  // NOLINT
  Result(T value, Error error) : value_(std::move(value)), error_(std::move(error)) {}

  bool ok() const noexcept { return !error_; }
  const Error& error() const noexcept { return error_; }
  T& value() & noexcept { return value_; }
  const T& value() const& noexcept { return value_; }
  T&& value() && noexcept { return std::move(value_); }
  T* operator->() noexcept { return &value_; }
  const T* operator->() const noexcept { return &value_; }

 private:
  T value_{};
  Error error_;
};

// The text of a caught exception ("unknown exception" for anything but
// standard exceptions, errors and texts).
std::string PanicValue(const std::exception_ptr& ep);
// A caught exception as an error: a thrown Error itself, else one with its text.
Error PanicError(const std::exception_ptr& ep);

}  // namespace vyx

template <>
struct fmt::formatter<vyx::Error> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const vyx::Error& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e ? std::string_view(e.Text()) : std::string_view("<nil>"), ctx);
  }
};
