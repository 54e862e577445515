// printf-style texts with the verbs the system's messages use.
//
//   base::Sprintf("printing job_id=%s printer=%s", id, name)
//   base::Sprintf("reconnecting in %s", delay.Round(base::Second))   // "reconnecting in 4s"
//   base::Sprintf("printer %q not found", name)                         // "printer \"A\" not found"
//   base::Errorf("register failed: %w", err)                            // keeps err as a cause
//
// Verbs: %s %v (natural text), %d, %t (true/false), %q (double-quoted with
// escapes), %x %X (hex of integers and of bytes), %o, %b, %c, %f %e %g,
// %w (like %v; only Errorf keeps it as a cause), %% a percent sign.
// Flags "-+# 0", width and precision ("%5.1f", "%-8s", "%08d", "%.3s") follow
// the usual rules; widths count characters, not bytes.
// A verb that does not fit its argument prints "%!d(string=abc)", a missing
// argument "%!d(MISSING)", and left-over arguments "%!(EXTRA string=x)".
//
// Any argument type with a `std::string String() const` member prints through
// it (Duration, Time, Url, ...); an Error prints its text, an empty one "<nil>".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/errors.h"

namespace base {

namespace format_detail {
template <class T>
concept Stringer = requires(const T& v) {
  { v.String() } -> std::convertible_to<std::string>;
};
}  // namespace format_detail

// One argument of Sprintf, captured by kind.
class FormatArg {
 public:
  enum class Kind { String, Int, Uint, Float, Bool, Error, StringList, Pointer };

  FormatArg(const char* s) : kind_(Kind::String), str_(s ? s : "") {}
  FormatArg(std::string_view s) : kind_(Kind::String), str_(s) {}
  FormatArg(const std::string& s) : kind_(Kind::String), str_(s) {}
  FormatArg(bool b) : kind_(Kind::Bool), u_(b) {}
  FormatArg(char c) : kind_(Kind::String), str_(1, c) {}
  template <class T>
    requires(std::is_integral_v<T> && std::is_signed_v<T> && !std::is_same_v<T, char> &&
             !std::is_same_v<T, bool>)
  FormatArg(T v) : kind_(Kind::Int), i_(static_cast<int64_t>(v)) {}
  template <class T>
    requires(std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>)
  FormatArg(T v) : kind_(Kind::Uint), u_(static_cast<uint64_t>(v)) {}
  template <class T>
    requires(std::is_enum_v<T>)
  FormatArg(T v) : kind_(Kind::Int), i_(static_cast<int64_t>(v)) {}
  FormatArg(double v) : kind_(Kind::Float), f_(v) {}
  FormatArg(float v) : kind_(Kind::Float), f_(v), float32_(true) {}
  FormatArg(const Error& e) : kind_(Kind::Error), err_(e) {}
  FormatArg(const std::vector<std::string>& list) : kind_(Kind::StringList), list_(list) {}
  FormatArg(const void* p) : kind_(Kind::Pointer), u_(reinterpret_cast<uintptr_t>(p)) {}
  template <format_detail::Stringer T>
  FormatArg(const T& v) : kind_(Kind::String), str_(v.String()) {}

  Kind kind() const { return kind_; }
  const std::string& str() const { return str_; }
  int64_t i() const { return i_; }
  uint64_t u() const { return u_; }
  double f() const { return f_; }
  bool float32() const { return float32_; }
  const Error& err() const { return err_; }
  const std::vector<std::string>& list() const { return list_; }

 private:
  Kind kind_;
  std::string str_;
  int64_t i_ = 0;
  uint64_t u_ = 0;
  double f_ = 0;
  bool float32_ = false;
  Error err_;
  std::vector<std::string> list_;
};

std::string SprintfArgs(std::string_view format, const std::vector<FormatArg>& args);
Error ErrorfArgs(std::string_view format, const std::vector<FormatArg>& args);

template <class... Args>
std::string Sprintf(std::string_view format, const Args&... args) {
  return SprintfArgs(format, std::vector<FormatArg>{FormatArg(args)...});
}

// An error whose text is Sprintf's; every argument formatted with %w is kept
// as a cause for Is and As.
template <class... Args>
Error Errorf(std::string_view format, const Args&... args) {
  return ErrorfArgs(format, std::vector<FormatArg>{FormatArg(args)...});
}

}  // namespace base
