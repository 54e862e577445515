// Reshaping after an edit. A keystroke in a long paragraph changes a few of
// its lines: the lines before the edit keep their breaks and glyphs, the
// lines around it are laid again from the start of a line a little before
// it, until a new break lands where an old one did (shifted by the edit's
// length), and the lines from there on are the old ones, moved.
//
// Reusing lines is exact only where a line depends on nothing but the text
// from its start. That holds for text of one script without right-to-left
// characters, in a line that begins a word after a space (or goes on with a
// word too long for the line before): no bidi level, script or break rule
// reaches across such a start, and HarfBuzz cuts shaping only where it marks
// the cut safe. Other text is laid afresh.
#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <tuple>
#include <utility>

#include "base/unicode.h"
#include "qelo/internal/text/boundaries.h"
#include "qelo/internal/text/system.h"
#include "qelo/internal/text/text_internal.h"

namespace text {

namespace {

// Latin letters, digits and punctuation, and the combining diacritical
// marks: characters of one script (or none), none of them right to left,
// with no break rule or grapheme rule that reaches further than a
// neighbour across a space.
bool steadyRune(char32_t r) {
  return (r >= 0x20 && r < 0x7F) || r == U'\t' || (r >= 0xA0 && r < 0x250) || (r >= 0x300 && r < 0x370);
}

bool isMark(char32_t r) { return r >= 0x300 && r < 0x370; }

bool asciiLetter(char32_t r) { return (r >= U'a' && r <= U'z') || (r >= U'A' && r <= U'Z'); }

// Whether a line starting at i lies where its breaks, script and shaping do
// not depend on the text before it: at a word after a space, or between two
// letters of a word too long for a line.
bool cleanStart(std::u32string_view runes, int64_t i) {
  if (i == 0) return true;
  if (i >= static_cast<int64_t>(runes.size()) || isMark(runes[i])) return false;
  return runes[i - 1] == U' ' || (asciiLetter(runes[i - 1]) && asciiLetter(runes[i]));
}

// A line's break looks a little past its end (at the next word and at the
// kerning of its last letter), so the lines just before the edit's line are
// laid again with it.
constexpr int64_t linesBefore = 2;
// The lines after the edit's line that the first attempt lays; the attempt
// doubles until its breaks meet the old ones.
constexpr int64_t linesAfter = 3;
// How many lines further back the start may move to find a word start.
constexpr int64_t searchBack = 16;
// Glyph arrays that reshaping may add to a layout before they are gathered
// into one.
constexpr size_t maxPieces = 16;

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The code points of now, a text that differs from was (the code points of
// before, all steady, so before is valid UTF-8) in one stretch: only that
// stretch is decoded. Empty when a code point of the stretch is not steady.
std::u32string spliceRunes(std::string_view before, std::string_view now, std::u32string_view was) {
  size_t head = static_cast<size_t>(std::mismatch(before.begin(), before.end(), now.begin(), now.end()).first -
                                    before.begin());
  while (head > 0 && head < before.size() && continuation(before[head])) head--;
  size_t tail = 0;
  size_t room = std::min(before.size(), now.size()) - head;
  while (tail < room && before[before.size() - 1 - tail] == now[now.size() - 1 - tail]) tail++;
  while (tail > 0 && continuation(before[before.size() - tail])) tail--;
  auto count = [](std::string_view s) {
    return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return !continuation(c); }));
  };
  size_t headRunes = count(before.substr(0, head));
  size_t tailRunes = count(before.substr(before.size() - tail));
  std::u32string runes;
  runes.reserve(was.size() + now.size() - std::min(now.size(), before.size()) + 1);
  runes.assign(was.substr(0, headRunes));
  std::string_view middle = now.substr(head, now.size() - tail - head);
  for (size_t i = 0; i < middle.size();) {
    auto [r, width] = base::DecodeRune(middle.substr(i));
    if (!steadyRune(r)) return {};
    runes.push_back(r);
    i += static_cast<size_t>(width);
  }
  runes.append(was.substr(was.size() - tailRunes));
  return runes;
}

int64_t lineStartingBefore(const std::vector<Line>& lines, int64_t i) {
  auto it = std::upper_bound(lines.begin(), lines.end(), i, [](int64_t v, const Line& l) { return v < l.Start; });
  return static_cast<int64_t>(it - lines.begin()) - 1;
}

}  // namespace

std::shared_ptr<Layout> System::Reshape(std::shared_ptr<text::Layout> old, const Params& p) {
  std::lock_guard lock(mu_);
  if (old && old.use_count() == 1 && old->generation == gen_ && reflow(*old, p)) {
    made_++;
    // A new object all the same: callers tell layouts apart by address.
    auto e = std::make_shared<cached>();
    e->layout = std::move(*old);
    return std::shared_ptr<text::Layout>(e, &e->layout);
  }
  // The old layout lives until the new one is made, so that the two never
  // share an address.
  std::shared_ptr<cached> e = layout(p);
  return std::shared_ptr<text::Layout>(e, &e->layout);
}

