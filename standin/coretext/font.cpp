// CTFont and CTFontDescriptor: fonts are faces of the stand-in's font
// database at a size, with OpenType feature settings and a cascade list taken
// from descriptors; metrics come from the face's hhea, OS/2 and post tables.
// NSFont is the same object, so AppKit's system-font messages answer fonts
// that the CoreText functions take.
#include <hb-ot.h>
#include <hb.h>

#include <cstring>
#include <map>

#include "standin/coretext/coretext.h"
#include "standin/foundation/foundation.h"

using namespace standin;

namespace {

// Bits of the symbolic trait mask. traitsOf reports all four, while wantedStyle and
// CTFontCreateCopyWithSymbolicTraits act on italic and bold alone.
constexpr uint32_t kItalicTrait = 1u << 0;
constexpr uint32_t kBoldTrait = 1u << 1;
constexpr uint32_t kMonoSpaceTrait = 1u << 10;
constexpr uint32_t kColorGlyphsTrait = 1u << 13;
constexpr double kDefaultSize = 12;

// Only a cast between the C functions' handles and the runtime's id; it takes no reference, so
// ownership stays where it was.
id obj(const void* p) { return static_cast<id>(const_cast<void*>(p)); }

}  // namespace

extern "C" {
// Attribute, trait and feature names; the values are the stand-in's own.
const void* kCTFontAttributeName = nullptr;
const void* kCTParagraphStyleAttributeName = nullptr;
const void* kCTTrackingAttributeName = nullptr;
const void* kCTKernAttributeName = nullptr;
const void* kCTFontFamilyNameAttribute = nullptr;
const void* kCTFontTraitsAttribute = nullptr;
const void* kCTFontWeightTrait = nullptr;
const void* kCTFontSymbolicTrait = nullptr;
const void* kCTFontCascadeListAttribute = nullptr;
const void* kCTFontFeatureSettingsAttribute = nullptr;
const void* kCTFontOpenTypeFeatureTag = nullptr;
const void* kCTFontOpenTypeFeatureValue = nullptr;
}

