#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.h"
#include "qelo/internal/text/coretext.h"
#include "qelo/internal/text/coretext_script_test.h"
#include "standin/control/defaults.h"

namespace text {
namespace {

using testing::scriptedTable;

constexpr const char* kCoreText = "/System/Library/Frameworks/CoreText.framework/CoreText";
constexpr const char* kAppKit = "/System/Library/Frameworks/AppKit.framework/AppKit";

// The lines the process-wide logger writes while it lives.
class logCapture {
 public:
  // The sink holds this object's address, so a logCapture must stay where it was built until its
  // destructor has replaced the sink.
  logCapture() {
    base::StdLogger().SetSinks({[this](std::string_view line) {
      lines.emplace_back(line);
      return base::Error{};
    }});
    // Without flags the logger adds no prefix, which lets whole lines be compared.
    base::StdLogger().SetFlags(0);
  }
  // Goes back to stderr and the standard flags, not to whatever was set before the capture.
  ~logCapture() {
    base::StdLogger().SetSinks({base::FdSink(2, "/dev/stderr")});
    base::StdLogger().SetFlags(base::Logger::LstdFlags);
  }
  std::vector<std::string> lines;
};

TEST(CoreTextBinding, EngineChoiceAndItsOneLogLine) {
  struct row {
    const char* name;
    testing::tableScript script;
    bool coreText;
    std::vector<std::string> logged;
  };
  // Messages follow the loader's order, not the script's: AppKit is dropped first in its row but
  // named last, because it is opened last.
  const std::vector<row> rows = {
      {"everything present", {}, true, {}},
      {"no CoreText",
       {.droppedLibraries = {kCoreText}},
       false,
       {"qelo: cannot load /System/Library/Frameworks/CoreText.framework/CoreText: text will not show\n"}},
      {"two libraries missing, in opening order",
       {.droppedLibraries = {kAppKit, kCoreText}},
       false,
       {"qelo: cannot load /System/Library/Frameworks/CoreText.framework/CoreText, "
        "/System/Library/Frameworks/AppKit.framework/AppKit: text will not show\n"}},
      {"one required name", {.droppedNames = {"CTRunGetStatus"}}, false,
       {"qelo: missing CTRunGetStatus: text will not show\n"}},
      {"required names in lookup order",
       {.droppedNames = {"CGPathRelease", "CFHash", "CTFontGetXHeight"}},
       false,
       {"qelo: missing CFHash, CTFontGetXHeight, CGPathRelease: text will not show\n"}},
      {"only optional names",
       {.droppedNames = {"kCTTrackingAttributeName", "kCTKernAttributeName", "kCTFontCascadeListAttribute",
                         "kCTFontFeatureSettingsAttribute", "kCTFontOpenTypeFeatureTag",
                         "kCTFontOpenTypeFeatureValue", "CTFontManagerCreateFontDescriptorsFromData",
                         "CGColorSpaceCreateWithName", "kCGColorSpaceSRGB"}},
       true,
       {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Built anew for each row and ahead of newEngine, which binds through it.
    scriptedTable table(r.script);
    logCapture log;
    std::unique_ptr<engine> e = newEngine();
    EXPECT_EQ(dynamic_cast<coreText*>(e.get()) != nullptr, r.coreText);
    EXPECT_EQ(dynamic_cast<stubEngine*>(e.get()) != nullptr, !r.coreText);
    EXPECT_EQ(log.lines, r.logged);
  }
}

TEST(CoreTextBinding, OptionalNamesMissingLeaveTheirEntriesEmpty) {
  scriptedTable table({.droppedNames = {"kCTTrackingAttributeName", "CGColorSpaceCreateWithName"}});
  // An error converts to true when there is one, so this asserts that the load succeeded.
  ASSERT_FALSE(loadCoreText());
  EXPECT_EQ(ct.kCTTrackingAttributeName, 0u);
  EXPECT_EQ(ct.CGColorSpaceCreateWithName, nullptr);
  // Looked up only beside the function that takes it.
  EXPECT_EQ(ct.kCGColorSpaceSRGB, 0u);
  EXPECT_NE(ct.kCTKernAttributeName, 0u);
  EXPECT_NE(ct.CTRunGetStatus, nullptr);
}

TEST(CoreTextBinding, FontSmoothingFollowsThePreference) {
  struct row {
    const char* name;
    std::optional<int64_t> value;
    bool smooth;
  };
  // The unset row expects smoothing, which tells an absent key from a stored 0.
  for (const row& r : std::vector<row>{{"unset", std::nullopt, true}, {"0", 0, false}, {"2", 2, true}, {"1", 1, true}}) {
    SCOPED_TRACE(r.name);
    if (r.value) {
      standin::defaults::SetInteger("AppleFontSmoothing", *r.value);
    } else {
      standin::defaults::Remove("AppleFontSmoothing");
    }
    auto e = testing::makeCoreText();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->smooth(), r.smooth);
    // Engine fonts carry it, unless they draw colour glyphs.
    auto f = e->font(Style{.Size = 12});
    ASSERT_TRUE(f);
    EXPECT_EQ(f->shaded, r.smooth);
  }
  // Leaves the preference unset for whichever test comes next.
  standin::defaults::Remove("AppleFontSmoothing");
}

TEST(CoreTextBinding, StringsCrossBothWays) {
  ASSERT_FALSE(loadCoreText());
  struct row {
    std::string in;
    int64_t units;
  };
  // Units are UTF-16: the mixed Hebrew and Chinese string has 4 + 1 + 2 = 7, and the emoji takes
  // two, giving 3 with its letter.
  for (const row& r : std::vector<row>{{"", 0}, {"abc", 3}, {"שלום 你好", 7}, {"a😀", 3}}) {
    cfType s = cfString(r.in);
    ASSERT_NE(s, 0u) << r.in;
    EXPECT_EQ(ct.CFStringGetLength(s), r.units) << r.in;
    EXPECT_EQ(fromCFString(s), r.in);
    ct.CFRelease(s);
  }
  // Unpaired surrogates come back as U+FFFD, one each.
  const uint16_t swapped[] = {0xDE00, 0xD83D};
  // Made from raw units because a UTF-8 string cannot spell a lone surrogate.
  cfType s = ct.CFStringCreateWithCharacters(0, swapped, 2);
  EXPECT_EQ(fromCFString(s), "\uFFFD\uFFFD");
  ct.CFRelease(s);
}

TEST(CoreTextBinding, UTF16DecodePairsOnlyHighThenLow) {
  struct row {
    std::vector<uint16_t> units;
    std::u32string want;
  };
  // In the fourth row the first high unit is followed by another high one, so it stands alone and
  // the second still pairs with the low unit.
  for (const row& r : std::vector<row>{
           {{0xD83D, 0xDE00}, U"\U0001F600"},
           {{0xDE00, 0xD83D}, {char32_t{0xDE00}, char32_t{0xD83D}}},
           {{0x61, 0xD83D}, {char32_t{0x61}, char32_t{0xD83D}}},
           {{0xD83D, 0xD83D, 0xDE00}, {char32_t{0xD83D}, char32_t{0x1F600}}},
           {{}, U""},
       }) {
    EXPECT_EQ(utf16Decode(r.units), r.want);
  }
}

}  // namespace
}  // namespace text
