// The pure helpers of the platform contract and its shared error values.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "qelo/internal/platform/backend.h"
#include "qelo/internal/platform/surface.h"

namespace platform {

// The extern declarations in backend.h give these constants external linkage; without them a
// namespace-scope const would be private to this file.
const base::Error ErrUnsupported = base::NewError("not supported on this platform");
const base::Error ErrClipboardChanged = base::NewError("qelo: clipboard contents changed while reading");
const base::Error ErrClipboardNotPersisted = base::NewError("qelo: desktop cannot persist clipboard contents");
const base::Error ErrNotificationsDenied = base::NewError("qelo: the user does not allow notifications");

// Relies on the letter codes and the digit codes each being consecutive: 'q' is 16 after 'a', so
// it gives KeyA + 16. Both cases share one key, so the result does not tell whether Shift is
// needed. 0 means no key.
Key KeyForRune(char32_t r) {
  if (r >= U'a' && r <= U'z') return static_cast<Key>(KeyA + (r - U'a'));
  if (r >= U'A' && r <= U'Z') return static_cast<Key>(KeyA + (r - U'A'));
  if (r >= U'0' && r <= U'9') return static_cast<Key>(Key0 + (r - U'0'));
  switch (r) {
    case U' ': return KeySpace;
    case U'-': return KeyMinus;
    case U'=': return KeyEqual;
    case U',': return KeyComma;
    case U'.': return KeyPeriod;
    case U'/': return KeySlash;
    case U';': return KeySemicolon;
    case U'\'': return KeyApostrophe;
    case U'[': return KeyLeftBracket;
    case U']': return KeyRightBracket;
    case U'\\': return KeyBackslash;
    case U'`': return KeyGrave;
    default: return 0;
  }
}

namespace {

// Length in bytes of the UTF-8 sequence at s[i], and whether it lies above U+FFFF;
// an undecodable byte is a sequence of one.
struct utf8Char {
  size_t len;
  bool astral;
};

// i must lie below s.size(), because the first byte is read unchecked. Later bytes go through
// cont, which is false past the end, so a truncated sequence counts as single bytes.
utf8Char decodeAt(std::string_view s, size_t i) {
  auto b = static_cast<uint8_t>(s[i]);
  auto cont = [&](size_t k) { return i + k < s.size() && (static_cast<uint8_t>(s[i + k]) & 0xC0) == 0x80; };
  if (b < 0x80) return {1, false};
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms.
  if (b >= 0xC2 && b <= 0xDF && cont(1)) return {2, false};
  if (b >= 0xE0 && b <= 0xEF && cont(1) && cont(2)) {
    auto b1 = static_cast<uint8_t>(s[i + 1]);
    if ((b == 0xE0 && b1 < 0xA0) || (b == 0xED && b1 >= 0xA0)) return {1, false};  // overlong, surrogate
    return {3, false};
  }
  if (b >= 0xF0 && b <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    auto b1 = static_cast<uint8_t>(s[i + 1]);
    if ((b == 0xF0 && b1 < 0x90) || (b == 0xF4 && b1 >= 0x90)) return {1, false};  // overlong, > U+10FFFF
    return {4, true};
  }
  // Never a length of zero, or the loop in UTF16ByteOffset would not advance.
  return {1, false};
}

}  // namespace

// Turns a count of UTF-16 units into a byte offset that never splits a decoded character; a count
// past the end gives the whole length. In "a", U+1F600, "b", 2 units give offset 1, because the
// one unit left after "a" cannot hold a pair, while 3 units give 5.
int UTF16ByteOffset(std::string_view s, int units) {
  if (units <= 0) return 0;
  size_t i = 0;
  int left = units;
  while (i < s.size()) {
    utf8Char c = decodeAt(s, i);
    int need = c.astral ? 2 : 1;
    if (need > left) break;
    left -= need;
    i += c.len;
  }
  return static_cast<int>(i);
}

bool WebViewPlacement::At(double x, double y) const {
  if (!Clip.Contains(x, y)) return false;
  return std::none_of(Covers.begin(), Covers.end(), [&](const RectF& c) { return c.Contains(x, y); });
}

// Yields the point on the anchor, the point on the flyout that is laid over it, and the x and y
// offsets. In a Gravity, -1 is the left or top edge, 0 the centre and 1 the right or bottom edge.
// Below, the anchor's bottom edge meets the flyout's top edge, moved down by the gap.
std::tuple<Gravity, Gravity, int, int> Flyout::Gravities() const {
  int a = static_cast<int>(Align) - 1;
  int g = Gap;
  switch (Side) {
    case SideAbove: return {Gravity{a, -1}, Gravity{a, 1}, 0, -g};
    case SideRight: return {Gravity{1, a}, Gravity{-1, a}, g, 0};
    case SideLeft: return {Gravity{-1, a}, Gravity{1, a}, -g, 0};
    default: return {Gravity{a, 1}, Gravity{a, -1}, 0, g};
  }
}

// Works on one axis: [lo, lo+len) is the work area, p and n the anchor's start and length, s the
// flyout's length. With work 0 to 800, an anchor at 780 of length 20, s 100 and gap 4, below gives
// 804, which does not fit; mirroring both gravities and the gap gives 676, which does. The
// alignment axis can flip too: start-aligned becomes end-aligned, while centred mirrors onto
// itself.
std::tuple<int, bool> flipPosition(int lo, int len, int p, int n, int s, int ga, int gf, int d) {
  auto fits = [&](int pos) { return lo <= pos && pos + s <= lo + len; };
  int pos = p + ((ga + 1) * n) / 2 + d - ((gf + 1) * s) / 2;
  if (fits(pos)) return {pos, false};
  int alt = p + ((1 - ga) * n) / 2 - d - ((1 - gf) * s) / 2;
  if (fits(alt)) return {alt, true};
  // Neither side fits, so the preferred one is kept for clampAxis to adjust.
  return {pos, false};
}

namespace {

// Shifts [pos, pos+size) into [lo, lo+len) and shrinks it to fit; at least 1 long.
void clampAxis(int lo, int len, int& pos, int& size) {
  int hi = lo + len;
  // The near edge is applied after the far one, so it wins when both cannot hold: size 1200 at 0
  // in 0 to 1000 moves to -200, back to 0, then shrinks to 1000.
  if (pos + size > hi) pos = hi - size;
  if (pos < lo) pos = lo;
  if (pos + size > hi) size = hi - pos;
  if (size <= 0) size = 1;
}

}  // namespace

// Flips are decided with the requested size, before any shrinking; the flags report only flips,
// not shifts made by clamping.
std::tuple<Rect, bool, bool> Flyout::Place(Rect anchor, platform::Size size, Rect work) const {
  auto [ga, gf, dx, dy] = Gravities();
  auto [x, flippedX] =
      flipPosition(work.X, work.Width, anchor.X, anchor.Width, size.Width, ga.X, gf.X, dx);
  auto [y, flippedY] =
      flipPosition(work.Y, work.Height, anchor.Y, anchor.Height, size.Height, ga.Y, gf.Y, dy);
  int w = size.Width;
  int h = size.Height;
  clampAxis(work.X, work.Width, x, w);
  clampAxis(work.Y, work.Height, y, h);
  return {Rect{x, y, w, h}, flippedX, flippedY};
}

// Prefers the display whose work area shares the most area with r, and falls back to the nearest
// one. Without displays the result is a zero rectangle.
Rect WorkAreaFor(Rect r, const std::vector<Display>& displays) {
  if (displays.empty()) return Rect{};
  auto overlap = [&](const Rect& a) -> int64_t {
    // Widened before adding, so that far edges beyond the int range do not overflow.
    int64_t w = std::min<int64_t>(int64_t{r.X} + r.Width, int64_t{a.X} + a.Width) - std::max(r.X, a.X);
    int64_t h = std::min<int64_t>(int64_t{r.Y} + r.Height, int64_t{a.Y} + a.Height) - std::max(r.Y, a.Y);
    if (w <= 0 || h <= 0) return 0;
    return w * h;
  };
  const Display* best = nullptr;
  int64_t bestArea = 0;
  for (const Display& d : displays) {
    int64_t area = overlap(d.WorkArea);
    // Strictly greater: the earlier display wins a tie, and zero overlap leaves best unset.
    if (area > bestArea) {
      bestArea = area;
      best = &d;
    }
  }
  if (best) return best->WorkArea;

  // Distance is measured from r's centre to Bounds, not WorkArea, so a rectangle lying wholly
  // under the menu bar is at distance 0 from its own display.
  int64_t cx = r.X + r.Width / 2;
  int64_t cy = r.Y + r.Height / 2;
  int64_t bestDist = std::numeric_limits<int64_t>::max();
  for (const Display& d : displays) {
    const Rect& b = d.Bounds;
    // The + 1 reflects the exclusive far edge: for a display spanning 0 to 1000, x 999 is at
    // distance 0 and x 1000 at 1.
    int64_t dx = std::max<int64_t>({0, b.X - cx, cx - (int64_t{b.X} + b.Width) + 1});
    int64_t dy = std::max<int64_t>({0, b.Y - cy, cy - (int64_t{b.Y} + b.Height) + 1});
    int64_t dist = dx * dx + dy * dy;
    if (dist < bestDist) {
      bestDist = dist;
      best = &d;
    }
  }
  return best->WorkArea;
}

}  // namespace platform