bool System::reflow(text::Layout& l, const Params& p) {
  if (!(p.Width > 0) || p.NoWrap || p.MaxLines > 0 || !p.Spans.empty() || l.Truncated || l.Lines.empty()) {
    return false;
  }
  std::string before = std::exchange(l.Params.Text, p.Text);
  auto keepOld = [&] {
    l.Params.Text = std::move(before);
    return false;
  };
  if (!(l.Params == p)) return keepOld();

  const std::u32string& was = l.Runes;
  if (!std::all_of(was.begin(), was.end(), steadyRune)) return keepOld();
  std::u32string runes = spliceRunes(before, p.Text, was);
  if (runes.empty() && !p.Text.empty()) return keepOld();
  auto nOld = static_cast<int64_t>(was.size()), nNew = static_cast<int64_t>(runes.size());
  // The edit replaced old a..bOld by new a..bNew.
  auto a = static_cast<int64_t>(std::mismatch(was.begin(), was.end(), runes.begin(), runes.end()).first - was.begin());
  int64_t same = 0;
  while (same < std::min(nOld, nNew) - a && was[nOld - 1 - same] == runes[nNew - 1 - same]) same++;
  int64_t bOld = nOld - same, bNew = nNew - same, delta = nNew - nOld;
  if (a == nOld && a == nNew) return true;

  auto count = static_cast<int64_t>(l.Lines.size());
  int64_t first = std::max<int64_t>(lineStartingBefore(l.Lines, a) - linesBefore, 0);
  for (int64_t back = 0; !cleanStart(was, l.Lines[first].Start); back++) {
    if (back == searchBack) return keepOld();
    first--;
  }
  int64_t s = l.Lines[first].Start;
  int64_t lastEdited = lineStartingBefore(l.Lines, bOld);

  // Plain variables, not a structured binding: the lambda below captures
  // them, which clang before 16 refuses for bindings.
  float ascent, descent, lineHeight;
  std::tie(ascent, descent, lineHeight) = metricsOf(font(p.Style).get(), p.Style);
  Params windowParams;
  {
    std::string text = std::move(l.Params.Text);
    windowParams = l.Params;
    l.Params.Text = std::move(text);
  }
  // The new lines of from..end, the first at top.
  auto lay = [&](int64_t from, int64_t end, float top) {
    auto w = std::make_unique<text::Layout>();
    w->Params = windowParams;
    w->Runes.assign(runes, static_cast<size_t>(from), static_cast<size_t>(end - from));
    eng().resetScratch();
    paragraph(*w, {}, 0, end - from, ascent, descent, lineHeight, 0, false, top);
    return w;
  };

  std::vector<piece> pieces;
  // Windows follow one another: a window's lines before a word start with
  // two whole lines after it are final, and the next window starts there.
  int64_t at = s;
  float top = l.Lines[first].Y;
  for (int64_t more = linesAfter;; more *= 2) {
    // The window ends where an old line after the edit started.
    int64_t endLine = lastEdited + more + 1;
    bool whole = endLine >= count;
    int64_t end = whole ? nNew : l.Lines[endLine].Start + delta;
    std::unique_ptr<text::Layout> w = lay(at, end, top);
    auto laid = static_cast<int64_t>(w->Lines.size());
    if (whole) {
      pieces.push_back(piece{std::move(w), 0, laid, at});
      break;
    }
    // A new line ends where an old one did, past the edit, with whole lines
    // after it in the window (the window's own end cuts its last line).
    int64_t met = -1, kept = count, final = -1;
    for (int64_t i = 0; i + 2 < laid; i++) {
      int64_t c = w->Lines[i + 1].Start + at;
      if (!cleanStart(runes, c)) continue;
      final = i;
      if (c < bNew) continue;
      int64_t m = lineStartingBefore(l.Lines, c - delta);
      if (m <= first || l.Lines[m].Start != c - delta) continue;
      met = i;
      kept = m;
      break;
    }
    if (met >= 0) {
      pieces.push_back(piece{std::move(w), 0, met + 1, at});
      pieces.push_back(piece{nullptr, kept, count, delta});
      break;
    }
    if (final >= 0) {
      int64_t next = w->Lines[final + 1].Start + at;
      top = w->Lines[final].Y + w->Lines[final].Height;
      pieces.push_back(piece{std::move(w), 0, final + 1, at});
      at = next;
    }
  }

  // Old lines that move down or up keep each glyph's offset from the
  // baseline, which is exact only for a glyph on the baseline.
  top = l.Lines[first].Y;
  for (const piece& pc : pieces) {
    const std::vector<Line>& lines = pc.window ? pc.window->Lines : l.Lines;
    for (int64_t i = pc.from; i < pc.to; i++) {
      const Line& line = lines[i];
      if (!pc.window && line.Y != top) {
        for (const text::Glyph& g : line.Glyphs) {
          if (g.Y != line.Baseline) return keepOld();
        }
      }
      top += line.Height;
    }
  }

  if (!l.boundaries.empty()) {
    thread_local Boundaries b;
    std::vector<int64_t> bounds;
    bounds.assign(l.boundaries.begin(), std::lower_bound(l.boundaries.begin(), l.boundaries.end(), s));
    for (const piece& pc : pieces) {
      if (pc.window) {
        // The window's lines from..to-1, in the new text.
        int64_t from = pc.window->Lines[pc.from].Start + pc.shift;
        int64_t to = pc.to < static_cast<int64_t>(pc.window->Lines.size()) ? pc.window->Lines[pc.to].Start + pc.shift
                                                                           : nNew;
        b.Reset(std::u32string_view(runes).substr(static_cast<size_t>(from), static_cast<size_t>(to - from)));
        for (int64_t o : b.GraphemeOffsets()) {
          if (bounds.empty() || bounds.back() < o + from) bounds.push_back(o + from);
        }
      } else {
        int64_t from = l.Lines[pc.from].Start, to = pc.to < count ? l.Lines[pc.to].Start : nOld;
        for (auto it = std::lower_bound(l.boundaries.begin(), l.boundaries.end(), from);
             it != l.boundaries.end() && *it <= to; ++it) {
          if (bounds.empty() || bounds.back() < *it + pc.shift) bounds.push_back(*it + pc.shift);
        }
      }
    }
    l.boundaries = std::move(bounds);
  }
  spliceLines(l, pieces, first);
  l.Runes = std::move(runes);
  l.Width = 0;
  for (const Line& line : l.Lines) l.Width = std::max(l.Width, line.Width);
  l.Height = l.Lines.back().Y + l.Lines.back().Height;
  return true;
}

