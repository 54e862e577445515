#include "qelo/internal/tsgen/generate.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <complex>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/json.h"
#include "base/process.h"
#include "base/time.h"
#include "qelo/internal/tsgen/source.h"
#include "qelo/internal/tsgen/testdata/a/models/user.h"
#include "qelo/internal/tsgen/testdata/b/models/user.h"
#include "qelo/internal/tsgen/testdata/c/models/user.h"

namespace gen {
struct Point {
  int X = 0;
  std::string Label;
  int64_t Big = 0;
  std::optional<int> Maybe;
};
QELO_RECORD(Point, (X, "x"), (Label, "label,omitempty"), (Big, "big,string"), (Maybe, "maybe,omitempty"));

struct Node {
  std::string Name;
  std::shared_ptr<Node> Next;
};
QELO_RECORD(Node, (Name, "name"), (Next, "next"));

struct Empty {};
QELO_RECORD(Empty);

struct Odd {
  int Dash = 0;
};
QELO_RECORD(Odd, (Dash, "with-dash"));

enum class Level { Low, High };
QELO_NAMED(Level);

// Named wrappers: the page sees the value they wrap.
struct Tags {
  std::vector<std::string> V;
};
QELO_NAMED(Tags);
struct Blob {
  std::vector<uint8_t> V;
};
QELO_NAMED(Blob);
struct Counts {
  std::map<int, std::string> V;
};
QELO_NAMED(Counts);
struct Labelled {
  Point V;
};
QELO_NAMED(Labelled);

// Host types named like the global types the module writes with, or what it imports.
struct Record {
  int N = 0;
};
QELO_RECORD(Record, (N, "n"));
struct Promise {
  std::string S;
};
QELO_RECORD(Promise, (S, "s"));
struct Channel {
  bool B = false;
};
QELO_RECORD(Channel, (B, "b"));
}  // namespace gen

namespace tsgen {
namespace {

// The module's shape, without the source reader: these types are declared
// in this test file, which the reader would otherwise parse for their docs.
class Module : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("QELO_COMPILE_COMMANDS", "/nonexistent", 1); }
  void TearDown() override { ::unsetenv("QELO_COMPILE_COMMANDS"); }
};

