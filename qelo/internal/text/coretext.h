// The CoreText engine, internal to the text package: the binding table of
// the platform's text functions (opened by path and bound by name at run
// time, never linked), the loader seam that reaches them, and the engine
// `coreText` that resolves fonts, shapes, draws glyph images and places
// decorations through that table alone.
//
// On macOS the table holds CoreFoundation, CoreText, CoreGraphics and the
// Objective-C runtime; on Linux the same paths lead to the stand-in. Tests
// put a loader of their own in place to drop a library or a name, or to
// answer with a scripted table.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/errors.h"
#include "qelo/internal/text/engine.h"
#include "qelo/internal/text/text_internal.h"

namespace text {

// A platform object: CoreFoundation, CoreText or CoreGraphics; 0 is none.
using cfType = uintptr_t;

struct cfRange {
  int64_t location = 0;
  int64_t length = 0;
};
struct cgPoint {
  double x = 0, y = 0;
};
struct cgSize {
  double w = 0, h = 0;
};
struct cgRect {
  double x = 0, y = 0, w = 0, h = 0;
};
struct ctParagraphStyleSetting {
  uint32_t spec = 0;
  uintptr_t size = 0;
  const void* value = nullptr;
};
struct cgPathElement {
  int32_t kind = 0;
  const cgPoint* points = nullptr;
};

// The platform's entry points and constants. Functions are null while
// unbound; string constants hold the string, callback records their address.
struct ctTable {
  // CoreFoundation, bound per line
  void (*CFRelease)(cfType) = nullptr;
  cfType (*CFRetain)(cfType) = nullptr;
  uint64_t (*CFHash)(cfType) = nullptr;
  bool (*CFEqual)(cfType, cfType) = nullptr;
  cfType (*CFStringCreateWithCharacters)(cfType, const uint16_t*, int64_t) = nullptr;
  cfType (*CFDictionaryCreate)(cfType, const cfType*, const cfType*, int64_t, const void*, const void*) = nullptr;
  cfType (*CFDictionaryGetValue)(cfType, cfType) = nullptr;
  int64_t (*CFArrayGetCount)(cfType) = nullptr;
  cfType (*CFArrayGetValueAtIndex)(cfType, int64_t) = nullptr;
  cfType (*CFNumberCreate)(cfType, int64_t, const void*) = nullptr;
  cfType (*CFAttributedStringCreate)(cfType, cfType, cfType) = nullptr;
  cfType (*CFAttributedStringCreateMutableCopy)(cfType, int64_t, cfType) = nullptr;
  void (*CFAttributedStringSetAttribute)(cfType, cfRange, cfType, cfType) = nullptr;
  // CoreFoundation
  cfType (*CFStringCreateWithBytes)(cfType, const uint8_t*, int64_t, uint32_t, bool) = nullptr;
  int64_t (*CFStringGetLength)(cfType) = nullptr;
  void (*CFStringGetCharacters)(cfType, cfRange, uint16_t*) = nullptr;
  cfType (*CFSetCreate)(cfType, const cfType*, int64_t, const void*) = nullptr;
  cfType (*CFArrayCreate)(cfType, const cfType*, int64_t, const void*) = nullptr;
  bool (*CFNumberGetValue)(cfType, int64_t, void*) = nullptr;
  cfType (*CFDataCreate)(cfType, const uint8_t*, int64_t) = nullptr;
  int64_t (*CFDataGetLength)(cfType) = nullptr;
  const uint8_t* (*CFDataGetBytePtr)(cfType) = nullptr;
  const void* kCFTypeDictionaryKeyCallBacks = nullptr;
  const void* kCFTypeDictionaryValueCallBacks = nullptr;
  const void* kCFTypeSetCallBacks = nullptr;
  const void* kCFTypeArrayCallBacks = nullptr;
  // CoreText, bound per line
  cfType (*CTTypesetterCreateWithAttributedString)(cfType) = nullptr;
  cfType (*CTTypesetterCreateLine)(cfType, cfRange) = nullptr;
  cfType (*CTLineGetGlyphRuns)(cfType) = nullptr;
  cfRange (*CTLineGetStringRange)(cfType) = nullptr;
  int64_t (*CTRunGetGlyphCount)(cfType) = nullptr;
  cfRange (*CTRunGetStringRange)(cfType) = nullptr;
  uint32_t (*CTRunGetStatus)(cfType) = nullptr;
  cfType (*CTRunGetAttributes)(cfType) = nullptr;
  void (*CTRunGetGlyphs)(cfType, cfRange, uint16_t*) = nullptr;
  void (*CTRunGetPositions)(cfType, cfRange, cgPoint*) = nullptr;
  void (*CTRunGetAdvances)(cfType, cfRange, cgSize*) = nullptr;
  void (*CTRunGetStringIndices)(cfType, cfRange, int64_t*) = nullptr;
  // CoreText
  int64_t (*CTTypesetterSuggestLineBreak)(cfType, int64_t, double) = nullptr;
  cfType (*CTParagraphStyleCreate)(const ctParagraphStyleSetting*, uint64_t) = nullptr;
  cfType (*CTFontCreateWithFontDescriptor)(cfType, double, const void*) = nullptr;
  cfType (*CTFontCreateUIFontForLanguage)(uint32_t, double, cfType) = nullptr;
  cfType (*CTFontCreateCopyWithSymbolicTraits)(cfType, double, const void*, uint32_t, uint32_t) = nullptr;
  cfType (*CTFontCreateCopyWithAttributes)(cfType, double, const void*, cfType) = nullptr;
  cfType (*CTFontDescriptorCreateWithAttributes)(cfType) = nullptr;
  cfType (*CTFontDescriptorCreateMatchingFontDescriptor)(cfType, cfType) = nullptr;
  cfType (*CTFontDescriptorCopyAttribute)(cfType, cfType) = nullptr;
  double (*CTFontGetSize)(cfType) = nullptr;
  double (*CTFontGetAscent)(cfType) = nullptr;
  double (*CTFontGetDescent)(cfType) = nullptr;
  double (*CTFontGetLeading)(cfType) = nullptr;
  double (*CTFontGetUnderlinePosition)(cfType) = nullptr;
  double (*CTFontGetUnderlineThickness)(cfType) = nullptr;
  double (*CTFontGetXHeight)(cfType) = nullptr;
  uint32_t (*CTFontGetUnitsPerEm)(cfType) = nullptr;
  uint32_t (*CTFontGetSymbolicTraits)(cfType) = nullptr;
  cfType (*CTFontCopyTable)(cfType, uint32_t, uint32_t) = nullptr;
  cfType (*CTFontCreatePathForGlyph)(cfType, uint16_t, const void*) = nullptr;
  cgRect (*CTFontGetBoundingRectsForGlyphs)(cfType, uint32_t, const uint16_t*, cgRect*, int64_t) = nullptr;
  void (*CTFontDrawGlyphs)(cfType, const uint16_t*, const cgPoint*, uint64_t, cfType) = nullptr;
  cfType kCTFontAttributeName = 0;
  cfType kCTParagraphStyleAttributeName = 0;
  cfType kCTFontFamilyNameAttribute = 0;
  cfType kCTFontTraitsAttribute = 0;
  cfType kCTFontWeightTrait = 0;
  cfType kCTFontSymbolicTrait = 0;
  cfType kCTTrackingAttributeName = 0;         // optional
  cfType kCTKernAttributeName = 0;             // optional
  cfType kCTFontCascadeListAttribute = 0;      // optional
  cfType kCTFontFeatureSettingsAttribute = 0;  // optional
  cfType kCTFontOpenTypeFeatureTag = 0;        // optional
  cfType kCTFontOpenTypeFeatureValue = 0;      // optional
  cfType (*CTFontManagerCreateFontDescriptorsFromData)(cfType) = nullptr;  // optional
  // CoreGraphics
  cfType (*CGColorSpaceCreateDeviceRGB)() = nullptr;
  cfType (*CGColorSpaceCreateWithName)(cfType) = nullptr;  // optional
  cfType kCGColorSpaceSRGB = 0;                            // optional
  cfType (*CGBitmapContextCreate)(void*, uint64_t, uint64_t, uint64_t, uint64_t, cfType, uint32_t) = nullptr;
  void (*CGContextRelease)(cfType) = nullptr;
  void (*CGContextSetShouldAntialias)(cfType, bool) = nullptr;
  void (*CGContextSetShouldSmoothFonts)(cfType, bool) = nullptr;
  void (*CGContextSetAllowsFontSubpixelPositioning)(cfType, bool) = nullptr;
  void (*CGContextSetShouldSubpixelPositionFonts)(cfType, bool) = nullptr;
  void (*CGContextSetAllowsFontSubpixelQuantization)(cfType, bool) = nullptr;
  void (*CGContextSetShouldSubpixelQuantizeFonts)(cfType, bool) = nullptr;
  void (*CGContextScaleCTM)(cfType, double, double) = nullptr;
  void (*CGContextSetRGBFillColor)(cfType, double, double, double, double) = nullptr;
  void (*CGPathApply)(cfType, void*, void (*)(void*, const cgPathElement*)) = nullptr;
  void (*CGPathRelease)(cfType) = nullptr;
  // The Objective-C runtime
  void* (*objc_autoreleasePoolPush)() = nullptr;
  void (*objc_autoreleasePoolPop)(void*) = nullptr;
  // Messaging, bound beside the table from the runtime library; without it
  // no class is found and the engine's fallbacks serve.
  uintptr_t (*objc_getClass)(const char*) = nullptr;
  uintptr_t (*sel_registerName)(const char*) = nullptr;
  void (*objc_msgSend)() = nullptr;
};

// The process-wide table: filled by loadCoreText, read by the engine.
extern ctTable ct;

// CFNumber types and the font trait bit of colour glyphs, as the engine files read them.
inline constexpr int64_t kFloat64 = 6;
inline constexpr int64_t kSInt64 = 4;
inline constexpr uint32_t kColorGlyphsTrait = 1u << 13;

// Objective-C messages through the bound runtime.
template <class R, class... A>
R msg(uintptr_t target, const char* selector, A... args) {
  auto send = reinterpret_cast<R (*)(uintptr_t, uintptr_t, A...)>(ct.objc_msgSend);
  return send(target, ct.sel_registerName(selector), args...);
}

// How libraries are opened and names looked up: dlopen and dlsym of the
// platform's paths by default. open answers a handle or null; lookup an
// address or null.
struct libraryLoader {
  std::function<void*(const std::string& path)> open;
  std::function<void*(void* library, const std::string& name)> lookup;
};
libraryLoader systemLoader();
// Puts a loader in place for the loads that follow; answers the one before.
libraryLoader setLoader(libraryLoader l);

base::Error loadCoreText();
// Binds the 25 entries that shaping calls for every line; lookup answers an
// address, or 0 after recording the name as missing.
void bindDirect(void* cf, void* coreText, const std::function<uintptr_t(void*, const char*)>& lookup);

cfType cfString(std::string_view s);
std::string fromCFString(cfType s);
std::u32string utf16Decode(std::span<const uint16_t> units);

// CoreText's weight trait of a numeric weight.
double weightValue(int64_t weight);
// Whether a feature list switches kerning off ("kern=0").
bool noKerning(std::string_view features);
// The grey of a shade, encoded as sRGB.
double shadeGray(Shade shade);
// The point at t of a Bézier curve of any degree.
cgPoint bezier(std::span<const cgPoint> control, double t);
// Underline centre below the baseline and thickness; strikethrough centre
// above it and thickness. Points at the font's size.
std::pair<float, float> ctUnderline(const Font& f);
std::pair<float, float> ctStrikethrough(const Font& f);

struct registeredFace {
  cfType desc = 0;
  double weight = 0;  // CoreText's weight trait
  bool italic = false;
};

// The registered face that best fits a style's weight and slant (borrowed).
cfType registeredDesc(const std::vector<registeredFace>& faces, const Style& s);

struct attrsKey {
  cfType font = 0;
  bool rtl = false;
  bool operator==(const attrsKey&) const = default;
};
struct attrsKeyHash {
  size_t operator()(const attrsKey& k) const { return std::hash<cfType>{}(k.font) * 2 + k.rtl; }
};

// Keyed by the engine font's serial, never by its platform handle: a handle
// freed with its last layout may come back as another font.
struct bandKey {
  uint64_t font = 0;
  uint32_t glyph = 0;
  float lo = 0;
  float hi = 0;
  bool operator==(const bandKey&) const = default;
};
struct bandKeyHash {
  size_t operator()(const bandKey& k) const;
};

// The state that turns path elements into straight segments.
struct outlineBuilder {
  std::vector<segment> segments;
  cgPoint current;
  cgPoint start;
};

class coreText : public engine, public fontForgetter {
 public:
  // The engine over a loaded table (loadCoreText has succeeded).
  coreText();
  ~coreText() override;

