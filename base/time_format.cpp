// Format and Parse: the layout language of the reference time
// "Mon Jan 2 15:04:05 MST 2006" (Unix time 1136239445).
#include <string>
#include <string_view>

#include "base/time.h"

namespace base {

namespace time_detail {
std::string quote(std::string_view s);
}  // namespace time_detail

namespace {

using time_detail::quote;

// Each token kind a layout can hold. Format and Parse name most kinds in their switches and let
// the numeric zones fall to the default branch, so a new enumerator without a case of its own
// would be handled as a zone offset.
enum class Std {
  None,
  LongMonth,        // "January"
  Month,            // "Jan"
  NumMonth,         // "1"
  ZeroMonth,        // "01"
  LongWeekDay,      // "Monday"
  WeekDay,          // "Mon"
  Day,              // "2"
  UnderDay,         // "_2"
  ZeroDay,          // "02"
  UnderYearDay,     // "__2"
  ZeroYearDay,      // "002"
  Hour,             // "15"
  Hour12,           // "3"
  ZeroHour12,       // "03"
  Minute,           // "4"
  ZeroMinute,       // "04"
  Second,           // "5"
  ZeroSecond,       // "05"
  LongYear,         // "2006"
  Year,             // "06"
  PM,               // "PM"
  pm,               // "pm"
  TZ,               // "MST"
  ISO8601TZ,        // "Z0700"
  ISO8601SecondsTZ, // "Z070000"
  ISO8601ShortTZ,   // "Z07"
  ISO8601ColonTZ,   // "Z07:00"
  ISO8601ColonSecondsTZ,  // "Z07:00:00"
  NumTZ,            // "-0700"
  NumSecondsTZ,     // "-070000"
  NumShortTZ,       // "-07"
  NumColonTZ,       // "-07:00"
  NumColonSecondsTZ,  // "-07:00:00"
  FracSecond0,      // ".0", ".00", ... trailing zeros kept
  FracSecond9,      // ".9", ".99", ... trailing zeros dropped
};

// One step of the scan: literal text, the token after it, and the rest of the layout. The views
// point into the layout passed in, which has to outlive the chunk. digits and sep are filled in
// for fraction tokens only.
struct Chunk {
  std::string_view prefix;
  Std std = Std::None;
  std::string_view suffix;
  int digits = 0;  // fraction digits
  char sep = '.';  // fraction separator
};

// Indexed by month minus one; lookup returns the same index and Parse adds the one back.
constexpr const char* kLongMonths[] = {"January", "February", "March",     "April",
                                       "May",     "June",     "July",      "August",
                                       "September", "October", "November", "December"};
constexpr const char* kShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Sunday comes first because Format indexes this table and kShortDays directly with the weekday
// number, where 0 is Sunday.
constexpr const char* kLongDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
constexpr const char* kShortDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

bool startsWithLowerCase(std::string_view s) { return !s.empty() && s[0] >= 'a' && s[0] <= 'z'; }
// An index past the end counts as "not a digit", so callers can look ahead without a length check.
bool isDigit(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }
bool commaOrPeriod(char c) { return c == '.' || c == ','; }
bool isColonTZ(Std s) {
  return s == Std::ISO8601ColonTZ || s == Std::NumColonTZ || s == Std::ISO8601ColonSecondsTZ ||
         s == Std::NumColonSecondsTZ;
}
// The kinds that print "Z" for a zero offset and accept "Z" when parsing. The "-07" kinds do
// neither.
bool isISO8601(Std s) {
  return s == Std::ISO8601TZ || s == Std::ISO8601SecondsTZ || s == Std::ISO8601ShortTZ ||
         s == Std::ISO8601ColonTZ || s == Std::ISO8601ColonSecondsTZ;
}

// Finds the first token of the layout.
Chunk nextStdChunk(std::string_view layout) {
  // i + len must not pass the end of the layout, or substr throws; each call below has already
  // matched that many bytes.
  auto at = [&](size_t i, Std std, size_t len) {
    return Chunk{layout.substr(0, i), std, layout.substr(i + len)};
  };
  // substr clamps at the end of the layout, so a word that would run past it compares unequal.
  auto has = [&](size_t i, std::string_view word) { return layout.substr(i, word.size()) == word; };
  for (size_t i = 0; i < layout.size(); i++) {
    switch (layout[i]) {
      case 'J':
        if (has(i, "Jan")) {
          if (has(i, "January")) return at(i, Std::LongMonth, 7);
          // The next letter decides: in "Jan 2" the name is a token, in "Janet" it stays literal
          // text.
          if (!startsWithLowerCase(layout.substr(i + 3))) return at(i, Std::Month, 3);
        }
        break;
      case 'M':
        if (has(i, "Mon")) {
          if (has(i, "Monday")) return at(i, Std::LongWeekDay, 6);
          if (!startsWithLowerCase(layout.substr(i + 3))) return at(i, Std::WeekDay, 3);
        }
        if (has(i, "MST")) return at(i, Std::TZ, 3);
        break;
      case '0':
        // "01" to "06" share one branch: the second digit minus '1' indexes k0x, so "04" gives
        // index 3, ZeroMinute. "002" has '0' as its second digit and goes on to the test below.
        if (i + 1 < layout.size() && layout[i + 1] >= '1' && layout[i + 1] <= '6') {
          static constexpr Std k0x[] = {Std::ZeroMonth,  Std::ZeroDay,    Std::ZeroHour12,
                                        Std::ZeroMinute, Std::ZeroSecond, Std::Year};
          return at(i, k0x[layout[i + 1] - '1'], 2);
        }
        if (has(i, "002")) return at(i, Std::ZeroYearDay, 3);
        break;
      case '1':
        // "15" has to be tried before the lone "1", or the hour would be read as a month followed
        // by the seconds token "5". "2006" comes before "2" for the same reason.
        if (has(i, "15")) return at(i, Std::Hour, 2);
        return at(i, Std::NumMonth, 1);
      case '2':
        if (has(i, "2006")) return at(i, Std::LongYear, 4);
        return at(i, Std::Day, 1);
      case '_':
        if (has(i, "_2")) {
          // "_2006" is a literal underscore and the long year.
          if (has(i + 1, "2006")) return Chunk{layout.substr(0, i + 1), Std::LongYear, layout.substr(i + 5)};
          return at(i, Std::UnderDay, 2);
        }
        // "__2" fails the "_2" test above because its second character is another underscore. An
        // underscore that starts neither form stays literal.
        if (has(i, "__2")) return at(i, Std::UnderYearDay, 3);
        break;
      case '3':
        return at(i, Std::Hour12, 1);
      case '4':
        return at(i, Std::Minute, 1);
      case '5':
        return at(i, Std::Second, 1);
      case 'P':
        if (has(i, "PM")) return at(i, Std::PM, 2);
        break;
      case 'p':
        if (has(i, "pm")) return at(i, Std::pm, 2);
        break;
      case '-':
        // Where one form begins with another, the longer is tested first. With "-07" at the top,
        // "-0700" would become a short offset followed by the literal "00". The same order holds
        // for the "Z07" forms.
        if (has(i, "-070000")) return at(i, Std::NumSecondsTZ, 7);
        if (has(i, "-07:00:00")) return at(i, Std::NumColonSecondsTZ, 9);
        if (has(i, "-0700")) return at(i, Std::NumTZ, 5);
        if (has(i, "-07:00")) return at(i, Std::NumColonTZ, 6);
        if (has(i, "-07")) return at(i, Std::NumShortTZ, 3);
        break;
      case 'Z':
        if (has(i, "Z070000")) return at(i, Std::ISO8601SecondsTZ, 7);
        if (has(i, "Z07:00:00")) return at(i, Std::ISO8601ColonSecondsTZ, 9);
        if (has(i, "Z0700")) return at(i, Std::ISO8601TZ, 5);
        if (has(i, "Z07:00")) return at(i, Std::ISO8601ColonTZ, 6);
        if (has(i, "Z07")) return at(i, Std::ISO8601ShortTZ, 3);
        break;
      case '.':
      case ',':
        // ".000" or ",999": a fraction only when the run of digits ends there.
        if (i + 1 < layout.size() && (layout[i + 1] == '0' || layout[i + 1] == '9')) {
          char ch = layout[i + 1];
          size_t j = i + 1;
          while (j < layout.size() && layout[j] == ch) j++;
          // In ".00009" the run of zeros ends at another digit, so the text is no fraction and the
          // scan goes on with the next character.
          if (!isDigit(layout, j)) {
            Chunk c{layout.substr(0, i), ch == '0' ? Std::FracSecond0 : Std::FracSecond9,
                    layout.substr(j)};
            // The separator is not counted: ".000" gives 3.
            c.digits = static_cast<int>(j - (i + 1));
            // Kept so that "05,000" prints a comma again.
            c.sep = layout[i];
            return c;
          }
        }
        break;
      default:
        break;
    }
  }
  // No token left: the whole remainder becomes the prefix, and Std::None tells Format and Parse
  // that this is the last round.
  return Chunk{layout, Std::None, {}};
}

// Writes x in decimal with at least width digits. The sign is not part of the width, so -5 with
// width 4 gives "-0005", and a longer number is written in full.
void appendInt(std::string& b, int64_t x, int width) {
  uint64_t u = static_cast<uint64_t>(x);
  if (x < 0) {
    b += '-';
    // Negating the unsigned copy also works for the smallest int64_t, whose magnitude has no
    // signed counterpart.
    u = -u;
  }
  char buf[24];
  int w = sizeof buf;
  // The body runs once even for zero, which therefore yields the digit "0".
  do {
    buf[--w] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u > 0);
  for (int pad = width - (static_cast<int>(sizeof buf) - w); pad > 0; pad--) b += '0';
  b.append(buf + w, sizeof buf - w);
}

// Writes the separator and all nine digits, then cuts back to the number wanted. Digits are
// dropped, not rounded: 123456789 with three digits gives ".123".
void appendNano(std::string& b, int nanosec, const Chunk& c) {
  const bool trim = c.std == Std::FracSecond9;
  // Nanoseconds have nine digits, so a longer fraction in the layout prints nine.
  int n = c.digits > 9 ? 9 : c.digits;
  if (trim && (n == 0 || nanosec == 0)) return;
  const size_t start = b.size();
  b += c.sep;
  appendInt(b, nanosec, 9);
  // Relies on nanosec being within 0 to 999999999, so that exactly nine characters were appended.
  b.resize(b.size() - 9 + n);
  if (trim) {
    while (b.size() > start && b.back() == '0') b.pop_back();
    // When all the kept digits were zeros, the separator goes too: 1 ns under ".999" prints
    // nothing.
    if (b.size() > start && b.back() == c.sep) b.pop_back();
  }
}

// offset is in seconds east of UTC. For example -12600 becomes -210 minutes, so a '-' is written,
// then 210 / 60 = 3 and 210 % 60 = 30: "-0330", or "-03:30" with a colon. The short forms stop
// after the hours, so 19800 prints as "+05".
void appendZone(std::string& b, Std std, int offset) {
  if (offset == 0 && isISO8601(std)) {
    b += 'Z';
    return;
  }
  int zone = offset / 60;
  int absoffset = offset;
  if (zone < 0) {
    b += '-';
    zone = -zone;
    absoffset = -absoffset;
  } else {
    b += '+';
  }
  appendInt(b, zone / 60, 2);
  if (isColonTZ(std)) b += ':';
  if (std != Std::NumShortTZ && std != Std::ISO8601ShortTZ) appendInt(b, zone % 60, 2);
  if (std == Std::ISO8601SecondsTZ || std == Std::NumSecondsTZ || std == Std::NumColonSecondsTZ ||
      std == Std::ISO8601ColonSecondsTZ) {
    if (std == Std::NumColonSecondsTZ || std == Std::ISO8601ColonSecondsTZ) b += ':';
    appendInt(b, absoffset % 60, 2);
  }
}

}  // namespace

// Breaks the time into fields once, then repeats: take the next chunk, copy its literal text,
// append the value for its token, go on with the suffix. The table lookups need a month in 1 to 12
// and a weekday in 0 to 6.
std::string Time::Format(std::string_view layout) const {
  const Fields f = fields();
  std::string b;
  b.reserve(layout.size() + 10);
  while (!layout.empty()) {
    Chunk c = nextStdChunk(layout);
    b.append(c.prefix);
    // Leaves after the prefix was appended, so literal text at the end of the layout is still
    // written.
    if (c.std == Std::None) break;
    layout = c.suffix;
    // Hours 0 and 12 both show as 12 on a twelve-hour clock; 13 shows as 1.
    const int hr12 = f.hour % 12 == 0 ? 12 : f.hour % 12;
    switch (c.std) {
      // The sign is dropped before the remainder is taken: year -5 prints "05".
      case Std::Year: appendInt(b, (f.year < 0 ? -f.year : f.year) % 100, 2); break;
      case Std::LongYear: appendInt(b, f.year, 4); break;
      case Std::Month: b += kShortMonths[f.month - 1]; break;
      case Std::LongMonth: b += kLongMonths[f.month - 1]; break;
      case Std::NumMonth: appendInt(b, f.month, 0); break;
      case Std::ZeroMonth: appendInt(b, f.month, 2); break;
      case Std::WeekDay: b += kShortDays[f.weekday]; break;
      case Std::LongWeekDay: b += kLongDays[f.weekday]; break;
      case Std::Day: appendInt(b, f.day, 0); break;
      case Std::UnderDay:
        if (f.day < 10) b += ' ';
        appendInt(b, f.day, 0);
        break;
      case Std::ZeroDay: appendInt(b, f.day, 2); break;
      case Std::UnderYearDay:
        // Pads to three columns: two blanks below 10, one below 100.
        if (f.yday < 100) b += f.yday < 10 ? "  " : " ";
        appendInt(b, f.yday, 0);
        break;
      case Std::ZeroYearDay: appendInt(b, f.yday, 3); break;
      case Std::Hour: appendInt(b, f.hour, 2); break;
      case Std::Hour12: appendInt(b, hr12, 0); break;
      case Std::ZeroHour12: appendInt(b, hr12, 2); break;
      case Std::Minute: appendInt(b, f.minute, 0); break;
      case Std::ZeroMinute: appendInt(b, f.minute, 2); break;
      case Std::Second: appendInt(b, f.second, 0); break;
      case Std::ZeroSecond: appendInt(b, f.second, 2); break;
      // Noon counts as PM and midnight as AM, whatever hour token the layout uses.
      case Std::PM: b += f.hour >= 12 ? "PM" : "AM"; break;
      case Std::pm: b += f.hour >= 12 ? "pm" : "am"; break;
      case Std::TZ:
        if (!f.zone.empty()) {
          b += f.zone;
        } else {
          // No abbreviation known: the -0700 form, without a colon.
          int zone = f.offset / 60;
          b += zone < 0 ? '-' : '+';
          if (zone < 0) zone = -zone;
          appendInt(b, zone / 60, 2);
          appendInt(b, zone % 60, 2);
        }
        break;
      case Std::FracSecond0:
      case Std::FracSecond9: appendNano(b, nsec_, c); break;
      case Std::None: break;
      // The kinds without a case above are the "Z07" and "-07" families, and appendZone tells them
      // apart.
      default: appendZone(b, c.std, f.offset); break;
    }
  }
  return b;
}

// ---- Parse ----

namespace {

struct Bad {};

// Builds one of two texts. With an empty message it names the part of the value and the part of
// the layout that did not match. Otherwise it appends message directly to the quoted value, so
// message has to bring its own leading ": ".
Error parseError(std::string_view layout, std::string_view value, std::string_view layoutElem,
                 std::string_view valueElem, std::string_view message) {
  if (message.empty()) {
    return NewError("parsing time " + quote(value) + " as " + quote(layout) + ": cannot parse " +
                    quote(valueElem) + " as " + quote(layoutElem));
  }
  return NewError("parsing time " + quote(value) + std::string(message));
}

// Leading digits as an integer; false when none or on overflow.
bool leadingNumber(std::string_view& s, uint64_t& x) {
  x = 0;
  size_t i = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; i++) {
    // Tested before the multiplication so that x * 10 cannot wrap around. The second test lets
    // 2^63 itself through, the magnitude of the smallest int64_t.
    if (x > (uint64_t{1} << 63) / 10) return false;
    x = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (x > (uint64_t{1} << 63)) return false;
  }
  // With no leading digit, x is 0, s stays as it was and the result is still true.
  // parseSignedOffset compares lengths to notice that case.
  s.remove_prefix(i);
  return true;
}

// Reads an optional sign and then digits up to the end of s. "12a" is refused because something is
// left over, and out is not touched on failure.
bool atoi(std::string_view s, int64_t& out) {
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  uint64_t q;
  if (!leadingNumber(s, q) || !s.empty()) return false;
  out = neg ? -static_cast<int64_t>(q) : static_cast<int64_t>(q);
  return true;
}

// One or two digits (exactly two when fixed).
bool getnum(std::string_view& s, bool fixed, int& out) {
  if (!isDigit(s, 0)) return false;
  // A lone digit is enough unless fixed is set: "1-02" reads as 1 for the layout "1" but fails for
  // "01". On failure s is not shortened, so the caller can still quote it.
  if (!isDigit(s, 1)) {
    if (fixed) return false;
    out = s[0] - '0';
    s.remove_prefix(1);
    return true;
  }
  // Takes a second digit whenever there is one, so "123" yields 12 and leaves "3".
  out = (s[0] - '0') * 10 + (s[1] - '0');
  s.remove_prefix(2);
  return true;
}

// One to three digits (exactly three when fixed).
bool getnum3(std::string_view& s, bool fixed, int& out) {
  int n = 0;
  size_t i = 0;
  // Stops at the third digit; further digits stay in s for the next part of the layout.
  for (; i < 3 && isDigit(s, i); i++) n = n * 10 + (s[i] - '0');
  if (i == 0 || (fixed && i != 3)) return false;
  out = n;
  s.remove_prefix(i);
  return true;
}

// Skips the layout's literal text; blanks match any run of blanks.
bool skip(std::string_view& value, std::string_view prefix) {
  auto cutspace = [](std::string_view& s) {
    while (!s.empty() && s[0] == ' ') s.remove_prefix(1);
  };
  while (!prefix.empty()) {
    if (prefix[0] == ' ') {
      // A blank in the layout needs at least one blank in the value, except at the end of the
      // value, where none is needed.
      if (!value.empty() && value[0] != ' ') return false;
      cutspace(prefix);
      cutspace(value);
      continue;
    }
    // value has already advanced to the point of the mismatch, so Parse quotes from there: the
    // layout's "T" against " 15:04:05Z".
    if (value.empty() || value[0] != prefix[0]) return false;
    prefix.remove_prefix(1);
    value.remove_prefix(1);
  }
  return true;
}

// Finds which name of the table starts value, ignoring ASCII case.
template <size_t N>
bool lookup(const char* const (&tab)[N], std::string_view& value, int& index) {
  // value is shortened only on a match, and index then holds the position in the table.
  for (size_t i = 0; i < N; i++) {
    std::string_view v = tab[i];
    if (value.size() < v.size()) continue;
    bool match = true;
    for (size_t j = 0; j < v.size() && match; j++) {
      char a = value[j], b = v[j];
      if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
      if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
      match = a == b;
    }
    if (match) {
      index = static_cast<int>(i);
      value.remove_prefix(v.size());
      return true;
    }
  }
  return false;
}

// A fraction ".ddd" of nbytes bytes (separator included) as nanoseconds.
bool parseNanoseconds(std::string_view value, size_t nbytes, int& ns, std::string& rangeErr) {
  // Reads the first byte unchecked, so value must not be empty.
  if (!commaOrPeriod(value[0])) return false;
  // Digits after the ninth are ignored here. The caller still removes the full run from its value.
  if (nbytes > 10) nbytes = 10;
  int64_t v;
  if (!atoi(value.substr(1, nbytes - 1), v)) return false;
  if (v < 0) {
    // Reached by text such as ".-12" under ".000", where atoi reads -12. Returning true leaves the
    // report to rangeErr, which Parse looks at first.
    rangeErr = "fractional second";
    return true;
  }
  // Scales to nine digits: ".25" has nbytes 3, so 25 is multiplied by ten seven times and gives
  // 250000000.
  for (size_t i = 0; i < 10 - nbytes; i++) v *= 10;
  ns = static_cast<int>(v);
  return true;
}

// Returns the length of an hour offset with its sign, or 0 when there is no sign, no digit, or an
// hour above 23: "+3" gives 2 and "+24" gives 0.
size_t parseSignedOffset(std::string_view value) {
  if (value.empty() || (value[0] != '-' && value[0] != '+')) return 0;
  std::string_view rest = value.substr(1);
  uint64_t x;
  if (!leadingNumber(rest, x) || rest.size() == value.size() - 1 || x > 23) return 0;
  return value.size() - rest.size();
}

// The length of a zone abbreviation at the start of value, or 0.
size_t parseTimeZone(std::string_view value) {
  if (value.size() < 3) return 0;
  // These two contain lower-case letters, so the count of capitals below would not recognize them.
  if (value.substr(0, 4) == "ChST" || value.substr(0, 4) == "MeST") return 4;
  // "GMT+3" gives 5. With an offset that is refused, as in "GMT+99", only the 3 bytes of "GMT" are
  // taken and the rest stays in the value.
  if (value.substr(0, 3) == "GMT") return value.size() == 3 ? 3 : 3 + parseSignedOffset(value.substr(3));
  if (value[0] == '+' || value[0] == '-') return parseSignedOffset(value);
  size_t nUpper = 0;
  while (nUpper < 6 && nUpper < value.size() && value[nUpper] >= 'A' && value[nUpper] <= 'Z') nUpper++;
  // The count goes up to six so that a longer run of capitals lands in the default branch instead
  // of passing for a five-letter name. Four and five letters must end in 'T', with "WITA" as the
  // exception.
  switch (nUpper) {
    case 3: return 3;
    case 4: return value[3] == 'T' || value.substr(0, 4) == "WITA" ? 4 : 0;
    case 5: return value[4] == 'T' ? 5 : 0;
    default: return 0;
  }
}

bool isLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// month must be in 1 to 12. Parse has filled in and checked it before calling.
int daysIn(int month, int64_t year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && isLeap(year)) return 29;
  return kDays[month - 1];
}

}  // namespace

