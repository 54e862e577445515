// Underlines and strikethroughs from the fonts' own metrics, snapped to whole
// points when thick enough, with underlines cut around descender ink.
#include <algorithm>
#include <cmath>
#include <limits>

#include "qelo/internal/text/coretext.h"

namespace text {

namespace {

constexpr uint32_t kOS2 = 0x4F532F32;  // 'OS/2'

// Goes through uint16_t so that the top bit becomes the sign: FF 9C reads as -100.
int16_t bigEndian16(const uint8_t* p) { return static_cast<int16_t>(static_cast<uint16_t>(p[0] << 8 | p[1])); }

}  // namespace

// Returns the stroke's centre, as a distance below the baseline, and its thickness. Ascent 13.3,
// descent 3.4, position -1.5 and thickness 1 give 1.5 and 1.
std::pair<float, float> ctUnderline(const Font& f) {
  double up = ct.CTFontGetUnderlinePosition(f.native);
  double ut = ct.CTFontGetUnderlineThickness(f.native);
  double a = ct.CTFontGetAscent(f.native);
  double dsc = ct.CTFontGetDescent(f.native);
  // A descent under 2 is replaced by a quarter of the extent: 5 and 1 give 1.5.
  double d = dsc >= 2 ? dsc : (a + dsc) * 0.25;
  double e = std::min(5.363699102829537 * d, a + dsc);
  double pos = up < 0 ? -up : 0.08805546253922189 * e;
  double thick = ut;
  if (d >= 2 && ut > 0.35) {
    double t = std::ceil(ut);
    if (t >= d || (d <= 4 && t >= 3) || (d <= 2.5 && t >= 2)) t -= 1;
    // An odd thickness is centred on a half and an even one on a whole point, so both edges land
    // on whole points.
    bool odd = std::fmod(t, 2) == 1;
    double c = odd ? std::floor(pos) + 0.5 : std::floor(pos + 0.5);
    if (c < 1.5 || (c == 1.5 && d > 4)) c += 1;
    pos = c;
    thick = t;
  }
  if (d > 0) pos = std::min(pos, std::floor(d) - thick / 2);
  // Applied after the descent limit and so wins over it: the top edge stays at least ceil(ut)
  // below the baseline.
  pos = std::max(pos, std::ceil(ut) + thick / 2);
  // Set last, so the placement above still worked with the font's own thickness.
  if (thick <= 0) thick = 0.044027731269610945 * e;
  return {static_cast<float>(pos), static_cast<float>(thick)};
}

std::pair<float, float> ctStrikethrough(const Font& f) {
  double height = ct.CTFontGetXHeight(f.native) * 0.5;
  double thick = ct.CTFontGetUnderlineThickness(f.native);
  if (height <= 0) {
    if (cfType table = ct.CTFontCopyTable(f.native, kOS2, 0)) {
      // The position field sits at bytes 28 and 29, so 30 bytes are the least that hold both.
      if (ct.CFDataGetLength(table) >= 30) {
        const uint8_t* p = ct.CFDataGetBytePtr(table);
        double size = bigEndian16(p + 26), position = bigEndian16(p + 28);
        uint32_t upem = ct.CTFontGetUnitsPerEm(f.native);
        double k = ct.CTFontGetSize(f.native) / (upem == 0 ? 1 : upem);
        // The table gives the stroke's top edge; half the size is taken off to reach the centre.
        height = (position - size / 2) * k;
        thick = size * k;
      }
      // The copied table is owned here and released even when too short to read.
      ct.CFRelease(table);
    }
  }
  if (height > 1 && thick > 0.35) {
    double t = std::ceil(thick);
    height = std::fmod(t, 2) == 1 ? std::floor(height) + 0.5 : std::floor(height + 0.5);
    thick = t;
  }
  return {static_cast<float>(height), static_cast<float>(thick)};
}

// Appends strokes in device pixels; i and j are glyph indices, clamped to the line.
void coreText::decorate(const decoRange& r, std::vector<Stroke>& out) {
  if (!r.l || !r.line) return;
  std::span<const Glyph> g = r.line->Glyphs;
  auto count = static_cast<int64_t>(g.size());
  int64_t i = std::clamp<int64_t>(r.i, 0, count), j = std::clamp<int64_t>(r.j, 0, count);
  auto runeOf = [&](int64_t k) -> char32_t {
    int64_t c = g[k].Cluster;
    return c >= 0 && c < static_cast<int64_t>(r.l->Runes.size()) ? r.l->Runes[c] : 0;
  };
  // Spaces are trimmed only where the range touches a line end; i and j stay as they were for the
  // font loop.
  int64_t ti = i, tj = j;
  if (i == 0) {
    while (ti < tj && isWhiteSpace(runeOf(ti))) ti++;
  }
  if (j == count) {
    while (tj > ti && isWhiteSpace(runeOf(tj - 1))) tj--;
  }
  if (tj <= ti) return;

  float x0 = std::numeric_limits<float>::max();
  float width = 0;
  for (int64_t k = ti; k < tj; k++) {
    x0 = std::min(x0, g[k].X);
    width += g[k].Advance;
  }
  // The small allowance keeps rounding noise from adding a point: 30.9 becomes 31, and 31.00005
  // stays 31.
  float x1 = x0 + static_cast<float>(std::ceil(static_cast<double>(width) - 0.0001));

  float pos = 0, thick = 0;
  if (r.d == Strikethrough) {
    if (!r.font) return;
    auto [height, t] = ctStrikethrough(*r.font);
    pos = -height;
    thick = t;
  } else {
    const Font* last = nullptr;
    // Runs over the untrimmed range, so a trimmed space's font still counts. Neighbours sharing a
    // font are measured once.
    for (int64_t k = i; k < j; k++) {
      const Font* f = g[k].Font.get();
      if (!f || (k > i && f == last)) {
        last = f;
        continue;
      }
      last = f;
      auto [p, t] = ctUnderline(*f);
      pos = std::max(pos, p);
      thick = std::max(thick, t);
    }
  }

  // Borrows the engine's scratch vectors, so two calls on one engine must not overlap.
  std::vector<interval>& pieces = pieces_;
  if (r.d == Underline) {
    // The band is measured upwards from the baseline, hence the changed signs.
    float lo = -(pos + thick / 2), hi = -(pos - thick / 2);
    std::vector<interval>& gaps = gaps_;
    gaps.clear();
    for (int64_t k = ti; k < tj; k++) {
      if (!g[k].Font || !skipsInk(runeOf(k))) continue;
      auto [a, b, found] = inkInBand(*g[k].Font, g[k].ID, lo, hi);
      if (found) gaps.push_back({g[k].X + a - thick, g[k].X + b + thick});
    }
    cut(x0, x1, gaps, 0.75f * thick, pieces);
  } else {
    pieces.assign(1, {x0, x1});
  }

  // The baseline is rounded up to a whole pixel: 10.4 at scale 2 gives 20.8, then 21.
  auto base = static_cast<float>(std::ceil((static_cast<double>(r.line->Baseline) + r.y) * r.scale - 0.001));
  float top = (pos - thick / 2) * r.scale + base;
  float bottom = (pos + thick / 2) * r.scale + base;
  for (const interval& p : pieces) out.push_back({(p.start + r.x) * r.scale, (p.end + r.x) * r.scale, top, bottom});
}

}  // namespace text
