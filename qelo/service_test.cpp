/*
 * Tests binding, argument decoding, dispatch and the message texts through small services in
 * namespace svc. The registry is shared by the whole process and has no way to unbind, so tests
 * that bind Echo give it different names, and the bound objects are static to outlive the pointers
 * kept in their methods. Replies are compared as whole strings, which makes field order and
 * escaping part of what is tested.
 */
#include "qelo/service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace svc {

struct Pair {
  int A = 0;
  std::string B;
};
QELO_RECORD(Pair, (A, "a"), (B, "b"));

// Covers the shapes of signature that describeSig tells apart, channels aside: no result, a value,
// a context with variadic arguments, a base::Result, a tuple and a const method.
struct Echo {
  std::string Echo1(std::string s) { return s; }
  void Ping() {}
  int Sum(const base::Context& ctx, std::string label, qelo::Variadic<int> more) {
    // These two fields let the tests see whether Sum ran and with what.
    sawContext = !ctx.Err();
    lastLabel = label;
    int total = 0;
    for (int v : more.values) total += v;
    return total;
  }
  Pair Zero(Pair p) { return p; }
  base::Result<int> Fails() { return base::NewError("no luck"); }
  // Sets value and error together: outcomeOf looks at the error first, so the 7 never reaches the
  // page.
  std::tuple<int, base::Error> Both() { return {7, base::NewError("both set")}; }
  // Leaves by an exception despite its error result, so the outcome comes from the handlers in
  // callMethod.
  base::Error Boom() { throw std::runtime_error("kaput"); }
  // Being const, it goes through the second overload of describe. Its integer key becomes the
  // string "2" in JSON.
  std::map<int, std::string> Keyed() const { return {{2, "two"}}; }

  bool sawContext = false;
  std::string lastLabel;
};

struct Empty {};

struct BadParam {
  void Take(std::function<void()>) {}
};

struct BadResults {
  std::tuple<int, int> Two() { return {}; }
};

// The error in third place does not help: the count of 3 is refused.
struct TooMany {
  std::tuple<int, int, base::Error> Three() { return {}; }
};

// The int values would pass; the bool key is what gets refused.
struct BadResult {
  std::map<bool, int> Map() { return {}; }
};

// A named wrapper travels as the value it wraps.
struct Counts {
  std::map<std::string, int> V;
};
QELO_NAMED(Counts);
struct Tally {
  int Total(Counts c) {
    int n = 0;
    for (const auto& [k, v] : c.V) n += v;
    return n;
  }
};

}  // namespace svc

// Stands at global scope because it specialises a template of qelo::detail. The methods are listed
// out of name order, so the order expected below comes from the sort in describeService.
QELO_SERVICE(svc::Echo, Echo1, Ping, Sum, Zero, Fails, Both, Boom, Keyed);
QELO_SERVICE(svc::BadParam, Take);
QELO_SERVICE(svc::BadResults, Two);
QELO_SERVICE(svc::TooMany, Three);
QELO_SERVICE(svc::BadResult, Map);
QELO_SERVICE(svc::Tally, Total);