// Walks layout and value side by side, one chunk at a time, and collects fields. Only after the
// loop does it combine them: AM/PM, then day of the year, then the calendar check, then the zone.
// Tokens may come in any order, so a field that depends on another cannot be settled inside the
// loop.
Result<Time> Parse(std::string_view alayout, std::string_view avalue) {
  std::string_view layout = alayout, value = avalue;
  std::string rangeErr;
  bool amSet = false, pmSet = false;
  // -1 marks a month, day or day of the year that the layout did not supply. The other fields
  // start at zero, so "3:04PM" alone yields a time in year 0.
  int year = 0, month = -1, day = -1, yday = -1, hour = 0, min = 0, sec = 0, nsec = 0;
  bool haveZ = false;  // "Z" or "UTC" seen
  int zoneOffset = -1;
  std::string zoneName;

  for (;;) {
    Chunk c = nextStdChunk(layout);
    // The token as the layout spells it, for error texts. Chunk does not store it, so it is what
    // remains between prefix and suffix.
    std::string_view stdstr = layout.substr(c.prefix.size(), layout.size() - c.prefix.size() - c.suffix.size());
    if (!skip(value, c.prefix)) return parseError(alayout, avalue, c.prefix, value, "");
    // The layout is used up, and the value has to be as well.
    if (c.std == Std::None) {
      if (!value.empty()) return parseError(alayout, avalue, "", value, ": extra text: " + quote(value));
      break;
    }
    layout = c.suffix;
    // Kept because some cases shorten value before they fail: "PM" under "pm" is removed first and
    // then refused, and the error still has to quote it.
    const std::string_view hold = value;
    bool ok = true;
    int64_t n64 = 0;
    int idx = 0;
    switch (c.std) {
      case Std::Year:
        if (value.size() < 2 || !atoi(value.substr(0, 2), n64)) {
          ok = false;
          break;
        }
        value.remove_prefix(2);
        // Two-digit years from 69 upward belong to the 1900s: "69" is 1969 and "68" is 2068.
        year = static_cast<int>(n64 >= 69 ? n64 + 1900 : n64 + 2000);
        break;
      case Std::LongYear:
        // The digit test refuses a sign, which atoi alone would accept, as in "+206".
        if (value.size() < 4 || !isDigit(value, 0) || !atoi(value.substr(0, 4), n64)) {
          ok = false;
          break;
        }
        value.remove_prefix(4);
        year = static_cast<int>(n64);
        break;
      case Std::Month:
        ok = lookup(kShortMonths, value, idx);
        month = idx + 1;
        break;
      case Std::LongMonth:
        ok = lookup(kLongMonths, value, idx);
        month = idx + 1;
        break;
      case Std::NumMonth:
      case Std::ZeroMonth:
        ok = getnum(value, c.std == Std::ZeroMonth, month);
        if (ok && (month <= 0 || month > 12)) rangeErr = "month";
        break;
      case Std::WeekDay:
        // The weekday must be a known name, but it is not compared with the date.
        ok = lookup(kShortDays, value, idx);
        break;
      case Std::LongWeekDay:
        ok = lookup(kLongDays, value, idx);
        break;
      case Std::Day:
      case Std::UnderDay:
      case Std::ZeroDay:
        // Takes one padding blank, as Format writes for days below 10. The day's range is checked
        // after the loop, when month and year are known.
        if (c.std == Std::UnderDay && !value.empty() && value[0] == ' ') value.remove_prefix(1);
        ok = getnum(value, c.std == Std::ZeroDay, day);
        break;
      case Std::UnderYearDay:
      case Std::ZeroYearDay:
        for (int i = 0; i < 2; i++) {
          if (c.std == Std::UnderYearDay && !value.empty() && value[0] == ' ') value.remove_prefix(1);
        }
        ok = getnum3(value, c.std == Std::ZeroYearDay, yday);
        break;
      case Std::Hour:
        // A single digit is accepted too, although Format writes two for this token.
        ok = getnum(value, false, hour);
        if (hour < 0 || hour >= 24) rangeErr = "hour";
        break;
      case Std::Hour12:
      case Std::ZeroHour12:
        ok = getnum(value, c.std == Std::ZeroHour12, hour);
        if (hour < 0 || hour > 12) rangeErr = "hour";
        break;
      case Std::Minute:
      case Std::ZeroMinute:
        ok = getnum(value, c.std == Std::ZeroMinute, min);
        if (min < 0 || min >= 60) rangeErr = "minute";
        break;
      case Std::Second:
      case Std::ZeroSecond: {
        ok = getnum(value, c.std == Std::ZeroSecond, sec);
        if (!ok) break;
        // Second 60 is refused, so a leap second does not parse.
        if (sec < 0 || sec >= 60) {
          rangeErr = "second";
          break;
        }
        // A fraction in the text that the layout does not spell out is
        // taken here, unless a fraction token follows in the layout.
        if (value.size() >= 2 && commaOrPeriod(value[0]) && isDigit(value, 1)) {
          // layout already starts after the seconds token, so this looks at the next one. If that
          // is a fraction, its own case has to find the digits still in value.
          Std next = nextStdChunk(layout).std;
          if (next == Std::FracSecond0 || next == Std::FracSecond9) break;
          size_t n = 2;
          while (n < value.size() && isDigit(value, n)) n++;
          ok = parseNanoseconds(value, n, nsec, rangeErr);
          // Removes the whole run, including digits beyond the ninth.
          value.remove_prefix(n);
        }
        break;
      }
      case Std::PM:
      case Std::pm: {
        if (value.size() < 2) {
          ok = false;
          break;
        }
        std::string_view p = value.substr(0, 2);
        // Consumed before the comparison, which respects case. The flags are applied after the
        // loop because the marker may stand before the hour.
        value.remove_prefix(2);
        const bool upper = c.std == Std::PM;
        if (p == (upper ? "PM" : "pm")) {
          pmSet = true;
        } else if (p == (upper ? "AM" : "am")) {
          amSet = true;
        } else {
          ok = false;
        }
        break;
      }
      case Std::TZ: {
        // Tested before parseTimeZone, which would take "UTC" as an ordinary three-letter name and
        // lead to a made-up zone.
        if (value.substr(0, 3) == "UTC") {
          haveZ = true;
          value.remove_prefix(3);
          break;
        }
        size_t n = parseTimeZone(value);
        if (n == 0) {
          ok = false;
          break;
        }
        zoneName = std::string(value.substr(0, n));
        value.remove_prefix(n);
        break;
      }
      case Std::FracSecond0: {
        // Exactly as many digits as the layout has.
        size_t ndigit = 1 + static_cast<size_t>(c.digits);
        // ndigit counts the separator, so ".000" needs four bytes and ".25" is refused.
        if (value.size() < ndigit) {
          ok = false;
          break;
        }
        ok = parseNanoseconds(value, ndigit, nsec, rangeErr);
        value.remove_prefix(ndigit);
        break;
      }
      case Std::FracSecond9: {
        if (value.size() < 2 || !commaOrPeriod(value[0]) || !isDigit(value, 1)) break;  // omitted
        // i ends as the number of digits after the separator, so 1 + i covers both.
        size_t i = 0;
        while (i + 1 < value.size() && isDigit(value, i + 1)) i++;
        ok = parseNanoseconds(value, 1 + i, nsec, rangeErr);
        value.remove_prefix(1 + i);
        break;
      }
      default: {  // numeric zones
        if (isISO8601(c.std) && !value.empty() && value[0] == 'Z') {
          value.remove_prefix(1);
          haveZ = true;
          break;
        }
        // ss starts as "00" for the forms without seconds, and the short forms set mm to "00" too,
        // so one calculation below serves them all.
        std::string_view sign, hh, mm, ss = "00";
        if (c.std == Std::ISO8601ColonTZ || c.std == Std::NumColonTZ) {
          if (value.size() < 6 || value[3] != ':') {
            ok = false;
            break;
          }
          sign = value.substr(0, 1), hh = value.substr(1, 2), mm = value.substr(4, 2);
          value.remove_prefix(6);
        } else if (c.std == Std::NumShortTZ || c.std == Std::ISO8601ShortTZ) {
          if (value.size() < 3) {
            ok = false;
            break;
          }
          sign = value.substr(0, 1), hh = value.substr(1, 2), mm = "00";
          value.remove_prefix(3);
        } else if (c.std == Std::ISO8601ColonSecondsTZ || c.std == Std::NumColonSecondsTZ) {
          if (value.size() < 9 || value[3] != ':' || value[6] != ':') {
            ok = false;
            break;
          }
          sign = value.substr(0, 1), hh = value.substr(1, 2), mm = value.substr(4, 2), ss = value.substr(7, 2);
          value.remove_prefix(9);
        } else if (c.std == Std::ISO8601SecondsTZ || c.std == Std::NumSecondsTZ) {
          if (value.size() < 7) {
            ok = false;
            break;
          }
          sign = value.substr(0, 1), hh = value.substr(1, 2), mm = value.substr(3, 2), ss = value.substr(5, 2);
          value.remove_prefix(7);
        } else {
          if (value.size() < 5) {
            ok = false;
            break;
          }
          sign = value.substr(0, 1), hh = value.substr(1, 2), mm = value.substr(3, 2);
          value.remove_prefix(5);
        }
        int hr = 0, mi = 0, se = 0;
        ok = getnum(hh, true, hr) && getnum(mm, true, mi) && getnum(ss, true, se);
        // Offsets of 24 hours or 60 minutes do occur in the wild.
        if (hr > 24) rangeErr = "time zone offset hour";
        if (mi > 60) rangeErr = "time zone offset minute";
        if (se > 60) rangeErr = "time zone offset second";
        // In seconds: "+05:30" gives (5 * 60 + 30) * 60 = 19800.
        zoneOffset = (hr * 60 + mi) * 60 + se;
        if (sign == "-") {
          zoneOffset = -zoneOffset;
        } else if (sign != "+") {
          ok = false;
        }
        break;
      }
    }
    // Looked at before ok, because a case may set both and the range text names the field at
    // fault.
    if (!rangeErr.empty()) {
      return parseError(alayout, avalue, stdstr, value, ": " + rangeErr + " out of range");
    }
    if (!ok) return parseError(alayout, avalue, stdstr, hold, "");
  }
  // 12 PM stays 12 and 1 PM becomes 13, while 12 AM becomes 0. An hour already above 12 is left
  // alone.
  if (pmSet && hour < 12) {
    hour += 12;
  } else if (amSet && hour == 12) {
    hour = 0;
  }

  if (yday >= 0) {
    // Entry m is the number of days before month m + 1 in a common year.
    static constexpr int kDaysBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
    int m = 0, d = 0;
    // Day 60 of a leap year is 29 February and is set directly. Later days move down by one so
    // that the common-year table fits: day 61 becomes 60, 1 March.
    if (isLeap(year)) {
      if (yday == 31 + 29) {
        m = 2;
        d = 29;
      } else if (yday > 31 + 29) {
        yday--;
      }
    }
    // Checked after the shift, so 366 passes in a leap year, where it is now 365, and fails in
    // others.
    if (yday < 1 || yday > 365) return parseError(alayout, avalue, "", value, ": day-of-year out of range");
    if (m == 0) {
      // The division gives the right month or the one before it, and the table corrects it. Day 60
      // gives 59 / 31 + 1 = 2; 59 days precede March, fewer than 60, so m becomes 3 and d is 1.
      m = (yday - 1) / 31 + 1;
      if (kDaysBefore[m] < yday) m++;
      d = yday - kDaysBefore[m - 1];
    }
    // A month or day that was also in the value must agree with the day of the year.
    if (month >= 0 && month != m) {
      return parseError(alayout, avalue, "", value, ": day-of-year does not match month");
    }
    month = m;
    if (day >= 0 && day != d) {
      return parseError(alayout, avalue, "", value, ": day-of-year does not match day");
    }
    day = d;
  } else {
    if (month < 0) month = 1;
    if (day < 0) day = 1;
  }
  // Date carries surplus days into the next month, so 30 February has to be stopped here.
  if (day < 1 || day > daysIn(month, year)) return parseError(alayout, avalue, "", value, ": day out of range");

  // A "Z" or "UTC" decides the zone, even if the layout also had an offset or a name.
  if (haveZ) return Date(year, month, day, hour, min, sec, nsec, Location::UTC());

  const Location local = Location::Local();
  if (zoneOffset != -1) {
    // Reads the clock as UTC and subtracts the offset to get the instant: 15:04:05+07:00 is
    // 08:04:05 UTC.
    Time t = Date(year, month, day, hour, min, sec, nsec, Location::UTC()).Add(-zoneOffset * base::Second);
    // The local zone when it had this offset (and name) then; a fixed zone otherwise.
    auto [name, offset] = local.Lookup(t.Unix());
    if (offset == zoneOffset && (zoneName.empty() || name == zoneName)) return t.In(local);
    // zoneName may be empty here; Format then prints the numeric offset for "MST".
    return t.In(FixedZone(zoneName, zoneOffset));
  }
  if (!zoneName.empty()) {
    Time t = Date(year, month, day, hour, min, sec, nsec, Location::UTC());
    // The local zone when its abbreviation then was this name.
    for (int64_t probe : {t.Unix(), t.Unix() - local.Lookup(t.Unix()).second}) {
      // The first probe is the clock reading taken as UTC, the second shifts it by the offset
      // found there. Near a clock change the two may see different abbreviations.
      auto [name, offset] = local.Lookup(probe);
      if (name == zoneName) return t.Add(-offset * base::Second).In(local);
    }
    // Otherwise the offset is unknown, except in "GMT+3".
    int offset = 0;
    if (zoneName.size() > 3 && zoneName.substr(0, 3) == "GMT") {
      int64_t h = 0;
      // The result needs no check: parseTimeZone lets a name starting with "GMT" be longer only
      // with a signed hour up to 23.
      atoi(std::string_view(zoneName).substr(3), h);
      offset = static_cast<int>(h * 3600);
    }
    // In changes the location, not the instant, which stays the clock reading taken as UTC:
    // 15:04:05 "MST" has the Unix time of 15:04:05 UTC.
    return t.In(FixedZone(zoneName, offset));
  }
  return Date(year, month, day, hour, min, sec, nsec, Location::UTC());
}

}  // namespace base
