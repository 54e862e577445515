/*
 * Checks the descriptors that TypeOf builds and the functions that read them: choosing JSON
 * fields, fixed TypeScript forms, validation, annotation parsing and source names. The fixture
 * types each set up one rule or conflict, declared with the macros in their own namespace so that
 * the lookup finds them. Most tests walk a table whose rows refer to descriptors; these are
 * statics, so the references stay valid and can be compared by address.
 */
#include "qelo/internal/tsgen/types.h"

#include <gtest/gtest.h>

#include "base/fs.h"

namespace fixture {

struct Inner {
  int X = 0;
  std::string Y;
  int hidden = 0;
};
// hidden is listed although it begins with a small letter: it becomes a member that is not
// exported and must not appear among the JSON fields.
QELO_RECORD(Inner, (X, ""), (Y, "y"), (hidden, ""));

struct Other {
  int X = 0;
  int Z = 0;
};
// Z is listed before X, against the order in the struct; the member list follows the macro.
QELO_RECORD(Other, (Z, ""), (X, ""));

struct TaggedOther {
  int X = 0;
};
// The key equals the member's name, so only the fact that it is tagged separates this X from the
// one in Other.
QELO_RECORD(TaggedOther, (X, "X"));

// Two embedded records both hold X at depth 1, neither tagged: X is dropped.
struct Ambiguous : Inner, Other {};
QELO_RECORD(Ambiguous, QELO_EMBED(Inner), QELO_EMBED(Other));

// One of them tags X: that one stays.
struct TagWins : Other, TaggedOther {};
QELO_RECORD(TagWins, QELO_EMBED(Other), QELO_EMBED(TaggedOther));

// A field declared directly beats embedded ones.
struct OuterWins : Inner {
  // Hides Inner::X, so the entry (X, "") refers to this string at depth 0.
  std::string X;
};
QELO_RECORD(OuterWins, QELO_EMBED(Inner), (X, ""));

struct ViaPointer {
  std::optional<Inner> In;
  int Own = 0;
};
// An embedded optional: Inner's fields move up into this record but may be missing along with it.
QELO_RECORD(ViaPointer, (In, "", QELO_EMBEDDED), (Own, "own,string"));

struct Keyed {
  Inner In;
  Inner Flat;
  int Gone = 0;
  int Dash = 0;
  int Quoted = 0;
};
// In is embedded but has a key, so it stays one field "in". Flat is the reverse: an ordinary
// member whose embed option spreads its fields. The annotation "-" removes Gone, while "-," gives
// Dash the key "-".
QELO_RECORD(Keyed, (In, "in", QELO_EMBEDDED), (Flat, "flat,embed"), (Gone, "-"), (Dash, "-,"),
            (Quoted, "'q',omitzero"));

struct WithTime {
  base::Time Time;
  int N = 0;
};
// Time is embedded without a key, yet it is expected to stay a single field named Time, as it has
// no members to move up.
QELO_RECORD(WithTime, (Time, "", QELO_EMBEDDED), (N, ""));

struct Self {
  std::unique_ptr<Self> Next;
  int V = 0;
};
// Embeds a pointer to itself, so the field walk meets the same type again. It must end, and the V
// at depth 0 must win over the deeper ones.
QELO_RECORD(Self, (Next, "", QELO_EMBEDDED), (V, ""));

struct hiddenBase {
  int Shown = 0;
};
QELO_RECORD(hiddenBase, (Shown, ""));
struct Promotes : hiddenBase {};
// The base itself is not exported because of its small first letter, but its exported field Shown
// must still be promoted.
QELO_RECORD(Promotes, QELO_EMBED(hiddenBase));

// The function at the bottom of Leaf, Mid and Top cannot be JSON; three levels show how the error
// names the whole way down.
struct Leaf {
  std::function<void()> Callback;
};
QELO_RECORD(Leaf, (Callback, ""));
struct Mid {
  Leaf L;
};
QELO_RECORD(Mid, (L, ""));
struct Top {
  int A = 0;
  Mid M;
};
QELO_RECORD(Top, (A, ""), (M, ""));

struct Tree {
  std::vector<Tree> Kids;
  std::string Name;
};
// Recursive through a list, so validating it ends only if types already seen are not entered
// again.
QELO_RECORD(Tree, (Kids, ""), (Name, ""));

// Needs no macro: having both text methods is enough for a description. The ordering exists only
// so that it can be a map key.
struct Color {
  base::Result<std::string> MarshalText() const { return std::string("red"); }
  base::Error UnmarshalText(std::string_view) { return {}; }
  bool operator<(const Color&) const { return false; }
};

enum class Mode { A, B };
QELO_NAMED(Mode);

// Named wrappers: what travels is the wrapped value.
struct Tags {
  std::vector<std::string> V;
};
QELO_NAMED(Tags);
struct Blob {
  std::vector<uint8_t> V;
};
QELO_NAMED(Blob);
struct Counts {
  std::map<std::string, int> V;
};
QELO_NAMED(Counts);
struct Flags {
  std::map<bool, int> V;
};
// The wrapper must not hide the bool key of the map it wraps.
QELO_NAMED(Flags);
struct Wrapped {
  Inner V;
};
QELO_NAMED(Wrapped);

}  // namespace fixture

