#include "qelo/ui/textbuffer.h"

#include <algorithm>

#include "base/unicode.h"
#include "qelo/ui/runes.h"

namespace ui {

namespace {

bool isASCII(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

int64_t countRunes(std::string_view s) {
  return isASCII(s) ? static_cast<int64_t>(s.size()) : static_cast<int64_t>(base::RuneCount(s));
}

// Steps through a flat text one code point at a time from a known place, so
// that a word search costs one decode per code point.
class flatCursor {
 public:
  flatCursor(const std::string& s, int64_t i, int64_t b) : s_(s), i_(i), b_(b) {}
  // The code point at position j, which is i, i + 1 or i - 1 of the last call.
  char32_t at(int64_t j) {
    while (i_ < j) {
      b_ += base::DecodeRune(std::string_view(s_).substr(b_)).width;
      i_++;
    }
    while (i_ > j) {
      b_ -= base::DecodeLastRune(std::string_view(s_).substr(0, b_)).width;
      i_--;
    }
    if (b_ >= static_cast<int64_t>(s_.size())) return 0;
    return base::DecodeRune(std::string_view(s_).substr(b_)).rune;
  }

 private:
  const std::string& s_;
  int64_t i_, b_;
};

// Reads a rope mode text in blocks of code points, so that a word search
// descends the rope once a block rather than once a character.
class ropeCursor {
 public:
  explicit ropeCursor(const buffer& b) : b_(b) {}
  char32_t at(int64_t j) {
    if (j < start_ || j >= start_ + static_cast<int64_t>(runes_.size())) {
      start_ = std::max<int64_t>(j - block / 2, 0);
      runes_ = base::ToRunes(b_.slice(start_, start_ + block));
    }
    return runes_[j - start_];
  }

 private:
  static constexpr int64_t block = 256;
  const buffer& b_;
  int64_t start_ = 0;
  std::u32string runes_;
};

// A code point that continues the grapheme cluster before it (a combining
// mark, a joiner, a variation selector, a skin tone): it is of the class of
// the character it extends, so word moves and word selection never stop
// between a letter and its decomposed accent.
bool extendsCluster(char32_t c) {
  return base::IsMark(c) || c == U'\u200c' || c == U'\u200d' || (c >= 0x1f3fb && c <= 0x1f3ff);
}

template <class At>
int64_t nextWordBy(int64_t i, int64_t n, At at) {
  // Marks at the start belong to the cluster the position lies in.
  int64_t base = i;
  while (base > 0 && base < n && extendsCluster(at(base))) base--;
  bool seen = false, word = base < n && base != i ? isWordRune(at(base)) : false;
  for (; i < n; i++) {
    char32_t c = at(i);
    if (!extendsCluster(c) || i == base) word = isWordRune(c);
    if (word) {
      seen = true;
    } else if (seen) {
      break;
    }
  }
  return i;
}

template <class At>
int64_t prevWordBy(int64_t i, At at) {
  bool seen = false;
  while (i > 0) {
    // The cluster that ends at i: its marks, then its base.
    int64_t start = i - 1;
    while (start > 0 && extendsCluster(at(start))) start--;
    if (isWordRune(at(start))) {
      seen = true;
    } else if (seen) {
      break;
    }
    i = start;
  }
  return i;
}

template <class At>
std::pair<int64_t, int64_t> wordAtBy(int64_t i, int64_t n, At at) {
  if (n == 0) return {0, 0};
  i = clampTo(i, 0, n - 1);
  // The class of the cluster that holds i is its base's.
  int64_t start = i;
  while (start > 0 && extendsCluster(at(start)) && at(start - 1) != U'\n') start--;
  bool word = isWordRune(at(start));
  auto same = [&](char32_t c) { return c != U'\n' && (extendsCluster(c) || isWordRune(c) == word); };
  while (start > 0) {
    char32_t c = at(start - 1);
    if (!same(c)) break;
    start--;
  }
  // A run that ends in marks keeps them; a mark left at the start went with
  // the cluster before, which is of another class.
  while (start < i && extendsCluster(at(start))) start++;
  int64_t end = i;
  while (end < n && same(at(end))) end++;
  return {start, end};
}

}  // namespace

int64_t countUnits(std::string_view s) {
  return static_cast<int64_t>(isASCII(s) ? s.size() : base::UTF16Len(s));
}

bool isWordRune(char32_t c) { return text::isWordRune(c); }

void buffer::sizeRecords(size_t c) {
  std::fill(paras.begin(), paras.end(), paragraph{});
  if (paras.capacity() < c || paras.capacity() > 4 * c) {
    paras = std::vector<paragraph>(c);
  } else {
    paras.resize(c);
  }
}

void buffer::set(std::string_view t) {
  indexed = false;
  root = nullptr;
  s.assign(t.data(), t.size());
  sizeRecords(std::count(s.begin(), s.end(), '\n') + 1);
  std::string_view v = s;
  size_t from = 0;
  for (size_t p = 1; p < paras.size(); p++) {
    size_t lf = v.find('\n', from);
    std::string_view piece = v.substr(from, lf + 1 - from);
    paras[p].byte = static_cast<int64_t>(lf + 1);
    paras[p].rune = paras[p - 1].rune + countRunes(piece);
    paras[p].units = paras[p - 1].units + countUnits(piece);
    from = lf + 1;
  }
  std::string_view last = v.substr(from);
  n = paras.back().rune + countRunes(last);
  units = paras.back().units + countUnits(last);
  version++;
}

void buffer::setSnapshot(textRoot r) {
  s.clear();
  indexed = true;
  root = std::move(r);
  n = root ? root->sum.runes : 0;
  units = root ? root->sum.units : 0;
  sizeRecords((root ? root->sum.lines : 0) + 1);
  version++;
}

std::string buffer::string() const { return indexed ? snap().Slice(0, n) : s; }

int64_t buffer::byteLen() const {
  if (indexed) return root ? root->sum.bytes : 0;
  return static_cast<int64_t>(s.size());
}

// Finding a start in a rope walks down the tree and counts through a leaf of
// up to textLeafBytes, and a frame of a text area asks for the starts of the
// paragraphs it shows many times over: each record keeps its start for the
// version it was found in, so one edit makes them all stale at once.
const paragraph& buffer::ropeStart(int64_t p) const {
  const paragraph& r = paras[size_t(p)];
  if (r.startVersion != version) {
    int64_t b = textLineStart(root, p);
    textSummary sum = textPrefix(root, b);
    r.rune = sum.runes;
    r.byte = b;
    r.units = sum.units;
    r.startVersion = version;
  }
  return r;
}

int64_t buffer::start(int64_t p) const {
  if (indexed) {
    if (p <= 0) return 0;
    if (p >= paragraphs()) return n;
    return ropeStart(p).rune;
  }
  return paras[clampTo(p, 0, paragraphs() - 1)].rune;
}

std::pair<int64_t, int64_t> buffer::next(int64_t p) const {
  if (indexed) {
    if (p + 1 <= 0) return {0, 0};
    if (p + 1 >= paragraphs()) return {n, byteLen()};
    const paragraph& r = ropeStart(p + 1);
    return {r.rune, r.byte};
  }
  if (p + 1 >= 0 && p + 1 < paragraphs()) return {paras[p + 1].rune, paras[p + 1].byte};
  return {n, static_cast<int64_t>(s.size())};
}

int64_t buffer::para(int64_t i) const {
  if (indexed) {
    if (paraVersion != version || paraPos != i) {
      paraIndex = snap().LineAt(i);
      paraVersion = version;
      paraPos = i;
    }
    return paraIndex;
  }
  auto it = std::upper_bound(paras.begin(), paras.end(), i, [](int64_t v, const paragraph& r) { return v < r.rune; });
  return std::max<int64_t>(it - paras.begin() - 1, 0);
}

int64_t buffer::byteOf(int64_t i) const {
  if (indexed) return textByteAt(root, i);
  i = clampTo(i, 0, n);
  int64_t p = para(i);
  const paragraph& P = paras[p];
  auto [nr, nb] = next(p);
  if (nr - P.rune == nb - P.byte) return P.byte + (i - P.rune);
  int64_t b = P.byte;
  for (int64_t k = i - P.rune; k > 0 && b < static_cast<int64_t>(s.size()); k--) {
    b += base::DecodeRune(std::string_view(s).substr(b)).width;
  }
  return b;
}

int64_t buffer::utf16At(int64_t i) const {
  if (indexed) return snap().UTF16Offset(i);
  i = clampTo(i, 0, n);
  const paragraph& P = paras[para(i)];
  return P.units + countUnits(std::string_view(s).substr(P.byte, byteOf(i) - P.byte));
}

int64_t buffer::runeAtUTF16(int64_t u) const {
  u = clampTo(u, 0, units);
  if (indexed) return textRuneAtUnits(root, u);
  auto it = std::upper_bound(paras.begin(), paras.end(), u, [](int64_t v, const paragraph& r) { return v < r.units; });
  int64_t p = std::max<int64_t>(it - paras.begin() - 1, 0);
  const paragraph& P = paras[p];
  auto [nr, nb] = next(p);
  if (nr - P.rune == nb - P.byte) return P.rune + (u - P.units);
  int64_t left = u - P.units, pos = P.rune;
  for (int64_t b = P.byte; b < nb;) {
    auto [r, w] = base::DecodeRune(std::string_view(s).substr(b, nb - b));
    int64_t cost = (w > 1 && r > 0xFFFF) ? 2 : 1;
    if (cost > left) break;
    left -= cost;
    pos++;
    b += w;
  }
  return pos;
}

std::string buffer::slice(int64_t a, int64_t b) const {
  if (indexed) return snap().Slice(a, b);
  int64_t b0 = byteOf(a), b1 = byteOf(b);
  return s.substr(b0, b1 - b0);
}

std::string buffer::text(int64_t p) const {
  if (indexed) {
    p = clampTo(p, 0, paragraphs() - 1);
    int64_t from = p == 0 ? 0 : ropeStart(p).byte;
    int64_t to = next(p).second;
    if (p + 1 < paragraphs()) to--;
    std::string out;
    out.reserve(size_t(to - from));
    textRead(root, from, to, out);
    return out;
  }
  int64_t from = paras[p].byte;
  int64_t to = next(p).second;
  if (p + 1 < paragraphs()) to--;
  return s.substr(from, to - from);
}

replacedParas buffer::replace(int64_t start, int64_t end, std::string_view ins) {
  int64_t k = std::count(ins.begin(), ins.end(), '\n');
  int64_t p0 = para(start), p1 = para(end);
  replacedParas out{p0, std::vector<paragraph>(paras.begin() + p0, paras.begin() + p1 + 1), k + 1};
  if (indexed) {
    root = textReplace(root, start, end, ins);
    n = root ? root->sum.runes : 0;
    units = root ? root->sum.units : 0;
    paras.erase(paras.begin() + p0 + 1, paras.begin() + p1 + 1);
    paras.insert(paras.begin() + p0 + 1, k, paragraph{});
    paras[p0] = paragraph{};
    version++;
    return out;
  }
  int64_t b0 = byteOf(start), b1 = byteOf(end);
  int64_t u0 = utf16At(start), u1 = utf16At(end);
  std::vector<paragraph> added;
  added.reserve(k);
  int64_t runes = 0, unitsIn = 0;
  for (size_t i = 0; i < ins.size();) {
    auto [r, w] = base::DecodeRune(ins.substr(i));
    runes++;
    unitsIn += (w > 1 && r > 0xFFFF) ? 2 : 1;
    i += w;
    if (w == 1 && ins[i - 1] == '\n') {
      added.push_back({start + runes, b0 + static_cast<int64_t>(i), u0 + unitsIn});
    }
  }
  int64_t dR = runes - (end - start), dB = static_cast<int64_t>(ins.size()) - (b1 - b0), dU = unitsIn - (u1 - u0);
  std::string next;
  next.reserve(s.size() + ins.size() - (b1 - b0));
  next.append(s, 0, b0);
  next.append(ins);
  next.append(s, b1);
  // Invalid bytes meeting at a seam may decode as one character: the
  // counts of the pieces no longer add up, so the index is made again.
  size_t seam1 = b0, seam2 = b0 + ins.size();
  if (textSeam(next, seam1).first != seam1 || textSeam(next, seam2).first != seam2) {
    set(next);
    return out;
  }
  s = std::move(next);
  n += dR;
  units += dU;
  paras.erase(paras.begin() + p0 + 1, paras.begin() + p1 + 1);
  paras.insert(paras.begin() + p0 + 1, added.begin(), added.end());
  paragraph& first = paras[p0];
  first = paragraph{first.rune, first.byte, first.units};
  for (size_t i = p0 + k + 1; i < paras.size(); i++) {
    paras[i].rune += dR;
    paras[i].byte += dB;
    paras[i].units += dU;
  }
  version++;
  return out;
}

char32_t buffer::runeAt(int64_t i) const {
  if (i < 0 || i >= n) return 0;
  return textRuneAtByte(root, textByteAt(root, i));
}

int64_t buffer::nextWord(int64_t i) const {
  i = clampTo(i, 0, n);
  if (indexed) {
    ropeCursor c(*this);
    return nextWordBy(i, n, [&](int64_t j) { return c.at(j); });
  }
  flatCursor c(s, i, byteOf(i));
  return nextWordBy(i, n, [&](int64_t j) { return c.at(j); });
}

int64_t buffer::prevWord(int64_t i) const {
  i = clampTo(i, 0, n);
  if (indexed) {
    ropeCursor c(*this);
    return prevWordBy(i, [&](int64_t j) { return c.at(j); });
  }
  flatCursor c(s, i, byteOf(i));
  return prevWordBy(i, [&](int64_t j) { return c.at(j); });
}

std::pair<int64_t, int64_t> buffer::wordAt(int64_t i) const {
  if (indexed) {
    ropeCursor c(*this);
    return wordAtBy(i, n, [&](int64_t j) { return c.at(j); });
  }
  int64_t from = clampTo(i, 0, std::max<int64_t>(n - 1, 0));
  flatCursor c(s, from, byteOf(from));
  return wordAtBy(i, n, [&](int64_t j) { return c.at(j); });
}

int64_t graphemes::of(const buffer& buf, int64_t p) {
  int64_t s = buf.start(p);
  if (valid && para == p && version == buf.version) return s;
  runes = base::ToRunes(buf.slice(s, buf.next(p).first));
  b.Reset(runes);
  para = p;
  version = buf.version;
  valid = true;
  return s;
}

int64_t graphemes::next(const buffer& buf, int64_t i) {
  if (i >= buf.n) return buf.n;
  int64_t s = of(buf, buf.para(i));
  return s + b.NextGrapheme(i - s);
}

int64_t graphemes::prev(const buffer& buf, int64_t i) {
  if (i <= 0) return 0;
  int64_t p = buf.para(i);
  if (i == buf.start(p)) p--;
  int64_t s = of(buf, p);
  return s + b.PrevGrapheme(i - s);
}

void heights::reset(const std::vector<paragraph>& records) {
  size_t P = records.size();
  if (measured.capacity() > 4 * (P + 1)) {
    measured = {};
    unknown = {};
  }
  measured.assign(P + 1, 0);
  unknown.assign(P + 1, 0);
  for (size_t i = 0; i < P; i++) {
    if (records[i].h > 0) {
      measured[i + 1] = records[i].h;
    } else {
      unknown[i + 1] = 1;
    }
  }
  for (size_t j = 1; j <= P; j++) {
    size_t k = j + (j & -j);
    if (k <= P) {
      measured[k] += measured[j];
      unknown[k] += unknown[j];
    }
  }
}

void heights::add(int64_t i, double dh, int32_t du) {
  int64_t P = count();
  for (int64_t j = i + 1; j <= P && j > 0; j += j & -j) {
    measured[j] += dh;
    unknown[j] += du;
  }
}

double heights::top(int64_t i) const {
  i = clampTo(i, 0, count());
  double sum = 0;
  int64_t unk = 0;
  for (int64_t j = i; j > 0; j -= j & -j) {
    sum += measured[j];
    unk += unknown[j];
  }
  return sum + static_cast<double>(unk) * est;
}

std::pair<double, int64_t> heights::totals() const {
  double sum = 0;
  int64_t unk = 0;
  for (int64_t j = count(); j > 0; j -= j & -j) {
    sum += measured[j];
    unk += unknown[j];
  }
  return {sum, unk};
}

int64_t heights::at(double y) const {
  int64_t P = count();
  if (P <= 0) return 0;
  int64_t step = 1;
  while (step * 2 <= P) step *= 2;
  int64_t pos = 0;
  double acc = 0;
  for (; step > 0; step /= 2) {
    int64_t k = pos + step;
    if (k > P) continue;
    double c = acc + measured[k] + unknown[k] * est;
    if (y >= c) {
      pos = k;
      acc = c;
    }
  }
  return std::min(pos, P - 1);
}

}  // namespace ui