namespace standin {

// Starts null, and newFont hands it to allocInstance, so declareFontClasses has to run before the
// first font is made.
Class FontObj::klass = nullptr;
Class DescObj::klass = nullptr;

// Balances the retains of applyDescriptor and copyFont; the face and the fallback faces go with
// their shared pointers.
FontObj::~FontObj() {
  for (id d : cascade) releaseObj(d);
}

DescObj::~DescObj() {
  if (attrs) releaseObj(attrs);
}

id fontAttribute() { return obj(kCTFontAttributeName); }
id paragraphStyleAttribute() { return obj(kCTParagraphStyleAttributeName); }
id trackingAttribute() { return obj(kCTTrackingAttributeName); }
id kernAttribute() { return obj(kCTKernAttributeName); }

FontObj* fontOf(const void* handle) { return stateOf<FontObj>(obj(handle)); }

// The caller owns the returned reference. A null face gives null, which is how a failed match
// reaches the callers of fontFromDescriptor.
FontObj* newFont(const FaceRef& face, double size) {
  if (!face) return nullptr;
  auto* f = static_cast<FontObj*>(allocInstance(FontObj::klass));
  f->face = face;
  f->size = size > 0 ? size : kDefaultSize;
  return f;
}

// The result is borrowed: the reference belongs to the cache, and a later call may flush it, so a
// caller that keeps the font must retain it. The raw face pointer is a sound key because the
// cached font holds the face, so its address cannot be reused while the entry exists.
FontObj* sharedFont(const FaceRef& face, double size) {
  static std::mutex mu;
  static auto* fonts = new std::map<std::pair<const Face*, double>, FontObj*>;
  std::lock_guard lock(mu);
  // The size is keyed as passed, before newFont's default applies: 0 and 12 make two entries, both
  // fonts of size 12.
  auto key = std::pair{face.get(), size};
  if (auto it = fonts->find(key); it != fonts->end()) return it->second;
  // Sizes come and go with the text; the cache lets its fonts go rather than
  // grow without bound, and fonts still in use live on.
  if (fonts->size() >= 512) {
    for (auto& [k, f] : *fonts) releaseObj(f);
    fonts->clear();
  }
  FontObj* f = newFont(face, size);
  fonts->emplace(key, f);
  return f;
}

namespace {

uint32_t traitsOf(const Face& f) {
  uint32_t t = 0;
  if (f.italic) t |= kItalicTrait;
  // Bold starts at class 600, so a semibold face reports the trait and a medium one of 500 does
  // not.
  if (f.weight >= 600) t |= kBoldTrait;
  if (f.mono) t |= kMonoSpaceTrait;
  if (f.color) t |= kColorGlyphsTrait;
  return t;
}

// Fills both fields, but the integer one truncates: a weight trait of 0.4 has i = 0. Readers must
// therefore go by isDouble, as numberValue does.
id newDouble(double v) {
  auto* n = static_cast<NumberObj*>(allocInstance(NumberObj::klass));
  n->isDouble = true;
  n->d = v;
  n->i = static_cast<int64_t>(v);
  return n;
}

id newInteger(int64_t v) {
  auto* n = static_cast<NumberObj*>(allocInstance(NumberObj::klass));
  n->i = v;
  n->d = static_cast<double>(v);
  return n;
}

// A descriptor of one face with the face's own family and traits, and the
// cascade list and features of `extra` (a descriptor's attributes) if any.
DescObj* newFaceDescriptor(const FaceRef& face, id extra) {
  id family = newString(face->families.empty() ? "" : face->families.front());
  id weight = newDouble(weightValue(face->weight));
  id symbolic = newInteger(traitsOf(*face));
  id traits = newDictionary({{obj(kCTFontWeightTrait), weight}, {obj(kCTFontSymbolicTrait), symbolic}});
  std::vector<std::pair<id, id>> items{{obj(kCTFontFamilyNameAttribute), family}, {obj(kCTFontTraitsAttribute), traits}};
  // Keys that extra lacks are left out rather than stored empty, because applyDescriptor leaves a
  // font's setting alone when the key is missing.
  for (id key : {obj(kCTFontCascadeListAttribute), obj(kCTFontFeatureSettingsAttribute)}) {
    if (id v = dictionaryGet(extra, key)) items.emplace_back(key, v);
  }
  auto* d = static_cast<DescObj*>(allocInstance(DescObj::klass));
  d->attrs = newDictionary(items);
  // With the face set, matchFace returns it at once and does not search by the attributes again.
  d->face = face;
  // Drops the references from creation, leaving the dictionaries to hold these objects. The one on
  // attrs itself is kept for ~DescObj to release.
  for (id o : {family, weight, symbolic, traits}) releaseObj(o);
  return d;
}

double numberValue(id n, double otherwise) {
  NumberObj* o = stateOf<NumberObj>(n);
  if (!o) return otherwise;
  return o->isDouble ? o->d : static_cast<double>(o->i);
}

// The weight class and slant a descriptor's traits ask for.
std::pair<double, bool> wantedStyle(id attrs) {
  id traits = dictionaryGet(attrs, obj(kCTFontTraitsAttribute));
  auto symbolic = static_cast<uint32_t>(numberValue(dictionaryGet(traits, obj(kCTFontSymbolicTrait)), 0));
  // The bold bit is only a default: it gives 700, its absence 400. A weight trait replaces either,
  // so a descriptor with both gets the class of its weight trait.
  double weight = symbolic & kBoldTrait ? 700 : 400;
  if (id w = dictionaryGet(traits, obj(kCTFontWeightTrait))) weight = weightClass(numberValue(w, 0));
  return {weight, (symbolic & kItalicTrait) != 0};
}

// Only the family key is looked for; other keys in the set do not influence matching. Anything
// that is not a set counts as naming nothing mandatory.
bool mandatoryFamily(id set) {
  SetObj* s = stateOf<SetObj>(set);
  if (!s) return false;
  for (id o : s->items) {
    if (objectsEqual(o, obj(kCTFontFamilyNameAttribute))) return true;
  }
  return false;
}

// The face a descriptor stands for: its own, else its family's best face for
// its traits; a family that is not installed gives the system font unless the
// family is mandatory.
FaceRef matchFace(id desc, bool familyMandatory) {
  DescObj* d = stateOf<DescObj>(desc);
  if (!d) return nullptr;
  // A descriptor that has a face ignores its family and traits here. One without is searched for
  // on each call, as the result is not stored in it.
  if (d->face) return d->face;
  auto [weight, italic] = wantedStyle(d->attrs);
  std::vector<FaceRef> faces;
  if (id family = dictionaryGet(d->attrs, obj(kCTFontFamilyNameAttribute))) faces = fontdb::family(stringOf(family));
  // Reached both when the family is not installed and when the descriptor names none, so a
  // mandatory family also fails a descriptor without a family.
  if (faces.empty()) {
    if (familyMandatory) return nullptr;
    return fontdb::system(false, weight, italic);
  }
  return fontdb::best(faces, weight, italic);
}

std::vector<std::pair<uint32_t, uint32_t>> featuresOf(id settings) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  ArrayObj* a = stateOf<ArrayObj>(settings);
  if (!a) return out;
  for (id item : a->items) {
    std::string tag = stringOf(dictionaryGet(item, obj(kCTFontOpenTypeFeatureTag)));
    id value = dictionaryGet(item, obj(kCTFontOpenTypeFeatureValue));
    // An entry without a value, or whose tag is not exactly four bytes, is skipped and the others
    // still count.
    if (tag.size() != 4 || !value) continue;
    // Packs the tag with its first byte highest, as HarfBuzz does: "liga" becomes 0x6C696761.
    // Going through uint8_t keeps a byte above 0x7F from being sign-extended over the others.
    uint32_t t = uint32_t(uint8_t(tag[0])) << 24 | uint32_t(uint8_t(tag[1])) << 16 | uint32_t(uint8_t(tag[2])) << 8 |
                 uint32_t(uint8_t(tag[3]));
    out.emplace_back(t, static_cast<uint32_t>(numberValue(value, 0)));
  }
  return out;
}

// A size of 0 or less keeps the source's size, unlike newFont's 12. The fallback choices are not
// copied: they hold for one face only, and CTFontCreateCopyWithSymbolicTraits changes the face of
// the copy.
FontObj* copyFont(FontObj* from, double size) {
  FontObj* f = newFont(from->face, size > 0 ? size : from->size);
  f->features = from->features;
  for (id d : from->cascade) f->cascade.push_back(retainObj(d));
  return f;
}

double metric(const void* font, hb_ot_metrics_tag_t tag) {
  FontObj* f = fontOf(font);
  if (!f) return 0;
  hb_position_t v = 0;
  if (!hb_ot_metrics_get_position(f->face->hbFont(), tag, &v)) return 0;
  // The HarfBuzz font is in design units, so 800 units of a 1000-unit em at size 12 give 9.6.
  // Multiplying by the double size first avoids integer division.
  return v * f->size / f->face->upem();
}

// ---- NSFont
id systemFontOfSize(id, SEL, double size, double weight) {
  // Autoreleased, since a message's caller does not own the result; the CTFontCreate functions
  // hand over their reference instead.
  return autoreleaseObj(newFont(fontdb::system(false, weightClass(weight), false), size));
}
id monospacedSystemFontOfSize(id, SEL, double size, double weight) {
  return autoreleaseObj(newFont(fontdb::system(true, weightClass(weight), false), size));
}
bool fontEqual(id self, SEL, id other) {
  FontObj* a = fontOf(self);
  FontObj* b = fontOf(other);
  // Features must agree in order as well, and cascade lists compare by pointer: two descriptors
  // with the same content still make the fonts unequal.
  return a && b && a->face == b->face && a->size == b->size && a->features == b->features &&
         a->cascade == b->cascade;
}
uint64_t fontHash(id self, SEL) {
  FontObj* f = fontOf(self);
  // Covers only part of what fontEqual compares, which is enough: equal fonts hash alike, and
  // fonts differing in features or cascade merely collide.
  return reinterpret_cast<uintptr_t>(f->face.get()) ^ std::hash<double>{}(f->size);
}

}  // namespace