TEST(Names, FollowTheTypeScriptRules) {
  struct Case {
    std::string (*fn)(std::string_view);
    std::string in, want;
  } cases[] = {
      {camel, "Get", "get"},
      {camel, "GetURL", "getURL"},
      {camel, "HTTPServer", "httpServer"},
      {camel, "ID", "id"},
      {camel, "URLs", "urLs"},
      {camel, "already", "already"},
      {eventKey, "user:created", "userCreated"},
      {eventKey, "Window-Resized", "windowResized"},
      {eventKey, "a.b/c d_e", "aBCDE"},
      {eventKey, ":-/", "\"\""},
      {eventKey, "-job", "job"},
      {eventKey, "2fa", "\"2fa\""},
      {typeName, "map[string]*models.User", "MapStringUser"},
      {typeName, "Page[int,example.com/x.Item]", "PageIntItem"},
      {typeName, "user", "User"},
      {safeName, "function", "function_"},
      {safeName, "var", "var_"},
      {safeName, "arguments", "arguments_"},
      {safeName, "a-b", "a_b"},
      {safeName, "9lives", "_9lives"},
      {safeName, "", "_"},
      {safeName, "\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
      {safeName, "$ok_1", "$ok_1"},
      {propertyName, "default", "default"},
      {propertyName, "with-dash", "\"with-dash\""},
      {quote, "a\"b\\c", "\"a\\\"b\\\\c\""},
      {quote, "t\tn\nr\r\x01", "\"t\\tn\\nr\\r\\u0001\""},
      {quote, "\xe2\x80\xa8\xe2\x80\xa9", "\"\\u2028\\u2029\""},
      {quote, "bad\xff", "\"bad\xef\xbf\xbd\""},
      {[](std::string_view s) { return arrayOf(s); }, "string", "string[]"},
      {[](std::string_view s) { return arrayOf(s); }, "User | null", "(User | null)[]"},
      {[](std::string_view s) { return arrayOf(s); }, "A & B", "(A & B)[]"},
      {[](std::string_view s) { return arrayOf(s); }, "(x)", "((x))[]"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.fn(c.in), c.want) << c.in;
}

// A service with one method taking t, and the module generated for it.
std::string moduleWith(const Type& t) {
  Method m{"M", {&t}, {}, false, nullptr, false, ""};
  return Generate({Service{"S", "S", "", {m}}}, {});
}

// The parameter type the module gives t.
std::string paramType(const Type& t) {
  std::string module = moduleWith(t);
  size_t from = module.find("m(arg0: ");
  size_t to = module.find("): Promise<void>");
  if (from == std::string::npos || to == std::string::npos) return "?? " + module;
  from += 8;
  return module.substr(from, to - from);
}

TEST_F(Module, WritesTypeExpressionsByKind) {
  struct Case {
    const Type& t;
    std::string want;
  } cases[] = {
      {TypeOf<bool>(), "boolean"},
      {TypeOf<int32_t>(), "number"},
      {TypeOf<double>(), "number"},
      {TypeOf<std::string>(), "string"},
      {TypeOf<std::optional<std::unique_ptr<gen::Point>>>(), "Point | null"},
      {TypeOf<std::vector<std::shared_ptr<gen::Point>>>(), "(Point | null)[]"},
      {TypeOf<std::vector<uint8_t>>(), "string"},
      {TypeOf<std::array<uint8_t, 4>>(), "string"},
      {TypeOf<std::array<int, 3>>(), "number[]"},
      {TypeOf<std::map<int, std::string>>(), "Record<number, string>"},
      {TypeOf<std::map<std::string, bool>>(), "Record<string, boolean>"},
      {TypeOf<std::map<base::Duration, int>>(), "Record<string, number>"},
      {TypeOf<base::Time>(), "string"},
      {TypeOf<base::Duration>(), "number"},
      {TypeOf<base::json::Value>(), "unknown"},
      {TypeOf<std::complex<double>>(), "unknown"},
      {TypeOf<std::vector<std::vector<std::string>>>(), "string[][]"},
  };
  for (const Case& c : cases) EXPECT_EQ(paramType(c.t), c.want) << c.t.text();
}

TEST_F(Module, DeclaresRecordsOnceAndFieldsByTheirJSONShape) {
  std::string m = moduleWith(TypeOf<std::vector<gen::Node>>());
  EXPECT_NE(m.find("export interface Node {\n  name: string;\n  next: Node | null;\n}\n"), std::string::npos) << m;
  EXPECT_EQ(m.find("export interface Node", m.find("export interface Node") + 1), std::string::npos) << m;

  m = moduleWith(TypeOf<gen::Point>());
  EXPECT_NE(m.find("export interface Point {\n  x: number;\n  label?: string;\n  big: string;\n  maybe?: number;\n}\n"),
            std::string::npos)
      << m;
  m = moduleWith(TypeOf<gen::Empty>());
  EXPECT_NE(m.find("export interface Empty {}\n"), std::string::npos) << m;
  m = moduleWith(TypeOf<gen::Odd>());
  EXPECT_NE(m.find("  \"with-dash\": number;\n"), std::string::npos) << m;
  // A named enumeration the sources cannot list is its base type.
  m = moduleWith(TypeOf<gen::Level>());
  EXPECT_NE(m.find("export type Level = number;\n"), std::string::npos) << m;
}

TEST_F(Module, DeclaresNamedWrappersAsWhatTheyWrap) {
  struct Case {
    const Type& t;
    std::string param, decl;
  } cases[] = {
      {TypeOf<gen::Tags>(), "Tags", "export type Tags = string[];\n"},
      {TypeOf<gen::Counts>(), "Counts", "export type Counts = Record<number, string>;\n"},
      {TypeOf<gen::Blob>(), "string", ""},
      {TypeOf<gen::Labelled>(), "Labelled",
       "export interface Labelled {\n  x: number;\n  label?: string;\n  big: string;\n  maybe?: number;\n}\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(paramType(c.t), c.param) << c.t.text();
    EXPECT_NE(moduleWith(c.t).find(c.decl), std::string::npos) << moduleWith(c.t);
  }
}

TEST_F(Module, TheFirstTypeMetKeepsAContestedName) {
  Method m{"Save",
           {&TypeOf<fixture_a::User>(), &TypeOf<fixture_b::User>(), &TypeOf<fixture_c::User>()},
           {}, false, nullptr, false, ""};
  std::string module = Generate({Service{"Users", "Users", "", {m}}}, {});
  EXPECT_NE(module.find("save(arg0: User, arg1: ModelsUser, arg2: ModelsUser2): Promise<void>"), std::string::npos)
      << module;
  for (const char* name : {"User", "ModelsUser", "ModelsUser2"}) {
    EXPECT_NE(module.find(std::string("export interface ") + name + " {"), std::string::npos) << name;
  }
}

TEST_F(Module, LaysOutTheModule) {
  const std::string header = "// Code generated by `qelo generate`. DO NOT EDIT.\n\n";
  Method plain{"Ping", {}, {}, false, nullptr, false, ""};
  Method rest{"Log", {&TypeOf<int>(), &TypeOf<std::vector<std::string>>()}, {}, true, &TypeOf<bool>(), true, ""};
  Method chan{"Watch", {&TypeOf<std::string>(), &TypeOf<int>()}, {false, true}, false, nullptr, false, ""};
  Event ev{"job:done", &TypeOf<std::string>(), "", 0};
  struct Case {
    std::string name;
    std::vector<Service> services;
    std::vector<Event> events;
    std::string want;
  } cases[] = {
      {"nothing", {}, {}, "// Code generated by `qelo generate`. DO NOT EDIT."},
      {"services without types",
       {Service{"Agent", "app::Agent", "", {plain, rest}}},
       {},
       header + "import { call } from \"qelo-runtime\";\n\n// ---- Services ----\n\n"
                "export const Agent = {\n"
                "  ping(): Promise<void> {\n    return call(\"Agent.Ping\");\n  },\n"
                "  log(arg0: number, ...arg1: string[]): Promise<boolean> {\n"
                "    return call(\"Agent.Log\", arg0, ...arg1);\n  },\n"
                "} as const;"},
      {"events only",
       {},
       {ev},
       header + "import { event } from \"qelo-runtime\";\n// ---- Events ----\n\n"
                "/** Events sent by the host side. Subscribe with `events.name.on(listener)`. */\n"
                "export const events = {\n  jobDone: event<string>(\"job:done\"),\n} as const;"},
      {"a channel",
       {Service{"Feed", "Feed", "", {chan}}},
       {ev},
       header + "import { call, event, type Channel } from \"qelo-runtime\";\n\n// ---- Services ----\n\n"
                "export const Feed = {\n"
                "  watch(arg0: string, arg1: Channel<number>): Promise<void> {\n"
                "    return call(\"Feed.Watch\", arg0, arg1);\n  },\n"
                "} as const;\n\n"
                "// ---- Events ----\n\n"
                "/** Events sent by the host side. Subscribe with `events.name.on(listener)`. */\n"
                "export const events = {\n  jobDone: event<string>(\"job:done\"),\n} as const;"},
  };
  for (const Case& c : cases) EXPECT_EQ(Generate(c.services, c.events), c.want) << c.name;
}

TEST_F(Module, PutsTypesBeforeServicesInNameOrder) {
  Method m{"Put", {&TypeOf<gen::Point>(), &TypeOf<gen::Empty>()}, {}, false, nullptr, false, ""};
  std::string module = Generate({Service{"Store", "Store", "", {m}}}, {});
  EXPECT_EQ(module,
            "// Code generated by `qelo generate`. DO NOT EDIT.\n\n"
            "import { call } from \"qelo-runtime\";\n\n"
            "// ---- Types ----\n\n"
            "export interface Empty {}\n\n"
            "export interface Point {\n  x: number;\n  label?: string;\n  big: string;\n  maybe?: number;\n}\n\n"
            "// ---- Services ----\n\n"
            "export const Store = {\n"
            "  put(arg0: Point, arg1: Empty): Promise<void> {\n    return call(\"Store.Put\", arg0, arg1);\n  },\n"
            "} as const;");
}

// Every name a host may legally give yields a module that compiles: names the
// module itself uses, or the language reserves, are changed where they are
// declared, and only there.
TEST_F(Module, NamesTheModuleCannotHoldAreChanged) {
  Method ping{"Ping", {}, {}, false, nullptr, false, ""};
  Method take{"Take", {&TypeOf<gen::Record>(), &TypeOf<gen::Promise>(), &TypeOf<gen::Channel>()}, {}, false,
              &TypeOf<std::map<std::string, gen::Record>>(), false, ""};
  Method upper{"ID", {}, {}, false, nullptr, false, ""};
  Method mixed{"Id", {}, {}, false, nullptr, false, ""};
  std::vector<Service> services = {
      Service{"default", "default", "", {ping}}, Service{"call", "call", "", {ping}},
      Service{"call_", "call_", "", {ping}},     Service{"event", "event", "", {ping}},
      Service{"events", "events", "", {ping}},   Service{"Channel", "Channel", "", {ping}},
      Service{"Types", "Types", "", {take, upper, mixed}},
  };
  std::vector<Event> events = {Event{"job:done", &TypeOf<int>(), "", 0}, Event{"job-done", &TypeOf<int>(), "", 0},
                               Event{"2fa", &TypeOf<int>(), "", 0}, Event{"2fa ", &TypeOf<int>(), "", 0}};
  std::string module = Generate(services, events);
  for (const char* want : {
           "export const default_ = {\n  ping(): Promise<void> {\n    return call(\"default.Ping\");",
           "export const call_ = {\n  ping(): Promise<void> {\n    return call(\"call.Ping\");",
           "export const call__ = {\n  ping(): Promise<void> {\n    return call(\"call_.Ping\");",
           "export const event_ = {\n",
           "export const events_ = {\n",
           "export const Channel_ = {\n",
           "export interface TsgenRecord {\n  n: number;\n}",
           "export interface TsgenPromise {\n  s: string;\n}",
           "export interface TsgenChannel {\n  b: boolean;\n}",
           "  take(arg0: TsgenRecord, arg1: TsgenPromise, arg2: TsgenChannel): Promise<Record<string, TsgenRecord>> {",
           "  id(): Promise<void> {\n    return call(\"Types.ID\");",
           "  id_(): Promise<void> {\n    return call(\"Types.Id\");",
           "  jobDone: event<number>(\"job:done\"),\n  jobDone_: event<number>(\"job-done\"),\n",
           "  \"2fa\": event<number>(\"2fa\"),\n  \"2fa_\": event<number>(\"2fa \"),\n",
       }) {
    EXPECT_NE(module.find(want), std::string::npos) << want << "\n" << module;
  }
  EXPECT_EQ(module.find("interface Record"), std::string::npos) << module;
  EXPECT_NE(module.find("export const events = {"), std::string::npos) << module;
}

TEST(WriteDoc, KeepsTheCommentWellFormed) {
  struct Case {
    std::string doc, indent, want;
  } cases[] = {
      {"", "", ""},
      {"  \n ", "  ", ""},
      {"One line.", "", "/** One line. */\n"},
      {"Ends */ early", "  ", "  /** Ends *\\/ early */\n"},
      {"First.\n\nSecond.", "  ", "  /**\n   * First.\n   *\n   * Second.\n   */\n"},
  };
  for (const Case& c : cases) {
    std::string out;
    writeDoc(out, c.indent, c.doc);
    EXPECT_EQ(out, c.want) << c.doc;
  }
}

}  // namespace
}  // namespace tsgen

// The generated module against a real TypeScript compiler in strict mode:
// right uses compile, and each wrong one must fail, or the types are too loose.
namespace tsgen {
namespace {

// Compiles usage, which imports the module from "./qelo", with the module and
// the page module "qelo-runtime", in strict mode; tsc's complaints, if any.
void expectCompiles(const std::string& module, const std::string& usage) {
  std::string here = base::fs::Dir(sourceFile(__FILE__));
  std::string root = base::fs::Clean(base::fs::Join(here, "../../.."));
  std::string tsc = base::fs::Join(root, "node_modules/typescript/bin/tsc");
  ASSERT_TRUE(base::fs::Exists(tsc)) << "typescript is missing (scripts/setup runs npm ci)";
  const char* config = R"({
  "compilerOptions": {
    "strict": true, "noEmit": true, "target": "es2020", "module": "es2020", "moduleResolution": "node",
    "lib": ["es2020", "dom"], "baseUrl": ".", "paths": { "qelo-runtime": ["./qelo-runtime.ts"] }
  },
  "files": ["usage.ts"]
}
)";
  base::Result<std::string> dir = base::fs::MkdirTemp("", "tsc-*");
  ASSERT_TRUE(dir.ok());
  ASSERT_FALSE(base::fs::WriteFile(base::fs::Join(*dir, "qelo.ts"), module + "\n", 0644));
  ASSERT_FALSE(base::fs::WriteFile(base::fs::Join(*dir, "usage.ts"), usage, 0644));
  ASSERT_FALSE(base::fs::WriteFile(base::fs::Join(*dir, "tsconfig.json"), config, 0644));
  base::Result<std::string> runtime = base::fs::ReadFile(base::fs::Join(root, "qelo/internal/bridge/qelo-runtime.ts"));
  ASSERT_TRUE(runtime.ok());
  ASSERT_FALSE(base::fs::WriteFile(base::fs::Join(*dir, "qelo-runtime.ts"), *runtime, 0644));

  base::CommandOutput out = base::RunCommand(
      base::Background(), {.Path = "node", .Args = {tsc, "-p", *dir}, .Dir = *dir, .Timeout = 120 * base::Second});
  EXPECT_FALSE(out.Err) << out.Err.Text() << "\n" << out.Output << "\n" << module;
  (void)base::fs::RemoveAll(*dir);
}

class TypeScriptCompiler : public Module {};

TEST_F(TypeScriptCompiler, TheGeneratedModuleTypesItsUsesStrictly) {
  Method put{"Put", {&TypeOf<gen::Point>(), &TypeOf<std::vector<std::shared_ptr<gen::Node>>>()}, {}, false,
             &TypeOf<std::map<int, gen::Level>>(), false, ""};
  Method log{"Log", {&TypeOf<std::string>(), &TypeOf<std::vector<int>>()}, {}, true, nullptr, true, ""};
  Method watch{"Watch", {&TypeOf<std::string>(), &TypeOf<gen::Point>()}, {false, true}, false, &TypeOf<bool>(), false, ""};
  std::string module = Generate({Service{"Store", "Store", "", {put, log}}, Service{"Feed", "Feed", "", {watch}}},
                                {Event{"job:done", &TypeOf<std::optional<gen::Point>>(), "", 0}});
  const char* usage = R"(import { Store, Feed, events, type Point, type Node } from "./qelo";
import { channel } from "qelo-runtime";

export async function use(): Promise<void> {
  const levels: Record<number, number> = await Store.put({ x: 1, big: "2" }, [null, { name: "a", next: null }]);
  await Store.put({ x: 1, big: "2", label: "l", maybe: 3 }, []);
  await Store.log("a");
  await Store.log("a", 1, 2, 3);
  const done: boolean = await Feed.watch("k", channel<Point>());
  events.jobDone.on((p: Point | null) => void p);
  const n: Node = { name: "b", next: { name: "c", next: null } };
  void levels, done, n;
  // @ts-expect-error x is a number
  await Store.put({ x: "1", big: "2" }, []);
  // @ts-expect-error big travels as a string
  await Store.put({ x: 1, big: 2 }, []);
  // @ts-expect-error the list is required
  await Store.put({ x: 1, big: "2" });
  // @ts-expect-error the rest are numbers
  await Store.log("a", "b");
  // @ts-expect-error a channel of points, not of numbers
  await Feed.watch("k", channel<number>());
  // @ts-expect-error the payload may be null
  events.jobDone.on((p: Point) => void p);
  // @ts-expect-error the result is not a string
  const s: string = await Feed.watch("k", channel<Point>());
  void s;
}
)";
  expectCompiles(module, usage);
}