namespace qelo {
namespace {

TEST(Bind, RegistersMethodsInNameOrderUnderTheTypeName) {
  static svc::Echo echo;
  ASSERT_FALSE(Bind(&echo));
  std::vector<std::string> names;
  for (const Service& s : boundServices()) {
    // The list also holds the window controls and whatever other tests in the same process have
    // bound.
    if (s.name != "Echo") continue;
    for (const Method& m : s.methods) names.push_back(m.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Boom", "Both", "Echo1", "Fails", "Keyed", "Ping", "Sum", "Zero"}));
  const Method* sum = lookupMethod("Echo.Sum");
  ASSERT_NE(sum, nullptr);
  EXPECT_TRUE(sum->ctx);
  EXPECT_TRUE(sum->variadic);
  // Taken from the macro's text, so it keeps the namespace that the lookup key "Echo.Sum" drops.
  EXPECT_EQ(sum->qualified, "svc::Echo::Sum");
  // The same object is refused as well: the name decides, not the value.
  base::Error again = Bind(&echo);
  ASSERT_TRUE(again);
  EXPECT_EQ(again.Text(), "qelo: a service named Echo is already bound");
}

TEST(Bind, RefusesWhatPagesCouldNotCall) {
  static svc::Echo echo;
  static svc::BadParam badParam;
  static svc::BadResults badResults;
  static svc::TooMany tooMany;
  static svc::BadResult badResult;
  // The binds run while the array is being built, so every refusal has already happened when the
  // loop starts.
  struct Case {
    std::string what;
    base::Error err;
    std::string text;
  } cases[] = {
      {"nil", Bind(nullptr), "qelo: cannot bind nil"},
      {"typed nil", Bind(static_cast<svc::Echo*>(nullptr)), "qelo: cannot bind nil"},
      {"hyphen", BindAs("my-echo", &echo), "qelo: service name \"my-echo\" is not a valid identifier"},
      {"digit first", BindAs("1echo", &echo), "qelo: service name \"1echo\" is not a valid identifier"},
      {"parameter", Bind(&badParam),
       "qelo: svc::BadParam::Take: parameter 1: type func cannot be encoded as JSON"},
      {"second result", Bind(&badResults), "qelo: svc::BadResults::Two: the second result must be an error"},
      {"three results", Bind(&tooMany),
       "qelo: svc::TooMany::Three: methods may return at most a value and an error"},
      {"result", Bind(&badResult),
       "qelo: svc::BadResult::Map: result: map key type bool cannot be encoded as JSON"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.err) << c.what;
    EXPECT_EQ(c.err.Text(), c.text) << c.what;
  }
  // The same object that was refused under two bad names binds under a good one, so the earlier
  // failures came from the names alone.
  EXPECT_FALSE(BindAs("_Echo$2", &echo)) << "letters, underscore, dollar and digits make a name";
  EXPECT_EQ(lookupMethod("BadParam.Take"), nullptr) << "a refused service registers nothing";
}

TEST(Dispatch, PassesArgumentsAndWritesOutcomes) {
  static svc::Echo echo;
  ASSERT_FALSE(BindAs("Dispatch", &echo));
  // Arguments are counted without the context. In Sum the label takes raw[0] and the variadic part
  // the rest, so 1, 2 and 3 add up to 6, and with none left the sum is 0. The failing true is
  // raw[2], reported as argument 3.
  struct Case {
    std::string method;
    std::vector<std::string> args;
    std::string value;  // when no error
    std::string err;
  } cases[] = {
      {"Echo1", {R"("hi")"}, R"("hi")", ""},
      {"Echo1", {}, R"("")", ""},  // a missing argument is the zero value
      {"Ping", {}, "null", ""},
      {"Sum", {R"("x")", "1", "2", "3"}, "6", ""},
      {"Sum", {R"("x")"}, "0", ""},
      {"Zero", {}, R"({"a":0,"b":""})", ""},
      {"Zero", {R"({"a":3,"b":"q","c":1})"}, R"({"a":3,"b":"q"})", ""},
      {"Keyed", {}, R"({"2":"two"})", ""},
      {"Echo1", {"5"}, "", "invalid argument 1: json: cannot unmarshal number into Go value of type string"},
      {"Sum", {R"("x")", "1", "true"}, "", "invalid argument 3: json: cannot unmarshal bool into Go value of type int32"},
      {"Fails", {}, "", "no luck"},
      {"Both", {}, "", "both set"},
      {"Boom", {}, "", "panic: kaput"},
  };
  for (const Case& c : cases) {
    const Method* m = lookupMethod("Dispatch." + c.method);
    ASSERT_NE(m, nullptr) << c.method;
    // No call site is given, which is enough here because no method of Echo takes a channel.
    CallOutcome out = callMethod(*m, base::Context(), c.args);
    if (c.err.empty()) {
      EXPECT_FALSE(out.err) << c.method << ": " << out.err.Text();
      EXPECT_EQ(out.value, c.value) << c.method;
    } else {
      ASSERT_TRUE(out.err) << c.method;
      EXPECT_EQ(out.err.Text(), c.err) << c.method;
    }
  }
  // Left by the Sum calls that succeeded; the one with a bad argument returned from readArgs
  // before the method ran.
  EXPECT_TRUE(echo.sawContext);
  EXPECT_EQ(echo.lastLabel, "x");
}

// The argument is the bare map, not an object with a "V" member; its values give 1 + 2 = 3.
TEST(Dispatch, ReadsNamedWrappersAsWhatTheyWrap) {
  static svc::Tally tally;
  ASSERT_FALSE(Bind(&tally));
  CallOutcome out = callMethod(*lookupMethod("Tally.Total"), base::Context(), {R"({"a":1,"b":2})"});
  EXPECT_FALSE(out.err) << out.err.Text();
  EXPECT_EQ(out.value, "3");
}

TEST(Dispatch, NamesWhatIsNotBound) {
  EXPECT_EQ(notBound("plugin:store.Get").Text(),
            "the store plugin is not used: call qelo.Use with it before App.Run");
  EXPECT_EQ(notBound("plugin:bare").Text(), "the bare plugin is not used: call qelo.Use with it before App.Run");
  // Nothing of kv is bound, so once it is marked as used the answer changes from the plugin hint
  // to the general message.
  Use("kv");
  EXPECT_EQ(notBound("plugin:kv.Get").Text(), "method plugin:kv.Get is not bound");
  EXPECT_EQ(notBound("Nope.Call").Text(), "method Nope.Call is not bound");
}

TEST(Messages, RepliesAndEventsKeepTheirKeyOrder) {
  // The quote inside the key has to come out escaped, while the value [1,2] is inserted unchanged.
  EXPECT_EQ(encodeReply(12, "k\"1", CallOutcome{"[1,2]", {}}),
            R"({"t":"reply","id":12,"k":"k\"1","ok":true,"v":[1,2]})");
  EXPECT_EQ(encodeReply(3, "k", CallOutcome{"null", base::NewError("bad <thing>")}),
            R"({"t":"reply","id":3,"k":"k","ok":false,"e":"bad \u003cthing\u003e"})");
  // U+2029 must leave as an escape: it is legal raw in JSON, but older JavaScript treats it as a
  // line end inside a string literal.
  base::Result<std::string> ev = EncodeEvent("tick", svc::Pair{1, "\u2029"});
  ASSERT_TRUE(ev.ok());
  EXPECT_EQ(*ev, R"({"t":"event","n":"tick","p":{"a":1,"b":"\u2029"}})");
  // Infinity has no JSON form, so encoding fails and EncodeEvent adds the event's name to the
  // error.
  base::Result<std::string> bad = EncodeEvent("bad", std::numeric_limits<double>::infinity());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), "qelo: cannot encode event \"bad\": json: unsupported value: +Inf");
}

}  // namespace
}  // namespace qelo

