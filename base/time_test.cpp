/*
 * Checks durations and times from the outside, through formatted text, Unix counts and exact error
 * messages. Most tests are tables of rows that one loop runs through the call under test, and a
 * shared instant, kRef, feeds many of the formatting and arithmetic cases. Parsing prefers the
 * local zone when its offset or abbreviation matches, so tests whose result depends on that set TZ
 * for their own scope first. Expected errors are compared as whole strings, so any change of
 * wording or quoting shows up here.
 */
#include "base/time.h"
#include "testsupport/scoped_env.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <limits>
#include <optional>
#include <string>

namespace base {
namespace {

using testsupport::ScopedTZ;

// The ends of the Duration range in nanoseconds, a little over 2562047 hours either way.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Below one second a single unit with a fraction is used; from one minute on, zero parts are kept,
// as in "3m0s". kMin is its own case because its magnitude does not fit in int64_t.
TEST(DurationTest, StringPicksUnitsLargestFirst) {
  struct Case {
    int64_t ns;
    const char* want;
  } cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {-1, "-1ns"},
      {1100, "1.1\xC2\xB5s"},
      {2200000, "2.2ms"},
      {999999999, "999.999999ms"},
      {100000000, "100ms"},
      {1500000000, "1.5s"},
      {-2000000000, "-2s"},
      {3300000000, "3.3s"},
      {64000000000, "1m4s"},
      {180000000000, "3m0s"},
      {245001000000, "4m5.001s"},
      {480000000001, "8m0.000000001s"},
      {3600000000000, "1h0m0s"},
      {18367001000000, "5h6m7.001s"},
      {kMax, "2562047h47m16.854775807s"},
      {kMin, "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(Duration(c.ns).String(), c.want) << c.ns;
}

// 2.5 s rounding to 3 s tells this rule from rounding halves to even. A zero or negative unit
// returns the value unchanged. Rounding kMax to hours would go up, since 47 minutes remain, and so
// stops at kMax, while truncating gives 2562047 whole hours.
TEST(DurationTest, RoundHalvesAwayFromZeroAndTruncateTowardZero) {
  struct Case {
    int64_t d, m, round, truncate;
  } cases[] = {
      {1500000000, 1000000000, 2000000000, 1000000000},
      {-1500000000, 1000000000, -2000000000, -1000000000},
      {2500000000, 1000000000, 3000000000, 2000000000},
      {-2500000000, 1000000000, -3000000000, -2000000000},
      {1499999999, 1000000000, 1000000000, 1000000000},
      {-1499999999, 1000000000, -1000000000, -1000000000},
      {1234567000, 1000000, 1235000000, 1234000000},
      {3700000000, 0, 3700000000, 3700000000},
      {3700000000, -1, 3700000000, 3700000000},
      // Rounding up past the largest value saturates.
      {kMax - 10, 3600000000000, kMax, 9223369200000000000},
      {kMax, 2000000000, 9223372036000000000, 9223372036000000000},
      {kMin, 2000000000, -9223372036000000000, -9223372036000000000},
      {kMin, 3600000000000, kMin, -9223369200000000000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Duration(c.d).Round(Duration(c.m)).Nanoseconds(), c.round) << c.d << " " << c.m;
    EXPECT_EQ(Duration(c.d).Truncate(Duration(c.m)).Nanoseconds(), c.truncate) << c.d << " " << c.m;
  }
}

// Units may come in any order, so "10.5s4m" is 10.5 + 240 = 250.5 s. Long fractions must not
// overflow: nineteen threes after the point, in hours, give exactly 20 minutes. The smallest value
// is accepted although its magnitude is one more than kMax.
TEST(DurationTest, ParseAcceptsUnitsSignsAndFractions) {
  struct Case {
    const char* in;
    int64_t want;
  } cases[] = {
      {"0", 0},
      {"-0", 0},
      {"+0", 0},
      {"5s", 5000000000},
      {"-5s", -5000000000},
      {"+5s", 5000000000},
      {"5.0s", 5000000000},
      {"5.6s", 5600000000},
      {"5.s", 5000000000},
      {".5s", 500000000},
      {"1.004s", 1004000000},
      {"100.00100s", 100001000000},
      {"10ns", 10},
      {"11us", 11000},
      {"12\xC2\xB5s", 12000},  // micro sign
      {"12\xCE\xBCs", 12000},  // Greek mu
      {"13ms", 13000000},
      {"15m", 900000000000},
      {"16h", 57600000000000},
      {"3h30m", 12600000000000},
      {"10.5s4m", 250500000000},
      {"-2m3.4s", -123400000000},
      {"1h2m3s4ms5us6ns", 3723004005006},
      {"39h9m14.425s", 140954425000000},
      {"0.3333333333333333333h", 1200000000000},
      {"0.100000000000000000000h", 360000000000},
      {"9223372036854775807ns", kMax},
      {"9223372036854775.807us", kMax},
      {"-9223372036854775808ns", kMin},
  };
  for (const auto& c : cases) {
    auto d = ParseDuration(c.in);
    // ASSERT leaves the test at once, so d is not dereferenced when it holds an error. The message
    // adds the row, which the loop would otherwise hide.
    ASSERT_TRUE(d.ok()) << c.in << ": " << d.error().Text();
    EXPECT_EQ(d->Nanoseconds(), c.want) << c.in;
  }
}

// Bytes outside ASCII are expected in escaped form, and in the raw strings the backslash is an
// ordinary character. The last three rows are well formed but too large: 3000000h exceeds the
// limit of about 2562047h.
TEST(DurationTest, ParseRejectsWithTheUsualTexts) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", R"(time: invalid duration "")"},
      {"3", R"(time: missing unit in duration "3")"},
      {"1.5h2", R"(time: missing unit in duration "1.5h2")"},
      {"-", R"(time: invalid duration "-")"},
      {"s", R"(time: invalid duration "s")"},
      {".", R"(time: invalid duration ".")"},
      {"-.", R"(time: invalid duration "-.")"},
      {".s", R"(time: invalid duration ".s")"},
      {"+.s", R"(time: invalid duration "+.s")"},
      {"1d", R"(time: unknown unit "d" in duration "1d")"},
      {"1\xC2\xB5", R"(time: unknown unit "\xc2\xb5" in duration "1\xc2\xb5")"},
      {"\x85\x85", R"(time: invalid duration "\x85\x85")"},
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"-9223372036854775809ns", R"(time: invalid duration "-9223372036854775809ns")"},
      {"3000000h", R"(time: invalid duration "3000000h")"},
  };
  for (const auto& c : cases) {
    auto d = ParseDuration(c.in);
    ASSERT_FALSE(d.ok()) << c.in;
    EXPECT_EQ(d.error().Text(), c.want);
  }
}

