/*
 * Does the arithmetic and text of time spans, and converts instants to and from calendar fields.
 * An instant is a count of seconds from the start of year 1 plus nanoseconds kept in [0, 1e9); a
 * fixed shift of kUnixToInternal turns it into Unix time. Going to fields, the zone's offset is
 * added, the sum split into days and seconds, and the days turned into a date; Date walks the same
 * path backwards. A steady-clock reading enters in Now, travels through Add, decides Sub and
 * Compare only when both sides have one, and is dropped by In, Truncate and Round.
 */
#include "base/time.h"

#include <time.h>

#include <limits>

namespace base {

namespace {

constexpr int64_t kMinDuration = std::numeric_limits<int64_t>::min();
constexpr int64_t kMaxDuration = std::numeric_limits<int64_t>::max();
// Seconds from January 1 of year 1 to January 1, 1970.
constexpr int64_t kUnixToInternal = 62135596800LL;
constexpr int64_t kNanosPerSecond = 1000000000LL;

}  // namespace

namespace time_detail {
// Quotes a text the way the time functions quote input in their errors: every
// byte outside printable ASCII becomes \xNN.
std::string quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  // Unsigned bytes keep c >> 4 within 0 to 15; a negative char would index outside kHex. The two
  // bytes of µ come out as \xc2\xb5.
  for (unsigned char c : s) {
    if (c >= 0x80 || c < ' ') {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
      continue;
    }
    if (c == '"' || c == '\\') out += '\\';
    out += static_cast<char>(c);
  }
  out += '"';
  return out;
}
}  // namespace time_detail

namespace {

using time_detail::quote;

// Writes the fraction v / 10^prec backwards ending at w, dropping trailing
// zeros (and the dot when nothing is left); returns the new start and v / 10^prec.
int fmtFrac(char* buf, int w, uint64_t& v, int prec) {
  // The last digit comes first, so zeros are skipped until a nonzero digit turns print on. With v
  // = 1500000000 and prec = 9 this writes ".5" and leaves v = 1 for fmtInt.
  bool print = false;
  for (int i = 0; i < prec; i++) {
    int digit = static_cast<int>(v % 10);
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return w;
}

int fmtInt(char* buf, int w, uint64_t v) {
  // The loop below writes nothing for zero, yet "1m0s" and "0.5"-like text need the digit.
  if (v == 0) {
    buf[--w] = '0';
    return w;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return w;
}

// Both callers pass r below 2^63, so r + r fits in 64 unsigned bits. An exact half gives false,
// which sends halves to the caller's rounding-up branch.
bool lessThanHalf(uint64_t r, uint64_t m) { return r + r < m; }

// Days from 1970-01-01 to a date, negative before it. Years are counted from March, so January and
// February belong to the year before and a leap day falls last, leaving the month formula regular.
// For 1970-01-01: era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted by 399 to get the floor; yoe
  // then stays in 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Civil {
  int64_t year;
  int month;
  int day;
};

// Inverse of daysFromCivil, with the same March-based years in 400-year eras of 146097 days. Day 0
// gives era 4, doe 135080, yoe 369, doy 306 and mp 10, which is January 1; the last line adds one
// to the year for January and February.
Civil civilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes out the leap days gathered so far, so that dividing by 365 gives the right year even on
  // the last day of a leap year.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2), m, d};
}

// Rounds down where / rounds toward zero: one second before 1970 is day -1, not day 0, so the
// second of the day stays nonnegative.
int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) q--;
  return q;
}

// Moves lo into [0, base) by carrying into hi.
void norm(int64_t& hi, int64_t& lo, int64_t base) {
  if (lo < 0) {
    // The number of whole bases needed to reach zero, rounded up: with base 60, lo = -1 borrows 1
    // and becomes 59, and lo = -60 borrows 1 and becomes 0.
    int64_t n = (-lo - 1) / base + 1;
    hi -= n;
    lo += n * base;
  }
  if (lo >= base) {
    int64_t n = lo / base;
    hi += n;
    lo -= n * base;
  }
}

int64_t addSaturating(int64_t a, int64_t b) {
  int64_t r;
  // A sum overflows only when both operands have the same sign, so the sign of b alone tells which
  // end was passed.
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? kMaxDuration : kMinDuration;
  return r;
}

}  // namespace

