// The stand-in's font database: its own fontconfig configuration over the
// folders of the installed font packages (nothing else on the machine is read,
// so text comes out the same wherever the tests run), the faces it lists, and
// the choices CoreText makes among them: a family's face for a weight and
// slant, the system fonts, and fallback faces by code point.
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include <sys/stat.h>
#include <unistd.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <unordered_map>

#include "standin/coretext/coretext.h"

namespace standin {
namespace {

// Noto (core, CJK and colour emoji) and DejaVu.
constexpr std::array<const char*, 3> kFontFolders{
    "/usr/share/fonts/truetype/noto",
    "/usr/share/fonts/opentype/noto",
    "/usr/share/fonts/truetype/dejavu",
};

FT_Library freetype() {
  static FT_Library lib = [] {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l) != 0) return static_cast<FT_Library>(nullptr);
    return l;
  }();
  return lib;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

struct database {
  std::vector<FaceRef> faces;
  std::vector<FcCharSet*> coverage;  // per face, owned
  std::unordered_map<std::string, std::vector<FaceRef>> byFamily;  // lower-cased name
  std::mutex mu;
  std::unordered_map<uint64_t, FaceRef> fallbacks;
};

FcConfig* configuration() {
  std::string xml = "<fontconfig>";
  for (const char* dir : kFontFolders) xml += std::string("<dir>") + dir + "</dir>";
  xml += "<cachedir>/var/cache/fontconfig</cachedir><cachedir prefix=\"xdg\">fontconfig</cachedir></fontconfig>";
  FcConfig* config = FcConfigCreate();
  if (!FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(xml.c_str()), FcFalse) ||
      !FcConfigBuildFonts(config)) {
    trace("fontconfig: cannot read the font folders");
  }
  return config;
}

std::vector<std::string> families(FcPattern* p) {
  std::vector<std::string> names;
  FcChar8* s = nullptr;
  for (int i = 0; FcPatternGetString(p, FC_FAMILY, i, &s) == FcResultMatch; i++) {
    names.emplace_back(reinterpret_cast<const char*>(s));
  }
  return names;
}

database* build() {
  auto* db = new database;
  FcConfig* config = configuration();
  FcFontSet* set = FcConfigGetFonts(config, FcSetSystem);
  struct listed {
    FaceRef face;
    FcCharSet* coverage;
  };
  std::vector<listed> found;
  for (int i = 0; set && i < set->nfont; i++) {
    FcPattern* p = set->fonts[i];
    FcChar8* file = nullptr;
    int index = 0, slant = 0, spacing = 0;
    double weight = FC_WEIGHT_REGULAR;
    FcBool color = FcFalse;
    FcCharSet* cs = nullptr;
    if (FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch) continue;
    FcPatternGetInteger(p, FC_INDEX, 0, &index);
    if (index >> 16) continue;  // named instances of variable fonts
    auto face = std::make_shared<Face>();
    face->file = reinterpret_cast<const char*>(file);
    face->index = index;
    face->families = families(p);
    if (face->families.empty()) continue;
    FcPatternGetDouble(p, FC_WEIGHT, 0, &weight);
    face->weight = static_cast<int>(std::lround(FcWeightToOpenTypeDouble(weight)));
    FcPatternGetInteger(p, FC_SLANT, 0, &slant);
    face->italic = slant != FC_SLANT_ROMAN;
    FcPatternGetBool(p, FC_COLOR, 0, &color);
    face->color = color;
    FcPatternGetInteger(p, FC_SPACING, 0, &spacing);
    face->mono = spacing == FC_MONO;
    FcPatternGetCharSet(p, FC_CHARSET, 0, &cs);
    found.push_back({face, cs ? FcCharSetCopy(cs) : FcCharSetCreate()});
  }
  // readdir's order differs between machines; the file names do not.
  std::sort(found.begin(), found.end(), [](const listed& a, const listed& b) {
    return std::tie(a.face->file, a.face->index) < std::tie(b.face->file, b.face->index);
  });
  for (auto& [face, coverage] : found) {
    face->order = static_cast<int>(db->faces.size());
    db->faces.push_back(face);
    db->coverage.push_back(coverage);
    for (const std::string& name : face->families) {
      auto& list = db->byFamily[lower(name)];
      if (std::find(list.begin(), list.end(), face) == list.end()) list.push_back(face);
    }
  }
  FcConfigDestroy(config);
  return db;
}

database& db() {
  static database* d = build();
  return *d;
}

// CSS font matching's preference among weights: for a wanted weight w, the
// group a face's weight falls in (lower is better) and its distance within it.
std::pair<int, double> weightRank(double have, double w) {
  if (w >= 400 && w <= 500) {
    if (have >= w && have <= 500) return {0, have - w};
    if (have < w) return {1, w - have};
    return {2, have - w};
  }
  if (w < 400) return have <= w ? std::pair{0, w - have} : std::pair{1, have - w};
  return have >= w ? std::pair{0, have - w} : std::pair{1, w - have};
}