TEST(DurationTest, StringReadsBack) {
  // The int64_t braces give the list one element type, which the range loop needs to deduce it.
  // kMin + 1 has the same magnitude as kMax.
  for (int64_t ns : {int64_t{1}, int64_t{1100}, int64_t{245001000000}, int64_t{18367001000000}, kMax, kMin + 1}) {
    auto d = ParseDuration(Duration(ns).String());
    ASSERT_TRUE(d.ok()) << Duration(ns).String();
    EXPECT_EQ(d->Nanoseconds(), ns);
  }
}

// 2006-01-02T22:04:05.123456789Z
const Time kRef = Unix(1136239445, 123456789);

// In UTC the instant reads 22:04:05, not the layout's own 15:04:05, so a layout copied through
// unread would be noticed. Seven hours west it matches the reference time exactly, and in India it
// falls on the next day, which also moves the weekday and the day of the year.
TEST(TimeFormatTest, LayoutsInSeveralZones) {
  const Location ist = FixedZone("IST", 19800);
  // An empty name makes the "MST" token fall back to the numeric form, "-0700" here and "+0530"
  // for plus530.
  const Location minus7 = FixedZone("", -7 * 3600);
  const Location plus530 = FixedZone("", 19800);
  struct Case {
    Location loc;
    std::string_view layout;
    const char* want;
  } cases[] = {
      {Location::UTC(), RFC3339, "2006-01-02T22:04:05Z"},
      {Location::UTC(), RFC3339Nano, "2006-01-02T22:04:05.123456789Z"},
      {Location::UTC(), "2006/01/02 15:04:05", "2006/01/02 22:04:05"},
      {Location::UTC(), "2006/01/02 15:04:05.000000", "2006/01/02 22:04:05.123456"},
      {Location::UTC(), "15:04:05", "22:04:05"},
      {Location::UTC(), "20060102-150405.000000000", "20060102-220405.123456789"},
      {Location::UTC(), "Mon Jan _2 15:04:05 2006", "Mon Jan  2 22:04:05 2006"},
      {Location::UTC(), "Monday, 02-Jan-06 15:04:05 MST", "Monday, 02-Jan-06 22:04:05 UTC"},
      {Location::UTC(), "Mon, 02 Jan 2006 15:04:05 -0700", "Mon, 02 Jan 2006 22:04:05 +0000"},
      {Location::UTC(), "3:04PM", "10:04PM"},
      {Location::UTC(), "03:04:05 pm", "10:04:05 pm"},
      {Location::UTC(), "2006-01-02T15:04:05.999Z0700", "2006-01-02T22:04:05.123Z"},
      {Location::UTC(), "002 __2 _2", "002   2  2"},
      {Location::UTC(), "05,000 05,999", "05,123 05,123"},
      {Location::UTC(), "-07 Z07 -070000 Z07:00:00", "+00 Z +000000 Z"},
      {Location::UTC(), "January Monday 1 01", "January Monday 1 01"},
      // Words that merely start like a token stay literal.
      {Location::UTC(), "Janet Mona _2006", "Janet Mona _2006"},
      {Location::UTC(), "05.00009", "05.00009"},
      {ist, RFC3339, "2006-01-03T03:34:05+05:30"},
      {ist, RFC3339Nano, "2006-01-03T03:34:05.123456789+05:30"},
      {ist, "2006/01/02 15:04:05", "2006/01/03 03:34:05"},
      {ist, "Monday, 02-Jan-06 15:04:05 MST", "Tuesday, 03-Jan-06 03:34:05 IST"},
      {ist, "Mon, 02 Jan 2006 15:04:05 -0700", "Tue, 03 Jan 2006 03:34:05 +0530"},
      {ist, "3:04PM", "3:34AM"},
      {ist, "03:04:05 pm", "03:34:05 am"},
      {ist, "2006-01-02T15:04:05.999Z0700", "2006-01-03T03:34:05.123+0530"},
      {ist, "002 __2 _2", "003   3  3"},
      {ist, "-07 Z07 -070000 Z07:00:00", "+05 +05 +053000 +05:30:00"},
      {minus7, RFC3339, "2006-01-02T15:04:05-07:00"},
      {minus7, "Jan 2, 2006 at 3:04pm (MST)", "Jan 2, 2006 at 3:04pm (-0700)"},
      {minus7, "-07 Z07 -070000 Z07:00:00", "-07 -07 -070000 -07:00:00"},
      {plus530, "Mon Jan 2 15:04:05 MST 2006", "Tue Jan 3 03:34:05 +0530 2006"},
  };
  // The instant is the same for each row; only the location it is shown in changes.
  for (const auto& c : cases) {
    EXPECT_EQ(kRef.In(c.loc).Format(c.layout), c.want) << c.loc.Name() << " " << c.layout;
  }
}