namespace qelo {
namespace {

TEST(HandleCall, AnswersEachCallByItsIdentifierAndKey) {
  static svc::Echo echo;
  ASSERT_FALSE(BindAs("Calls", &echo));
  // The "malformed" and "repeated key" texts do not begin with {"t":"call","id":, so readCallHead
  // finds no head and no reply is made. The cut-short text does, and its identifier 8 and key can
  // be answered. The other texts show that a call which parses needs no "t".
  struct Case {
    std::string what;
    std::string text;
    bool trusted;
    std::optional<std::string> reply;
  } cases[] = {
      {"call", R"({"id":4,"k":"rk","m":"Calls.Sum","a":["s",1,2]})", true,
       R"({"t":"reply","id":4,"k":"rk","ok":true,"v":3})"},
      {"untrusted", R"({"id":5,"k":"rk","m":"Calls.Ping","a":[]})", false,
       R"j({"t":"reply","id":5,"k":"rk","ok":false,"e":"this page is not allowed to call host methods (see PageOptions.TrustedOrigins)"})j"},
      {"not bound", R"({"id":6,"k":"rk","m":"Calls.Nope"})", true,
       R"({"t":"reply","id":6,"k":"rk","ok":false,"e":"method Calls.Nope is not bound"})"},
      {"malformed", R"({"id":"x")", true, std::nullopt},
      // Cut short, but its head says whose it is.
      {"cut short", R"({"t":"call","id":8,"k":"rk","m":"Calls.Sum","a":["s",1,)", true,
       R"({"t":"reply","id":8,"k":"rk","ok":false,"e":"malformed call: unexpected end of JSON input"})"},
      {"repeated key", R"({"id":1,"id":2,"k":"rk","m":"Calls.Ping"})", true, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(handleCall(1, base::Context(), c.text, c.trusted), c.reply) << c.what;

  // A call whose page has gone before its turn came is answered without running.
  auto [gone, cancel] = base::WithCancel(base::Background());
  // Cancelled before handleCall runs, so the call meets the ctx.Err() test ahead of the lookup.
  cancel();
  EXPECT_EQ(handleCall(1, gone, R"({"id":7,"k":"rk","m":"Calls.Sum","a":["gone",1]})", true),
            R"({"t":"reply","id":7,"k":"rk","ok":false,"e":"context canceled"})");
  // The first case left "s" here; had Sum run for the cancelled call, it would now be "gone".
  EXPECT_NE(echo.lastLabel, "gone");
}

}  // namespace
}  // namespace qelo

namespace qelo {
namespace {

TEST(DeclareEvent, KeepsTheTypeAndWhereItWasDeclared) {
  // The default source_location is taken where DeclareEvent is called, so that call must stay on
  // the line directly after this one; even a comment between them breaks the test.
  const int line = __LINE__ + 1;
  DeclareEvent<svc::Pair>("pair-changed");
  std::vector<DeclaredEvent> events = declaredEvents();
  // Searched by name, since the registry may hold events declared elsewhere in the process.
  auto it = std::find_if(events.begin(), events.end(), [](const DeclaredEvent& e) { return e.name == "pair-changed"; });
  ASSERT_NE(it, events.end());
  // Compares addresses: the event has to point at the very object that TypeOf returns for Pair.
  EXPECT_EQ(it->type, &tsgen::TypeOf<svc::Pair>());
  EXPECT_EQ(static_cast<int>(it->where.line()), line);
  EXPECT_NE(std::string_view(it->where.file_name()).find("service_test.cpp"), std::string_view::npos);
}

}  // namespace
}  // namespace qelo
