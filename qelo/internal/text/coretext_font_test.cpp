/*
 * Checks how styles turn into CTFonts and how rich-text spans turn into attributes, partly on the
 * free functions and partly on an engine from makeCoreText. Where a test has to steer or observe
 * CoreText, a scriptedTable replaces entries of the function table with functions that note their
 * arguments and mostly forward to standin. Those replacements are plain function pointers without
 * a context argument, so they reach the running test through the globals script and recorded.
 * These must be set before the engine makes such a call and stay valid until its last one.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "qelo/internal/text/coretext.h"
#include "qelo/internal/text/coretext_script_test.h"
#include "standin/control/coretext.h"

namespace text {
namespace {

using testing::fn;
using testing::scriptedTable;
using testing::standin;

// Weights 0 and 950 show the clamping at both ends. The values between points are midpoints, such
// as 450 with (0 + 0.23) / 2 = 0.115 and 850 with (0.56 + 0.62) / 2 = 0.59.
TEST(CoreTextFonts, WeightScaleInterpolatesBetweenItsPoints) {
  struct row {
    int64_t weight;
    double value;
  };
  for (const row& r : std::vector<row>{{0, -0.8},  {100, -0.8}, {150, -0.7}, {400, 0},    {450, 0.115},
                                       {500, 0.23}, {700, 0.4},  {850, 0.59}, {900, 0.62}, {950, 0.62}}) {
    EXPECT_NEAR(weightValue(r.weight), r.value, 1e-12) << r.weight;
  }
}

TEST(CoreTextFonts, RegisteredFaceOfLeastCostFirstOnTies) {
  // Small integers serve as descriptors here, which works because registeredDesc only passes them
  // through.
  std::vector<registeredFace> faces{{1, 0.0, false}, {2, 0.4, false}, {3, 0.0, true}};
  struct row {
    int64_t weight;
    bool italic;
    cfType want;
  };
  for (const row& r : std::vector<row>{
           {700, true, 3},   // 0.4 against 4.0 and 4.4
           {600, false, 2},  // 0.1 against 0.3
           {400, false, 1},
           {0, false, 1},    // weight 0 counts as 400
           {1200, true, 3},  // as 999
       }) {
    EXPECT_EQ(registeredDesc(faces, Style{.Weight = r.weight, .Italic = r.italic}), r.want) << r.weight;
  }
  // Both faces cost 0.2 against weight 400, so the first one has to win.
  std::vector<registeredFace> equal{{7, 0.2, false}, {8, 0.2, false}};
  EXPECT_EQ(registeredDesc(equal, Style{.Weight = 400}), 7u);
}

// Only a readable value of 0 counts: a bare "kern" and the unreadable "kern=x" leave kerning on,
// and "KERN" is a different tag.
TEST(CoreTextFonts, KerningSwitchReadsTheFeatureList) {
  struct row {
    const char* features;
    bool off;
  };
  for (const row& r : std::vector<row>{{"kern=0", true},
                                       {"liga, kern = 0", true},
                                       {"kern", false},
                                       {"kern=1", false},
                                       {"kern=x", false},
                                       {"", false},
                                       {"KERN=0", false}}) {
    EXPECT_EQ(noKerning(r.features), r.off) << r.features;
  }
}

// ---- resolution order over a scripted set of installed families
struct familyScript {
  std::map<std::string, std::string> installed;  // family asked for -> stand-in family that answers
  // Grows by one name per match request, in order, so it covers both the search for the main font
  // and the building of its cascade list.
  std::vector<std::string> asked;
  std::vector<std::vector<std::string>> cascades;  // families of each cascade list applied
  // When false, scriptedItalic returns 0, as if the font had no italic variant.
  bool italicCopies = true;
};
// The scripted functions read this without a null check, so it has to point at a live familyScript
// while they can be called.
familyScript* script = nullptr;

// A descriptor without a family name gives an empty string. The descriptor stays the caller's;
// only the copied name is released.
std::string familyAttr(cfType desc) {
  cfType name = ct.CTFontDescriptorCopyAttribute(desc, ct.kCTFontFamilyNameAttribute);
  std::string family = name ? fromCFString(name) : "";
  if (name) ct.CFRelease(name);
  return family;
}

// Lets the test decide which families are installed: a name missing from the map gets 0, which
// namedDesc passes on as not found. For the others a new descriptor is matched that carries only
// the mapped name, so the requested weight and slant play no part.
cfType scriptedMatch(cfType desc, cfType mandatory) {
  std::string family = familyAttr(desc);
  script->asked.push_back(family);
  auto it = script->installed.find(family);
  if (it == script->installed.end()) return 0;
  cfType name = cfString(it->second);
  cfType attrs = ct.CFDictionaryCreate(0, &ct.kCTFontFamilyNameAttribute, &name, 1, ct.kCFTypeDictionaryKeyCallBacks,
                                       ct.kCFTypeDictionaryValueCallBacks);
  cfType stand = ct.CTFontDescriptorCreateWithAttributes(attrs);
  cfType matched = standin<cfType(cfType, cfType)>("CTFontDescriptorCreateMatchingFontDescriptor")(stand, mandatory);
  // matched is left out because the caller owns it, as with the function being replaced.
  for (cfType o : {name, attrs, stand}) ct.CFRelease(o);
  return matched;
}

// Notes the families of a cascade list before forwarding. Copies made for other reasons, such as
// font features, carry no such list and leave no entry.
cfType recordingCopy(cfType font, double size, const void* matrix, cfType desc) {
  if (ct.kCTFontCascadeListAttribute) {
    if (cfType list = ct.CTFontDescriptorCopyAttribute(desc, ct.kCTFontCascadeListAttribute)) {
      std::vector<std::string> families;
      // Array elements are borrowed, so only the list itself is released.
      for (int64_t i = 0; i < ct.CFArrayGetCount(list); i++) families.push_back(familyAttr(ct.CFArrayGetValueAtIndex(list, i)));
      script->cascades.push_back(families);
      ct.CFRelease(list);
    }
  }
  return standin<cfType(cfType, double, const void*, cfType)>("CTFontCreateCopyWithAttributes")(font, size, matrix, desc);
}

cfType scriptedItalic(cfType font, double size, const void* matrix, uint32_t value, uint32_t mask) {
  if (!script->italicCopies) return 0;
  return standin<cfType(cfType, double, const void*, uint32_t, uint32_t)>("CTFontCreateCopyWithSymbolicTraits")(
      font, size, matrix, value, mask);
}

uintptr_t noClass(const char*) { return 0; }

// Without NSFont: the system fonts come from CoreText's UI font and "Menlo".
testing::tableScript scriptedFamilies() {
  return {.answers = {{"CTFontDescriptorCreateMatchingFontDescriptor", fn(&scriptedMatch)},
                      {"CTFontCreateCopyWithAttributes", fn(&recordingCopy)},
                      {"CTFontCreateCopyWithSymbolicTraits", fn(&scriptedItalic)},
                      {"objc_getClass", fn(&noClass)}}};
}

// Checks three things per list: the names asked for and their order, the family that won, and the
// cascade built from the names after it.
TEST(CoreTextFonts, FamilyListsResolveInOrderWithCascades) {
  using families = std::vector<std::string>;
  struct row {
    const char* family;
    std::map<std::string, std::string> installed;
    families asked;
    std::string face;
    std::vector<families> cascades;
  };
  // In "Georgia, monospace, 'Nowhere', Menlo" Georgia wins, monospace is skipped as generic,
  // Nowhere is asked for but not found, and only Menlo reaches the cascade. Lists without a match
  // end at the system font, "Noto Sans" here, with no cascade.
  const std::vector<row> rows = {
      {"serif", {{"Georgia", "Noto Serif"}}, {"Times New Roman", "Times", "Georgia"}, "Noto Serif", {}},
      {"serif", {{"Times New Roman", "Noto Serif"}}, {"Times New Roman"}, "Noto Serif", {}},
      {"serif", {}, {"Times New Roman", "Times", "Georgia"}, "Noto Sans", {}},
      {"Georgia, Menlo",
       {{"Georgia", "Noto Serif"}, {"Menlo", "DejaVu Sans Mono"}},
       {"Georgia", "Menlo"},
       "Noto Serif",
       {{"DejaVu Sans Mono"}}},
      {"Helvetica Neue, sans-serif", {{"Helvetica Neue", "Noto Sans"}}, {"Helvetica Neue"}, "Noto Sans", {}},
      {"Unknown, Georgia", {{"Georgia", "Noto Serif"}}, {"Unknown", "Georgia"}, "Noto Serif", {}},
      {"Georgia, monospace, 'Nowhere', Menlo",
       {{"Georgia", "Noto Serif"}, {"Menlo", "DejaVu Sans Mono"}},
       {"Georgia", "Nowhere", "Menlo"},
       "Noto Serif",
       {{"DejaVu Sans Mono"}}},
      {"monospace", {{"Menlo", "DejaVu Sans Mono"}}, {"Menlo"}, "DejaVu Sans Mono", {}},
      {"", {}, {}, "Noto Sans", {}},
      {"Nothing, Else", {}, {"Nothing", "Else"}, "Noto Sans", {}},
  };
  scriptedTable table(scriptedFamilies());
  for (const row& r : rows) {
    SCOPED_TRACE(r.family);
    familyScript s{.installed = r.installed};
    script = &s;
    auto e = testing::makeCoreText();
    ASSERT_TRUE(e);
    cfType f = e->ctFont(Style{.Family = r.family, .Size = 13});
    EXPECT_EQ(s.asked, r.asked);
    EXPECT_EQ(standin::coretext::FamilyOf(f), r.face);
    EXPECT_EQ(s.cascades, r.cascades);
    // The engine goes first, while script still points at a live object; s ends with this pass of
    // the loop.
    e.reset();
    script = nullptr;
  }
}

// With copies false the italic step fails, and both families must still give a font, only an
// upright one. Monospace takes the Menlo path here because NSFont is hidden.
TEST(CoreTextFonts, ItalicSystemFontsAndTheirUprightFallback) {
  scriptedTable table(scriptedFamilies());
  for (bool copies : {true, false}) {
    familyScript s{.installed = {{"Menlo", "DejaVu Sans Mono"}}, .italicCopies = copies};
    script = &s;
    auto e = testing::makeCoreText();
    ASSERT_TRUE(e);
    for (const char* family : {"system-ui", "monospace"}) {
      cfType f = e->ctFont(Style{.Family = family, .Size = 13, .Italic = true});
      ASSERT_NE(f, 0u) << family;
      EXPECT_EQ((ct.CTFontGetSymbolicTraits(f) & 1) != 0, copies) << family;
    }
    e.reset();
    script = nullptr;
  }
}

TEST(CoreTextFonts, StylesNormaliseIntoOneCacheEntry) {
  auto e = testing::makeCoreText();
  ASSERT_TRUE(e);
  // Equal handles below mean the same cache entry was hit. A size of -3 falls back to the default
  // of 14, and line height and letter spacing are not part of the key.
  cfType f = e->ctFont(Style{.Size = 14, .Weight = 400});
  EXPECT_EQ(e->ctFont(Style{}), f);
  EXPECT_EQ(e->ctFont(Style{.Size = -3, .LineHeight = 2, .LetterSpacing = 1}), f);
  EXPECT_EQ(e->ctFont(Style{.Weight = 999}), e->ctFont(Style{.Weight = 1200}));
  EXPECT_EQ(ct.CTFontGetSize(f), 14);
  // One engine font per CTFont, whoever asks.
  EXPECT_EQ(e->font(Style{}), e->fontOf(f));
  // Only font and fontOf create engine fonts, so the weight 999 style resolved above does not
  // count.
  EXPECT_EQ(e->fontCount(), 1);
}

TEST(CoreTextFonts, TheCacheEmptiesWholeAfterTwoHundredFiftySixStyles) {
  auto e = testing::makeCoreText();
  ASSERT_TRUE(e);
  // Quarter steps from 8 to 71.75 are exact in a float, which gives 256 distinct keys.
  for (int i = 0; i < 256; i++) e->ctFont(Style{.Size = 8.0f + static_cast<float>(i) / 4});
  EXPECT_EQ(e->primaryCount(), 256u);
  // The 257th style finds the cache full, empties it and is then stored alone.
  e->ctFont(Style{.Size = 99});
  EXPECT_EQ(e->primaryCount(), 1u);
}

TEST(CoreTextFonts, FeaturesMakeACopyAndUnreadableOnesTheBaseFont) {
  auto e = testing::makeCoreText();
  ASSERT_TRUE(e);
  cfType plain = e->ctFont(Style{.Size = 12});
  cfType kerningOff = e->ctFont(Style{.Size = 12, .Features = "kern=0"});
  EXPECT_NE(kerningOff, plain);
  EXPECT_TRUE(ct.CFEqual(kerningOff, kerningOff));
  EXPECT_FALSE(ct.CFEqual(kerningOff, plain));
  // Neither entry can be read as a feature, so the list is empty and the style gets the very
  // handle of the plain font.
  EXPECT_EQ(e->ctFont(Style{.Size = 12, .Features = "kern=x, toolong=1"}), plain);
  // The plain style, the kern=0 style and the unreadable one have an entry each, although two of
  // them share a font.
  EXPECT_EQ(e->primaryCount(), 3u);
}

// ---- spans over "ab😀c": five UTF-16 units
struct setAttribute {
  int64_t location, length;
  cfType name, value;
};
std::vector<setAttribute>* recorded = nullptr;

// Forwards after noting the call, so the string really gets the attribute and holds a reference to
// the value.
void recordingSet(cfType s, cfRange range, cfType name, cfType value) {
  recorded->push_back({range.location, range.length, name, value});
  standin<void(cfType, cfRange, cfType, cfType)>("CFAttributedStringSetAttribute")(s, range, name, value);
}

// Type 6 is the 64-bit float, as in kFloat64; the -1 remains if the number cannot be read.
double numberOf(cfType n) {
  double v = -1;
  ct.CFNumberGetValue(n, 6, &v);
  return v;
}

TEST(CoreTextFonts, SpansSetAttributesOnTheirUTF16Ranges) {
  scriptedTable table({.answers = {{"CFAttributedStringSetAttribute", fn(&recordingSet)}}});
  auto e = testing::makeCoreText();
  ASSERT_TRUE(e);
  std::u32string runes = base::ToRunes("ab😀c");
  // The emoji takes a surrogate pair, so four runes make five units and the offsets differ from
  // the third rune's end on.
  const uint16_t units[] = {'a', 'b', 0xD83D, 0xDE00, 'c'};
  cfType string = ct.CFStringCreateWithCharacters(0, units, 5);
  cfType attributed = ct.CFAttributedStringCreate(0, string, 0);
  const Style base{.Size = 12, .Italic = true, .LetterSpacing = 1};
  // Expected fonts come from the same engine's cache, so they can be compared with the recorded
  // values by handle.
  auto font = [&](Style s) { return e->ctFont(s); };
  auto withWeight = [&](int64_t w) {
    Style s = base;
    s.Weight = w;
    return s;
  };
  struct row {
    const char* name;
    std::vector<Span> spans;
    std::vector<setAttribute> want;
  };
  // An end of 3 runes maps to 4 units, and 99 is cut to 4 runes or 5 units. In the third row the
  // end of 1 is raised to 2, which leaves an empty range and no call.
  const std::vector<row> rows = {
      {"a span ending after the emoji", {{.End = 3, .Weight = 700}}, {{0, 4, ct.kCTFontAttributeName, font(withWeight(700))}}},
      {"a span past the end is cut", {{.End = 99, .Weight = 700}}, {{0, 5, ct.kCTFontAttributeName, font(withWeight(700))}}},
      {"a span ending before the one before has no effect",
       {{.End = 2, .Weight = 700}, {.End = 1, .Weight = 300}},
       {{0, 2, ct.kCTFontAttributeName, font(withWeight(700))}}},
      {"italics cannot be turned off", {{.End = 4, .Italic = false}}, {{0, 5, ct.kCTFontAttributeName, font(base)}}},
      {"the base's letter spacing again sets no tracking",
       {{.End = 1, .LetterSpacing = 1}},
       {{0, 1, ct.kCTFontAttributeName, font(base)}}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<setAttribute> got;
    recorded = &got;
    cfType copy = e->styleSpans(attributed, base, r.spans, runes);
    ASSERT_NE(copy, 0u);
    // Stops here on a different count, since the loop indexes both lists by position.
    ASSERT_EQ(got.size(), r.want.size());
    for (size_t i = 0; i < got.size(); i++) {
      EXPECT_EQ(got[i].location, r.want[i].location);
      EXPECT_EQ(got[i].length, r.want[i].length);
      EXPECT_EQ(got[i].name, r.want[i].name);
      EXPECT_EQ(got[i].value, r.want[i].value);
    }
    ct.CFRelease(copy);
  }

  std::vector<setAttribute> got;
  recorded = &got;
  cfType copy = e->styleSpans(attributed, base, std::vector<Span>{{.End = 2, .LetterSpacing = 2.5f, .Features = "kern=0"}},
                              runes);
  // The font is set first, then tracking, then kerning, which fixes the indices used below.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].name, ct.kCTTrackingAttributeName);
  EXPECT_EQ(numberOf(got[1].value), 2.5);
  EXPECT_EQ(got[2].name, ct.kCTKernAttributeName);
  EXPECT_EQ(numberOf(got[2].value), 0);
  // Released only after the numbers are read: styleSpans dropped its own references, so the copy
  // is what keeps them alive.
  ct.CFRelease(copy);
  recorded = nullptr;
  ct.CFRelease(attributed);
  ct.CFRelease(string);
}

}  // namespace
}  // namespace text