// Zero nanoseconds drop the separator as well, and a single nanosecond keeps all nine digits.
TEST(TimeFormatTest, NanoLayoutDropsTrailingZeros) {
  struct Case {
    int64_t nsec;
    const char* want;
  } cases[] = {
      {0, "2006-01-02T22:04:05Z"},
      {500000000, "2006-01-02T22:04:05.5Z"},
      {120000000, "2006-01-02T22:04:05.12Z"},
      {1, "2006-01-02T22:04:05.000000001Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Unix(1136239445, c.nsec).UTC().Format(RFC3339Nano), c.want);
  }
}

// Covers times before 1970 and before year 1. For year -5 the four digits are counted after the
// sign, while the two-digit form has no sign.
TEST(TimeFormatTest, StringAndOddYears) {
  EXPECT_EQ(Time().String(), "0001-01-01 00:00:00 +0000 UTC");
  EXPECT_EQ(kRef.UTC().String(), "2006-01-02 22:04:05.123456789 +0000 UTC");
  EXPECT_EQ(Unix(-1, 0).UTC().Format(RFC3339), "1969-12-31T23:59:59Z");
  EXPECT_EQ(Date(-5, 1, 1, 0, 0, 0, 0, Location::UTC()).Format("2006 06 Jan"), "-0005 05 Jan");
}

TEST(TimeFormatTest, LocalZoneComesFromTZ) {
  {
    // POSIX TZ strings count west of Greenwich as positive, so "-5:30" means 5 h 30 min ahead of
    // UTC. Each block ends the life of its ScopedTZ before the next one begins.
    ScopedTZ tz("IST-5:30");
    EXPECT_EQ(kRef.Format(RFC3339), "2006-01-03T03:34:05+05:30");
    EXPECT_EQ(kRef.Format("2006/01/02 15:04:05 MST"), "2006/01/03 03:34:05 IST");
    EXPECT_EQ(kRef.Zone(), (std::pair<std::string, int>{"IST", 19800}));
  }
  {
    ScopedTZ tz("UTC0");
    EXPECT_EQ(kRef.Format(RFC3339Nano), "2006-01-02T22:04:05.123456789Z");
  }
  {
    // Summer and winter offsets of one zone.
    ScopedTZ tz("EST5EDT,M3.2.0,M11.1.0");
    // The rule string puts summer time between the second Sunday in March and the first Sunday in
    // November, so January shows -05:00 and July -04:00.
    EXPECT_EQ(Unix(1136239445, 0).Format("2006-01-02T15:04:05Z07:00 MST"), "2006-01-02T17:04:05-05:00 EST");
    EXPECT_EQ(Unix(1151877845, 0).Format("2006-01-02T15:04:05Z07:00 MST"), "2006-07-02T18:04:05-04:00 EDT");
    // The other direction, from clock reading to instant: noon is 16:00 UTC in summer and 17:00
    // UTC in winter.
    Time summer = Date(2024, 7, 1, 12, 0, 0, 0, Location::Local());
    EXPECT_EQ(summer.UTC().Format(RFC3339), "2024-07-01T16:00:00Z");
    Time winter = Date(2024, 1, 1, 12, 0, 0, 0, Location::Local());
    EXPECT_EQ(winter.UTC().Format(RFC3339), "2024-01-01T17:00:00Z");
  }
}

TEST(TimeParseTest, RFC3339Accepted) {
  // Fixes the local zone at offset zero. If the machine ran at +07:00, Parse would return the
  // local zone and its abbreviation would replace the expected "+0700".
  ScopedTZ tz("UTC0");
  struct Case {
    const char* in;
    int64_t unix;
    int nsec;
    const char* formatted;  // RFC3339Nano and the zone name
  } cases[] = {
      {"2006-01-02T15:04:05Z", 1136214245, 0, "2006-01-02T15:04:05Z UTC"},
      {"2006-01-02T15:04:05+07:00", 1136189045, 0, "2006-01-02T15:04:05+07:00 +0700"},
      {"2006-01-02T15:04:05.123456789-07:00", 1136239445, 123456789,
       "2006-01-02T15:04:05.123456789-07:00 -0700"},
      {"2006-01-02T15:04:05.5Z", 1136214245, 500000000, "2006-01-02T15:04:05.5Z UTC"},
      {"2006-01-02T15:04:05,5Z", 1136214245, 500000000, "2006-01-02T15:04:05.5Z UTC"},
      {"2006-01-02T15:04:05+05:30", 1136194445, 0, "2006-01-02T15:04:05+05:30 +0530"},
  };
  for (const auto& c : cases) {
    auto t = ParseRFC3339(c.in);
    ASSERT_TRUE(t.ok()) << c.in << ": " << t.error().Text();
    // The offset is subtracted: 15:04:05 at +07:00 is 1136214245 - 25200 = 1136189045. The row at
    // -07:00 lands on the instant of kRef.
    EXPECT_EQ(t->Unix(), c.unix) << c.in;
    EXPECT_EQ(t->Nanosecond(), c.nsec) << c.in;
    // The added "MST" token makes the zone visible: a name where one is known, otherwise the
    // numeric form.
    EXPECT_EQ(t->Format(std::string(RFC3339Nano) + " MST"), c.formatted) << c.in;
  }
}

// The first offset equals the local one, so the result takes the local location and with it the
// name "IST", which the text does not contain. The second differs and gets a fixed zone.
TEST(TimeParseTest, OffsetOfTheLocalZoneGivesLocal) {
  ScopedTZ tz("IST-5:30");
  auto t = ParseRFC3339("2006-01-02T15:04:05+05:30");
  ASSERT_TRUE(t.ok());
  EXPECT_TRUE(t->Loc().IsLocal());
  EXPECT_EQ(t->Format("MST"), "IST");
  auto other = ParseRFC3339("2006-01-02T15:04:05+01:00");
  ASSERT_TRUE(other.ok());
  EXPECT_FALSE(other->Loc().IsLocal());
}

// A mismatch quotes the unread rest of the value against the layout element, a range error names
// only the field. In "-24:61" the minute is reported because 24 hours are allowed. ".Z" has no
// digit after the point, so it is left for the zone token to refuse. "\xff" and "2006" are
// separate literals because a hex escape would swallow the digits after it.
TEST(TimeParseTest, RFC3339Rejected) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"2006-01-02T15:04:05",
       R"(parsing time "2006-01-02T15:04:05" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "Z07:00")"},
      {"2006-01-02 15:04:05Z",
       R"(parsing time "2006-01-02 15:04:05Z" as "2006-01-02T15:04:05Z07:00": cannot parse " 15:04:05Z" as "T")"},
      {"x", R"(parsing time "x" as "2006-01-02T15:04:05Z07:00": cannot parse "x" as "2006")"},
      {"\xff" "2006",
       R"(parsing time "\xff2006" as "2006-01-02T15:04:05Z07:00": cannot parse "\xff2006" as "2006")"},
      {"2006-13-02T15:04:05Z", R"(parsing time "2006-13-02T15:04:05Z": month out of range)"},
      {"2006-02-30T15:04:05Z", R"(parsing time "2006-02-30T15:04:05Z": day out of range)"},
      {"2006-01-02T25:04:05Z", R"(parsing time "2006-01-02T25:04:05Z": hour out of range)"},
      {"2006-01-02T15:04:05-24:61",
       R"(parsing time "2006-01-02T15:04:05-24:61": time zone offset minute out of range)"},
      {"2006-01-02T15:04:05Zjunk", R"(parsing time "2006-01-02T15:04:05Zjunk": extra text: "junk")"},
      {"2006-01-02T15:04:05+0700",
       R"(parsing time "2006-01-02T15:04:05+0700" as "2006-01-02T15:04:05Z07:00": cannot parse "+0700" as "Z07:00")"},
      {"2006-01-02T15:04:05.Z",
       R"(parsing time "2006-01-02T15:04:05.Z" as "2006-01-02T15:04:05Z07:00": cannot parse ".Z" as "Z07:00")"},
      {"2006-1-02T15:04:05Z",
       R"(parsing time "2006-1-02T15:04:05Z" as "2006-01-02T15:04:05Z07:00": cannot parse "1-02T15:04:05Z" as "01")"},
  };
  for (const auto& c : cases) {
    auto t = ParseRFC3339(c.in);
    ASSERT_FALSE(t.ok()) << c.in;
    EXPECT_EQ(t.error().Text(), c.want);
  }
}

