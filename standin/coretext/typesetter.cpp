// CTTypesetter, CTLine and CTRun. A typesetter analyses its attributed
// string once: ICU's bidi levels, script runs, grapheme clusters and line
// break opportunities, and a font for every cluster (the string's font, its
// cascade list, then the font database's fallback, cached per face and size).
// The paragraph is shaped once with HarfBuzz, item by item: SuggestLineBreak
// measures with it, and a line takes its runs' glyphs from it, in visual
// order with y up as CoreText gives them, shaping a run again only where the
// line cuts an item at a place HarfBuzz marks unsafe to break.
#include <hb.h>
#include <unicode/ubidi.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <map>
#include <memory>
#include <span>
#include <unordered_map>

#include "standin/control/coretext.h"
#include "standin/coretext/coretext.h"
#include "standin/foundation/foundation.h"

using namespace standin;

namespace {

struct CFRange {
  long location;
  long length;
};
struct CGPoint {
  double x, y;
};
struct CGSize {
  double w, h;
};

constexpr uint32_t kRunRightToLeft = 1;
constexpr int8_t kBaseWritingDirection = 13;

id obj(const void* p) { return static_cast<id>(const_cast<void*>(p)); }

// A UBreakIterator per kind and thread: opening one reads its rules again.
// They are closed when their thread ends.
struct openBreakers {
  std::map<int, UBreakIterator*> byKind;
  ~openBreakers() {
    for (auto& [kind, it] : byKind) ubrk_close(it);
  }
};

UBreakIterator* breaker(UBreakIteratorType kind, std::u16string_view text) {
  thread_local openBreakers open;
  UErrorCode err = U_ZERO_ERROR;
  UBreakIterator*& it = open.byKind[kind];
  if (!it) it = ubrk_open(kind, "", nullptr, 0, &err);
  if (!it) return nullptr;
  err = U_ZERO_ERROR;
  ubrk_setText(it, text.data(), static_cast<int32_t>(text.size()), &err);
  return U_SUCCESS(err) ? it : nullptr;
}

// Characters that need no glyph of their own font: joiners, variation
// selectors and other invisible marks, and controls such as the tab.
// Printable ASCII, kana, CJK ideographs and Hangul syllables: characters
// that are neither invisible nor emoji, known without asking ICU.
bool plainCharacter(UChar32 c) {
  return (c >= 0x20 && c < 0x7F) || (c >= 0x3040 && c <= 0x30FF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xAC00 && c <= 0xD7A3);
}

// CJK unified ideographs: Han, of Grapheme_Cluster_Break Other, left to
// right; known without asking ICU, as they make most of Chinese text.
bool ideograph(UChar32 c) { return c >= 0x4E00 && c <= 0x9FFF; }

// A character that can lift text above level 0 in a left-to-right
// paragraph: right-to-left letters, Arabic digits and the explicit
// embeddings, overrides and isolates.
bool turnsDirection(UChar32 c) {
  if (c < 0x0590 || ideograph(c)) return false;
  switch (u_charDirection(c)) {
    case U_RIGHT_TO_LEFT:
    case U_RIGHT_TO_LEFT_ARABIC:
    case U_ARABIC_NUMBER:
    case U_LEFT_TO_RIGHT_EMBEDDING:
    case U_LEFT_TO_RIGHT_OVERRIDE:
    case U_RIGHT_TO_LEFT_EMBEDDING:
    case U_RIGHT_TO_LEFT_OVERRIDE:
    case U_POP_DIRECTIONAL_FORMAT:
    case U_LEFT_TO_RIGHT_ISOLATE:
    case U_RIGHT_TO_LEFT_ISOLATE:
    case U_FIRST_STRONG_ISOLATE:
    case U_POP_DIRECTIONAL_ISOLATE:
      return true;
    default:
      return false;
  }
}

bool invisible(UChar32 c) {
  if (plainCharacter(c)) return false;
  return u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) || u_charType(c) == U_CONTROL_CHAR;
}

struct item {
  int64_t start = 0;
  int64_t end = 0;
  UBiDiLevel level = 0;
  FontObj* font = nullptr;
  size_t attrRun = 0;
  int32_t script = USCRIPT_COMMON;
};

// A glyph of a line as a run hands it out (CGPoint and CGSize on the way
// out): x in double, as a long line's pen runs far; the rest in single
// precision, which is all a glyph's offset and advance carry.
struct shapedGlyph {
  double x = 0;
  float y = 0;
  float advance = 0;
  int32_t index = 0;
  uint16_t id = 0;
};

// A glyph of the paragraph's own shaping, placed relative to its pen. Kept
// small: a paragraph holds one a glyph, and a long one holds millions.
struct paraGlyph {
  float dx = 0, dy = 0;  // offset from the pen
  float advance = 0;
  int32_t index = 0;
  uint16_t id = 0;
  bool unsafe = false;  // HarfBuzz: breaking before this glyph's cluster changes the shaping
};

// An item of the paragraph and its glyphs in paraGlyphs.
struct paraItem {
  item it;
  size_t first = 0, count = 0;
  // The glyphs' clusters run one way: ascending in a left-to-right item,
  // descending in a right-to-left one (HarfBuzz's default cluster level
  // keeps them so). Lines find their glyphs in such an item by bisection.
  bool monotone = true;
};

// Text units and glyph records examined to break and make lines, for the
// test control: it bounds what a long paragraph costs.
std::atomic<uint64_t> lineWork{0};

}  // namespace