  // engine
  float baseline(float y) override;
  void decorate(const decoRange& r, std::vector<Stroke>& out) override;
  std::shared_ptr<const Font> font(const Style& s) override;
  bitmap glyph(const Font& f, uint32_t id, float scale, float subX, Shade shade, bool subpixel) override;
  bool join() override { return false; }
  std::pair<int64_t, bool> positions(const Font& f, float scale, bool subpixel) override;
  base::Error registerFont(std::string_view data, const std::string& family) override;
  void resetScratch() override { scratch_.resetScratch(); }
  std::span<shapedLine> shape(std::u32string_view runes, const Style& base, std::span<const Span> spans,
                              float width, bool rtl, bool noBreakWords) override;
  std::pair<scene::TextParams, bool> textParams() override { return {scene::TextParams{}, false}; }
  // fontForgetter
  int64_t fontCount() override;
  void forgetFonts() override;

  // Font resolution: the CTFont of a style (borrowed from the cache), the
  // engine font of a CTFont, and a copy of an attributed string with the
  // spans' fonts and attributes (the caller releases it).
  cfType ctFont(const Style& s);
  std::shared_ptr<const Font> fontOf(cfType f);
  cfType styleSpans(cfType attributed, const Style& base, std::span<const Span> spans, std::u32string_view runes);
  void forgetPrimary();
  bool isColor(cfType f);
  // The ink of a glyph between heights lo and hi, in points from its origin.
  std::tuple<float, float, bool> inkInBand(const Font& f, uint32_t glyph, float lo, float hi);