// Fields that the layout lacks take defaults: "12:30AM" becomes 00:30 on 1 January of year 0.
// "2024 060" is 29 February, the 60th day of a leap year. An unknown abbreviation such as "MST"
// gets offset 0, and "GMT+3" gets 10800. The last two rows show that runs of blanks match in
// either direction.
TEST(TimeParseTest, OtherLayouts) {
  ScopedTZ tz("UTC0");
  struct Case {
    const char* layout;
    const char* in;
    int64_t unix;
    int nsec;
    const char* zone;
    int offset;
    const char* err;  // when not null, the expected error
  } cases[] = {
      {"Jan _2 15:04:05", "Feb  3 04:05:06", -62164353294, 0, "UTC", 0, nullptr},
      {"3:04PM", "12:30AM", -62167217400, 0, "UTC", 0, nullptr},
      {"3:04PM", "12:30PM", -62167174200, 0, "UTC", 0, nullptr},
      {"3:04pm", "1:30PM", 0, 0, "", 0, R"(parsing time "1:30PM" as "3:04pm": cannot parse "PM" as "pm")"},
      {"Mon, 02 Jan 2006 15:04:05 MST", "Mon, 02 Jan 2006 15:04:05 MST", 1136214245, 0, "MST", 0, nullptr},
      {"Mon, 02 Jan 2006 15:04:05 MST", "Mon, 02 Jan 2006 15:04:05 GMT+3", 1136214245, 0, "GMT+3", 10800,
       nullptr},
      {"Mon, 02 Jan 2006 15:04:05 -0700", "Tue, 03 Jan 2006 15:04:05 -0700", 1136325845, 0, "", -25200,
       nullptr},
      {"02 Jan 06", "02 jan 69", -31449600, 0, "UTC", 0, nullptr},
      {"2006 002", "2024 060", 1709164800, 0, "UTC", 0, nullptr},
      {"2006 __2", "2023 366", 0, 0, "", 0, R"(parsing time "2023 366": day-of-year out of range)"},
      {"2006-01-02 15:04:05", "2006-01-02 15:04:05.25", 1136214245, 250000000, "UTC", 0, nullptr},
      {"2006-01-02 15:04:05.000", "2006-01-02 15:04:05.25", 0, 0, "", 0,
       R"(parsing time "2006-01-02 15:04:05.25" as "2006-01-02 15:04:05.000": cannot parse ".25" as ".000")"},
      {"Monday 2006", "Funday 2006", 0, 0, "", 0,
       R"(parsing time "Funday 2006" as "Monday 2006": cannot parse "Funday 2006" as "Monday")"},
      {"2006-01-02", "2006-01-02 ", 0, 0, "", 0, R"(parsing time "2006-01-02 ": extra text: " ")"},
      {"2006  01", "2006 01", 1136073600, 0, "UTC", 0, nullptr},
      {"2006 01", "2006  01", 1136073600, 0, "UTC", 0, nullptr},
  };
  for (const auto& c : cases) {
    auto t = Parse(c.layout, c.in);
    // Rows that expect an error leave the other columns as fillers, so the loop moves on before
    // comparing them.
    if (c.err) {
      ASSERT_FALSE(t.ok()) << c.in;
      EXPECT_EQ(t.error().Text(), c.err);
      continue;
    }
    ASSERT_TRUE(t.ok()) << c.layout << " " << c.in << ": " << t.error().Text();
    EXPECT_EQ(t->Unix(), c.unix) << c.in;
    EXPECT_EQ(t->Nanosecond(), c.nsec) << c.in;
    EXPECT_EQ(t->Zone(), (std::pair<std::string, int>{c.zone, c.offset})) << c.in;
  }
}