namespace standin {

struct ParagraphObj;

struct TypesetterObj : Object {
  // The attributed string's text, which never changes once the string is
  // made: the typesetter holds the string rather than a copy of its text.
  id source = nullptr;  // retained
  std::u16string_view text;
  std::vector<AttrStringObj::run> attrs;  // retained dictionaries
  UBiDi* bidi = nullptr;
  std::vector<uint8_t> cluster;    // a grapheme cluster starts at unit i (n + 1 flags)
  std::vector<uint8_t> breakable;  // 1: a line may start at unit i, 2: must (n + 1 flags)
  std::vector<int16_t> script;     // per unit
  // The font of every unit, as runs: a run's font holds from its start to
  // the next run's. Fonts change at few places, so a long paragraph keeps a
  // short list rather than a pointer a unit.
  struct fontRun {
    uint32_t start = 0;
    uint32_t font = 0;  // index in fonts
  };
  std::vector<fontRun> fontRuns;
  std::vector<FontObj*> fonts;  // the distinct fonts of the runs
  std::vector<id> held;            // fonts the analysis retains
  std::map<std::pair<size_t, FontObj*>, id> runAttrs;  // retained dictionaries
  std::vector<double> prefix;      // advance of units before i in the paragraph's own shaping
  // The paragraph shaped once, item by item: lines take their glyphs from
  // here and shape again only where HarfBuzz says a break changes them.
  std::vector<paraItem> paraItems;
  std::vector<paraGlyph> paraGlyphs;
  bool measured = false;

  ~TypesetterObj() {
    if (bidi) ubidi_close(bidi);
    for (auto& r : attrs) releaseObj(r.attrs);
    for (id f : held) releaseObj(f);
    for (auto& [k, d] : runAttrs) releaseObj(d);
    if (source) releaseObj(source);
  }
  static Class klass;
};

struct LineObj : Object {
  CFRange range{};
  id runs = nullptr;  // array, retained
  ~LineObj() {
    if (runs) releaseObj(runs);
  }
  static Class klass;
};

struct RunObj : Object {
  CFRange range{};
  id attrs = nullptr;  // retained
  uint32_t status = 0;
  std::vector<shapedGlyph> glyphs;
  ~RunObj() {
    if (attrs) releaseObj(attrs);
  }
  static Class klass;
};

Class TypesetterObj::klass = nullptr;
Class LineObj::klass = nullptr;
Class RunObj::klass = nullptr;
Class ParaStyleObj::klass = nullptr;

}  // namespace standin

namespace {

// The attribute run that holds a unit: the runs cover the text in order.
size_t attrRunAt(const TypesetterObj* t, int64_t unit) {
  auto it = std::upper_bound(t->attrs.begin(), t->attrs.end(), unit,
                             [](int64_t u, const AttrStringObj::run& r) { return u < r.end; });
  if (it == t->attrs.end()) return t->attrs.empty() ? 0 : t->attrs.size() - 1;
  return static_cast<size_t>(it - t->attrs.begin());
}

// The attribute run of unit i, for units visited in ascending order from
// the run at (attrRunAt of the first one).
size_t nextAttrRun(const TypesetterObj* t, size_t at, int64_t unit) {
  while (at + 1 < t->attrs.size() && unit >= t->attrs[at].end) at++;
  return at;
}

id attrsAt(const TypesetterObj* t, size_t run) { return t->attrs.empty() ? nullptr : t->attrs[run].attrs; }

UBiDiLevel paragraphLevel(const TypesetterObj* t) {
  ParaStyleObj* style = stateOf<ParaStyleObj>(dictionaryGet(attrsAt(t, 0), paragraphStyleAttribute()));
  if (!style || style->direction < 0) return UBIDI_DEFAULT_LTR;
  return style->direction == 1 ? 1 : 0;
}

// Grapheme clusters without the iterator, for text in which no character
// joins a neighbour: every character of Grapheme_Cluster_Break Other or a
// control stands alone, but a carriage return before a line feed. False
// (nothing decided) when a mark, joiner, prepended character, Hangul jamo or
// regional indicator asks for the full rules.
bool loneGraphemes(TypesetterObj* t) {
  std::u16string_view text = t->text;
  auto n = static_cast<int32_t>(text.size());
  bool ascii = std::all_of(text.begin(), text.end(), [](char16_t u) { return u < 0x80; });
  for (int32_t i = 0; i < n && !ascii;) {
    UChar32 c;
    U16_NEXT(text.data(), i, n, c);
    if (ideograph(c) || (c >= 0x20 && c < 0x7F)) continue;
    switch (u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK)) {
      case U_GCB_OTHER:
      case U_GCB_CR:
      case U_GCB_LF:
      case U_GCB_CONTROL:
        break;
      default:
        return false;
    }
  }
  for (int32_t i = 1; i < n; i++) {
    bool pair = U16_IS_LEAD(text[i - 1]) && U16_IS_TRAIL(text[i]);
    t->cluster[i] = !pair && !(text[i - 1] == u'\r' && text[i] == u'\n');
  }
  return true;
}

// The line-break opportunities of units from..to (to: the end of the text,
// or of a piece that ends in an ideograph) found by ICU over that piece.
void lineBreaksOf(TypesetterObj* t, int32_t from, int32_t to) {
  UBreakIterator* it = breaker(UBRK_LINE, t->text.substr(static_cast<size_t>(from), static_cast<size_t>(to - from)));
  if (!it) return;
  for (int32_t b = ubrk_following(it, 0); b != UBRK_DONE; b = ubrk_next(it)) {
    int32_t status = ubrk_getRuleStatus(it);
    t->breakable[from + b] = status >= UBRK_LINE_HARD && status < UBRK_LINE_HARD_LIMIT ? 2 : 1;
  }
}

