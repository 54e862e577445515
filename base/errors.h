// Errors as values.
//
// An Error is a cheap, copyable handle to an immutable error; an empty Error
// means success. Errors rise with context added at each level and keep their
// causes, so a caller far up can still recognise a particular cause:
//
//   base::Error err = registerAgent(ctx);
//   if (err) return base::Errorf("register failed: %w", err);
//   ...
//   if (base::Is(err, base::Canceled)) ...           // a sentinel in the chain
//   if (auto* s = base::As<StatusError>(err)) s->code;  // a typed cause in the chain
//
// Sentinels are made once with NewError and compared by identity. Typed errors
// derive from ErrorImpl and are made with MakeError<T>(...).
//
// Result<T> carries either a value or an Error.
//
// Panic stops the current flow with a message and a stack trace; it is an
// exception that only the few places allowed to recover from it catch.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace base {

class Error;

// The body of an error. Derive from it for errors that carry data.
class ErrorImpl {
 public:
  virtual ~ErrorImpl() = default;
  virtual std::string Text() const = 0;
  // Causes that Is and As look through (one for "%w", several when a text wraps many).
  virtual std::vector<Error> Unwrap() const;
  // Lets an error claim to match a target that is not itself (rarely needed).
  virtual bool Is(const Error& target) const;
};

class Error {
 public:
  Error() = default;
  explicit Error(std::shared_ptr<const ErrorImpl> impl) : impl_(std::move(impl)) {}

  // True when this is an error (not success).
  explicit operator bool() const { return impl_ != nullptr; }
  bool ok() const { return impl_ == nullptr; }

  // The error's text; "<nil>" for success.
  std::string Text() const;
  std::vector<Error> Unwrap() const;

  const ErrorImpl* impl() const { return impl_.get(); }
  // Identity: the same error value, not the same text.
  friend bool operator==(const Error& a, const Error& b) { return a.impl_ == b.impl_; }

 private:
  std::shared_ptr<const ErrorImpl> impl_;
};

// A plain error with a fixed text; each call makes a distinct error.
Error NewError(std::string text);

// NewError for an error value that lives as long as the process, such as a
// package's sentinel. It is never destroyed, so that tasks still running
// while exit() destroys the static objects can return and compare it:
//
//   extern const Error& ErrClosed;                                 // header
//   const Error& ErrClosed = NewSentinel("use of closed network connection");
const Error& NewSentinel(std::string text);

// Makes a typed error: MakeError<StatusError>(401, "Unauthorized").
template <class T, class... Args>
Error MakeError(Args&&... args) {
  static_assert(std::is_base_of_v<ErrorImpl, T>);
  return Error(std::make_shared<const T>(std::forward<Args>(args)...));
}

// An error with the given text that wraps the given causes.
Error WrapErrors(std::string text, std::vector<Error> causes);

// True when target is err or any error in err's chain.
bool Is(const Error& err, const Error& target);

// The first error in err's chain whose body is a T, or nullptr.
template <class T>
const T* As(const Error& err) {
  if (!err) return nullptr;
  if (auto* t = dynamic_cast<const T*>(err.impl())) return t;
  for (const Error& cause : err.Unwrap()) {
    if (auto* t = As<T>(cause)) return t;
  }
  return nullptr;
}

// Errorf is declared in format.h next to Sprintf.

// A value or an error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(Error err) : err_(std::move(err)) {
    if (!err_) err_ = NewError("base::Result made from an empty error");
  }

  bool ok() const { return !err_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return err_; }

  T& value() & { check(); return *value_; }
  const T& value() const& { check(); return *value_; }
  T&& value() && { check(); return std::move(*value_); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The value, or fallback when this holds an error.
  T value_or(T fallback) const& { return ok() ? *value_ : std::move(fallback); }

 private:
  void check() const;
  std::optional<T> value_;
  Error err_;
};

// Panic: an unrecoverable programming or state error, with a stack trace.
class PanicError : public std::runtime_error {
 public:
  PanicError(std::string message, std::string stack);
  const std::string& message() const { return message_; }
  const std::string& stack() const { return stack_; }

 private:
  std::string message_;
  std::string stack_;
};

[[noreturn]] void Panic(std::string message);

// The current thread's stack as text, one frame per line.
std::string CurrentStack();

template <class T>
void Result<T>::check() const {
  if (err_) Panic("base::Result: value of an error result: " + err_.Text());
}

}  // namespace base