// Equal compares instants only, so the text is compared too in order to catch a lost offset. The
// last zone is -12600 seconds, "-03:30", which checks that the minutes keep the sign of the hours.
TEST(TimeTest, FormatThenParseRoundTrips) {
  for (const Location& loc : {Location::UTC(), FixedZone("", 19800), FixedZone("", -3 * 3600 - 1800)}) {
    Time t = kRef.In(loc);
    auto back = ParseRFC3339(t.Format(RFC3339Nano));
    ASSERT_TRUE(back.ok()) << back.error().Text();
    EXPECT_TRUE(back->Equal(t));
    EXPECT_EQ(back->Format(RFC3339Nano), t.Format(RFC3339Nano));
  }
}

// A default Time is 1 January of year 1, which is -62135596800 in Unix seconds. The Unix epoch
// itself does not count as zero.
TEST(TimeTest, ZeroTimeIsYearOne) {
  Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.Year(), 1);
  EXPECT_EQ(zero.Month(), 1);
  EXPECT_EQ(zero.Day(), 1);
  EXPECT_FALSE(Unix(0, 0).IsZero());
  EXPECT_TRUE(Unix(-62135596800, 0).IsZero());
}

// Surplus and negative fields move into the next larger one. Month 0 of 2024 is December 2023 and
// day 0 steps back once more, to 30 November. On 29 February 2000, 24:60:60 adds a day, an hour
// and a minute: 01:01:00 on 1 March.
TEST(TimeTest, DateCarriesOverflowingFields) {
  struct Case {
    int y, mo, d, h, mi, s, ns;
    const char* want;
  } cases[] = {
      {2023, 13, 1, 0, 0, 0, 0, "2024-01-01T00:00:00Z"},
      {2024, 2, 30, 0, 0, 0, 0, "2024-03-01T00:00:00Z"},
      {2023, 2, 29, 0, 0, 0, 0, "2023-03-01T00:00:00Z"},
      {2024, 1, 1, -1, 0, 0, 0, "2023-12-31T23:00:00Z"},
      {2024, 1, 1, 0, 0, 0, -1, "2023-12-31T23:59:59.999999999Z"},
      {2024, 0, 0, 0, 0, 0, 0, "2023-11-30T00:00:00Z"},
      {2000, 2, 29, 24, 60, 60, 0, "2000-03-01T01:01:00Z"},
  };
  for (const auto& c : cases) {
    Time t = Date(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ns, Location::UTC());
    EXPECT_EQ(t.Format(RFC3339Nano), c.want);
  }
  // The last day of a leap year, a Tuesday, counted as 2 from Sunday 0. 15:04 at +05:30 is 09:34
  // in UTC.
  Time t = Date(2024, 12, 31, 15, 4, 5, 0, FixedZone("", 19800));
  EXPECT_EQ(t.YearDay(), 366);
  EXPECT_EQ(t.Weekday(), 2);
  EXPECT_EQ(t.Hour(), 15);
  EXPECT_EQ(t.Minute(), 4);
  EXPECT_EQ(t.Second(), 5);
  EXPECT_EQ(t.UTC().Hour(), 9);
}

