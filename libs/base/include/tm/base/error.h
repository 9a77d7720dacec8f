#pragma once
// The one error type of the program: a message with an optional chain of causes.

#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tamsel {

// An error: an outermost message and the causes below it, outermost first.
// Messages are lower case without a full stop. Copyable value type; thread-compatible.
class [[nodiscard]] Error {
 public:
  explicit Error(std::string message) : messages_{std::move(message)} {}

  // Returns a new error whose message is `context` and whose cause chain is this error.
  Error wrap(std::string context) const& {
    Error e(std::move(context));
    e.messages_.insert(e.messages_.end(), messages_.begin(), messages_.end());
    return e;
  }
  Error wrap(std::string context) && {
    messages_.insert(messages_.begin(), std::move(context));
    return std::move(*this);
  }

  // The outermost message.
  const std::string& what() const { return messages_.front(); }
  // All messages, outermost first, joined with ": ".
  std::string chain() const;
  // The messages, outermost first.
  const std::vector<std::string>& messages() const { return messages_; }
  // True when a cause chain lies below the outermost message.
  bool has_cause() const { return messages_.size() > 1; }
  // The error below the outermost message, or the error itself when it has no cause.
  Error cause() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::vector<std::string> messages_;
};

// Makes an error from `message` with `cause` below it.
inline Error make_error(std::string message, Error cause) {
  return std::move(cause).wrap(std::move(message));
}

// Tag type to return success from a Result<void>.
struct Ok {};

// A value of T or an Error. [[nodiscard]]: a result must be looked at.
template <typename T>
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
  Result(Ok) {}
  Result(Error error) : error_(std::make_unique<Error>(std::move(error))) {}
  Result(const Result& o) : error_(o.error_ ? std::make_unique<Error>(*o.error_) : nullptr) {}
  Result(Result&&) noexcept = default;
  Result& operator=(const Result& o) {
    error_ = o.error_ ? std::make_unique<Error>(*o.error_) : nullptr;
    return *this;
  }
  Result& operator=(Result&&) noexcept = default;

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const& { return *error_; }
  Error&& error() && { return std::move(*error_); }

 private:
  std::unique_ptr<Error> error_;
};

using Status = Result<void>;

}  // namespace tamsel

// Returns the error of `expr` (a Result) from the enclosing function, else yields nothing.
#define TM_TRY(expr)                                               \
  do {                                                             \
    auto tm_try_result_ = (expr);                                  \
    if (!tm_try_result_) return std::move(tm_try_result_).error(); \
  } while (0)