namespace tsgen {
namespace {

// Keeps the order of the fields, so the comparisons below also check the order.
std::vector<std::string> keys(const Type& t) {
  std::vector<std::string> out;
  for (const Field& f : structFields(t)) out.push_back(f.name);
  return out;
}

TEST(TypeOf, DescribesTypesByTheirShape) {
  struct Case {
    const Type& t;
    Kind kind;
    std::string text;
  };
  Case cases[] = {
      {TypeOf<bool>(), Kind::Bool, "bool"},
      {TypeOf<int16_t>(), Kind::Int16, "int16"},
      {TypeOf<uint64_t>(), Kind::Uint64, "uint64"},
      {TypeOf<float>(), Kind::Float32, "float32"},
      {TypeOf<std::string>(), Kind::String, "string"},
      {TypeOf<std::array<int32_t, 3>>(), Kind::Array, "[3]int32"},
      {TypeOf<std::vector<std::string>>(), Kind::List, "[]string"},
      {TypeOf<std::map<std::string, double>>(), Kind::Map, "map[string]float64"},
      {TypeOf<std::optional<int8_t>>(), Kind::Pointer, "*int8"},
      {TypeOf<std::shared_ptr<fixture::Inner>>(), Kind::Pointer, "*qelo/internal/tsgen.Inner"},
      {TypeOf<base::json::Value>(), Kind::Interface, "interface {}"},
      {TypeOf<std::complex<double>>(), Kind::Complex128, "complex128"},
      {TypeOf<base::Chan<int32_t>>(), Kind::Queue, "chan int32"},
      {TypeOf<std::function<void()>>(), Kind::Func, "func"},
      {TypeOf<void*>(), Kind::RawAddress, "unsafe.Pointer"},
      {TypeOf<base::Duration>(), Kind::Int64, "base.Duration"},
      {TypeOf<fixture::Mode>(), Kind::Int32, "qelo/internal/tsgen.Mode"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.t.kind(), c.kind) << c.text;
    EXPECT_EQ(c.t.text(), c.text);
  }
  // The const type must lead to the very same descriptor, not just an equal one.
  EXPECT_EQ(&TypeOf<fixture::Inner>(), &TypeOf<const fixture::Inner>());
  EXPECT_EQ(TypeOf<fixture::Inner>().name(), "Inner");
  EXPECT_EQ(TypeOf<fixture::Inner>().pkgPath(), "qelo/internal/tsgen");
  // Composite types have a text but no name.
  EXPECT_EQ(TypeOf<std::vector<int>>().name(), "");
}

// A compiler cache shared between checkouts names files relative to the build
// folder; they mean the same files as the full names.
TEST(SourceNames, NamesRelativeToTheBuildFolderMeanTheSameFiles) {
  for (std::string rel : {"../qelo/internal/tsgen/types_test.cpp", "../../qelo/internal/tsgen/types_test.cpp",
                          "./qelo/internal/tsgen/types_test.cpp"}) {
    EXPECT_EQ(packagePath(rel), "qelo/internal/tsgen") << rel;
    std::string full = sourceFile(rel);
    EXPECT_TRUE(full.starts_with('/') && full.ends_with("/qelo/internal/tsgen/types_test.cpp")) << full;
    // Needs the source tree to be present where the test runs.
    EXPECT_TRUE(base::fs::Exists(full)) << full;
  }
  // A full path is returned as it is, and outside the project the package path is simply its
  // folder.
  EXPECT_EQ(sourceFile("/elsewhere/x/y.h"), "/elsewhere/x/y.h");
  EXPECT_EQ(packagePath("/elsewhere/x/y.h"), "/elsewhere/x");
  EXPECT_EQ(sourceFile(""), "");
}

// The rows include the odd inputs: quotes around a key are removed, a lone quote is kept as the
// key, and the empty part after the comma in "-," does not become an option.
TEST(ParseTag, SplitsKeyAndOptions) {
  struct Case {
    std::string in, key;
    std::vector<std::string> options;
  } cases[] = {
      {"", "", {}},
      {"name", "name", {}},
      {"name,omitempty,string", "name", {"omitempty", "string"}},
      {",omitempty", "", {"omitempty"}},
      {"'q',omitzero", "q", {"omitzero"}},
      {"'", "'", {}},
      {"-,", "-", {}},
  };
  for (const Case& c : cases) {
    Tag t = parseTag(c.in);
    EXPECT_EQ(t.key, c.key) << c.in;
    EXPECT_EQ(t.options, c.options) << c.in;
  }
}

TEST(StructFields, FollowsTheJSONFieldRules) {
  struct Case {
    const Type& t;
    std::vector<std::string> keys;
  } cases[] = {
      {TypeOf<fixture::Inner>(), {"X", "y"}},
      {TypeOf<fixture::Ambiguous>(), {"y", "Z"}},
      {TypeOf<fixture::TagWins>(), {"Z", "X"}},
      {TypeOf<fixture::OuterWins>(), {"y", "X"}},
      {TypeOf<fixture::ViaPointer>(), {"X", "y", "own"}},
      {TypeOf<fixture::Keyed>(), {"in", "X", "y", "-", "q"}},
      {TypeOf<fixture::WithTime>(), {"Time", "N"}},
      {TypeOf<fixture::Self>(), {"V"}},
      {TypeOf<fixture::Promotes>(), {"Shown"}},
      {TypeOf<fixture::Wrapped>(), {"X", "y"}},
      {TypeOf<int>(), {}},
  };
  // Rows worth knowing: Wrapped shows the fields of the Inner it wraps, and int, not being a
  // record, has none.
  for (const Case& c : cases) EXPECT_EQ(keys(c.t), c.keys) << c.t.text();
}

TEST(StructFields, MarksOptionalQuotedOwnerAndDepth) {
  std::vector<Field> via = structFields(TypeOf<fixture::ViaPointer>());
  // Stops here when the count is wrong, because the checks below index up to 2.
  ASSERT_EQ(via.size(), 3u);
  EXPECT_TRUE(via[0].optional) << "reached through an embedded pointer";
  EXPECT_EQ(via[0].depth, 1);
  // The owner is the record that declares the field, not the one the walk began with.
  EXPECT_EQ(via[0].owner, &TypeOf<fixture::Inner>());
  EXPECT_FALSE(via[2].optional);
  EXPECT_TRUE(via[2].quoted);
  EXPECT_TRUE(via[2].tagged);
  EXPECT_EQ(via[2].hostName, "Own");

  std::vector<Field> keyed = structFields(TypeOf<fixture::Keyed>());
  EXPECT_EQ(keyed[0].typ, &TypeOf<fixture::Inner>());
  EXPECT_EQ(keyed.back().hostName, "Quoted");
  // omitzero alone makes a field optional.
  EXPECT_TRUE(keyed.back().optional);
}

// Lists and arrays of uint8_t become a string while int8_t gets no fixed form, so the sign of the
// element matters. Blob shows that a named wrapper is judged by the value it wraps.
TEST(Special, GivesFixedTypeScriptForms) {
  struct Case {
    const Type& t;
    std::string ts;
    bool special;
  } cases[] = {
      {TypeOf<base::Time>(), "string", true},
      {TypeOf<base::Duration>(), "number", true},
      {TypeOf<base::json::RawMessage>(), "unknown", true},
      {TypeOf<fixture::Color>(), "string", true},
      {TypeOf<std::vector<uint8_t>>(), "string", true},
      {TypeOf<std::array<uint8_t, 4>>(), "string", true},
      {TypeOf<std::vector<int8_t>>(), "", false},
      {TypeOf<fixture::Inner>(), "", false},
      {TypeOf<fixture::Blob>(), "string", true},
      {TypeOf<fixture::Tags>(), "", false},
  };
  for (const Case& c : cases) {
    Special s = special(c.t);
    EXPECT_EQ(s.special, c.special) << c.t.text();
    EXPECT_EQ(s.ts, c.ts) << c.t.text();
  }
  EXPECT_TRUE(implements(TypeOf<fixture::Color>(), kMarshalText));
  // For a pointer only the pointer type itself is asked; the capability of its target does not
  // count.
  EXPECT_FALSE(implements(TypeOf<fixture::Color*>(), kMarshalText)) << "a pointer does not look further";
}

TEST(Validate, AcceptsJSONShapesAndExplainsTheRest) {
  struct Case {
    const Type& t;
    std::string err;  // empty: passes
  } cases[] = {
      {TypeOf<std::map<int, std::string>>(), ""},
      {TypeOf<std::map<fixture::Color, int>>(), ""},
      {TypeOf<std::vector<uint8_t>>(), ""},
      {TypeOf<fixture::Tree>(), ""},
      {TypeOf<fixture::Self>(), ""},
      {TypeOf<std::optional<base::json::Value>>(), ""},
      {TypeOf<std::map<bool, int>>(), "map key type bool cannot be encoded as JSON"},
      {TypeOf<std::vector<std::complex<float>>>(), "type complex64 cannot be encoded as JSON"},
      {TypeOf<void*>(), "type unsafe.Pointer cannot be encoded as JSON"},
      {TypeOf<base::Chan<int>>(), "type chan int32 cannot be encoded as JSON"},
      {TypeOf<fixture::Top>(), "field M: field L: field Callback: type func cannot be encoded as JSON"},
      {TypeOf<fixture::Tags>(), ""},
      {TypeOf<fixture::Counts>(), ""},
      {TypeOf<fixture::Flags>(), "map key type bool cannot be encoded as JSON"},
  };
  for (const Case& c : cases) {
    // A fresh set for each row, since types in it count as already checked. A shared set could let
    // Flags pass, because its map<bool, int> was met in an earlier row.
    std::set<const Type*> seen;
    base::Error err = validate(c.t, seen);
    EXPECT_EQ(err ? err.Text() : "", c.err) << c.t.text();
  }
  std::set<const Type*> seen;
  base::Error err = validate(TypeOf<fixture::Top>(), seen);
  // Each level wraps the error of the level below, so unwrapping once removes just the "field M: "
  // prefix.
  ASSERT_EQ(err.Unwrap().size(), 1u) << "the inner error stays reachable";
  EXPECT_EQ(err.Unwrap()[0].Text(), "field L: field Callback: type func cannot be encoded as JSON");
}

}  // namespace
}  // namespace tsgen