// ---- Duration ----

std::string Duration::String() const {
  // Filled from the end towards the front, so each unit letter is written before its number. The
  // longest text, "-2562047h47m16.854775808s", takes 25 bytes.
  char buf[32];
  int w = sizeof buf;
  uint64_t u = static_cast<uint64_t>(ns_);
  const bool neg = ns_ < 0;
  // Negating the unsigned value gives the right magnitude even for the smallest int64, whose
  // negation does not fit in an int64.
  if (neg) u = -u;

  if (u < static_cast<uint64_t>(Second.Nanoseconds())) {
    // Below a second the unit shrinks: 1.2ms, 3µs, 7ns.
    int prec = 0;
    buf[--w] = 's';
    if (u == 0) return "0s";
    if (u < 1000) {
      prec = 0;
      buf[--w] = 'n';
    } else if (u < 1000000) {
      prec = 3;
      // The two UTF-8 bytes of µ, second byte first because the buffer fills backwards.
      buf[--w] = '\xB5';
      buf[--w] = '\xC2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    w = fmtFrac(buf, w, u, prec);
    w = fmtInt(buf, w, u);
  } else {
    buf[--w] = 's';
    w = fmtFrac(buf, w, u, 9);
    w = fmtInt(buf, w, u % 60);
    u /= 60;
    // Smaller units stay once a larger one is present: 3605s leaves 60 minutes here and gives
    // "1h0m5s".
    if (u > 0) {
      buf[--w] = 'm';
      w = fmtInt(buf, w, u % 60);
      u /= 60;
      // Hours are the largest unit, as days differ in length.
      if (u > 0) {
        buf[--w] = 'h';
        w = fmtInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - w);
}

// The remainder has the sign of ns_, so negative spans are handled by magnitude: -1.5s to a second
// has r = 0.5s, not below half, and moves away from zero to -2s.
Duration Duration::Round(Duration m) const {
  if (m.ns_ <= 0) return *this;
  int64_t r = ns_ % m.ns_;
  int64_t out;
  if (ns_ < 0) {
    r = -r;
    if (lessThanHalf(static_cast<uint64_t>(r), static_cast<uint64_t>(m.ns_))) return Duration(ns_ + r);
    if (__builtin_sub_overflow(ns_, m.ns_ - r, &out)) return Duration(kMinDuration);
    return Duration(out);
  }
  if (lessThanHalf(static_cast<uint64_t>(r), static_cast<uint64_t>(m.ns_))) return Duration(ns_ - r);
  if (__builtin_add_overflow(ns_, m.ns_ - r, &out)) return Duration(kMaxDuration);
  return Duration(out);
}

Duration Duration::Truncate(Duration m) const {
  if (m.ns_ <= 0) return *this;
  return Duration(ns_ - ns_ % m.ns_);
}

namespace {

// Leading decimal digits of s as an integer; false on overflow past 2^63.
bool leadingInt(std::string_view& s, uint64_t& x) {
  x = 0;
  size_t i = 0;
  for (; i < s.size(); i++) {
    char c = s[i];
    if (c < '0' || c > '9') break;
    // Checked before multiplying so that x * 10 cannot wrap. The limit is 2^63 rather than 2^63 -
    // 1 because that is the magnitude of the most negative Duration.
    if (x > (uint64_t{1} << 63) / 10) return false;
    x = x * 10 + static_cast<uint64_t>(c - '0');
    if (x > (uint64_t{1} << 63)) return false;
  }
  s.remove_prefix(i);
  return true;
}

// Leading digits after a dot: value x and scale 10^(digits kept).
void leadingFraction(std::string_view& s, uint64_t& x, double& scale) {
  x = 0;
  scale = 1;
  bool overflow = false;
  size_t i = 0;
  for (; i < s.size(); i++) {
    char c = s[i];
    if (c < '0' || c > '9') break;
    // Digits beyond the precision are still consumed, or they would be taken for the next number,
    // but leave x and scale alone. ".25" gives x = 25 and scale = 100.
    if (overflow) continue;
    if (x > ((uint64_t{1} << 63) - 1) / 10) {
      overflow = true;
      continue;
    }
    uint64_t y = x * 10 + static_cast<uint64_t>(c - '0');
    if (y > (uint64_t{1} << 63)) {
      overflow = true;
      continue;
    }
    x = y;
    scale *= 10;
  }
  s.remove_prefix(i);
}

// Zero means an unknown unit. Micro is accepted both as the micro sign and as the Greek letter mu,
// which look alike but differ in bytes.
uint64_t unitNanos(std::string_view u) {
  if (u == "ns") return 1;
  if (u == "us" || u == "\xC2\xB5s" || u == "\xCE\xBCs") return 1000;
  if (u == "ms") return 1000000;
  if (u == "s") return 1000000000ULL;
  if (u == "m") return 60ULL * 1000000000ULL;
  if (u == "h") return 3600ULL * 1000000000ULL;
  return 0;
}

}  // namespace

// Adds up number and unit pairs as an unsigned magnitude and applies the sign last. "-1.5h" reads
// v = 1, f = 5 and scale = 10, giving 3600e9 + 5 * 360e9 = 5400e9, returned negated.
Result<Duration> ParseDuration(std::string_view orig) {
  std::string_view s = orig;
  auto invalid = [&] { return NewError("time: invalid duration " + quote(orig)); };
  uint64_t d = 0;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero is the one number accepted without a unit, with or without a sign.
  if (s == "0") return Duration(0);
  if (s.empty()) return invalid();
  while (!s.empty()) {
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return invalid();
    size_t before = s.size();
    uint64_t v = 0;
    if (!leadingInt(s, v)) return invalid();
    bool pre = before != s.size();
    uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t pl = s.size();
      leadingFraction(s, f, scale);
      post = pl != s.size();
    }
    // Digits on either side of the dot are enough, so "1.s" and ".5s" pass while ".s" fails.
    if (!pre && !post) return invalid();
    // A unit runs to the next digit or dot, which is how "2h45m" splits; a space becomes part of
    // the unit and makes it unknown.
    size_t i = 0;
    while (i < s.size() && s[i] != '.' && !(s[i] >= '0' && s[i] <= '9')) i++;
    if (i == 0) return NewError("time: missing unit in duration " + quote(orig));
    std::string_view u = s.substr(0, i);
    s.remove_prefix(i);
    uint64_t unit = unitNanos(u);
    if (unit == 0) {
      return NewError("time: unknown unit " + quote(u) + " in duration " + quote(orig));
    }
    if (v > (uint64_t{1} << 63) / unit) return invalid();
    v *= unit;
    if (f > 0) {
      // Doubles keep fractions of hours exact to the nanosecond.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > (uint64_t{1} << 63)) return invalid();
    }
    d += v;
    if (d > (uint64_t{1} << 63)) return invalid();
  }
  // A magnitude of exactly 2^63 is valid only when negative, so the sign is handled before the
  // tighter positive limit below.
  if (neg) return Duration(static_cast<int64_t>(-d));
  if (d > (uint64_t{1} << 63) - 1) return invalid();
  return Duration(static_cast<int64_t>(d));
}

// ---- Location ----

Location Location::Local() {
  Location l;
  l.kind_ = Kind::Local;
  l.name_ = "Local";
  return l;
}

Location FixedZone(std::string name, int offsetSeconds) {
  Location l;
  l.kind_ = Location::Kind::Fixed;
  l.offset_ = offsetSeconds;
  l.name_ = std::move(name);
  return l;
}

std::pair<std::string, int> Location::Lookup(int64_t unixSeconds) const {
  switch (kind_) {
    case Kind::UTC:
      return {"UTC", 0};
    case Kind::Fixed:
      return {name_, offset_};
    case Kind::Local:
      break;
  }
  time_t t = static_cast<time_t>(unixSeconds);
  struct tm tm;
  // localtime_r fails when the year does not fit in struct tm; such instants are shown as UTC.
  if (localtime_r(&t, &tm) == nullptr) return {"UTC", 0};
  return {tm.tm_zone ? tm.tm_zone : "", static_cast<int>(tm.tm_gmtoff)};
}

// ---- Time ----

Time::Fields Time::fields() const {
  const int64_t unix = sec_ - kUnixToInternal;
  auto [zone, offset] = loc_.Lookup(unix);
  const int64_t abs = unix + offset;
  const int64_t days = floorDiv(abs, 86400);
  const int64_t secOfDay = abs - days * 86400;
  const Civil c = civilFromDays(days);
  Fields f;
  f.year = c.year;
  f.month = c.month;
  f.day = c.day;
  f.hour = static_cast<int>(secOfDay / 3600);
  f.minute = static_cast<int>(secOfDay / 60 % 60);
  f.second = static_cast<int>(secOfDay % 60);
  // The second + 7 and % 7 bring negative remainders back into range: day -5 gives -1, then 6, a
  // Saturday.
  f.weekday = static_cast<int>(((days + 4) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
  f.yday = static_cast<int>(days - daysFromCivil(c.year, 1, 1) + 1);
  f.zone = std::move(zone);
  f.offset = offset;
  return f;
}

// Each getter computes the full set of fields again, zone lookup included.
int Time::Year() const { return static_cast<int>(fields().year); }
int Time::Month() const { return fields().month; }
int Time::Day() const { return fields().day; }
int Time::Hour() const { return fields().hour; }
int Time::Minute() const { return fields().minute; }
int Time::Second() const { return fields().second; }
int Time::Weekday() const { return fields().weekday; }
int Time::YearDay() const { return fields().yday; }

std::pair<std::string, int> Time::Zone() const { return loc_.Lookup(sec_ - kUnixToInternal); }

int64_t Time::Unix() const { return sec_ - kUnixToInternal; }
// As nsec_ counts forward even before 1970, half a second before it is sec -1 and nsec 5e8, which
// gives -1000 + 500 = -500.
int64_t Time::UnixMilli() const { return Unix() * 1000 + nsec_ / 1000000; }
int64_t Time::UnixMicro() const { return Unix() * 1000000 + nsec_ / 1000; }
int64_t Time::UnixNano() const {
  // Unsigned arithmetic makes an out-of-range result wrap instead of being signed overflow, which
  // is undefined behaviour.
  return static_cast<int64_t>(static_cast<uint64_t>(Unix()) * kNanosPerSecond + nsec_);
}

Time Time::Add(Duration d) const {
  Time t = *this;
  int64_t dsec = d.Nanoseconds() / kNanosPerSecond;
  // Lies strictly between -1e9 and 2e9, so a single carry or borrow restores the range. Adding
  // -0.5s to nsec 2e8 gives -3e8, then 7e8 with one second borrowed.
  int64_t nsec = nsec_ + d.Nanoseconds() % kNanosPerSecond;
  if (nsec >= kNanosPerSecond) {
    dsec++;
    nsec -= kNanosPerSecond;
  } else if (nsec < 0) {
    dsec--;
    nsec += kNanosPerSecond;
  }
  t.nsec_ = static_cast<int32_t>(nsec);
  t.sec_ = addSaturating(sec_, dsec);
  // If the steady reading overflows it is discarded, so later comparisons fall back to the wall
  // clock instead of using a wrapped value.
  if (t.hasMono_ && __builtin_add_overflow(mono_, d.Nanoseconds(), &t.mono_)) {
    t.hasMono_ = false;
    t.mono_ = 0;
  }
  return t;
}

Duration Time::Sub(const Time& u) const {
  // 128 bits hold the difference of any two second counts in nanoseconds, so clamping can wait
  // until the end.
  __int128 d;
  if (hasMono_ && u.hasMono_) {
    d = static_cast<__int128>(mono_) - u.mono_;
  } else {
    d = (static_cast<__int128>(sec_) - u.sec_) * kNanosPerSecond + (nsec_ - u.nsec_);
  }
  if (d > kMaxDuration) return Duration(kMaxDuration);
  if (d < kMinDuration) return Duration(kMinDuration);
  return Duration(static_cast<int64_t>(d));
}

int Time::Compare(const Time& u) const {
  int64_t tc, uc;
  if (hasMono_ && u.hasMono_) {
    tc = mono_;
    uc = u.mono_;
  } else {
    tc = sec_;
    uc = u.sec_;
    if (tc == uc) {
      tc = nsec_;
      uc = u.nsec_;
    }
  }
  return tc < uc ? -1 : tc > uc ? 1 : 0;
}

Time Time::In(Location loc) const {
  Time t = *this;
  t.loc_ = std::move(loc);
  t.hasMono_ = false;
  t.mono_ = 0;
  return t;
}

namespace {
// Remainder of t since the zero time modulo d, in [0, d).
int64_t remainderSinceZero(int64_t sec, int32_t nsec, int64_t d) {
  __int128 total = static_cast<__int128>(sec) * kNanosPerSecond + nsec;
  __int128 r = total % d;
  // Makes instants before year 1 round down as well, rather than toward the zero time.
  if (r < 0) r += d;
  return static_cast<int64_t>(r);
}
}  // namespace

Time Time::Truncate(Duration d) const {
  Time t = *this;
  t.hasMono_ = false;
  t.mono_ = 0;
  if (d.Nanoseconds() <= 0) return t;
  // Multiples are counted on the instant, not on the displayed clock: 12:10 at +05:30 cut to an
  // hour is 06:00 UTC, shown as 11:30.
  return t.Add(-Duration(remainderSinceZero(sec_, nsec_, d.Nanoseconds())));
}

Time Time::Round(Duration d) const {
  Time t = *this;
  t.hasMono_ = false;
  t.mono_ = 0;
  if (d.Nanoseconds() <= 0) return t;
  int64_t r = remainderSinceZero(sec_, nsec_, d.Nanoseconds());
  if (lessThanHalf(static_cast<uint64_t>(r), static_cast<uint64_t>(d.Nanoseconds()))) {
    return t.Add(-Duration(r));
  }
  return t.Add(Duration(d.Nanoseconds() - r));
}

std::string Time::String() const { return Format("2006-01-02 15:04:05.999999999 -0700 MST"); }

Time Now() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  Time t;
  t.sec_ = ts.tv_sec + kUnixToInternal;
  t.nsec_ = static_cast<int32_t>(ts.tv_nsec);
  t.hasMono_ = true;
  t.mono_ = std::chrono::duration_cast<std::chrono::nanoseconds>(MonoNow().time_since_epoch()).count();
  t.loc_ = Location::Local();
  return t;
}

Time Unix(int64_t sec, int64_t nsec) {
  // Division truncates toward zero, so a negative rest borrows one more second: nsec = -1500000000
  // lowers sec by 2 and leaves 500000000.
  if (nsec < 0 || nsec >= kNanosPerSecond) {
    int64_t n = nsec / kNanosPerSecond;
    sec += n;
    nsec -= n * kNanosPerSecond;
    if (nsec < 0) {
      nsec += kNanosPerSecond;
      sec--;
    }
  }
  Time t;
  t.sec_ = addSaturating(sec, kUnixToInternal);
  t.nsec_ = static_cast<int32_t>(nsec);
  t.loc_ = Location::Local();
  return t;
}

// A negative remainder is passed on for Unix to borrow: -1 becomes Unix(0, -1000000), that is sec
// -1 and nsec 999000000.
Time UnixMilli(int64_t msec) { return Unix(msec / 1000, (msec % 1000) * 1000000); }
Time UnixMicro(int64_t usec) { return Unix(usec / 1000000, (usec % 1000000) * 1000); }

Time Date(int year, int month, int day, int hour, int min, int sec, int nsec, const Location& loc) {
  int64_t y = year, m = month - 1, d = day, h = hour, mi = min, s = sec, ns = nsec;
  norm(y, m, 12);
  // Carries go from the smallest unit up, as each may push the next out of range. Days are not
  // carried into months; they are added to the day number of the month's first day, so day 0 is
  // the last day of the month before.
  norm(s, ns, kNanosPerSecond);
  norm(mi, s, 60);
  norm(h, mi, 60);
  norm(d, h, 24);
  const int64_t days = daysFromCivil(y, m + 1, 1) + d - 1;
  int64_t unix = days * 86400 + h * 3600 + mi * 60 + s;

  // The offset at the wall time read as UTC is usually right; when the zone
  // changes offset in between, the offset at the corrected instant is.
  int offset = loc.Lookup(unix).second;
  if (offset != 0) {
    // On the day New York's offset goes from -5h to -4h at 07:00 UTC, wall time 04:00 first finds
    // -5h; the instant 09:00 UTC then has -4h, and the result is 08:00 UTC.
    int other = loc.Lookup(unix - offset).second;
    if (other != offset) offset = other;
    unix -= offset;
  }
  Time t;
  t.sec_ = unix + kUnixToInternal;
  t.nsec_ = static_cast<int32_t>(ns);
  t.loc_ = loc;
  return t;
}

}  // namespace base