// Families tried first when a text's own fonts lack a character: the system
// family, then its script companions, then the rest of Noto, then DejaVu.
int familyRank(const Face& f) {
  std::string name = lower(f.families.front());
  if (name == "noto sans") return 0;
  if (name == lower(kHanFamily)) return 1;
  if (name.rfind("noto sans ", 0) == 0 && name.find("mono") == std::string::npos) {
    return name.find("cjk") == std::string::npos ? 1 : 2;
  }
  if (name.rfind("noto ", 0) == 0) return 3;
  if (name == "dejavu sans") return 4;
  return 5;
}

FaceRef chooseFallback(char32_t c, bool han, bool preferColor, double weight, bool italic) {
  database& d = db();
  if (han) {
    FaceRef f = fontdb::best(fontdb::family(kHanFamily), weight, italic);
    if (f && f->covers(c)) return f;
  }
  FaceRef best;
  std::tuple<int, int, int, std::pair<int, double>, int> bestKey;
  for (size_t i = 0; i < d.faces.size(); i++) {
    if (!FcCharSetHasChar(d.coverage[i], c)) continue;
    const Face& f = *d.faces[i];
    auto key = std::tuple{preferColor && !f.color ? 1 : 0, familyRank(f), f.italic == italic ? 0 : 1,
                          weightRank(f.weight, weight), f.order};
    if (!best || key < bestKey) {
      best = d.faces[i];
      bestKey = key;
    }
  }
  return best;
}

}  // namespace

std::mutex& freetypeLock() {
  static auto* mu = new std::mutex;
  return *mu;
}

// ---- the weight scale of CoreText's weight trait
namespace {
constexpr std::array<double, 9> kWeightScale{-0.8, -0.6, -0.4, 0.0, 0.23, 0.3, 0.4, 0.56, 0.62};
}

double weightValue(double weight) {
  double w = std::clamp(weight, 100.0, 900.0);
  double f = (w - 100) / 100;
  int i = std::min(static_cast<int>(f), 7);
  return kWeightScale[i] + (kWeightScale[i + 1] - kWeightScale[i]) * (f - i);
}

double weightClass(double value) {
  if (!(value > kWeightScale.front())) return 100;
  for (int i = 0; i < 8; i++) {
    if (value <= kWeightScale[i + 1]) {
      return 100 * (i + 1) + 100 * (value - kWeightScale[i]) / (kWeightScale[i + 1] - kWeightScale[i]);
    }
  }
  return 900;
}

// ---- faces
Face::~Face() {
  if (font_) hb_font_destroy(font_);
  if (hb_) hb_face_destroy(hb_);
  if (ft_) {
    std::lock_guard lock(freetypeLock());
    FT_Done_Face(ft_);
  }
  if (stream_) {
    close(static_cast<int>(stream_->descriptor.value));
    delete stream_;
  }
}

namespace {

// One mapping per font file, shared by every face of a collection, so a
// font's pages are mapped and counted once. Kept for the life of the process,
// like the faces that read it. Only HarfBuzz reads it: shaping touches the
// small tables (character map, metrics, layout), while the outlines, which in
// a CJK font are most of the file, are read by FreeType from the file itself.
hb_blob_t* fileBlob(const std::string& file) {
  static std::mutex mu;
  static std::map<std::string, hb_blob_t*>* blobs = new std::map<std::string, hb_blob_t*>();
  std::lock_guard lock(mu);
  auto it = blobs->find(file);
  if (it != blobs->end()) return hb_blob_reference(it->second);
  hb_blob_t* blob = hb_blob_create_from_file_or_fail(file.c_str());
  if (!blob) return nullptr;
  blobs->emplace(file, blob);
  return hb_blob_reference(blob);
}

}  // namespace