// Line-break opportunities. CJK ideographs are all of line-break class ID:
// a line may break between two of them, as no rule joins an ID to an ID,
// and an ideograph ends every context that the rules carry forward (open
// punctuation and spaces before it, numbers, quotes, regional indicators).
// In text made mostly of ideographs, ICU runs only over the other stretches,
// each taken from the ideograph before it to the one after it, so that the
// rules see the same neighbours as over the whole text.
void findLineBreaks(TypesetterObj* t) {
  std::u16string_view text = t->text;
  auto n = static_cast<int32_t>(text.size());
  int32_t pairs = 0;
  for (int32_t i = 1; i < n; i++) pairs += ideograph(text[i - 1]) && ideograph(text[i]);
  if (pairs < n / 2) {
    lineBreaksOf(t, 0, n);
    return;
  }
  for (int32_t i = 0; i < n;) {
    if (ideograph(text[i])) {
      if (i > 0 && ideograph(text[i - 1])) t->breakable[i] = 1;
      i++;
      continue;
    }
    int32_t from = i > 0 ? i - 1 : 0;
    while (i < n && !ideograph(text[i])) i++;
    // The piece's end is the end of the text, or just past the ideograph
    // that follows the stretch (whose own end the next piece decides).
    int32_t to = i < n ? i + 1 : n;
    lineBreaksOf(t, from, to);
    if (to < n) t->breakable[to] = 0;
  }
}

void findBoundaries(TypesetterObj* t) {
  auto n = static_cast<int64_t>(t->text.size());
  t->cluster.assign(n + 1, 0);
  t->breakable.assign(n + 1, 0);
  t->cluster[0] = t->cluster[n] = 1;
  t->breakable[n] = 1;
  if (!loneGraphemes(t)) {
    if (UBreakIterator* it = breaker(UBRK_CHARACTER, t->text)) {
      for (int32_t b = ubrk_first(it); b != UBRK_DONE; b = ubrk_next(it)) t->cluster[b] = 1;
    }
  }
  findLineBreaks(t);
}

// Common and inherited characters take the script of the text before them
// (or, at the start, after them).
void findScripts(TypesetterObj* t) {
  auto n = static_cast<int32_t>(t->text.size());
  t->script.assign(n, static_cast<int16_t>(USCRIPT_COMMON));
  int32_t last = USCRIPT_COMMON;
  int32_t firstReal = -1;
  for (int32_t i = 0; i < n;) {
    int32_t start = i;
    UChar32 c;
    U16_NEXT(t->text.data(), i, n, c);
    UErrorCode err = U_ZERO_ERROR;
    int32_t sc = c < 0x80      ? ((c | 0x20) >= 'a' && (c | 0x20) <= 'z' ? USCRIPT_LATIN : USCRIPT_COMMON)
                 : ideograph(c) ? USCRIPT_HAN
                                : uscript_getScript(c, &err);
    if (sc != USCRIPT_COMMON && sc != USCRIPT_INHERITED) {
      last = sc;
      if (firstReal < 0) firstReal = start;
    }
    for (int32_t k = start; k < i; k++) t->script[k] = static_cast<int16_t>(last);
  }
  if (firstReal > 0) std::fill(t->script.begin(), t->script.begin() + firstReal, t->script[firstReal]);
}

// The first visible character of cps that f lacks, 0 when f draws them all.
UChar32 firstMissing(FontObj* f, const std::vector<UChar32>& cps) {
  for (UChar32 c : cps) {
    if (!invisible(c) && !f->face->covers(static_cast<char32_t>(c))) return c;
  }
  return 0;
}

bool coversAll(FontObj* f, const std::vector<UChar32>& cps) { return firstMissing(f, cps) == 0; }

// Keeps a font alive as long as the typesetter; a run of clusters in one
// fallback font holds it once.
FontObj* hold(TypesetterObj* t, FontObj* f) {
  if (t->held.empty() || t->held.back() != f) t->held.push_back(retainObj(f));
  return f;
}

// The font of one cluster: the string's, unless another draws it: a colour
// font first for emoji, then the cascade list, then the database's fallback.
FontObj* clusterFont(TypesetterObj* t, FontObj* base, const std::vector<UChar32>& cps, bool han) {
  UChar32 first = 0;
  for (UChar32 c : cps) {
    if (!invisible(c)) {
      first = c;
      break;
    }
  }
  if (first == 0) return base;
  bool emoji = std::find(cps.begin(), cps.end(), 0xFE0F) != cps.end() ||
               (!plainCharacter(first) && u_hasBinaryProperty(first, UCHAR_EMOJI_PRESENTATION) &&
                std::find(cps.begin(), cps.end(), 0xFE0E) == cps.end());
  const Face& face = *base->face;
  if (emoji && !face.color) {
    FaceRef colour = fontdb::fallback(static_cast<char32_t>(first), false, true, face.weight, face.italic);
    if (colour && colour->color) {
      FontObj* f = sharedFont(colour, base->size);
      if (coversAll(f, cps)) return hold(t, f);
    }
  }
  UChar32 missing = firstMissing(base, cps);
  if (missing == 0) return base;
  for (id desc : base->cascade) {
    FaceRef listed = descriptorFace(desc);
    if (!listed) continue;
    FontObj* f = sharedFont(listed, base->size);
    if (coversAll(f, cps)) return hold(t, f);
  }
  if (FaceRef other = fontdb::fallback(static_cast<char32_t>(missing), han, emoji, face.weight, face.italic)) {
    return hold(t, sharedFont(other, base->size));
  }
  return base;
}

// Characters whose fallback choice a font keeps at most (a few pages of CJK).
constexpr size_t kFallbackMemo = 8192;

