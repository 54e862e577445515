// Durations and instants.
//
//   base::Duration d = 2 * base::Second;
//   d.String()                       // "2s"; 64s -> "1m4s"; 1.5s -> "1.5s"; 0 -> "0s"
//   d.Round(base::Second)            // halves round away from zero
//   base::Now().Format(base::RFC3339Nano)
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors.h"

namespace base {

// A span of time in nanoseconds.
class Duration {
 public:
  constexpr Duration() = default;
  constexpr explicit Duration(int64_t nanoseconds) : ns_(nanoseconds) {}
  template <class Rep, class Period>
  constexpr Duration(std::chrono::duration<Rep, Period> d)
      : ns_(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) {}

  constexpr int64_t Nanoseconds() const { return ns_; }
  constexpr int64_t Microseconds() const { return ns_ / 1000; }
  constexpr int64_t Milliseconds() const { return ns_ / 1000000; }
  constexpr double Seconds() const { return static_cast<double>(ns_) / 1e9; }
  constexpr double Minutes() const { return static_cast<double>(ns_) / 6e10; }
  constexpr double Hours() const { return static_cast<double>(ns_) / 3.6e12; }
  constexpr std::chrono::nanoseconds chrono() const { return std::chrono::nanoseconds(ns_); }

  // "1h2m3.5s", "1.5s", "100ms", "2µs", "0s".
  std::string String() const;
  // Rounds to a multiple of m, halves away from zero; m <= 0 leaves it as is.
  Duration Round(Duration m) const;
  // Rounds toward zero to a multiple of m.
  Duration Truncate(Duration m) const;

  constexpr Duration operator+(Duration o) const { return Duration(ns_ + o.ns_); }
  constexpr Duration operator-(Duration o) const { return Duration(ns_ - o.ns_); }
  constexpr Duration operator-() const { return Duration(-ns_); }
  constexpr Duration operator*(int64_t k) const { return Duration(ns_ * k); }
  constexpr Duration operator/(int64_t k) const { return Duration(ns_ / k); }
  constexpr int64_t operator/(Duration o) const { return ns_ / o.ns_; }
  constexpr Duration& operator+=(Duration o) { ns_ += o.ns_; return *this; }
  constexpr Duration& operator-=(Duration o) { ns_ -= o.ns_; return *this; }
  constexpr Duration& operator*=(int64_t k) { ns_ *= k; return *this; }
  constexpr auto operator<=>(const Duration&) const = default;

 private:
  int64_t ns_ = 0;
};

constexpr Duration operator*(int64_t k, Duration d) { return d * k; }

inline constexpr Duration Nanosecond{1};
inline constexpr Duration Microsecond{1000};
inline constexpr Duration Millisecond{1000000};
inline constexpr Duration Second{1000000000};
inline constexpr Duration Minute{60 * 1000000000LL};
inline constexpr Duration Hour{3600 * 1000000000LL};

// Parses "300ms", "-1.5h", "2h45m" (units ns, us, µs, ms, s, m, h).
Result<Duration> ParseDuration(std::string_view s);

}  // namespace base