// Coarser units round down, not toward zero: one nanosecond before the epoch is -1 in each unit,
// and -1500001 microseconds is -2 seconds and -1501 milliseconds. Nanoseconds outside one second
// are carried: -1 s plus 3000000001 ns is 2.000000001 s.
TEST(TimeTest, UnixForms) {
  struct Case {
    Time t;
    int64_t unix, milli, micro, nano;
  } cases[] = {
      {Unix(0, 0), 0, 0, 0, 0},
      {Unix(1, -1), 0, 999, 999999, 999999999},
      {Unix(0, -1), -1, -1, -1, -1},
      {Unix(-1, 3000000001), 2, 2000, 2000000, 2000000001},
      {UnixMilli(-1), -1, -1, -1000, -1000000},
      {UnixMilli(1700000000123), 1700000000, 1700000000123, 1700000000123000, 1700000000123000000},
      {UnixMicro(-1500001), -2, -1501, -1500001, -1500001000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.t.Unix(), c.unix) << c.t.UTC().String();
    EXPECT_EQ(c.t.UnixMilli(), c.milli) << c.t.UTC().String();
    EXPECT_EQ(c.t.UnixMicro(), c.micro) << c.t.UTC().String();
    EXPECT_EQ(c.t.UnixNano(), c.nano) << c.t.UTC().String();
  }
}