// The font of every cluster. Text repeats its characters, and the choice for
// a cluster of one character depends only on it, the string's font and
// whether it is Han: those are remembered for the typesetter, and with the
// string's font for the typesetters after it, so each character asks its
// properties and the fonts' coverage once.
void findFonts(TypesetterObj* t) {
  auto n = static_cast<int64_t>(t->text.size());
  t->fontRuns.clear();
  t->fonts.clear();
  std::unordered_map<FontObj*, uint32_t> fontIndex;
  FontObj* last = nullptr;
  // Units from s on take font f.
  auto setFont = [&](int64_t s, FontObj* f) {
    if (f == last && !t->fontRuns.empty()) return;
    last = f;
    auto [it, added] = fontIndex.try_emplace(f, static_cast<uint32_t>(t->fonts.size()));
    if (added) t->fonts.push_back(f);
    t->fontRuns.push_back({static_cast<uint32_t>(s), it->second});
  };
  FontObj* fallbackBase = nullptr;
  std::vector<UChar32> cps;
  struct memo {
    UChar32 c = -1;
    bool han = false;
    FontObj* base = nullptr;
    FontObj* font = nullptr;
  };
  // A place for every four units, up to 1,024, spread by a hash:
  // a short label pays for a short table.
  std::vector<memo> memos(std::bit_ceil(static_cast<size_t>(std::clamp<int64_t>(n / 4, 16, 1024))));
  const size_t mask = memos.size() - 1;
  // The fallback fonts this typesetter holds, by face: few.
  std::vector<std::pair<const Face*, FontObj*>> faceFonts;
  // The font of a lone ASCII character, after Han or not, for the current
  // base font: most text is mostly ASCII.
  FontObj* ascii[2][0x80] = {};
  // Held over the clusters of one base font: choosing a cluster's font takes
  // other locks (the font database's, the shared fonts'), never this one.
  std::unique_lock<std::mutex> memoLock;
  size_t run = attrRunAt(t, 0);
  FontObj* base = nullptr;
  size_t baseRun = SIZE_MAX;
  for (int64_t s = 0; s < n;) {
    int64_t e = s + 1;
    while (e < n && !t->cluster[e]) e++;
    run = nextAttrRun(t, run, s);
    if (run != baseRun) {
      baseRun = run;
      FontObj* was = base;
      base = fontOf(dictionaryGet(attrsAt(t, run), fontAttribute()));
      if (!base) {
        if (!fallbackBase) fallbackBase = hold(t, sharedFont(fontdb::system(false, 400, false), 12));
        base = fallbackBase;
      }
      if (base != was) {
        std::fill(&ascii[0][0], &ascii[0][0] + 2 * 0x80, nullptr);
        // One such lock at a time: the old one goes before the new is taken.
        if (memoLock.owns_lock()) memoLock.unlock();
        memoLock = std::unique_lock(base->fallbackMu);
      }
    }
    auto fontOfCluster = [&] {
      cps.clear();
      for (int32_t i = static_cast<int32_t>(s); i < e;) {
        UChar32 c;
        U16_NEXT(t->text.data(), i, static_cast<int32_t>(e), c);
        cps.push_back(c);
      }
      return clusterFont(t, base, cps, t->script[s] == USCRIPT_HAN);
    };
    // The font of a cluster of one character c, through the base font's
    // record of earlier typesetters' choices.
    // The base font's record is locked while the base font is (below).
    auto loneFont = [&](UChar32 c, bool han, auto&& choose) -> FontObj* {
      uint32_t key = static_cast<uint32_t>(c) | uint32_t{han} << 21;
      auto it = base->fallbacks.find(key);
      if (it == base->fallbacks.end()) {
        FontObj* chosen = choose();
        // Text of ever new characters must not grow the record without bound.
        if (base->fallbacks.size() >= kFallbackMemo) base->fallbacks.clear();
        base->fallbacks.emplace(key, chosen == base ? nullptr : chosen->face);
        return chosen;
      }
      const FaceRef& face = it->second;
      if (!face) return base;
      for (auto [of, font] : faceFonts) {
        if (of == face.get() && font->size == base->size) return font;
      }
      FontObj* font = hold(t, sharedFont(face, base->size));
      faceFonts.emplace_back(face.get(), font);
      return font;
    };
    UChar32 lone = -1;  // the character of a cluster of one
    if (e == s + 1) lone = t->text[s];
    if (e == s + 2 && U16_IS_LEAD(t->text[s]) && U16_IS_TRAIL(t->text[s + 1])) {
      lone = U16_GET_SUPPLEMENTARY(t->text[s], t->text[s + 1]);
    }
    FontObj* f = nullptr;
    if (lone >= 0 && lone < 0x80) {
      bool han = t->script[s] == USCRIPT_HAN;
      FontObj*& a = ascii[han][lone];
      if (!a) a = loneFont(lone, han, fontOfCluster);
      f = a;
    } else if (lone >= 0) {
      bool han = t->script[s] == USCRIPT_HAN;
      memo& m = memos[(static_cast<uint32_t>(lone) * 2654435761u >> 16) & mask];
      if (m.c != lone || m.han != han || m.base != base) m = {lone, han, base, loneFont(lone, han, fontOfCluster)};
      f = m.font;
    } else {
      f = fontOfCluster();
    }
    setFont(s, f);
    s = e;
  }
}

double numberAttr(id attrs, id key, double otherwise) {
  NumberObj* n = stateOf<NumberObj>(dictionaryGet(attrs, key));
  if (!n) return otherwise;
  return n->isDouble ? n->d : static_cast<double>(n->i);
}

// The items of units start..end at the given levels (one per unit of the
// range): maximal pieces of one level, font, script and attribute run.
std::vector<item> itemize(const TypesetterObj* t, int64_t start, int64_t end, const UBiDiLevel* levels,
                          uint64_t& work) {
  std::vector<item> items;
  size_t run = attrRunAt(t, start);
  work += static_cast<uint64_t>(std::bit_width(t->attrs.size()));
  const auto& fontRuns = t->fontRuns;
  auto fr = static_cast<size_t>(std::upper_bound(fontRuns.begin(), fontRuns.end(), start,
                                                 [](int64_t at, const TypesetterObj::fontRun& r) {
                                                   return at < int64_t{r.start};
                                                 }) -
                                fontRuns.begin());
  fr = fr > 0 ? fr - 1 : 0;
  for (int64_t i = start; i < end; i++) {
    size_t next = nextAttrRun(t, run, i);
    work += 1 + (next - run);
    run = next;
    while (fr + 1 < fontRuns.size() && i >= int64_t{fontRuns[fr + 1].start}) fr++;
    FontObj* font = fontRuns.empty() ? nullptr : t->fonts[fontRuns[fr].font];
    item k{i, i + 1, levels[i - start], font, run, t->script[i]};
    if (!items.empty()) {
      item& last = items.back();
      if (last.level == k.level && last.font == k.font && last.attrRun == k.attrRun && last.script == k.script) {
        last.end = k.end;
        continue;
      }
    }
    items.push_back(k);
  }
  return items;
}

