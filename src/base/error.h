// Error values shared by every package: a message fixed when the error is made, an optional
// wrapped cause, an optional operating-system error code, and sentinels recognised by identity
// through any wrapping.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <system_error>

namespace blv {

class Error {
 public:
  // An error with a fixed message.
  explicit Error(std::string message);
  // An error with a fixed message that wraps cause (the cause stays reachable through Is/Cause).
  Error(std::string message, Error cause);
  // An error carrying an operating-system error unchanged.
  Error(std::string message, std::error_code code);

  // A sentinel: its message is computed by text() each time it is read (so it follows the current
  // UI language). Make one per sentinel and keep it in a function-local static.
  static Error Sentinel(std::string (*text)());

  // The full message (a sentinel's text is computed now).
  std::string Message() const;
  // The wrapped cause, or nullptr.
  const Error* Cause() const;
  // The first operating-system error code in the chain; empty when there is none.
  std::error_code Code() const;
  // True when this error or any error it wraps is target (same sentinel or same error value).
  bool Is(const Error& target) const;

 private:
  struct Node;
  explicit Error(std::shared_ptr<const Node> node);
  std::shared_ptr<const Node> node_;
  // Cause view kept alive alongside node_.
  std::shared_ptr<const Error> cause_;
};

template <typename T>
using Result = std::expected<T, Error>;

// Shorthand for returning an error from a function that returns Result<T>.
inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }

// Marks a German text as a message-catalogue key where it is defined, far from where it is
// translated (labels stored in records, code-table texts). Returns its argument unchanged.
constexpr const char* MsgKey(const char* german) { return german; }

}  // namespace blv
