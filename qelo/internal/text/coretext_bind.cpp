// Choosing the engine, opening the platform's text libraries and binding the
// table by name, making the CoreText engine, the font-smoothing preference
// and the string conversions.
#include <dlfcn.h>

#include <cstring>
#include <mutex>

#include "base/format.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/unicode.h"
#include "qelo/internal/platform/library.h"
#include "qelo/internal/text/coretext.h"

namespace text {

// The one table of platform entry points, shared by the whole process and written by bindDirect
// and loadCoreText. A load that fails on names has already filled some entries, so the returned
// error, not a non-null entry, tells whether the table can be used.
ctTable ct;

namespace {

constexpr const char* kCoreFoundation = "/System/Library/Frameworks/CoreFoundation.framework/CoreFoundation";
constexpr const char* kCoreText = "/System/Library/Frameworks/CoreText.framework/CoreText";
constexpr const char* kCoreGraphics = "/System/Library/Frameworks/CoreGraphics.framework/CoreGraphics";
constexpr const char* kObjC = "/usr/lib/libobjc.A.dylib";
constexpr const char* kAppKit = "/System/Library/Frameworks/AppKit.framework/AppKit";
// 0x08000100, CoreFoundation's own code for UTF-8 and not a Windows or IANA number.
constexpr uint32_t kUTF8 = 134217984;

// The values index the handles array in loadCoreText, so their order must match the paths listed
// there. AppKit has no value because no name is looked up in it.
enum class lib { cf, text, graphics, objc };
// Tells put what a symbol's address means: the function itself, a variable to read a string
// reference from, or a structure whose address is the value.
enum class kind { function, string, record };

// One entry of the table: where to find it and where it goes.
struct binding {
  lib from;
  const char* name;
  // Points at a member of ct with its type erased; k must agree with that type, since put casts or
  // copies by k alone.
  void* slot;
  kind k;
};

// Accepts a slot of whatever function-pointer type the table declares. The type is dropped here,
// so nothing later checks that the name and the signature belong together.
template <class F>
binding fn(lib from, const char* name, F& slot) {
  return {from, name, &slot, kind::function};
}
// For exported string constants: the library exports a variable holding the reference, hence a
// cfType slot.
binding str(lib from, const char* name, cfType& slot) { return {from, name, &slot, kind::string}; }
// For callback structures, which CoreFoundation's create functions take by address.
binding rec(lib from, const char* name, const void*& slot) { return {from, name, &slot, kind::record}; }

// Stores a looked-up address (0 for none) into an entry.
void put(const binding& b, uintptr_t address) {
  switch (b.k) {
    case kind::function:
      // Copies the address bytes because the slot's real pointer type is no longer known; an
      // address of 0 leaves a null function pointer.
      std::memcpy(b.slot, &address, sizeof address);
      break;
    // One more read than for a function: the address is that of the constant, and the entry needs
    // its content. The test for 0 keeps an absent name from being dereferenced.
    case kind::string:
      *static_cast<cfType*>(b.slot) = address ? *reinterpret_cast<const cfType*>(address) : 0;
      break;
    // Nothing is read through the address, as the structure stays inside its library.
    case kind::record:
      *static_cast<const void**>(b.slot) = reinterpret_cast<const void*>(address);
      break;
  }
}

// The names bindDirect can fill without the other libraries. Entries here must come from lib::cf
// or lib::text, because bindDirect looks up whatever is not cf in the CoreText handle.
std::vector<binding> perLine() {
  return {
      fn(lib::cf, "CFRelease", ct.CFRelease),
      fn(lib::cf, "CFRetain", ct.CFRetain),
      fn(lib::cf, "CFHash", ct.CFHash),
      fn(lib::cf, "CFEqual", ct.CFEqual),
      fn(lib::cf, "CFStringCreateWithCharacters", ct.CFStringCreateWithCharacters),
      fn(lib::cf, "CFDictionaryCreate", ct.CFDictionaryCreate),
      fn(lib::cf, "CFDictionaryGetValue", ct.CFDictionaryGetValue),
      fn(lib::cf, "CFArrayGetCount", ct.CFArrayGetCount),
      fn(lib::cf, "CFArrayGetValueAtIndex", ct.CFArrayGetValueAtIndex),
      fn(lib::cf, "CFNumberCreate", ct.CFNumberCreate),
      fn(lib::cf, "CFAttributedStringCreate", ct.CFAttributedStringCreate),
      fn(lib::cf, "CFAttributedStringCreateMutableCopy", ct.CFAttributedStringCreateMutableCopy),
      fn(lib::cf, "CFAttributedStringSetAttribute", ct.CFAttributedStringSetAttribute),
      fn(lib::text, "CTTypesetterCreateWithAttributedString", ct.CTTypesetterCreateWithAttributedString),
      fn(lib::text, "CTTypesetterCreateLine", ct.CTTypesetterCreateLine),
      fn(lib::text, "CTLineGetGlyphRuns", ct.CTLineGetGlyphRuns),
      fn(lib::text, "CTLineGetStringRange", ct.CTLineGetStringRange),
      fn(lib::text, "CTRunGetGlyphCount", ct.CTRunGetGlyphCount),
      fn(lib::text, "CTRunGetStringRange", ct.CTRunGetStringRange),
      fn(lib::text, "CTRunGetStatus", ct.CTRunGetStatus),
      fn(lib::text, "CTRunGetAttributes", ct.CTRunGetAttributes),
      fn(lib::text, "CTRunGetGlyphs", ct.CTRunGetGlyphs),
      fn(lib::text, "CTRunGetPositions", ct.CTRunGetPositions),
      fn(lib::text, "CTRunGetAdvances", ct.CTRunGetAdvances),
      fn(lib::text, "CTRunGetStringIndices", ct.CTRunGetStringIndices),
  };
}

// Names that, like those of perLine, fail the load when absent. Their order here is their order in
// the error message, so moving an entry changes the logged text.
std::vector<binding> required() {
  return {
      fn(lib::cf, "CFStringCreateWithBytes", ct.CFStringCreateWithBytes),
      fn(lib::cf, "CFStringGetLength", ct.CFStringGetLength),
      fn(lib::cf, "CFStringGetCharacters", ct.CFStringGetCharacters),
      fn(lib::cf, "CFSetCreate", ct.CFSetCreate),
      fn(lib::cf, "CFArrayCreate", ct.CFArrayCreate),
      fn(lib::cf, "CFNumberGetValue", ct.CFNumberGetValue),
      fn(lib::cf, "CFDataCreate", ct.CFDataCreate),
      fn(lib::cf, "CFDataGetLength", ct.CFDataGetLength),
      fn(lib::cf, "CFDataGetBytePtr", ct.CFDataGetBytePtr),
      rec(lib::cf, "kCFTypeDictionaryKeyCallBacks", ct.kCFTypeDictionaryKeyCallBacks),
      rec(lib::cf, "kCFTypeDictionaryValueCallBacks", ct.kCFTypeDictionaryValueCallBacks),
      rec(lib::cf, "kCFTypeSetCallBacks", ct.kCFTypeSetCallBacks),
      rec(lib::cf, "kCFTypeArrayCallBacks", ct.kCFTypeArrayCallBacks),
      fn(lib::text, "CTTypesetterSuggestLineBreak", ct.CTTypesetterSuggestLineBreak),
      fn(lib::text, "CTParagraphStyleCreate", ct.CTParagraphStyleCreate),
      fn(lib::text, "CTFontCreateWithFontDescriptor", ct.CTFontCreateWithFontDescriptor),
      fn(lib::text, "CTFontCreateUIFontForLanguage", ct.CTFontCreateUIFontForLanguage),
      fn(lib::text, "CTFontCreateCopyWithSymbolicTraits", ct.CTFontCreateCopyWithSymbolicTraits),
      fn(lib::text, "CTFontCreateCopyWithAttributes", ct.CTFontCreateCopyWithAttributes),
      fn(lib::text, "CTFontDescriptorCreateWithAttributes", ct.CTFontDescriptorCreateWithAttributes),
      fn(lib::text, "CTFontDescriptorCreateMatchingFontDescriptor", ct.CTFontDescriptorCreateMatchingFontDescriptor),
      fn(lib::text, "CTFontDescriptorCopyAttribute", ct.CTFontDescriptorCopyAttribute),
      fn(lib::text, "CTFontGetSize", ct.CTFontGetSize),
      fn(lib::text, "CTFontGetAscent", ct.CTFontGetAscent),
      fn(lib::text, "CTFontGetDescent", ct.CTFontGetDescent),
      fn(lib::text, "CTFontGetLeading", ct.CTFontGetLeading),
      fn(lib::text, "CTFontGetUnderlinePosition", ct.CTFontGetUnderlinePosition),
      fn(lib::text, "CTFontGetUnderlineThickness", ct.CTFontGetUnderlineThickness),
      fn(lib::text, "CTFontGetXHeight", ct.CTFontGetXHeight),
      fn(lib::text, "CTFontGetUnitsPerEm", ct.CTFontGetUnitsPerEm),
      fn(lib::text, "CTFontGetSymbolicTraits", ct.CTFontGetSymbolicTraits),
      fn(lib::text, "CTFontCopyTable", ct.CTFontCopyTable),
      fn(lib::text, "CTFontCreatePathForGlyph", ct.CTFontCreatePathForGlyph),
      fn(lib::text, "CTFontGetBoundingRectsForGlyphs", ct.CTFontGetBoundingRectsForGlyphs),
      fn(lib::text, "CTFontDrawGlyphs", ct.CTFontDrawGlyphs),
      str(lib::text, "kCTFontAttributeName", ct.kCTFontAttributeName),
      str(lib::text, "kCTParagraphStyleAttributeName", ct.kCTParagraphStyleAttributeName),
      str(lib::text, "kCTFontFamilyNameAttribute", ct.kCTFontFamilyNameAttribute),
      str(lib::text, "kCTFontTraitsAttribute", ct.kCTFontTraitsAttribute),
      str(lib::text, "kCTFontWeightTrait", ct.kCTFontWeightTrait),
      str(lib::text, "kCTFontSymbolicTrait", ct.kCTFontSymbolicTrait),
      fn(lib::graphics, "CGColorSpaceCreateDeviceRGB", ct.CGColorSpaceCreateDeviceRGB),
      fn(lib::graphics, "CGBitmapContextCreate", ct.CGBitmapContextCreate),
      fn(lib::graphics, "CGContextRelease", ct.CGContextRelease),
      fn(lib::graphics, "CGContextSetShouldAntialias", ct.CGContextSetShouldAntialias),
      fn(lib::graphics, "CGContextSetShouldSmoothFonts", ct.CGContextSetShouldSmoothFonts),
      fn(lib::graphics, "CGContextSetAllowsFontSubpixelPositioning", ct.CGContextSetAllowsFontSubpixelPositioning),
      fn(lib::graphics, "CGContextSetShouldSubpixelPositionFonts", ct.CGContextSetShouldSubpixelPositionFonts),
      fn(lib::graphics, "CGContextSetAllowsFontSubpixelQuantization", ct.CGContextSetAllowsFontSubpixelQuantization),
      fn(lib::graphics, "CGContextSetShouldSubpixelQuantizeFonts", ct.CGContextSetShouldSubpixelQuantizeFonts),
      fn(lib::graphics, "CGContextScaleCTM", ct.CGContextScaleCTM),
      fn(lib::graphics, "CGContextSetRGBFillColor", ct.CGContextSetRGBFillColor),
      fn(lib::graphics, "CGPathApply", ct.CGPathApply),
      fn(lib::graphics, "CGPathRelease", ct.CGPathRelease),
      fn(lib::objc, "objc_autoreleasePoolPush", ct.objc_autoreleasePoolPush),
      fn(lib::objc, "objc_autoreleasePoolPop", ct.objc_autoreleasePoolPop),
  };
}

// Names the engine can do without. An absent one leaves 0 or null in its entry, so code using
// these has to test the entry first, as the coreText constructor does for the sRGB colour space.
std::vector<binding> optional() {
  return {
      str(lib::text, "kCTTrackingAttributeName", ct.kCTTrackingAttributeName),
      str(lib::text, "kCTKernAttributeName", ct.kCTKernAttributeName),
      str(lib::text, "kCTFontCascadeListAttribute", ct.kCTFontCascadeListAttribute),
      str(lib::text, "kCTFontFeatureSettingsAttribute", ct.kCTFontFeatureSettingsAttribute),
      str(lib::text, "kCTFontOpenTypeFeatureTag", ct.kCTFontOpenTypeFeatureTag),
      str(lib::text, "kCTFontOpenTypeFeatureValue", ct.kCTFontOpenTypeFeatureValue),
      fn(lib::text, "CTFontManagerCreateFontDescriptorsFromData", ct.CTFontManagerCreateFontDescriptorsFromData),
      fn(lib::graphics, "CGColorSpaceCreateWithName", ct.CGColorSpaceCreateWithName),
  };
}

// Allocated and never freed, so that it outlasts static destruction and can still be locked by
// code running at exit.
std::mutex& loadMutex() {
  static auto* mu = new std::mutex;
  return *mu;
}

// Hands out a reference to shared state; setLoader and loadCoreText hold loadMutex for as long as
// they use it. It starts as the system loader and, like the mutex, is never destroyed.
libraryLoader& currentLoader() {
  static auto* l = new libraryLoader(systemLoader());
  return *l;
}


}  // namespace

// The pair of functions used by default: open gives null for a library that does not load, lookup
// gives null for a name that is not there.
libraryLoader systemLoader() {
  return {
      [](const std::string& path) -> void* {
        // RTLD_NOW resolves the library's symbols at once, so an unresolved one shows up here as a
        // null handle and not in a later call.
        return ::dlopen(platform::SystemLibraryPath(path).c_str(), RTLD_NOW | RTLD_GLOBAL);
      },
      [](void* library, const std::string& name) -> void* {
        ::dlerror();
        // The pending error was cleared just before, so the dlerror call that follows speaks of
        // this lookup and not of an earlier failure.
        void* p = ::dlsym(library, name.c_str());
        return ::dlerror() ? nullptr : p;
      },
  };
}

// Swaps the loader under the lock and returns the former one, which lets a caller put it back. The
// table keeps its present addresses until loadCoreText runs again.
libraryLoader setLoader(libraryLoader l) {
  std::lock_guard lock(loadMutex());
  libraryLoader before = std::move(currentLoader());
  currentLoader() = std::move(l);
  return before;
}

// Stores whatever lookup returns, 0 included, and reports nothing; noticing absent names is up to
// the lookup passed in. It takes no lock itself, which is why loadCoreText can call it while
// holding loadMutex.
void bindDirect(void* cf, void* coreText, const std::function<uintptr_t(void*, const char*)>& lookup) {
  for (const binding& b : perLine()) put(b, lookup(b.from == lib::cf ? cf : coreText, b.name));
}

// Opens the libraries, then binds the required names, then the optional ones, holding the lock
// throughout. An empty error means success. Nothing is remembered between calls: each one opens
// the libraries again and rewrites the table, and the handles are never closed, so bound addresses
// stay valid.
base::Error loadCoreText() {
  std::lock_guard lock(loadMutex());
  const libraryLoader& loader = currentLoader();
  std::vector<std::string> failed;
  std::array<void*, 4> handles{};
  // Same order as the lib enum: handles[1] is CoreText because lib::text is 1.
  const std::array<const char*, 4> paths{kCoreFoundation, kCoreText, kCoreGraphics, kObjC};
  for (size_t i = 0; i < paths.size(); i++) {
    handles[i] = loader.open(paths[i]);
    if (!handles[i]) failed.emplace_back(paths[i]);
  }
  // Opened for its classes alone: NSFont and NSUserDefaults.
  if (!loader.open(kAppKit)) failed.emplace_back(kAppKit);
  // Tested after every open, so one message names all the libraries that failed. Past this point
  // no handle is null.
  if (!failed.empty()) return base::Errorf("cannot load %s", base::Join(failed, ", "));

  auto handle = [&](lib from) { return handles[static_cast<size_t>(from)]; };
  std::vector<std::string> missing;
  // Notes an absent name and carries on, so that the error can list them all together.
  auto lookup = [&](void* library, const char* name) -> uintptr_t {
    auto address = reinterpret_cast<uintptr_t>(loader.lookup(library, name));
    if (!address) missing.emplace_back(name);
    return address;
  };
  // Bound ahead of required(), which puts perLine's absent names first in the message: CFHash
  // comes before CTFontGetXHeight.
  bindDirect(handle(lib::cf), handle(lib::text), lookup);
  for (const binding& b : required()) put(b, lookup(handle(b.from), b.name));
  // Leaves before the optional and Objective-C entries are touched.
  if (!missing.empty()) return base::Errorf("missing %s", base::Join(missing, ", "));

  // Asks the loader directly and not through the lambda above, so an absent name stores 0 without
  // being counted as missing.
  for (const binding& b : optional()) put(b, reinterpret_cast<uintptr_t>(loader.lookup(handle(b.from), b.name)));
  // Handled apart from the optional list because it depends on a function that list has just
  // bound: without CGColorSpaceCreateWithName the constant has no use, and its entry is set to 0
  // without a lookup.
  binding srgb = str(lib::graphics, "kCGColorSpaceSRGB", ct.kCGColorSpaceSRGB);
  put(srgb, ct.CGColorSpaceCreateWithName ? reinterpret_cast<uintptr_t>(loader.lookup(handle(lib::graphics), srgb.name)) : 0);

  void* objc = handle(lib::objc);
  // Objective-C wants objc_msgSend called through the signature of the method it reaches, so the
  // table keeps it as a bare function pointer that has to be cast before use.
  ct.objc_getClass = reinterpret_cast<uintptr_t (*)(const char*)>(loader.lookup(objc, "objc_getClass"));
  ct.sel_registerName = reinterpret_cast<uintptr_t (*)(const char*)>(loader.lookup(objc, "sel_registerName"));
  ct.objc_msgSend = reinterpret_cast<void (*)()>(loader.lookup(objc, "objc_msgSend"));
  // Makes objc_getClass stand for all three: fontSmoothing tests it alone before sending messages.
  if (!ct.sel_registerName || !ct.objc_msgSend) ct.objc_getClass = nullptr;
  return {};
}

// Gives back an engine in either case: when the table cannot be bound it logs one line, such as
// "qelo: missing CTRunGetStatus: text will not show", and falls back to the stub.
std::unique_ptr<engine> newEngine() {
  auto made = newCoreText();
  if (!made.ok()) {
    base::Logf("qelo: %v: text will not show", made.error());
    return std::make_unique<stubEngine>();
  }
  return std::move(*made);
}

// Loads before constructing, since the constructor calls through ct straight away.
base::Result<std::unique_ptr<coreText>> newCoreText() {
  if (base::Error err = loadCoreText()) return err;
  return std::make_unique<coreText>();
}

// Needs a loaded table. It creates the references the engine keeps for its lifetime; the
// destructor releases them.
coreText::coreText() {
  // Makes one paragraph style for each value of d, 0 and 1, stored at that index. The setting
  // states a value size of 1 and points at d, so d has to stay a one-byte integer.
  for (int8_t d = 0; d < 2; d++) {
    ctParagraphStyleSetting direction{13, 1, &d};
    styles_[d] = ct.CTParagraphStyleCreate(&direction, 1);
  }
  // Prefers the named sRGB space. Device RGB takes over both when the optional names are absent
  // and when the creation itself returns 0.
  if (ct.CGColorSpaceCreateWithName && ct.kCGColorSpaceSRGB) srgb_ = ct.CGColorSpaceCreateWithName(ct.kCGColorSpaceSRGB);
  if (!srgb_) srgb_ = ct.CGColorSpaceCreateDeviceRGB();
  // Read once, as the engine is made; a change to the preference needs a new engine to be picked
  // up here.
  smooth_ = fontSmoothing();
}

// The process keeps its one engine to the end; an engine that does go (a
// test's) gives back what it holds.
coreText::~coreText() {
  forgetPrimary();
  // Each registered face holds a reference of its own to its descriptor. CFRelease does not accept
  // null, so a face must not be stored with an empty desc.
  for (auto& [family, faces] : registered_) {
    for (const registeredFace& f : faces) ct.CFRelease(f.desc);
  }
  for (cfType style : styles_) {
    if (style) ct.CFRelease(style);
  }
  // A colour space is a CoreFoundation object, so CFRelease serves and no separate release
  // function has to be bound.
  if (srgb_) ct.CFRelease(srgb_);
}

// Answers true unless the user's AppleFontSmoothing preference is set and reads as 0. Without a
// usable Objective-C runtime or defaults object the answer also stays true.
bool fontSmoothing() {
  // Catches the autoreleased objects the messages below may produce, on a thread that might have
  // no pool. Every path must reach the matching pop, so there is no early return.
  void* pool = ct.objc_autoreleasePoolPush();
  bool on = true;
  uintptr_t defaults = ct.objc_getClass ? ct.objc_getClass("NSUserDefaults") : 0;
  if (defaults) {
    uintptr_t shared = msg<uintptr_t>(defaults, "standardUserDefaults");
    cfType key = cfString("AppleFontSmoothing");
    // integerForKey: gives 0 for an absent key too, which would read as "off", so the key's
    // presence is asked first. The CFString can be passed as the key because it is toll-free
    // bridged to NSString.
    if (shared && key && msg<uintptr_t>(shared, "objectForKey:", key)) {
      on = msg<int64_t>(shared, "integerForKey:", key) != 0;
    }
    if (key) ct.CFRelease(key);
  }
  ct.objc_autoreleasePoolPop(pool);
  return on;
}

// The caller owns the result and must CFRelease it. The last argument says that the bytes carry no
// byte-order mark; an empty view is passed as null with length 0.
cfType cfString(std::string_view s) {
  const auto* bytes = s.empty() ? nullptr : reinterpret_cast<const uint8_t*>(s.data());
  return ct.CFStringCreateWithBytes(0, bytes, static_cast<int64_t>(s.size()), kUTF8, false);
}

// Borrows s, which stays the caller's to release. The length counts UTF-16 units, not characters,
// so the buffer is sized in units and decoded afterwards.
std::string fromCFString(cfType s) {
  int64_t n = ct.CFStringGetLength(s);
  if (n <= 0) return "";
  std::vector<uint16_t> units(static_cast<size_t>(n));
  ct.CFStringGetCharacters(s, cfRange{0, n}, units.data());
  std::string out;
  // Surrogates still present after decoding were unpaired. UTF-8 cannot carry them, so each
  // becomes U+FFFD.
  for (char32_t r : utf16Decode(units)) base::AppendRune(out, r >= 0xD800 && r <= 0xDFFF ? 0xFFFD : r);
  return out;
}

// Joins a high unit followed directly by a low one and passes anything else through, lone
// surrogates included, leaving it to the caller to replace them. For D83D DE00: 0x3D × 1024 +
// 0x200 + 0x10000 = 0x1F600.
std::u32string utf16Decode(std::span<const uint16_t> units) {
  std::u32string out;
  // A unit yields at most one code point, so the output never outgrows this.
  out.reserve(units.size());
  for (size_t i = 0; i < units.size(); i++) {
    char32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      out.push_back((u - 0xD800) * 1024 + (units[i + 1] - 0xDC00) + 0x10000);
      // Steps over the low unit already used by the pair.
      i++;
    } else {
      out.push_back(u);
    }
  }
  return out;
}

}  // namespace text