// Shapes one item into out (appended), y up, in points.
void shapeItem(const TypesetterObj* t, const item& it, std::vector<paraGlyph>& out) {
  thread_local hb_buffer_t* buf = hb_buffer_create();
  thread_local std::vector<hb_feature_t> features;
  hb_buffer_clear_contents(buf);
  hb_buffer_add_utf16(buf, reinterpret_cast<const uint16_t*>(t->text.data()), static_cast<int>(t->text.size()),
                      static_cast<unsigned>(it.start), static_cast<int>(it.end - it.start));
  hb_buffer_set_direction(buf, it.level & 1 ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  if (it.script != USCRIPT_COMMON && it.script != USCRIPT_INHERITED) {
    hb_buffer_set_script(buf, hb_script_from_string(uscript_getShortName(static_cast<UScriptCode>(it.script)), -1));
  }
  hb_buffer_guess_segment_properties(buf);
  id attrs = attrsAt(t, it.attrRun);
  features.clear();
  for (auto [tag, value] : it.font->features) features.push_back({tag, value, 0, static_cast<unsigned>(-1)});
  if (id kern = kernAttribute(); kern && dictionaryGet(attrs, kern) && numberAttr(attrs, kern, 1) == 0) {
    features.push_back({HB_TAG('k', 'e', 'r', 'n'), 0, 0, static_cast<unsigned>(-1)});
  }
  hb_font_t* font = it.font->face->hbFont();
  hb_shape(font, buf, features.data(), static_cast<unsigned>(features.size()));
  unsigned count = 0;
  hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &count);
  hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, nullptr);
  double k = it.font->size / it.font->face->upem();
  double tracking = trackingAttribute() ? numberAttr(attrs, trackingAttribute(), 0) : 0;
  hb_codepoint_t space = 0;
  hb_font_get_nominal_glyph(font, ' ', &space);
  size_t at = out.size();
  out.resize(at + count);
  for (unsigned i = 0; i < count; i++) {
    double advance = pos[i].x_advance * k;
    uint32_t glyph = info[i].codepoint;
    // A control character the font lacks (a tab) shows as a space, as
    // CoreText does, not as the missing-glyph box.
    if (glyph == 0 && u_charType(t->text[info[i].cluster]) == U_CONTROL_CHAR && space) {
      glyph = space;
      advance = hb_font_get_glyph_h_advance(font, space) * k;
    }
    if (tracking != 0 && (i + 1 == count || info[i + 1].cluster != info[i].cluster)) advance += tracking;
    bool unsafe = (hb_glyph_info_get_glyph_flags(&info[i]) & HB_GLYPH_FLAG_UNSAFE_TO_BREAK) != 0;
    out[at + i] = {static_cast<float>(pos[i].x_offset * k), static_cast<float>(pos[i].y_offset * k),
                   static_cast<float>(advance), static_cast<int32_t>(info[i].cluster), static_cast<uint16_t>(glyph),
                   unsafe};
  }
}

// Glyphs placed from the pen at x, which moves past them.
void place(std::span<const paraGlyph> glyphs, double& x, std::vector<shapedGlyph>& out) {
  out.resize(glyphs.size());
  for (size_t i = 0; i < glyphs.size(); i++) {
    const paraGlyph& g = glyphs[i];
    out[i] = {x + g.dx, g.dy, g.advance, g.index, g.id};
    x += g.advance;
  }
}

// The glyphs of units it.start..it.end from the paragraph's shaping, when
// they are what shaping that range alone gives: one item of the paragraph
// holds the range with the same properties, and HarfBuzz allows breaking at
// both of its ends that cut the item. Empty otherwise. The range's glyphs
// are found by bisection over the item's clusters, so a line costs the
// logarithm of its item's length, not the item's length.
std::span<const paraGlyph> sliceOf(const TypesetterObj* t, const item& it, uint64_t& work) {
  auto p = std::upper_bound(t->paraItems.begin(), t->paraItems.end(), it.start,
                            [](int64_t at, const paraItem& q) { return at < q.it.end; });
  if (p == t->paraItems.end()) return {};
  const item& q = p->it;
  if (q.start > it.start || it.end > q.end || q.level != it.level || q.font != it.font ||
      q.attrRun != it.attrRun || q.script != it.script) {
    return {};
  }
  std::span<const paraGlyph> all(t->paraGlyphs.data() + p->first, p->count);
  if (q.start == it.start && q.end == it.end) return all;
  if (!p->monotone) return {};
  // The number of leading glyphs (in glyph order) whose cluster satisfies
  // pred: clusters ascend through a left-to-right item and descend through a
  // right-to-left one, so those glyphs lie in a row at the front.
  bool rtl = q.level & 1;
  auto leading = [&](auto pred) {
    work += static_cast<uint64_t>(std::bit_width(all.size()));
    return static_cast<size_t>(std::partition_point(all.begin(), all.end(), pred) - all.begin());
  };
  // The glyphs of the cluster that starts at c (empty when none starts
  // there: the edge would cut a cluster).
  auto clusterAt = [&](long c) {
    size_t a = rtl ? leading([c](const paraGlyph& g) { return g.index > c; })
                   : leading([c](const paraGlyph& g) { return g.index < c; });
    size_t b = rtl ? leading([c](const paraGlyph& g) { return g.index >= c; })
                   : leading([c](const paraGlyph& g) { return g.index <= c; });
    return all.subspan(a, b - a);
  };
  // Each edge that cuts the item must start a cluster before which HarfBuzz
  // allows a break.
  for (int64_t edge : {it.start, it.end}) {
    if (edge == q.start || edge == q.end) continue;
    std::span<const paraGlyph> edgeGlyphs = clusterAt(static_cast<long>(edge));
    if (edgeGlyphs.empty()) return {};
    for (const paraGlyph& g : edgeGlyphs) {
      work++;
      if (g.unsafe) return {};
    }
  }
  auto s = static_cast<long>(it.start), e = static_cast<long>(it.end);
  // Left to right the range's glyphs follow those of clusters before s;
  // right to left they follow those of clusters at e or past it.
  size_t first = rtl ? leading([e](const paraGlyph& g) { return g.index >= e; })
                     : leading([s](const paraGlyph& g) { return g.index < s; });
  size_t last = rtl ? leading([s](const paraGlyph& g) { return g.index >= s; })
                    : leading([e](const paraGlyph& g) { return g.index < e; });
  if (first >= last) return {};
  return all.subspan(first, last - first);
}