void Face::open() {
  hb_blob_t* blob = nullptr;
  if (!file.empty()) {
    blob = fileBlob(file);
  } else if (data && !data->empty()) {
    blob = hb_blob_create(reinterpret_cast<const char*>(data->data()), static_cast<unsigned>(data->size()),
                          HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  }
  if (!blob) blob = hb_blob_get_empty();
  hb_ = hb_face_create(blob, static_cast<unsigned>(index));
  hb_blob_destroy(blob);
  upem_ = std::max(hb_face_get_upem(hb_), 1u);
  hb_blob_t* cff = hb_face_reference_table(hb_, HB_TAG('C', 'F', 'F', ' '));
  cffFile_ = !file.empty() && hb_blob_get_length(cff) > 0;
  hb_blob_destroy(cff);
  font_ = hb_font_create(hb_);
  hb_font_set_scale(font_, static_cast<int>(upem_), static_cast<int>(upem_));
  hb_font_make_immutable(font_);
}

void Face::ensureOpen() {
  if (ready_.load(std::memory_order_acquire)) return;
  std::call_once(opened_, [this] { open(); });
  ready_.store(true, std::memory_order_release);
}

hb_face_t* Face::hbFace() {
  ensureOpen();
  return hb_;
}

hb_font_t* Face::hbFont() {
  ensureOpen();
  return font_;
}

unsigned Face::upem() {
  ensureOpen();
  return upem_;
}

bool Face::boxesFromOutline() {
  ensureOpen();
  return cffFile_;
}

bool Face::covers(char32_t c) {
  hb_codepoint_t g = 0;
  return hb_font_get_nominal_glyph(hbFont(), c, &g) && g != 0;
}

namespace {

// FreeType's reads of a font file: each one a pread into FreeType's own small
// buffer, which it frees when the glyph is done. A mapping would instead keep
// resident every stretch of the file a glyph touched, and the kernel maps a
// whole neighbourhood of pages on each fault: reading a few hundred CJK glyphs
// that way kept megabytes of the outline table in memory.
unsigned long readFile(FT_Stream s, unsigned long offset, unsigned char* buffer, unsigned long count) {
  if (count == 0) return offset <= s->size ? 0 : 1;  // a seek: non-zero fails it
  auto fd = static_cast<int>(s->descriptor.value);
  unsigned long done = 0;
  while (done < count) {
    ssize_t n = pread(fd, buffer + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<unsigned long>(n);
  }
  return done;
}

FT_Stream openStream(const std::string& file) {
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st{};
  if (fstat(fd, &st) != 0 || st.st_size <= 0) {
    close(fd);
    return nullptr;
  }
  auto* s = new FT_StreamRec{};
  s->size = static_cast<unsigned long>(st.st_size);
  s->descriptor.value = fd;
  s->read = readFile;
  return s;
}

}  // namespace

FT_FaceRec_* Face::ft() {
  if (ft_) return ft_;
  FT_Library lib = freetype();
  if (!lib) return nullptr;
  FT_Face f = nullptr;
  FT_Error err = 1;
  if (file.empty()) {
    err = FT_New_Memory_Face(lib, data->data(), static_cast<FT_Long>(data->size()), index, &f);
  } else if (stream_ || (stream_ = openStream(file))) {
    // The stream has no close function: it stays the face's, and FreeType
    // leaves it alone when a face is done or fails to open.
    FT_Open_Args args{};
    args.flags = FT_OPEN_STREAM;
    args.stream = stream_;
    err = FT_Open_Face(lib, &args, index, &f);
  }
  if (err != 0) return nullptr;
  ft_ = f;
  return ft_;
}

namespace fontdb {

std::vector<FaceRef> family(std::string_view name) {
  database& d = db();
  auto it = d.byFamily.find(lower(aliasedFamily(name)));
  return it == d.byFamily.end() ? std::vector<FaceRef>{} : it->second;
}

FaceRef best(const std::vector<FaceRef>& faces, double weight, bool italic) {
  FaceRef chosen;
  std::tuple<int, std::pair<int, double>, int> chosenKey;
  for (const FaceRef& f : faces) {
    auto key = std::tuple{f->italic == italic ? 0 : 1, weightRank(f->weight, weight), f->order};
    if (!chosen || key < chosenKey) {
      chosen = f;
      chosenKey = key;
    }
  }
  return chosen;
}

FaceRef system(bool mono, double weight, bool italic) {
  return best(family(mono ? kMonospacedFamily : kSystemFamily), weight, italic);
}

FaceRef fallback(char32_t c, bool han, bool preferColor, double weight, bool italic) {
  database& d = db();
  auto w = static_cast<uint64_t>(std::clamp(std::lround(weight), 1L, 1000L));
  uint64_t key = uint64_t{c} | uint64_t{han} << 21 | uint64_t{preferColor} << 22 | uint64_t{italic} << 23 | w << 24;
  std::lock_guard lock(d.mu);
  auto it = d.fallbacks.find(key);
  if (it != d.fallbacks.end()) return it->second;
  FaceRef f = chooseFallback(c, han, preferColor, weight, italic);
  d.fallbacks.emplace(key, f);
  return f;
}

std::vector<FaceRef> fromData(std::shared_ptr<const std::vector<uint8_t>> data) {
  std::vector<FaceRef> out;
  FT_Library lib = freetype();
  if (!lib || !data || data->empty()) return out;
  std::lock_guard lock(freetypeLock());
  FT_Face probe = nullptr;
  if (FT_New_Memory_Face(lib, data->data(), static_cast<FT_Long>(data->size()), -1, &probe) != 0) return out;
  FT_Long count = probe->num_faces;
  FT_Done_Face(probe);
  for (FT_Long i = 0; i < count; i++) {
    FT_Face f = nullptr;
    if (FT_New_Memory_Face(lib, data->data(), static_cast<FT_Long>(data->size()), i, &f) != 0) continue;
    auto face = std::make_shared<Face>();
    face->data = data;
    face->index = static_cast<int>(i);
    if (f->family_name) face->families.emplace_back(f->family_name);
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2));
    face->weight = os2 && os2->usWeightClass ? os2->usWeightClass : ((f->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400);
    face->italic = (f->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
    face->color = FT_HAS_COLOR(f);
    face->mono = FT_IS_FIXED_WIDTH(f);
    face->order = static_cast<int>(i);
    FT_Done_Face(f);
    out.push_back(std::move(face));
  }
  return out;
}

}  // namespace fontdb
}  // namespace standin