TEST(TimeTest, ArithmeticAndComparisonIgnoreLocation) {
  Time a = kRef.UTC();
  Time b = kRef.In(FixedZone("IST", 19800));
  EXPECT_TRUE(a.Equal(b));
  EXPECT_EQ(a.Compare(b), 0);
  Time later = b.Add(1500 * Millisecond);
  EXPECT_TRUE(later.After(a));
  EXPECT_TRUE(a.Before(later));
  EXPECT_EQ(later.Sub(a), 1500 * Millisecond);
  EXPECT_EQ(a.Sub(later), -1500 * Millisecond);
  // Takes away one nanosecond more than the fraction of kRef, so the borrow reaches the seconds:
  // 05.123456789 becomes 04.999999999.
  EXPECT_EQ(a.Add(-Duration(123456790)).Format(RFC3339Nano), "2006-01-02T22:04:04.999999999Z");
  // Differences beyond the Duration range saturate.
  EXPECT_EQ(Time().Sub(Unix(int64_t{1} << 62, 0)).Nanoseconds(), kMin);
  // 2^62 seconds is far more than an int64_t count of nanoseconds can hold, so the result stops at
  // the limit.
  EXPECT_EQ(Unix(int64_t{1} << 62, 0).Sub(Time()).Nanoseconds(), kMax);
}