// The paragraph shaped item by item, and the advance of every unit in it, summed.
void measure(TypesetterObj* t) {
  if (t->measured) return;
  t->measured = true;
  auto n = static_cast<int64_t>(t->text.size());
  // Each unit's advance goes to prefix[unit + 1]; summed up below.
  t->prefix.assign(n + 1, 0);
  t->paraGlyphs.reserve(static_cast<size_t>(n));
  if (n > 0) {
    const UBiDiLevel* levels = nullptr;
    UErrorCode err = U_ZERO_ERROR;
    if (t->bidi) levels = ubidi_getLevels(t->bidi, &err);
    std::vector<UBiDiLevel> flat;
    if (!levels || U_FAILURE(err)) {
      flat.assign(n, 0);
      levels = flat.data();
    }
    uint64_t work = 0;
    for (const item& it : itemize(t, 0, n, levels, work)) {
      size_t first = t->paraGlyphs.size();
      shapeItem(t, it, t->paraGlyphs);
      paraItem& p = t->paraItems.emplace_back(paraItem{it, first, t->paraGlyphs.size() - first});
      bool rtl = it.level & 1;
      for (size_t i = first; i < t->paraGlyphs.size(); i++) {
        const paraGlyph& g = t->paraGlyphs[i];
        if (g.index >= 0 && g.index < n) t->prefix[g.index + 1] += g.advance;
        if (i > first) {
          long prev = t->paraGlyphs[i - 1].index;
          if (rtl ? g.index > prev : g.index < prev) p.monotone = false;
        }
      }
    }
    lineWork.fetch_add(work, std::memory_order_relaxed);
  }
  for (int64_t i = 0; i < n; i++) t->prefix[i + 1] += t->prefix[i];
}

// The bidi levels of a line's units. ICU resolves every paragraph of the
// text on its own (U+2029, U+0085 and U+001C..U+001E end one inside the
// typesetter's string) and makes a line object only within one paragraph,
// so a line that holds such a separator takes its levels piece by piece:
// each piece gets the line rules (trailing white space at the paragraph's
// level), and the line is then reordered as a whole.
void lineLevels(const TypesetterObj* t, long start, long end, std::vector<UBiDiLevel>& levels) {
  levels.clear();
  if (!t->bidi) {
    levels.assign(static_cast<size_t>(end - start), UBiDiLevel{0});
    return;
  }
  thread_local struct lineObject {
    UBiDi* bidi = ubidi_open();
    ~lineObject() {
      if (bidi) ubidi_close(bidi);
    }
  } line;
  UErrorCode err = U_ZERO_ERROR;
  const UBiDiLevel* para = ubidi_getLevels(t->bidi, &err);
  if (U_FAILURE(err)) para = nullptr;
  // Left-to-right text at level 0 throughout keeps that level on every line.
  if (para && ubidi_getDirection(t->bidi) == UBIDI_LTR && ubidi_getParaLevel(t->bidi) == 0 &&
      std::all_of(para + start, para + end, [](UBiDiLevel l) { return l == 0; })) {
    levels.assign(para + start, para + end);
    return;
  }
  for (long s = start; s < end;) {
    err = U_ZERO_ERROR;
    int32_t paraLimit = static_cast<int32_t>(end);
    ubidi_getParagraph(t->bidi, static_cast<int32_t>(s), nullptr, &paraLimit, nullptr, &err);
    long e = U_SUCCESS(err) ? std::clamp<long>(paraLimit, s + 1, end) : end;
    const UBiDiLevel* piece = nullptr;
    if (line.bidi && U_SUCCESS(err)) {
      ubidi_setLine(t->bidi, static_cast<int32_t>(s), static_cast<int32_t>(e), line.bidi, &err);
      if (U_SUCCESS(err)) piece = ubidi_getLevels(line.bidi, &err);
      if (U_FAILURE(err)) piece = nullptr;
    }
    if (piece) {
      levels.insert(levels.end(), piece, piece + (e - s));
    } else if (para) {
      levels.insert(levels.end(), para + s, para + e);
    } else {
      levels.insert(levels.end(), static_cast<size_t>(e - s), UBiDiLevel{0});
    }
    s = e;
  }
}

// Positions that tile, as CoreText's do: a glyph's box (from its position
// over its advance) ends where the next spacing glyph's begins. HarfBuzz
// puts some pair kerning into a glyph's offset as well as an advance (right
// to left, and for fonts kerned through the old kern table), which leaves a
// sliver between two clusters and an overlap on the other side; here every
// spacing glyph keeps where it is drawn and its advance reaches the next
// one, so the kerning lands in the advance of the glyph before the pair's
// gap. Glyphs without an advance (marks) keep theirs.
void tile(const std::vector<RunObj*>& runs, double end) {
  shapedGlyph* prev = nullptr;
  for (RunObj* run : runs) {
    for (shapedGlyph& g : run->glyphs) {
      if (g.advance == 0) continue;
      if (prev) prev->advance = static_cast<float>(g.x - prev->x);
      prev = &g;
    }
  }
  if (prev) prev->advance = static_cast<float>(end - prev->x);
}

