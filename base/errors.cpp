/*
 * Implements error values as shared, immutable bodies that may hold further errors as causes,
 * which makes an error the root of a tree. Wrapping adds a text above the causes, and matching
 * walks down through them. Panics are separate: they throw an exception that carries the stack
 * text captured at the point of the call.
 */
#include "base/errors.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>

namespace base {

std::vector<Error> ErrorImpl::Unwrap() const { return {}; }
bool ErrorImpl::Is(const Error&) const { return false; }

std::string Error::Text() const { return impl_ ? impl_->Text() : "<nil>"; }

std::vector<Error> Error::Unwrap() const {
  return impl_ ? impl_->Unwrap() : std::vector<Error>{};
}

namespace {

class TextError final : public ErrorImpl {
 public:
  explicit TextError(std::string text) : text_(std::move(text)) {}
  std::string Text() const override { return text_; }

 private:
  std::string text_;
};

class WrapError final : public ErrorImpl {
 public:
  WrapError(std::string text, std::vector<Error> causes)
      : text_(std::move(text)), causes_(std::move(causes)) {}
  std::string Text() const override { return text_; }
  std::vector<Error> Unwrap() const override { return causes_; }

 private:
  std::string text_;
  std::vector<Error> causes_;
};

}  // namespace

Error NewError(std::string text) { return MakeError<TextError>(std::move(text)); }

const Error& NewSentinel(std::string text) { return *new Error(NewError(std::move(text))); }

Error WrapErrors(std::string text, std::vector<Error> causes) {
  // Empty errors are dropped, so wrapping only successes yields a plain error without causes.
  std::erase_if(causes, [](const Error& e) { return !e; });
  if (causes.empty()) return NewError(std::move(text));
  return MakeError<WrapError>(std::move(text), std::move(causes));
}

bool Is(const Error& err, const Error& target) {
  // An empty error matches only another empty one. Past this line impl() is not null, and the
  // search goes depth first through the causes.
  if (!err || !target) return err == target;
  if (err == target) return true;
  if (err.impl()->Is(target)) return true;
  for (const Error& cause : err.Unwrap()) {
    if (Is(cause, target)) return true;
  }
  return false;
}

PanicError::PanicError(std::string message, std::string stack)
    : std::runtime_error(message), message_(std::move(message)), stack_(std::move(stack)) {}

std::string CurrentStack() {
  void* frames[64];
  int n = backtrace(frames, 64);
  // backtrace_symbols returns one malloc'd block, freed as a whole, or null, in which case each
  // frame prints as "?".
  std::unique_ptr<char*, decltype(&free)> symbols(backtrace_symbols(frames, n), &free);
  std::string out;
  // Frame 0 is this function itself.
  for (int i = 1; i < n; ++i) {
    std::string line = symbols ? symbols.get()[i] : "?";
    // "binary(mangled+0x12) [0x...]": demangle the name part when there is one.
    auto open = line.find('(');
    // The search for '+' starts at the '(' so that a '+' in the binary's path, as in libstdc++, is
    // not taken for the offset.
    auto plus = line.find('+', open == std::string::npos ? 0 : open);
    if (open != std::string::npos && plus != std::string::npos && plus > open + 1) {
      std::string mangled = line.substr(open + 1, plus - open - 1);
      int status = 0;
      std::unique_ptr<char, decltype(&free)> name(
          abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), &free);
      if (status == 0 && name) {
        std::string demangled(line, 0, open + 1);
        demangled.append(name.get()).append(line, plus, std::string::npos);
        line = std::move(demangled);
      }
    }
    out += line;
    out += '\n';
  }
  return out;
}

void Panic(std::string message) { throw PanicError(std::move(message), CurrentStack()); }

}  // namespace base
