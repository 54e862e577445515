// libFuzzer target for the text engine's layout, carets and selections: a
// request made of random UTF-8, a random spans key, width, line budget and
// flags is laid out (on the fixed-metrics engine, on the test engine that
// wraps at spaces and reverses right-to-left lines, or on this machine's
// CoreText engine, which on Linux is the stand-in's), and every caret and
// selection query is asked over it. Nothing may crash, and every answer stays
// inside the text: indices in 0..n, ranges sorted and apart, carets on lines.
//
// Built with clang and run by scripts/fuzz, which compiles this target's
// package with coverage and the sanitizers, links the rest from the default
// build folder and starts from its seeds:
//   scripts/fuzz fuzz_text_layout              (5 seconds)
//   scripts/fuzz -t 600 fuzz_text_layout       (longer)
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "qelo/internal/text/scripted_engine_test.h"
#include "qelo/internal/text/system.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// Reads the fuzz input front to back; past its end every read is zero.
struct reader {
  std::string_view in;
  uint8_t byte() {
    if (in.empty()) return 0;
    auto b = static_cast<uint8_t>(in[0]);
    in.remove_prefix(1);
    return b;
  }
  std::string bytes(size_t n) {
    n = std::min(n, in.size());
    std::string s(in.substr(0, n));
    in.remove_prefix(n);
    return s;
  }
};

void queryCarets(text::Layout& l) {
  auto n = static_cast<int64_t>(l.Runes.size());
  for (int64_t i = -1; i <= n + 1; i++) {
    auto [x, top, height] = l.Caret(i);
    check(top >= 0 && top <= l.Height);
    int64_t line = l.LineAt(i);
    check(line >= 0 && line < static_cast<int64_t>(l.Lines.size()));
    for (text::Affinity a : {text::Downstream, text::Upstream}) {
      text::CaretPosition p{std::clamp<int64_t>(i, 0, n), a};
      l.CaretAt(p);
      for (int dir : {-1, 1}) {
        text::CaretPosition moved = l.MoveCaret(p, dir);
        check(moved.Index >= 0 && moved.Index <= n);
      }
      for (int64_t j = 0; j <= n; j += 1 + n / 8) {
        std::vector<text::Range> ranges = l.SelectionRanges(p, {j, text::Downstream});
        for (size_t k = 0; k < ranges.size(); k++) {
          check(ranges[k].Start >= 0 && ranges[k].Start < ranges[k].End && ranges[k].End <= n);
          check(k == 0 || ranges[k - 1].End < ranges[k].Start);
        }
      }
    }
    for (int64_t j = i; j <= n + 1; j += 1 + n / 8) {
      for (bool past : {false, true}) {
        for (const text::Rect& r : l.SelectionVisual(i, j, past)) check(r.W > 0);
      }
    }
  }
  // A grid of points over the layout and a margin around it, at most 24 by
  // 24 whatever the layout's size: steps of a few points would make a long
  // line or a tall text cost millions of queries, and past 2^24 a float step
  // stops moving at all.
  constexpr int kGrid = 24;
  for (int row = 0; row <= kGrid; row++) {
    float y = -5 + (l.Height + 10) * static_cast<float>(row) / kGrid;
    for (int col = 0; col <= kGrid; col++) {
      float x = -20 + (l.Width + 40) * static_cast<float>(col) / kGrid;
      text::CaretPosition p = l.PositionAt(x, y);
      check(p.Index >= 0 && p.Index <= n);
      int64_t i = l.IndexAt(x, y);
      check(i >= 0 && i <= n);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  reader r{std::string_view(reinterpret_cast<const char*>(data), size)};
  uint8_t flags = r.byte();
  text::Params p;
  p.Width = static_cast<float>(r.byte()) * 2 - 40;
  p.MaxLines = r.byte() % 6;
  p.Align = static_cast<text::Align>(r.byte() % 4);
  p.NoWrap = flags & 1;
  p.KeepSpaces = flags & 2;
  p.NoBreakWords = flags & 4;
  p.Ellipsis = flags & 8 ? "..." : "";
  p.Style.Size = static_cast<float>(r.byte() % 40);
  p.Spans = r.bytes(r.byte() % 48);
  p.Text = r.bytes(512);

  static text::testing::scriptedSystem scripted;
  static text::System fixed(text::testing::fixedEngine);
  static text::System machine;
  text::System& sys = flags & 64 ? machine : flags & 16 ? *scripted.sys : fixed;
  std::shared_ptr<text::Layout> l = flags & 32 ? sys.Shape(p) : sys.Layout(p);
  check(!l->Lines.empty());
  for (const text::Line& line : l->Lines) {
    check(line.Start <= line.End && line.End <= static_cast<int64_t>(l->Runes.size()));
    for (const text::Glyph& g : line.Glyphs) check(g.Runes >= 1 || g.Cluster == line.End);
  }
  queryCarets(*l);
  for (int64_t i = 0; i < static_cast<int64_t>(l->Lines.size()); i++) {
    sys.Decorate(l.get(), i, -1, 1 << 20, 0, 0, 2, text::Underline, 1.5f);
  }
  text::Boundaries b;
  b.Reset(l->Runes);
  auto n = static_cast<int64_t>(l->Runes.size());
  for (int64_t i = 0; i <= n; i++) {
    check(b.NextGrapheme(i) <= n && b.PrevGrapheme(i) <= i);
    check(b.NextWord(i) >= i && b.PrevWord(i) <= i);
    auto [start, end] = b.WordAt(i);
    check(start <= end && end <= n);
  }
  sys.EndFrame();
  return 0;
}