// White_Space: in ASCII the tab, the line and page controls and the space.
bool isSpace(char16_t u) { return u < 0x80 ? u == ' ' || (u >= 0x09 && u <= 0x0D) : u_isUWhiteSpace(u); }

id runAttributes(TypesetterObj* t, size_t attrRun, FontObj* font) {
  auto key = std::pair{attrRun, font};
  if (auto it = t->runAttrs.find(key); it != t->runAttrs.end()) return it->second;
  id base = attrsAt(t, attrRun);
  std::vector<std::pair<id, id>> items;
  if (DictObj* d = stateOf<DictObj>(base)) items = d->items;
  bool set = false;
  for (auto& [k, v] : items) {
    if (objectsEqual(k, fontAttribute())) {
      v = font;
      set = true;
    }
  }
  if (!set) items.emplace_back(fontAttribute(), font);
  id dict = newDictionary(items);
  t->runAttrs.emplace(key, dict);
  return dict;
}

// ---- run getters: range {0, 0} means every glyph.
template <class T, class F>
void copyOut(const void* run, CFRange range, T* out, F field) {
  RunObj* r = stateOf<RunObj>(obj(run));
  if (!r || !out) return;
  auto n = static_cast<long>(r->glyphs.size());
  long start = range.location, count = range.length == 0 ? n - range.location : range.length;
  if (start < 0 || count < 0 || start + count > n) {
    violation("CTRun: glyph range beyond the run");
    return;
  }
  for (long i = 0; i < count; i++) out[i] = field(r->glyphs[static_cast<size_t>(start + i)]);
}

}  // namespace