TEST(TimeTest, RoundAndTruncateCountFromTheZeroTime) {
  Time t = Date(2024, 5, 1, 22, 30, 0, 0, Location::UTC());
  // Exactly half an hour goes up; one nanosecond less, two lines below, goes down.
  EXPECT_EQ(t.Round(Hour).Format(RFC3339), "2024-05-01T23:00:00Z");
  EXPECT_EQ(t.Truncate(Hour).Format(RFC3339), "2024-05-01T22:00:00Z");
  EXPECT_EQ(t.Add(-Nanosecond).Round(Hour).Format(RFC3339), "2024-05-01T22:00:00Z");
  EXPECT_EQ(Time().Round(7 * Hour).Format(RFC3339), "0001-01-01T00:00:00Z");
  // A zero unit leaves the time as it is, down to the nanosecond.
  EXPECT_EQ(t.Add(Nanosecond).Round(Duration(0)).Format(RFC3339Nano), "2024-05-01T22:30:00.000000001Z");
  // Rounding keeps the location.
  Time ist = t.In(FixedZone("IST", 19800));
  // Hours are counted from the zero time in UTC, not on the local clock: 04:00 in India is 22:30
  // UTC, which goes back to 22:00 UTC, shown as 03:30.
  EXPECT_EQ(ist.Truncate(Hour).Format(RFC3339), "2024-05-02T03:30:00+05:30");
}

TEST(TimeTest, NowCarriesAMonotonicReading) {
  Time a = Now();
  Time b = a.Add(5 * Second);
  EXPECT_EQ(b.Sub(a), 5 * Second);
  EXPECT_TRUE(a.Loc().IsLocal());
  // Without the reading on one side the wall clock decides.
  EXPECT_TRUE(a.Round(Duration(0)).Equal(a));
  // The difference must be the same whether it comes from the monotonic readings or the wall
  // clock.
  EXPECT_EQ(b.UTC().Sub(a), 5 * Second);
  // Only the sign can be checked, since the time that passes between the calls is not known.
  EXPECT_GE(Since(a), Duration(0));
  EXPECT_LE(Until(a), Duration(0));
}

}  // namespace
}  // namespace base
