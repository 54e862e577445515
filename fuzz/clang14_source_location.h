// For fuzzers built with clang 14 against libstdc++ 12, whose
// <source_location> needs a builtin that clang 14 lacks: the same record
// (one pointer to the location's fields, so it passes to and from code that
// g++ compiled), always at an unknown place. Given with -include.
#pragma once

#if defined(__clang__) && !__has_builtin(__builtin_source_location)
#include <cstdint>

namespace std {
struct source_location {
  struct __impl {
    const char* _M_file_name;
    const char* _M_function_name;
    unsigned _M_line;
    unsigned _M_column;
  };
  static consteval source_location current() noexcept { return source_location(); }
  constexpr source_location() noexcept {}
  constexpr uint_least32_t line() const noexcept { return _M_impl ? _M_impl->_M_line : 0u; }
  constexpr uint_least32_t column() const noexcept { return _M_impl ? _M_impl->_M_column : 0u; }
  constexpr const char* file_name() const noexcept { return _M_impl ? _M_impl->_M_file_name : ""; }
  constexpr const char* function_name() const noexcept { return _M_impl ? _M_impl->_M_function_name : ""; }

 private:
  const __impl* _M_impl = nullptr;
};
}  // namespace std
#endif
