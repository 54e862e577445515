// Durations and instants.
//
//   base::Duration d = 2 * base::Second;
//   d.String()                       // "2s"; 64s -> "1m4s"; 1.5s -> "1.5s"; 0 -> "0s"
//   d.Round(base::Second)            // halves round away from zero
//   base::Now().Format(base::RFC3339Nano)
//   base::Now().Format("2006/01/02 15:04:05")   // the reference time's layout language
//   auto t = base::ParseRFC3339("2024-05-01T12:00:00.5+05:30");
//
// A Time is an instant (nanoseconds on the wall clock) shown in a Location:
// UTC, the process's local zone (TZ, read through the C library) or a fixed
// offset. Now() also carries a monotonic reading; Sub, Before, After and Equal
// between two such values use it, so wall-clock steps do not disturb them.
// Time{} is the zero time, January 1 of year 1, 00:00:00 UTC.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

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
  // Rounds to a multiple of m, halves away from zero, saturating at the
  // extremes; m <= 0 leaves it as is.
  Duration Round(Duration m) const;
  // Rounds toward zero to a multiple of m; m <= 0 leaves it as is.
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
// Errors read like `time: invalid duration "x"`.
Result<Duration> ParseDuration(std::string_view s);

// The steady clock, for timers and time-outs.
inline std::chrono::steady_clock::time_point MonoNow() { return std::chrono::steady_clock::now(); }

// Where a Time is shown.
class Location {
 public:
  // UTC, named "UTC".
  Location() = default;
  static Location UTC() { return Location(); }
  // The process's zone (TZ), named "Local"; offsets and abbreviations come from localtime_r.
  static Location Local();

  const std::string& Name() const { return name_; }
  bool IsUTC() const { return kind_ == Kind::UTC; }
  bool IsLocal() const { return kind_ == Kind::Local; }
  // The zone's abbreviation and offset east of UTC in seconds at a Unix time.
  std::pair<std::string, int> Lookup(int64_t unixSeconds) const;

  friend bool operator==(const Location&, const Location&) = default;

 private:
  friend Location FixedZone(std::string name, int offsetSeconds);
  enum class Kind { UTC, Local, Fixed };
  Kind kind_ = Kind::UTC;
  int offset_ = 0;
  std::string name_ = "UTC";
};

// A zone that is always offsetSeconds east of UTC, shown with the given name.
Location FixedZone(std::string name, int offsetSeconds);

class Time {
 public:
  // The zero time.
  Time() = default;

  bool IsZero() const { return sec_ == 0 && nsec_ == 0; }

  // Since January 1, 1970 UTC.
  int64_t Unix() const;
  int64_t UnixMilli() const;
  int64_t UnixMicro() const;
  // Undefined outside the years 1678 to 2262, as the result does not fit.
  int64_t UnixNano() const;

  Time Add(Duration d) const;
  // t - u, saturating at the Duration extremes.
  Duration Sub(const Time& u) const;
  bool Before(const Time& u) const { return Compare(u) < 0; }
  bool After(const Time& u) const { return Compare(u) > 0; }
  // Same instant, whatever the locations.
  bool Equal(const Time& u) const { return Compare(u) == 0; }
  // -1, 0 or +1.
  int Compare(const Time& u) const;

  // The same instant shown elsewhere; these drop the monotonic reading.
  Time UTC() const { return In(Location::UTC()); }
  Time Local() const { return In(Location::Local()); }
  Time In(Location loc) const;
  const Location& Loc() const { return loc_; }

  // Rounded down (or to the nearest, halves up) to a multiple of d since the
  // zero time; d <= 0 returns t without its monotonic reading.
  Time Truncate(Duration d) const;
  Time Round(Duration d) const;

  // Fields in the time's location.
  int Year() const;
  int Month() const;  // 1 to 12
  int Day() const;
  int Hour() const;
  int Minute() const;
  int Second() const;
  int Nanosecond() const { return nsec_; }
  int Weekday() const;  // 0 is Sunday
  int YearDay() const;  // 1 to 366
  // The zone abbreviation in effect and its offset east of UTC in seconds.
  std::pair<std::string, int> Zone() const;

  // Text after the reference time "Mon Jan 2 15:04:05 MST 2006" laid out as
  // wanted: "2006-01-02T15:04:05Z07:00", "Jan _2 15:04:05.000", "3:04PM".
  std::string Format(std::string_view layout) const;
  // "2006-01-02 15:04:05.999999999 -0700 MST".
  std::string String() const;

 private:
  friend Time Now();
  friend Time Unix(int64_t sec, int64_t nsec);
  friend Time Date(int year, int month, int day, int hour, int min, int sec, int nsec,
                   const Location& loc);

  int64_t sec_ = 0;  // seconds since January 1 of year 1, 00:00:00 UTC
  int32_t nsec_ = 0;
  bool hasMono_ = false;
  int64_t mono_ = 0;  // steady-clock nanoseconds
  Location loc_;

  struct Fields {
    int64_t year;
    int month, day, hour, minute, second, weekday, yday;
    std::string zone;
    int offset;
  };
  Fields fields() const;
};

inline constexpr std::string_view RFC3339 = "2006-01-02T15:04:05Z07:00";
inline constexpr std::string_view RFC3339Nano = "2006-01-02T15:04:05.999999999Z07:00";

// The current time in the local zone, with a monotonic reading.
Time Now();
// The local time at sec seconds and nsec nanoseconds since 1970 UTC (nsec may
// lie outside [0, 1e9)).
Time Unix(int64_t sec, int64_t nsec);
Time UnixMilli(int64_t msec);
Time UnixMicro(int64_t usec);
// The time with these fields in loc; out-of-range fields carry over
// (October 32 is November 1). In a zone's gap or overlap the result is one of
// the two candidates.
Time Date(int year, int month, int day, int hour, int min, int sec, int nsec, const Location& loc);
inline Duration Since(const Time& t) { return Now().Sub(t); }
inline Duration Until(const Time& t) { return t.Sub(Now()); }

// Reads text laid out as layout (the language of Format). Without a zone in
// the text the result is UTC; an offset that the local zone has at that time
// gives a Local result, any other a FixedZone. Errors read like
// `parsing time "x" as "2006-01-02T15:04:05Z07:00": cannot parse "x" as "2006"`.
Result<Time> Parse(std::string_view layout, std::string_view text);
// RFC 3339 with an optional fraction and "Z" or ±hh:mm.
inline Result<Time> ParseRFC3339(std::string_view text) { return Parse(RFC3339, text); }

}  // namespace base
