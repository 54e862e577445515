// CoreText as the stand-in keeps it: fonts are FreeType faces with HarfBuzz
// fonts over them, found in the stand-in's own font database (fontconfig over
// the installed font packages, with the alias table of aliases.cpp), and text
// is laid out by a typesetter on ICU's bidi, script and break analysis with
// HarfBuzz shaping. The objects are the CoreFoundation types the text engine
// binds by name (CTFontRef is an NSFont, CFAttributedStringRef an attributed
// string object, and so on); this header is what the stand-in's CoreText,
// CoreGraphics and test-control files share of them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "standin/objc/runtime.h"

struct hb_face_t;
struct hb_font_t;
struct FT_FaceRec_;
struct FT_StreamRec_;

namespace standin {

// ---- faces
// One face of a font file or of font data added at run time. Immutable once
// made, apart from the lazily opened FreeType and HarfBuzz objects.
struct Face {
  std::string file;  // empty for font data added at run time
  std::shared_ptr<const std::vector<uint8_t>> data;
  int index = 0;
  std::vector<std::string> families;  // the face's family names, the main one first
  int weight = 400;                   // OS/2 usWeightClass
  bool italic = false;
  bool color = false;  // colour glyphs (bitmap strikes)
  bool mono = false;
  int order = 0;  // place in the database, for stable choices

  ~Face();
  // HarfBuzz's face and a font at the face's design units; made on first use.
  hb_face_t* hbFace();
  hb_font_t* hbFont();
  unsigned upem();
  bool covers(char32_t c);
  // The FreeType face; only under freetypeLock().
  FT_FaceRec_* ft();
  // True for a font file with CFF outlines, whose glyph boxes are measured on
  // FreeType's outline rather than by HarfBuzz (see glyphs.cpp).
  bool boxesFromOutline();

 private:
  std::once_flag opened_;
  // Set once open has run: shaping asks for the HarfBuzz font for every
  // cluster, and std::call_once costs thread-local bookkeeping each time.
  std::atomic<bool> ready_{false};
  void open();
  void ensureOpen();
  hb_face_t* hb_ = nullptr;
  hb_font_t* font_ = nullptr;
  FT_FaceRec_* ft_ = nullptr;
  FT_StreamRec_* stream_ = nullptr;  // FreeType's reading of the file, with its descriptor
  unsigned upem_ = 1000;
  bool cffFile_ = false;
};
using FaceRef = std::shared_ptr<Face>;

// FreeType's library and faces are not thread-safe: all FreeType calls of the
// stand-in hold this lock.
std::mutex& freetypeLock();

// CoreText's weight trait (-1..1) of an OS/2 weight class, and back.
double weightValue(double weight);
double weightClass(double value);

// The stand-in's font database.
namespace fontdb {
// Installed faces of a family, matched without regard to letter case after the
// alias table; empty when no installed face belongs to it.
std::vector<FaceRef> family(std::string_view name);
// The face that best matches a weight class and slant, CSS fashion: the slant
// first, then the nearest weight in the preferred direction. Null for none.
FaceRef best(const std::vector<FaceRef>& faces, double weight, bool italic);
// The face of the system UI font, or of its monospaced form.
FaceRef system(bool mono, double weight, bool italic);
// A face that draws c, for text whose own fonts lack it: colour faces first
// when asked, Han in the alias table's face, else the installed face that
// fontconfig's coverage names, in a fixed order of families. Null for none.
FaceRef fallback(char32_t c, bool han, bool preferColor, double weight, bool italic);
// The faces in font data, or none when FreeType reads no face in it.
std::vector<FaceRef> fromData(std::shared_ptr<const std::vector<uint8_t>> data);
}  // namespace fontdb

// The alias table: the installed family that stands for a family of macOS, or
// the name itself.
std::string aliasedFamily(std::string_view name);
// The families of the system fonts and of Han fallback.
extern const char* const kSystemFamily;
extern const char* const kMonospacedFamily;
extern const char* const kHanFamily;

// ---- objects
struct FontObj : Object {
  FaceRef face;
  double size = 12;
  std::vector<std::pair<uint32_t, uint32_t>> features;  // OpenType tag, value
  std::vector<id> cascade;                              // descriptors, retained
  // What a typesetter chose for a cluster of one character when this is the
  // string's font: the face that draws it, null when this font does. The
  // choice depends only on the character, on whether it is Han and on this
  // font, so it is kept with the font and every typesetter over the font asks
  // the coverage of a character once. Keyed by character | han << 21.
  std::mutex fallbackMu;
  std::unordered_map<uint32_t, FaceRef> fallbacks;
  ~FontObj();
  static Class klass;
};

struct DescObj : Object {
  id attrs = nullptr;  // dictionary, retained; may be nil
  FaceRef face;        // set for a matched or a read descriptor
  ~DescObj();
  static Class klass;
};

struct ParaStyleObj : Object {
  int8_t direction = -1;  // -1 natural, 0 left to right, 1 right to left
  static Class klass;
};

struct AttrStringObj : Object {
  struct run {
    int64_t start = 0;
    int64_t end = 0;
    id attrs = nullptr;  // dictionary, retained
  };
  std::u16string text;     // fixed once the string is made; typesetters view it
  std::vector<run> runs;  // cover the text in order
  ~AttrStringObj();
  static Class klass;
};

struct SetObj : Object {
  std::vector<id> items;  // retained
  ~SetObj();
  static Class klass;
};

// A new font object of a face at a size (12 when 0 or less).
FontObj* newFont(const FaceRef& face, double size);
// A font of the same face and size, shared: the typesetter's fallback fonts
// come from here so that text asks for few distinct fonts.
FontObj* sharedFont(const FaceRef& face, double size);
// The face a descriptor stands for: its own, or its family's best for its
// traits, or the system font's when the family is not installed.
FaceRef descriptorFace(id desc);
// The font made from a descriptor at a size, nil when it names no face.
FontObj* fontFromDescriptor(id desc, double size);
// Copies font features and cascade list from a descriptor's attributes.
void applyDescriptor(FontObj* font, id desc);
FontObj* fontOf(const void* handle);

// Attribute names, as the text engine reads them from the exported constants.
id fontAttribute();
id paragraphStyleAttribute();
id trackingAttribute();
id kernAttribute();

// UTF-16 to the stand-in's string bytes and back. Unpaired surrogates survive
// the trip (as three-byte sequences), as CoreFoundation strings keep them.
std::string utf16ToBytes(std::u16string_view units);
std::u16string bytesToUTF16(std::string_view bytes);

// Declarations, run once when the library loads (init.cpp calls declareCoreText).
void declareCoreText();
void declareCoreTextConstants();
void declareFontClasses();
void declareTypesetterClasses();
void declareCoreGraphicsClasses();
void declareDefaults();

}  // namespace standin