// Settings replace the font's own and are not merged; an absent key leaves them, and an empty
// cascade array clears the list. Family, traits and size are not read. A null font is accepted so
// that fontFromDescriptor can pass on a failed match.
void applyDescriptor(FontObj* font, id desc) {
  DescObj* d = stateOf<DescObj>(desc);
  if (!font || !d) return;
  if (ArrayObj* cascade = stateOf<ArrayObj>(dictionaryGet(d->attrs, obj(kCTFontCascadeListAttribute)))) {
    for (id old : font->cascade) releaseObj(old);
    font->cascade.clear();
    for (id item : cascade->items) {
      // Entries that are not descriptors are dropped, so the list holds DescObj objects only.
      if (stateOf<DescObj>(item)) font->cascade.push_back(retainObj(item));
    }
  }
  if (id settings = dictionaryGet(d->attrs, obj(kCTFontFeatureSettingsAttribute))) font->features = featuresOf(settings);
}

FaceRef descriptorFace(id desc) { return matchFace(desc, false); }

FontObj* fontFromDescriptor(id desc, double size) {
  FontObj* f = newFont(matchFace(desc, false), size);
  applyDescriptor(f, desc);
  return f;
}

// Until this runs the exported names are null and the attribute lookups above would use null keys,
// so it must come before any descriptor is built or read.
void declareCoreTextConstants() {
  auto name = [](const void*& slot, const char* text) { slot = makeImmortal(newString(text)); };
  name(kCTFontAttributeName, "CTFont");
  name(kCTParagraphStyleAttributeName, "CTParagraphStyle");
  name(kCTTrackingAttributeName, "CTTracking");
  name(kCTKernAttributeName, "CTKern");
  name(kCTFontFamilyNameAttribute, "CTFontFamilyName");
  name(kCTFontTraitsAttribute, "CTFontTraits");
  name(kCTFontWeightTrait, "CTFontWeight");
  name(kCTFontSymbolicTrait, "CTFontSymbolicTraits");
  name(kCTFontCascadeListAttribute, "CTFontCascadeList");
  name(kCTFontFeatureSettingsAttribute, "CTFontFeatureSettings");
  name(kCTFontOpenTypeFeatureTag, "CTFontOpenTypeFeatureTag");
  name(kCTFontOpenTypeFeatureValue, "CTFontOpenTypeFeatureValue");
}

