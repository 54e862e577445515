/*
 * Checks the text that Sprintf and Errorf build, and the error values that go with them.
 * Formatting cases compare finished strings, covering widths, precision, rounding and the text
 * left behind by a wrong verb or argument count. The error cases build chains with Errorf and
 * search them with Is and As, which must find a cause through several layers. The rest covers the
 * empty Error, Result holding either a value or an error, and the exception that Panic throws.
 */
#include "base/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/errors.h"
#include "base/strconv.h"
#include "base/time.h"

namespace base {
namespace {

// Has no conversion to a string, only a String method, so the "named" row passes only if the
// formatter calls that method.
struct Named {
  std::string String() const { return "named"; }
};

TEST(Sprintf, VerbsAndArguments) {
  Error err = NewError("boom");
  // Holds no error. %v prints it as "<nil>", while %s treats it as a mistake and prints
  // "%!s(<nil>)".
  Error none;
  struct Row {
    std::string got, want;
  };
  // Widths and precisions count characters, not bytes: "日本" is two characters, so %5s adds three
  // spaces, and %.2s keeps "hé" although that takes three bytes. A sign counts towards the width,
  // so -42 under %05d gives "-0042". 2.5 and 0.25 are exact ties in binary and round to the even
  // digit, giving "2" and "0.2".
  Row rows[] = {
      {Sprintf("printing job_id=%s printer=%s", "j1", std::string("P")), "printing job_id=j1 printer=P"},
      {Sprintf("%d|%d|%d", -5, 7u, int64_t{1} << 40), "-5|7|1099511627776"},
      {Sprintf("%t %v", true, false), "true false"},
      {Sprintf("%q", "a\"b\n\x01é"), R"("a\"b\n\x01é")"},
      {Sprintf("%v / %s / %w", err, err, err), "boom / boom / boom"},
      {Sprintf("%v", none), "<nil>"},
      {Sprintf("%s", none), "%!s(<nil>)"},
      {Sprintf("%x %X %#x %o %b", 255, 255, 255, 8, 5), "ff FF 0xff 10 101"},
      {Sprintf("%x", "hi"), "6869"},
      {Sprintf("% x", "hi"), "68 69"},
      {Sprintf("%5d|%-5d|%05d|%+d", 42, 42, -42, 42), "   42|42   |-0042|+42"},
      {Sprintf("%8s|%-8s|%.2s", "ab", "ab", "héllo"), "      ab|ab      |hé"},
      {Sprintf("%3s", "日本語x"), "日本語x"},
      {Sprintf("%5s", "日本"), "   日本"},
      {Sprintf("%.0f %.1f %6.2f %e", 2.5, 0.25, 3.14159, 1234.5), "2 0.2   3.14 1.234500e+03"},
      {Sprintf("%v %v %v %v", 1.0, 0.1, 1e6, 123456.0), "1 0.1 1e+06 123456"},
      {Sprintf("%g %v", 1e-5, 1e21), "1e-05 1e+21"},
      {Sprintf("%v", std::vector<std::string>{"a", "b"}), "[a b]"},
      {Sprintf("%q", std::vector<std::string>{"a", "b"}), R"(["a" "b"])"},
      {Sprintf("%v", Named{}), "named"},
      {Sprintf("%s", 2 * Second), "2s"},
      {Sprintf("%c%c", 'h', 0x4E16), "h世"},
      {Sprintf("%U", 0x1F600), "U+1F600"},
      {Sprintf("%#v %#v", "k", 3), R"("k" 3)"},
      {Sprintf("100%%"), "100%"},
      {Sprintf("%*d", 4, 7), "   7"},
  };
  for (const Row& r : rows) EXPECT_EQ(r.got, r.want);
}

// A wrong call still returns a string: the bad verb is shown with the argument's type and value,
// and the surrounding text is kept.
TEST(Sprintf, MistakesAreVisibleInTheText) {
  EXPECT_EQ(Sprintf("%d", "abc"), "%!d(string=abc)");
  EXPECT_EQ(Sprintf("%s %s", "a"), "a %!s(MISSING)");
  EXPECT_EQ(Sprintf("%s", "a", 3), "a%!(EXTRA int=3)");
  EXPECT_EQ(Sprintf("%t", 1), "%!t(int=1)");
  EXPECT_EQ(Sprintf("%w", "x"), "%!w(string=x)");
  EXPECT_EQ(Sprintf("abc%"), "abc%!(NOVERB)");
}

TEST(Sprintf, FloatSpecialValues) {
  double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(Sprintf("%v %v %v", inf, -inf, std::nan("")), "+Inf -Inf NaN");
  EXPECT_EQ(Sprintf("%f", inf), "+Inf");
  // The sign of negative zero survives, so "-0.0" is four characters and gets one space to reach
  // width 5.
  EXPECT_EQ(Sprintf("%5.1f", -0.0), " -0.0");
}

TEST(Errorf, KeepsWrappedCausesFindable) {
  Error sentinel = NewError("agent token refresh required");
  Error inner = Errorf("websocket read: %w", sentinel);
  Error outer = Errorf("session ended: %w (after %d tries)", inner, 3);
  EXPECT_EQ(outer.Text(), "session ended: websocket read: agent token refresh required (after 3 tries)");
  EXPECT_TRUE(Is(outer, sentinel));
  EXPECT_TRUE(Is(outer, inner));
  // The text is equal but the error is a separate one, so Is must compare identity and not text.
  EXPECT_FALSE(Is(outer, NewError("agent token refresh required")));

  // %v formats the text but does not keep the cause.
  Error flat = Errorf("flat: %v", sentinel);
  EXPECT_EQ(flat.Text(), "flat: agent token refresh required");
  EXPECT_FALSE(Is(flat, sentinel));

  // Several %w keep every cause.
  Error a = NewError("a"), b = NewError("b");
  Error both = Errorf("%w and %w", a, b);
  EXPECT_TRUE(Is(both, a));
  EXPECT_TRUE(Is(both, b));
}

// A cause with a field of its own, so that As can be checked by reading code back and not just by
// matching text.
struct StatusError final : ErrorImpl {
  explicit StatusError(int c) : code(c) {}
  std::string Text() const override { return "unexpected status: " + std::to_string(code); }
  int code;
};

TEST(Errors, AsFindsTypedCauseDeepInTheChain) {
  Error status = MakeError<StatusError>(401);
  // Two %w layers lie between err and status, so As has to walk down the chain.
  Error err = Errorf("register failed: %w", Errorf("post: %w", status));
  const StatusError* found = As<StatusError>(err);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->code, 401);
  EXPECT_EQ(As<StatusError>(NewError("x")), nullptr);
  EXPECT_EQ(As<StatusError>(Error()), nullptr);
}

TEST(Errors, EmptyErrorIsSuccess) {
  Error ok;
  EXPECT_FALSE(ok);
  EXPECT_EQ(ok.Text(), "<nil>");
  // Two empty errors match each other, but an empty one matches no real error.
  EXPECT_TRUE(Is(ok, Error()));
  EXPECT_FALSE(Is(ok, NewError("x")));
  // Wrapping nothing leaves a plain error with the text.
  Error wrapped = Errorf("context: %w", Error());
  EXPECT_EQ(wrapped.Text(), "context: <nil>");
  EXPECT_TRUE(wrapped.Unwrap().empty());
}

TEST(Result, HoldsValueOrError) {
  Result<int> good = 5;
  EXPECT_TRUE(good.ok());
  EXPECT_EQ(*good, 5);
  Result<int> bad = NewError("nope");
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), "nope");
  EXPECT_EQ(bad.value_or(9), 9);
  // Reading the value of a failed Result throws, whereas value_or above falls back to its
  // argument. The cast discards the result.
  EXPECT_THROW((void)bad.value(), PanicError);
}

TEST(Panic, CarriesMessageAndStack) {
  try {
    Panic("queue closed twice");
    FAIL() << "Panic returned";
  } catch (const PanicError& p) {
    EXPECT_EQ(p.message(), "queue closed twice");
    EXPECT_FALSE(p.stack().empty());
  }
}

}  // namespace
}  // namespace base