// Services, types, parameters, methods and events under every name a host
// may give them, the module's own and the reserved ones among them.
TEST_F(TypeScriptCompiler, EveryLegalNameGivesAModuleThatCompiles) {
  Method ping{"Ping", {}, {}, false, nullptr, false, ""};
  Method take{"Take", {&TypeOf<gen::Record>(), &TypeOf<gen::Promise>(), &TypeOf<gen::Channel>()}, {false, false, true},
              false, &TypeOf<std::map<std::string, gen::Record>>(), false, ""};
  Method bytes{"Bytes", {&TypeOf<std::vector<uint8_t>>()}, {}, false, &TypeOf<std::array<uint8_t, 4>>(), false, ""};
  Method upper{"ID", {}, {}, false, &TypeOf<int>(), false, ""};
  Method mixed{"Id", {}, {}, false, &TypeOf<std::string>(), false, ""};
  std::vector<Service> services;
  for (const char* name : {"default", "call", "call_", "event", "events", "Channel", "class", "new", "$", "Types"}) {
    services.push_back(Service{name, name, "", {ping}});
  }
  services.back().Methods = {take, bytes, upper, mixed};
  std::string module = Generate(services, {Event{"job:done", &TypeOf<gen::Record>(), "", 0},
                                           Event{"job-done", &TypeOf<gen::Promise>(), "", 0}});
  const char* usage = R"(import { default_, call_, call__, event_, events_, Channel_, class_, new_, $, Types, events,
         type TsgenRecord, type TsgenPromise, type TsgenChannel } from "./qelo";
import { channel } from "qelo-runtime";

export async function use(): Promise<void> {
  await default_.ping();
  await call_.ping();
  await call__.ping();
  await event_.ping();
  await events_.ping();
  await Channel_.ping();
  await class_.ping();
  await new_.ping();
  await $.ping();
  const byName: Record<string, TsgenRecord> = await Types.take({ n: 1 }, { s: "x" }, channel<TsgenChannel>());
  const fixed: string = await Types.bytes("AAH+/w==");
  const n: number = await Types.id();
  const s: string = await Types.id_();
  events.jobDone.on((r: TsgenRecord) => void r);
  events.jobDone_.on((p: TsgenPromise) => void p);
  void byName, fixed, n, s;
  // @ts-expect-error bytes are Base64 text, not numbers
  await Types.bytes([0, 1]);
}
)";
  expectCompiles(module, usage);
}

}  // namespace
}  // namespace tsgen