void declareFontClasses() {
  declare<FontObj>("NSFont", "NSObject", Framework::AppKit)
      .anyThreadClass<&systemFontOfSize>("systemFontOfSize:weight:")
      .anyThreadClass<&monospacedSystemFontOfSize>("monospacedSystemFontOfSize:weight:")
      .anyThread<&fontEqual>("isEqual:")
      .anyThread<&fontHash>("hash");
  // Declared without messages of its own here; the CTFontDescriptor functions below work on its
  // state directly.
  declare<DescObj>("NSFontDescriptor", "NSObject", Framework::AppKit);
}

}  // namespace standin

extern "C" {

const void* CTFontCreateWithFontDescriptor(const void* desc, double size, const void*) {
  return fontFromDescriptor(obj(desc), size);
}

// The UI font type and the language are ignored: each request gets the upright system face of
// class 400, at size 12 when none is given.
const void* CTFontCreateUIFontForLanguage(uint32_t, double size, const void*) {
  return newFont(fontdb::system(false, 400, false), size);
}

const void* CTFontCreateCopyWithSymbolicTraits(const void* font, double size, const void*, uint32_t value,
                                               uint32_t mask) {
  FontObj* from = fontOf(font);
  if (!from) return nullptr;
  const Face& face = *from->face;
  // The mask says which traits to change and the value what to change them to; a trait outside the
  // mask keeps the face's own.
  bool italic = mask & kItalicTrait ? (value & kItalicTrait) != 0 : face.italic;
  double weight = face.weight;
  // Moves the weight only as far as needed: setting bold takes 300 to 700 but leaves 900, and
  // clearing it takes 700 to 400 but leaves 300.
  if (mask & kBoldTrait) weight = value & kBoldTrait ? std::max(weight, 700.0) : std::min(weight, 400.0);
  std::vector<FaceRef> faces;
  for (const FaceRef& f : face.families.empty() ? std::vector<FaceRef>{} : fontdb::family(face.families.front())) {
    // Filtering by slant first keeps best from settling for the other slant. With no candidate
    // left the function returns null rather than a font without the trait.
    if (f->italic == italic) faces.push_back(f);
  }
  // The current face may be absent from the installed family, as with font data added at run time.
  // Adding it when its slant fits leaves best at least one candidate.
  if (from->face->italic == italic && std::find(faces.begin(), faces.end(), from->face) == faces.end()) {
    faces.push_back(from->face);
  }
  FaceRef chosen = fontdb::best(faces, weight, italic);
  if (!chosen) return nullptr;
  FontObj* f = copyFont(from, size);
  // The copy keeps size, features and cascade. Its fallback table is still empty here, so no
  // choice made for the old face survives the swap.
  f->face = chosen;
  return f;
}

const void* CTFontCreateCopyWithAttributes(const void* font, double size, const void*, const void* desc) {
  FontObj* from = fontOf(font);
  if (!from) return nullptr;
  FontObj* f = copyFont(from, size);
  applyDescriptor(f, obj(desc));
  return f;
}

const void* CTFontDescriptorCreateWithAttributes(const void* attrs) {
  auto* d = static_cast<DescObj*>(allocInstance(DescObj::klass));
  // The dictionary is retained, not copied, and null becomes an empty one. The face stays unset,
  // so matching happens when a font or a matched descriptor is asked for.
  d->attrs = attrs ? retainObj(obj(attrs)) : newDictionary({});
  return d;
}

const void* CTFontDescriptorCreateMatchingFontDescriptor(const void* desc, const void* mandatory) {
  FaceRef face = matchFace(obj(desc), mandatoryFamily(obj(mandatory)));
  if (!face) return nullptr;
  // stateOf cannot give null here, since matchFace has already returned null for anything but a
  // descriptor. The result names the matched face's family and traits, which may differ from those
  // requested.
  return newFaceDescriptor(face, stateOf<DescObj>(obj(desc))->attrs);
}

// Reads the stored attributes only and does no matching, so a family that was never set gives
// null. The caller owns the returned value.
const void* CTFontDescriptorCopyAttribute(const void* desc, const void* name) {
  DescObj* d = stateOf<DescObj>(obj(desc));
  if (!d) return nullptr;
  id v = dictionaryGet(d->attrs, obj(name));
  return v ? retainObj(v) : nullptr;
}

double CTFontGetSize(const void* font) {
  FontObj* f = fontOf(font);
  return f ? f->size : 0;
}
double CTFontGetAscent(const void* font) { return metric(font, HB_OT_METRICS_TAG_HORIZONTAL_ASCENDER); }
// The font's descender is negative below the baseline while CoreText's descent is a positive
// distance: -200 units of 1000 at size 12 become 2.4.
double CTFontGetDescent(const void* font) { return -metric(font, HB_OT_METRICS_TAG_HORIZONTAL_DESCENDER); }
double CTFontGetLeading(const void* font) { return metric(font, HB_OT_METRICS_TAG_HORIZONTAL_LINE_GAP); }
double CTFontGetUnderlinePosition(const void* font) { return metric(font, HB_OT_METRICS_TAG_UNDERLINE_OFFSET); }
double CTFontGetUnderlineThickness(const void* font) { return metric(font, HB_OT_METRICS_TAG_UNDERLINE_SIZE); }
double CTFontGetXHeight(const void* font) { return metric(font, HB_OT_METRICS_TAG_X_HEIGHT); }

uint32_t CTFontGetUnitsPerEm(const void* font) {
  FontObj* f = fontOf(font);
  return f ? f->face->upem() : 0;
}

uint32_t CTFontGetSymbolicTraits(const void* font) {
  FontObj* f = fontOf(font);
  return f ? traitsOf(*f->face) : 0;
}

const void* CTFontCopyTable(const void* font, uint32_t tag, uint32_t) {
  FontObj* f = fontOf(font);
  if (!f) return nullptr;
  hb_blob_t* blob = hb_face_reference_table(f->face->hbFace(), tag);
  unsigned length = 0;
  const char* bytes = hb_blob_get_data(blob, &length);
  DataObj* d = nullptr;
  // HarfBuzz answers a missing table with an empty blob, so missing and empty tables both give
  // null. The bytes are copied because the blob is released below.
  if (length > 0) {
    d = static_cast<DataObj*>(allocInstance(DataObj::klass));
    d->bytes.assign(bytes, bytes + length);
  }
  hb_blob_destroy(blob);
  return d;
}

const void* CTFontManagerCreateFontDescriptorsFromData(const void* data) {
  DataObj* d = stateOf<DataObj>(obj(data));
  if (!d) return nullptr;
  // The bytes are copied into shared storage, so the faces do not depend on the caller's data
  // object staying alive.
  std::vector<FaceRef> faces = fontdb::fromData(std::make_shared<const std::vector<uint8_t>>(d->bytes));
  if (faces.empty()) return nullptr;
  std::vector<id> descs;
  // Each descriptor carries its face, so fonts made from it use the added data without the family
  // having to be installed.
  for (const FaceRef& f : faces) descs.push_back(newFaceDescriptor(f, nullptr));
  id array = newArray(descs);
  for (id o : descs) releaseObj(o);
  return array;
}

}  // extern "C"