extern "C" {

struct CTParagraphStyleSetting {
  uint32_t spec;
  size_t valueSize;
  const void* value;
};

const void* CTParagraphStyleCreate(const CTParagraphStyleSetting* settings, size_t count) {
  auto* p = static_cast<ParaStyleObj*>(allocInstance(ParaStyleObj::klass));
  for (size_t i = 0; i < count; i++) {
    const CTParagraphStyleSetting& s = settings[i];
    if (s.spec == kBaseWritingDirection && s.valueSize == 1 && s.value) {
      p->direction = *static_cast<const int8_t*>(s.value);
    } else {
      recordUnemulated("CTParagraphStyleCreate specifier " + std::to_string(s.spec));
    }
  }
  return p;
}

const void* CTTypesetterCreateWithAttributedString(const void* string) {
  AttrStringObj* s = stateOf<AttrStringObj>(obj(string));
  if (!s) return nullptr;
  auto* t = static_cast<TypesetterObj*>(allocInstance(TypesetterObj::klass));
  t->source = retainObj(obj(string));
  t->text = s->text;
  t->attrs = s->runs;
  for (auto& r : t->attrs) retainObj(r.attrs);
  UErrorCode err = U_ZERO_ERROR;
  // Text without a right-to-left letter, an Arabic digit or an explicit
  // direction control (Latin, CJK, most symbols and emoji), unless its
  // paragraph is right to left, lies at level 0 throughout and needs no
  // bidi analysis (bidi stays null).
  UBiDiLevel level = paragraphLevel(t);
  bool plain = level != 1;
  auto units = static_cast<int32_t>(t->text.size());
  for (int32_t i = 0; i < units && plain;) {
    UChar32 c;
    U16_NEXT(t->text.data(), i, units, c);
    plain = !turnsDirection(c);
  }
  if (!plain) t->bidi = ubidi_openSized(static_cast<int32_t>(t->text.size()), 0, &err);
  if (t->bidi) ubidi_setPara(t->bidi, t->text.data(), static_cast<int32_t>(t->text.size()), level, nullptr, &err);
  if (U_FAILURE(err)) {
    releaseObj(t);
    return nullptr;
  }
  findBoundaries(t);
  findScripts(t);
  findFonts(t);
  return t;
}

long CTTypesetterSuggestLineBreak(const void* typesetter, long start, double width) {
  auto* t = stateOf<TypesetterObj>(obj(typesetter));
  if (!t) return 0;
  auto n = static_cast<long>(t->text.size());
  if (start < 0 || start >= n) return 0;
  measure(t);
  const double room = width + 1e-9;
  uint64_t work = 0;
  long best = -1;
  // Spaces hang past the width: what must fit is the text up to the last
  // unit before b that is not a space. Once that passes the width no later
  // break can fit, so the scan ends there, whether or not a break was seen.
  long ink = start;
  for (long b = start + 1; b <= n; b++) {
    work++;
    if (!isSpace(t->text[b - 1])) {
      ink = b;
      if (t->prefix[ink] - t->prefix[start] > room) break;
    }
    if (!t->breakable[b]) continue;
    best = b;
    if (t->breakable[b] == 2) break;
  }
  long end = best;
  if (best <= start) {
    // No break opportunity fits: the most whole clusters that do, at least one.
    end = start + 1;
    while (end < n && !t->cluster[end]) end++;
    for (long b = end + 1; b <= n; b++) {
      work++;
      if (!t->cluster[b]) continue;
      if (t->prefix[b] - t->prefix[start] > room) break;
      end = b;
    }
  }
  lineWork.fetch_add(work, std::memory_order_relaxed);
  return end - start;
}

namespace {

// The items of units start..end of a line: the paragraph's items cut to the
// line and split where the line's levels (which the line rules change at its
// end, and paragraph separators inside it) change, merging neighbours that
// come out alike. The same as itemizing the line afresh, in a pass over its
// levels.
void lineItems(const TypesetterObj* t, long start, long end, const std::vector<UBiDiLevel>& levels,
               std::vector<item>& out, uint64_t& work) {
  out.clear();
  auto p = std::upper_bound(t->paraItems.begin(), t->paraItems.end(), int64_t{start},
                            [](int64_t at, const paraItem& q) { return at < q.it.end; });
  for (; p != t->paraItems.end() && p->it.start < end; ++p) {
    long s = std::max<long>(start, static_cast<long>(p->it.start));
    long e = std::min<long>(end, static_cast<long>(p->it.end));
    for (long i = s; i < e;) {
      UBiDiLevel level = levels[static_cast<size_t>(i - start)];
      long j = i + 1;
      while (j < e && levels[static_cast<size_t>(j - start)] == level) j++;
      work += static_cast<uint64_t>(j - i);
      item k = p->it;
      k.start = i;
      k.end = j;
      k.level = level;
      item* last = out.empty() ? nullptr : &out.back();
      if (last && last->end == i && last->level == k.level && last->font == k.font && last->attrRun == k.attrRun &&
          last->script == k.script) {
        last->end = j;
      } else {
        out.push_back(k);
      }
      i = j;
    }
  }
}

// What making a line needs for a moment, kept per thread so that a line
// allocates only the objects it hands out.
struct lineScratch {
  std::vector<UBiDiLevel> levels, itemLevels;
  std::vector<item> items;
  std::vector<int32_t> visual;
  std::vector<paraGlyph> reshaped;
  std::vector<RunObj*> runs;
};

}  // namespace

const void* CTTypesetterCreateLine(const void* typesetter, CFRange range) {
  auto* t = stateOf<TypesetterObj>(obj(typesetter));
  if (!t) return nullptr;
  auto n = static_cast<long>(t->text.size());
  long start = range.location, length = range.length == 0 ? n - range.location : range.length;
  if (start < 0 || length < 0 || start + length > n) return nullptr;
  auto* line = static_cast<LineObj*>(allocInstance(LineObj::klass));
  line->range = {start, length};
  thread_local lineScratch sc;
  sc.runs.clear();
  if (length > 0) {
    measure(t);
    uint64_t work = 0;
    lineLevels(t, start, start + length, sc.levels);
    lineItems(t, start, start + length, sc.levels, sc.items, work);
    sc.itemLevels.clear();
    for (const item& it : sc.items) sc.itemLevels.push_back(it.level);
    sc.visual.resize(sc.items.size());
    ubidi_reorderVisual(sc.itemLevels.data(), static_cast<int32_t>(sc.items.size()), sc.visual.data());
    double x = 0;
    for (int32_t logical : sc.visual) {
      const item& it = sc.items[static_cast<size_t>(logical)];
      auto* run = static_cast<RunObj*>(allocInstance(RunObj::klass));
      run->range = {static_cast<long>(it.start), static_cast<long>(it.end - it.start)};
      run->attrs = retainObj(runAttributes(t, it.attrRun, it.font));
      run->status = it.level & 1 ? kRunRightToLeft : 0;
      std::span<const paraGlyph> glyphs = sliceOf(t, it, work);
      if (glyphs.empty()) {
        sc.reshaped.clear();
        shapeItem(t, it, sc.reshaped);
        glyphs = sc.reshaped;
      }
      work += glyphs.size();
      place(glyphs, x, run->glyphs);
      sc.runs.push_back(run);
    }
    tile(sc.runs, x);
    lineWork.fetch_add(work, std::memory_order_relaxed);
  }
  line->runs = newArray(std::vector<id>(sc.runs.begin(), sc.runs.end()));
  for (RunObj* r : sc.runs) releaseObj(r);
  return line;
}

const void* CTLineGetGlyphRuns(const void* line) {
  LineObj* l = stateOf<LineObj>(obj(line));
  return l ? l->runs : nullptr;
}

CFRange CTLineGetStringRange(const void* line) {
  LineObj* l = stateOf<LineObj>(obj(line));
  return l ? l->range : CFRange{0, 0};
}

long CTRunGetGlyphCount(const void* run) {
  RunObj* r = stateOf<RunObj>(obj(run));
  return r ? static_cast<long>(r->glyphs.size()) : 0;
}

CFRange CTRunGetStringRange(const void* run) {
  RunObj* r = stateOf<RunObj>(obj(run));
  return r ? r->range : CFRange{0, 0};
}

uint32_t CTRunGetStatus(const void* run) {
  RunObj* r = stateOf<RunObj>(obj(run));
  return r ? r->status : 0;
}

const void* CTRunGetAttributes(const void* run) {
  RunObj* r = stateOf<RunObj>(obj(run));
  return r ? r->attrs : nullptr;
}

void CTRunGetGlyphs(const void* run, CFRange range, uint16_t* out) {
  copyOut(run, range, out, [](const shapedGlyph& g) { return g.id; });
}

void CTRunGetPositions(const void* run, CFRange range, CGPoint* out) {
  copyOut(run, range, out, [](const shapedGlyph& g) { return CGPoint{g.x, g.y}; });
}

void CTRunGetAdvances(const void* run, CFRange range, CGSize* out) {
  copyOut(run, range, out, [](const shapedGlyph& g) { return CGSize{g.advance, 0}; });
}

void CTRunGetStringIndices(const void* run, CFRange range, long* out) {
  copyOut(run, range, out, [](const shapedGlyph& g) { return long{g.index}; });
}

}  // extern "C"

uint64_t standin::coretext::LineWork() { return lineWork.load(std::memory_order_relaxed); }

std::vector<uint8_t> standin::coretext::LineBreakFlags(uintptr_t typesetter) {
  auto* t = stateOf<TypesetterObj>(obj(reinterpret_cast<const void*>(typesetter)));
  return t ? t->breakable : std::vector<uint8_t>{};
}

namespace standin {

void declareTypesetterClasses() {
  declare<ParaStyleObj>("CTParagraphStyle", "NSObject", Framework::Foundation);
  declare<AttrStringObj>("__NSCFAttributedString", "NSObject", Framework::Foundation);
  declare<SetObj>("__NSCFSet", "NSObject", Framework::Foundation);
  declare<TypesetterObj>("CTTypesetter", "NSObject", Framework::Foundation);
  declare<LineObj>("CTLine", "NSObject", Framework::Foundation);
  declare<RunObj>("CTRun", "NSObject", Framework::Foundation);
}

}  // namespace standin