// Puts the pieces' lines in place of the old lines from first on: a
// window's lines move by the window's start, old lines by their shift, and
// every line after the first window goes to its new top.
void System::spliceLines(text::Layout& l, std::vector<piece>& pieces, int64_t first) {
  const Params& p = l.Params;
  float top = l.Lines[first].Y;
  for (piece& pc : pieces) {
    std::vector<Line>& lines = pc.window ? pc.window->Lines : l.Lines;
    for (int64_t i = pc.from; i < pc.to; i++) {
      Line& line = lines[i];
      if (pc.shift != 0) {
        line.Start += pc.shift;
        line.End += pc.shift;
        for (text::Glyph& g : line.Glyphs) g.Cluster += pc.shift;
        for (caretStop& stop : line.stops) stop.position.Index += pc.shift;
      }
      if (pc.window) {
        alignLine(line, p.Align, p.Width);
      } else if (line.Y != top) {
        line.Y = top;
        line.Baseline = line.Y + (line.Height - line.Ascent - line.Descent) * 0.5f + line.Ascent;
        for (text::Glyph& g : line.Glyphs) g.Y = line.Baseline;
      }
      top += line.Height;
    }
  }

  std::vector<Line> lines;
  lines.reserve(l.Lines.size() + 16);
  std::move(l.Lines.begin(), l.Lines.begin() + first, std::back_inserter(lines));
  for (piece& pc : pieces) {
    std::vector<Line>& from = pc.window ? pc.window->Lines : l.Lines;
    std::move(from.begin() + pc.from, from.begin() + pc.to, std::back_inserter(lines));
  }
  l.Lines = std::move(lines);

  for (piece& pc : pieces) {
    if (!pc.window) continue;
    size_t made = 0;
    for (const Line& line : pc.window->Lines) made += static_cast<size_t>(line.glyphRoom);
    for (auto& store : pc.window->glyphStore) {
      l.glyphStore.push_back(std::move(store));
      l.addedGlyphs.push_back(made);
    }
  }
  if (l.addedGlyphs.size() <= maxPieces) return;
  // Gather the glyphs of the lines that live in added arrays into one, so
  // that a long run of edits does not keep every window's array.
  size_t added = l.addedGlyphs.size();
  size_t from = l.glyphStore.size() - added;
  auto inPiece = [&](const text::Glyph* g) {
    for (size_t k = 0; k < added; k++) {
      const text::Glyph* lo = l.glyphStore[from + k].get();
      if (!std::less<const text::Glyph*>()(g, lo) && std::less<const text::Glyph*>()(g, lo + l.addedGlyphs[k])) return true;
    }
    return false;
  };
  size_t total = 0;
  for (const Line& line : l.Lines) {
    if (!line.Glyphs.empty() && inPiece(line.Glyphs.data())) total += line.Glyphs.size();
  }
  auto merged = std::make_unique<text::Glyph[]>(std::max<size_t>(total, 1));
  size_t at = 0;
  for (Line& line : l.Lines) {
    if (line.Glyphs.empty() || !inPiece(line.Glyphs.data())) continue;
    std::span<text::Glyph> room(merged.get() + at, line.Glyphs.size());
    std::move(line.Glyphs.begin(), line.Glyphs.end(), room.begin());
    line.Glyphs = room;
    at += room.size();
  }
  l.glyphStore.erase(l.glyphStore.begin() + static_cast<std::ptrdiff_t>(from), l.glyphStore.end());
  l.glyphStore.push_back(std::move(merged));
  l.addedGlyphs.assign(1, std::max<size_t>(total, 1));
}

}  // namespace text
