// Font resolution: a style's family list becomes a CTFont (generic names,
// families added at run time, installed families matched by name, weight and
// slant) with the later named families as its cascade list; engine fonts per
// CTFont; rich-text spans as attributes of an attributed string.
#include <algorithm>
#include <array>
#include <cmath>

#include "base/strings.h"
#include "qelo/internal/text/coretext.h"

namespace text {

namespace {

// CFNumber type codes. The pointer given to number() must address a value of exactly the width the
// code names, since CFNumberCreate reads that many bytes.
constexpr int64_t kFloat64 = 6;
constexpr int64_t kSInt32 = 3;
constexpr int64_t kSInt64 = 4;
constexpr uint32_t kItalicTrait = 1;
constexpr uint32_t kColorGlyphsTrait = 1u << 13;
// Weight traits for weights 100 to 900 in steps of 100, so index i stands for weight 100 * (i + 1)
// and 400 sits at 0.0.
constexpr std::array<double, 9> kWeightScale{-0.8, -0.6, -0.4, 0.0, 0.23, 0.3, 0.4, 0.56, 0.62};
constexpr std::array<const char*, 3> kSerifFamilies{"Times New Roman", "Times", "Georgia"};

// objc_msgSend has to be called through a pointer of the method's real signature. R and the
// deduced A types form that signature, so callers pass exactly the types the method takes, such as
// double and not float for a size.
template <class R, class... A>
R msg(uintptr_t target, const char* selector, A... args) {
  auto send = reinterpret_cast<R (*)(uintptr_t, uintptr_t, A...)>(ct.objc_msgSend);
  return send(target, ct.sel_registerName(selector), args...);
}

// Zero handles are skipped because CFRelease crashes on null; callers can pass on whatever a
// half-failed chain produced.
void release(std::initializer_list<cfType> objects) {
  for (cfType o : objects) {
    if (o) ct.CFRelease(o);
  }
}

// A zero among the values makes the result 0, so a failure further up carries down a chain of
// calls without a check at each step. The dictionary retains its contents, so callers still
// release their own references. Both lists need the same length, as the count comes from keys.
cfType dictionary(std::initializer_list<cfType> keys, std::initializer_list<cfType> values) {
  for (cfType v : values) {
    if (!v) return 0;
  }
  return ct.CFDictionaryCreate(0, keys.begin(), values.begin(), static_cast<int64_t>(keys.size()),
                               ct.kCFTypeDictionaryKeyCallBacks, ct.kCFTypeDictionaryValueCallBacks);
}

cfType number(int64_t type, const void* value) { return ct.CFNumberCreate(0, type, value); }

// Makes the key of primary_. Only fields that affect the choice of font are copied, so styles
// differing in letter spacing share an entry. Weights of 0 or less become 400 and 1200 becomes
// 999.
Style normalised(const Style& s) {
  return Style{.Family = s.Family,
               .Size = s.FontSize(),
               .Weight = s.Weight <= 0 ? 400 : std::min<int64_t>(s.Weight, 999),
               .Italic = s.Italic,
               .Features = s.Features};
}

}  // namespace

// Interpolates linearly between neighbouring scale points after clamping to 100..900. For 150, f
// is 0.5 and i is 0, giving -0.8 + 0.2 * 0.5 = -0.7.
double weightValue(int64_t weight) {
  auto w = static_cast<double>(std::clamp<int64_t>(weight, 100, 900));
  double f = (w - 100) / 100;
  // Capped at 7 so that i + 1 stays inside the table: 900 gives f = 8, hence 0.56 + 0.06 * 1 =
  // 0.62.
  int i = std::min(static_cast<int>(f), 7);
  return kWeightScale[i] + (kWeightScale[i + 1] - kWeightScale[i]) * (f - i);
}

// One kern entry of value 0 is enough, even if a later entry turns kerning on again. The tag
// comparison is case-sensitive.
bool noKerning(std::string_view list) {
  for (const feature& f : features(list)) {
    if (f.tag == std::array<char, 4>{'k', 'e', 'r', 'n'} && f.value == 0) return true;
  }
  return false;
}

std::shared_ptr<const Font> coreText::font(const Style& s) {
  cfType f = ctFont(s);
  return f ? fontOf(f) : nullptr;
}

// The returned handle belongs to primary_ and lasts until forgetPrimary releases it, which a later
// call may trigger; retain it to keep it longer. A style with features first resolves the same
// style without them through this method, one level deep, so both end up cached.
cfType coreText::ctFont(const Style& s) {
  Style key = normalised(s);
  if (auto it = primary_.find(key); it != primary_.end()) return it->second;
  // The cache is emptied before the lookup, not after, so the handle returned below is not
  // released by its own call.
  if (primary_.size() >= 256) forgetPrimary();
  cfType f = 0;
  if (!key.Features.empty()) {
    Style plain = key;
    plain.Features.clear();
    cfType base = ctFont(plain);
    f = base ? withFeatures(base, features(key.Features)) : 0;
    // No feature could be applied, so this entry shares the base font. It needs its own reference
    // because forgetPrimary releases once per entry.
    if (!f && base) f = ct.CFRetain(base);
  } else {
    f = resolve(key);
  }
  // A failed lookup is stored as 0 too and is not tried again until the cache is emptied.
  primary_[key] = f;
  return f;
}

// Walks the list until an entry yields a font and returns a reference the caller owns. Generic
// names are tested before registered families, and those before installed ones.
cfType coreText::resolve(const Style& key) {
  std::vector<std::string> entries = familyList(key.Family);
  cfType f = 0;
  size_t m = 0;
  for (size_t i = 0; i < entries.size() && !f; i++) {
    const std::string& entry = entries[i];
    std::string kind = generic(entry);
    if (kind == "serif") {
      for (const char* name : kSerifFamilies) {
        if ((f = named(name, key.Size, key.Weight, key.Italic))) break;
      }
    } else if (kind == "monospace") {
      f = systemFont(key.Size, key.Weight, key.Italic, true);
    } else if (kind == "system-ui" || kind == "sans-serif") {
      f = systemFont(key.Size, key.Weight, key.Italic, false);
    } else if (auto reg = registered_.find(base::ToLower(entry)); reg != registered_.end()) {
      f = registeredFont(reg->second, key);
    } else {
      f = named(entry, key.Size, key.Weight, key.Italic);
    }
    // Ends as the index of the entry that matched. With "Unknown, Georgia, Menlo" and no Unknown
    // installed, m is 1 and the cascade starts at Menlo.
    m = i;
  }
  // Nothing in the list matched, so there are no later families left to cascade to.
  if (!f) return systemFont(key.Size, key.Weight, key.Italic, false);
  if (ct.kCTFontCascadeListAttribute) f = cascade(f, entries, m, key);
  return f;
}

// Consumes the reference to primary and returns an owned one: either a copy carrying the cascade
// list or, if there is nothing to add or a step fails, primary itself. Generic names contribute no
// descriptor.
cfType coreText::cascade(cfType primary, const std::vector<std::string>& entries, size_t after, const Style& key) {
  std::vector<cfType> descs;
  for (size_t i = after + 1; i < entries.size(); i++) {
    if (!generic(entries[i]).empty()) continue;
    if (auto reg = registered_.find(base::ToLower(entries[i])); reg != registered_.end()) {
      // registeredDesc lends its descriptor while namedDesc hands over ownership. The retain evens
      // this out, so the loop at the end can release the whole list alike.
      if (cfType d = registeredDesc(reg->second, key)) descs.push_back(ct.CFRetain(d));
    } else if (cfType d = namedDesc(entries[i], key.Weight, key.Italic)) {
      descs.push_back(d);
    }
  }
  if (descs.empty()) return primary;
  cfType array = ct.CFArrayCreate(0, descs.data(), static_cast<int64_t>(descs.size()), ct.kCFTypeArrayCallBacks);
  cfType attrs = dictionary({ct.kCTFontCascadeListAttribute}, {array});
  cfType desc = attrs ? ct.CTFontDescriptorCreateWithAttributes(attrs) : 0;
  // Size 0 and a null matrix keep those of primary.
  cfType copy = desc ? ct.CTFontCreateCopyWithAttributes(primary, 0, nullptr, desc) : 0;
  if (copy) {
    ct.CFRelease(primary);
    primary = copy;
  }
  for (cfType d : descs) ct.CFRelease(d);
  release({array, attrs, desc});
  return primary;
}

// Asks NSFont first and falls back to CoreText when the class or the selector is missing or the
// call returns nothing. The result is owned by the caller.
cfType coreText::systemFont(double size, int64_t weight, bool italic, bool mono) {
  void* pool = ct.objc_autoreleasePoolPush();
  const char* selector = mono ? "monospacedSystemFontOfSize:weight:" : "systemFontOfSize:weight:";
  cfType f = 0;
  uintptr_t nsFont = ct.objc_getClass ? ct.objc_getClass("NSFont") : 0;
  if (nsFont && msg<signed char>(nsFont, "respondsToSelector:", ct.sel_registerName(selector))) {
    // NSFont is toll-free bridged to CTFont. The object comes back autoreleased, so it has to be
    // retained before the pool is popped.
    if (cfType got = msg<uintptr_t>(nsFont, selector, size, weightValue(weight))) f = ct.CFRetain(got);
  }
  // Menlo is asked for upright because the step below adds the slant for both branches. The UI
  // font takes no weight, so the weight is lost on that path.
  if (!f) f = mono ? named("Menlo", size, weight, false) : ct.CTFontCreateUIFontForLanguage(2, size, 0);
  // If no italic copy can be made, the upright font is kept.
  if (f && italic) {
    if (cfType copy = ct.CTFontCreateCopyWithSymbolicTraits(f, 0, nullptr, kItalicTrait, kItalicTrait)) {
      ct.CFRelease(f);
      f = copy;
    }
  }
  ct.objc_autoreleasePoolPop(pool);
  return f;
}

// Returns an owned descriptor, or 0 if the family is not installed.
cfType coreText::namedDesc(const std::string& family, int64_t weight, bool italic) {
  cfType name = cfString(family);
  double w = weightValue(weight);
  int32_t traits = italic ? 1 : 0;
  cfType weightNumber = number(kFloat64, &w);
  cfType traitsNumber = number(kSInt32, &traits);
  cfType traitsDict = dictionary({ct.kCTFontWeightTrait, ct.kCTFontSymbolicTrait}, {weightNumber, traitsNumber});
  cfType attrs = dictionary({ct.kCTFontFamilyNameAttribute, ct.kCTFontTraitsAttribute}, {name, traitsDict});
  cfType desc = attrs ? ct.CTFontDescriptorCreateWithAttributes(attrs) : 0;
  cfType matched = 0;
  if (desc) {
    // Only the family name is mandatory. Without this set, matching could answer with a different
    // family and resolve would stop at a name that is not installed; weight and slant remain
    // preferences.
    cfType mandatory = ct.CFSetCreate(0, &ct.kCTFontFamilyNameAttribute, 1, ct.kCFTypeSetCallBacks);
    if (mandatory) matched = ct.CTFontDescriptorCreateMatchingFontDescriptor(desc, mandatory);
    release({mandatory});
  }
  release({name, weightNumber, traitsNumber, traitsDict, attrs, desc});
  return matched;
}

cfType coreText::named(const std::string& family, double size, int64_t weight, bool italic) {
  cfType desc = namedDesc(family, weight, italic);
  if (!desc) return 0;
  cfType f = ct.CTFontCreateWithFontDescriptor(desc, size, nullptr);
  ct.CFRelease(desc);
  return f;
}

// Picks the face with the lowest cost and lends its descriptor, which the caller must not release;
// no faces give 0.
cfType registeredDesc(const std::vector<registeredFace>& faces, const Style& s) {
  double target = weightValue(s.weight());
  const registeredFace* best = nullptr;
  double bestCost = 0;
  for (const registeredFace& f : faces) {
    // Two points of the weight scale lie at most 1.42 apart, so with face weights on that scale
    // the 4 for a wrong slant outweighs the weight difference.
    double cost = std::abs(f.weight - target) + (f.italic != s.Italic ? 4 : 0);
    // The strict comparison keeps the earlier face on a tie.
    if (!best || cost < bestCost) {
      best = &f;
      bestCost = cost;
    }
  }
  return best ? best->desc : 0;
}

cfType coreText::registeredFont(const std::vector<registeredFace>& faces, const Style& s) {
  cfType desc = registeredDesc(faces, s);
  return desc ? ct.CTFontCreateWithFontDescriptor(desc, s.FontSize(), nullptr) : 0;
}

// Returns an owned copy of f with the features set, or 0 when the list is empty or the attribute
// names are unavailable; ctFont then uses the plain font. f itself is not consumed.
cfType coreText::withFeatures(cfType f, const std::vector<feature>& list) {
  if (list.empty() || !ct.kCTFontFeatureSettingsAttribute || !ct.kCTFontOpenTypeFeatureTag ||
      !ct.kCTFontOpenTypeFeatureValue) {
    return 0;
  }
  std::vector<cfType> settings;
  for (const feature& ft : list) {
    cfType tag = cfString(std::string_view(ft.tag.data(), ft.tag.size()));
    auto v = static_cast<int64_t>(ft.value);
    cfType value = number(kSInt64, &v);
    if (cfType d = dictionary({ct.kCTFontOpenTypeFeatureTag, ct.kCTFontOpenTypeFeatureValue}, {tag, value})) {
      settings.push_back(d);
    }
    release({tag, value});
  }
  cfType array = ct.CFArrayCreate(0, settings.data(), static_cast<int64_t>(settings.size()), ct.kCFTypeArrayCallBacks);
  // The array holds its own references by now.
  for (cfType d : settings) ct.CFRelease(d);
  cfType attrs = dictionary({ct.kCTFontFeatureSettingsAttribute}, {array});
  cfType desc = attrs ? ct.CTFontDescriptorCreateWithAttributes(attrs) : 0;
  release({array, attrs});
  cfType copy = desc ? ct.CTFontCreateCopyWithAttributes(f, 0, nullptr, desc) : 0;
  release({desc});
  return copy;
}

// Looks up by handle first, then by CFHash and CFEqual, so equal CTFonts under different handles
// share one engine font.
std::shared_ptr<const Font> coreText::fontOf(cfType f) {
  if (!f) return nullptr;
  if (auto it = native_.find(f); it != native_.end()) return it->second;
  auto& list = fonts_[ct.CFHash(f)];
  for (const auto& font : list) {
    // The equal handle is not added to native_, whose keys are handles that an engine font retains
    // and that therefore cannot be reused meanwhile.
    if (font->native == f || ct.CFEqual(font->native, f)) return font;
  }
  bool colored = isColor(f);
  // The engine font owns its CTFont: a layout that outlives the engine's
  // caches keeps drawing with it.
  auto releaseNative = ct.CFRelease;
  std::shared_ptr<const Font> font(new Font{.Size = static_cast<float>(ct.CTFontGetSize(f)),
                                            .Ascent = static_cast<float>(ct.CTFontGetAscent(f)),
                                            .Descent = static_cast<float>(ct.CTFontGetDescent(f)),
                                            .LineGap = static_cast<float>(ct.CTFontGetLeading(f)),
                                            .native = ct.CFRetain(f),
                                            .shaded = smooth_ && !colored,
                                            .thin = false,
                                            .thickens = !colored},
                                   [releaseNative](const Font* dead) {
                                     releaseNative(dead->native);
                                     delete dead;
                                   });
  list.push_back(font);
  native_[f] = font;
  return font;
}

bool coreText::isColor(cfType f) {
  if (auto it = color_.find(f); it != color_.end()) return it->second;
  bool colored = (ct.CTFontGetSymbolicTraits(f) & kColorGlyphsTrait) != 0;
  color_[f] = colored;
  return colored;
}

// Releases one reference per entry, skipping styles cached as failed. Engine fonts hold their own
// references and survive this.
void coreText::forgetPrimary() {
  for (auto& [style, f] : primary_) {
    if (f) ct.CFRelease(f);
  }
  for (auto& [key, dict] : attrs_) ct.CFRelease(dict);
  primary_.clear();
  attrs_.clear();
}

// A span stores only its end and starts where the one before it stopped. The caller owns the
// returned copy, which is 0 if copying fails; the input string is unchanged.
cfType coreText::styleSpans(cfType attributed, const Style& base, std::span<const Span> spans,
                            std::u32string_view runes) {
  cfType copy = ct.CFAttributedStringCreateMutableCopy(0, 0, attributed);
  if (!copy) return 0;
  auto n = static_cast<int64_t>(runes.size());
  // at_[i] becomes the UTF-16 offset of rune i, with the total length last: "ab😀c" gives 0, 1, 2,
  // 4, 5. Span ends count runes, while attribute ranges count UTF-16 units.
  at_.assign(1, 0);
  for (char32_t r : runes) at_.push_back(at_.back() + (r >= 0x10000 ? 2 : 1));
  int64_t start = 0;
  for (const Span& span : spans) {
    // Clamped to the text and to no less than start, so a span that ends too early becomes empty
    // instead of getting a negative length.
    int64_t end = std::max(std::min(span.End, n), start);
    cfRange range{at_[start], at_[end] - at_[start]};
    if (range.length == 0) continue;
    Style style = span.style(base);
    if (cfType f = ctFont(style)) ct.CFAttributedStringSetAttribute(copy, range, ct.kCTFontAttributeName, f);
    if (style.LetterSpacing != base.LetterSpacing && ct.kCTTrackingAttributeName) {
      double spacing = style.LetterSpacing;
      if (cfType v = number(kFloat64, &spacing)) {
        ct.CFAttributedStringSetAttribute(copy, range, ct.kCTTrackingAttributeName, v);
        ct.CFRelease(v);
      }
    }
    // Reads the span's own feature list, not the merged style's. A kern attribute of 0 switches
    // kerning off in CoreText.
    if (noKerning(span.Features) && ct.kCTKernAttributeName) {
      double zero = 0;
      if (cfType v = number(kFloat64, &zero)) {
        ct.CFAttributedStringSetAttribute(copy, range, ct.kCTKernAttributeName, v);
        ct.CFRelease(v);
      }
    }
    start = end;
  }
  return copy;
}

// Sums the bucket sizes because unequal fonts with the same hash share a bucket.
int64_t coreText::fontCount() {
  int64_t n = 0;
  for (const auto& [hash, list] : fonts_) n += static_cast<int64_t>(list.size());
  return n;
}

// Drops the engine's references only: each engine font releases its CTFont
// when the last layout holding it goes.
void coreText::forgetFonts() {
  // The three maps go together: native_ and color_ are keyed by handles, and once a font is
  // released its handle may name another one.
  fonts_.clear();
  native_.clear();
  color_.clear();
}

}  // namespace text
