// Fonts added at run time from memory: every face in the data is recorded
// under its own family name and the one the caller gave, and the resolved
// fonts are dropped so that styles find the new faces.
#include "base/strings.h"
#include "qelo/internal/text/coretext.h"

namespace text {

base::Error coreText::registerFont(std::string_view data, const std::string& family) {
  if (!ct.CTFontManagerCreateFontDescriptorsFromData) {
    return base::NewError("qelo: adding fonts needs macOS 10.13 or later");
  }
  if (data.empty()) return base::NewError("qelo: no font data");
  cfType bytes = ct.CFDataCreate(0, reinterpret_cast<const uint8_t*>(data.data()), static_cast<int64_t>(data.size()));
  cfType descs = bytes ? ct.CTFontManagerCreateFontDescriptorsFromData(bytes) : 0;
  int64_t count = descs ? ct.CFArrayGetCount(descs) : 0;
  if (count <= 0) {
    if (descs) ct.CFRelease(descs);
    if (bytes) ct.CFRelease(bytes);
    return base::NewError("qelo: cannot add font: not a font Core Text reads");
  }
  std::string given = base::ToLower(family);
  for (int64_t i = 0; i < count; i++) {
    cfType desc = ct.CFArrayGetValueAtIndex(descs, i);
    registeredFace face{.desc = desc};
    std::string own;
    if (cfType name = ct.CTFontDescriptorCopyAttribute(desc, ct.kCTFontFamilyNameAttribute)) {
      own = base::ToLower(fromCFString(name));
      ct.CFRelease(name);
    }
    if (cfType traits = ct.CTFontDescriptorCopyAttribute(desc, ct.kCTFontTraitsAttribute)) {
      if (cfType weight = ct.CFDictionaryGetValue(traits, ct.kCTFontWeightTrait)) {
        ct.CFNumberGetValue(weight, kFloat64, &face.weight);
      }
      if (cfType symbolic = ct.CFDictionaryGetValue(traits, ct.kCTFontSymbolicTrait)) {
        int64_t bits = 0;
        ct.CFNumberGetValue(symbolic, kSInt64, &bits);
        face.italic = (bits & 1) != 0;
      }
      ct.CFRelease(traits);
    }
    // Each list entry holds its own reference, so a face listed under two
    // names (or twice under one) is given back once per entry.
    for (const std::string& name : {own, given}) {
      if (name.empty()) continue;
      registered_[name].push_back(registeredFace{ct.CFRetain(desc), face.weight, face.italic});
    }
  }
  forgetPrimary();
  ct.CFRelease(descs);
  ct.CFRelease(bytes);
  return {};
}

}  // namespace text