  bool smooth() const { return smooth_; }
  size_t primaryCount() const { return primary_.size(); }
  size_t attrsCount() const { return attrs_.size(); }
  // Faces registered under a lower-cased family name.
  size_t registeredFaces(const std::string& family) const {
    auto it = registered_.find(family);
    return it == registered_.end() ? 0 : it->second.size();
  }

 private:
  cfType systemFont(double size, int64_t weight, bool italic, bool mono);
  cfType named(const std::string& family, double size, int64_t weight, bool italic);
  cfType namedDesc(const std::string& family, int64_t weight, bool italic);
  cfType registeredFont(const std::vector<registeredFace>& faces, const Style& s);
  cfType withFeatures(cfType f, const std::vector<feature>& list);
  cfType cascade(cfType primary, const std::vector<std::string>& entries, size_t after, const Style& key);
  cfType resolve(const Style& key);
  shapedLine line(cfType ctLine, int64_t n);
  std::vector<segment> glyphOutline(cfType font, uint16_t glyph);

  shapeScratch scratch_;
  std::array<cfType, 2> styles_{};
  cfType srgb_ = 0;
  bool smooth_ = true;
  std::unordered_map<bandKey, std::array<float, 2>, bandKeyHash> bands_;
  std::unordered_map<Style, cfType, styleHash> primary_;
  std::unordered_map<uint64_t, std::vector<std::shared_ptr<const Font>>> fonts_;
  std::unordered_map<cfType, std::shared_ptr<const Font>> native_;
  std::unordered_map<attrsKey, cfType, attrsKeyHash> attrs_;
  segmenter seg_;
  std::vector<uint8_t> breaks_;
  std::unordered_map<cfType, bool> color_;
  std::u16string u16_;
  std::vector<int64_t> index_;
  std::vector<int64_t> at_;
  std::vector<cfType> keys_, values_;
  std::vector<uint16_t> runIDs_;
  std::vector<cgPoint> runPoints_;
  std::vector<cgSize> runAdvances_;
  std::vector<int64_t> runIndices_;
  std::unordered_map<std::string, std::vector<registeredFace>> registered_;
  outlineBuilder outline_;
  std::vector<interval> gaps_, pieces_;  // decoration scratch
};

// The CoreText engine, or the error of loading its table.
base::Result<std::unique_ptr<coreText>> newCoreText();
// Whether font smoothing is on: unless "AppleFontSmoothing" is set to 0.
bool fontSmoothing();

}  // namespace text
