// ui::buffer: the text of one editor with its paragraph index, and the
// conversions between code points, bytes and UTF-16 units that editing,
// input methods and painting need. A buffer bound to a string keeps the text
// flat with a full paragraph index; one showing a TextBuffer keeps a private
// rope root shared node for node with the document.
//
// Beside it: ui::graphemes, an editor's cache of one paragraph's grapheme
// boundaries, and ui::heights, a text area's paragraph heights in a Fenwick
// tree so that offsets and hit tests cost O(log paragraphs).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qelo/internal/text/boundaries.h"
#include "qelo/ui/text_buffer.h"

namespace text {
class Layout;
}

namespace ui {

// One paragraph: its start and what a text area cached for it. A flat
// buffer keeps the start current; a rope buffer finds it on demand and keeps
// it for the version it was found in.
struct paragraph {
  mutable int64_t rune = 0, byte = 0, units = 0;
  mutable uint64_t startVersion = 0;  // rope mode: the buffer version rune and byte hold for
  std::shared_ptr<text::Layout> layout;
  std::string compose, spans;
  float h = 0;
};

// What a replacement did to the paragraph index: records first..first+count-1
// now stand where the removed records stood.
struct replacedParas {
  int64_t first = 0;
  std::vector<paragraph> removed;
  int64_t count = 0;
};

int64_t countUnits(std::string_view s);
// Letters (L), decimal digits (Nd) and the low line.
bool isWordRune(char32_t c);

struct buffer {
  std::string s;
  int64_t n = 0;
  int64_t units = 0;
  std::vector<paragraph> paras = std::vector<paragraph>(1);
  uint64_t version = 0;
  bool indexed = false;
  textRoot root;

  void set(std::string_view text);
  void setSnapshot(textRoot r);
  std::string string() const;
  int64_t byteLen() const;
  int64_t paragraphs() const { return static_cast<int64_t>(paras.size()); }
  int64_t start(int64_t p) const;
  // The start of the paragraph after p as (position, byte offset).
  std::pair<int64_t, int64_t> next(int64_t p) const;
  int64_t para(int64_t i) const;
  int64_t byteOf(int64_t i) const;
  int64_t utf16At(int64_t i) const;
  int64_t runeAtUTF16(int64_t u) const;
  std::string slice(int64_t a, int64_t b) const;
  std::string text(int64_t p) const;
  // Replaces [start, end) (ordered, within the text) and updates the index.
  replacedParas replace(int64_t start, int64_t end, std::string_view inserted);
  char32_t runeAt(int64_t i) const;
  int64_t nextWord(int64_t i) const;
  int64_t prevWord(int64_t i) const;
  std::pair<int64_t, int64_t> wordAt(int64_t i) const;

 private:
  TextSnapshot snap() const { return TextSnapshot(root, 0); }
  // Rope mode: paragraph p's record with its start filled in for this version.
  const paragraph& ropeStart(int64_t p) const;
  // Rope mode: the last position looked up by para, and its paragraph.
  mutable uint64_t paraVersion = 0;
  mutable int64_t paraPos = 0, paraIndex = 0;
  void sizeRecords(size_t c);
  // The code point at or before a position, in either mode.
  char32_t at(int64_t i) const;
};

// Grapheme boundaries of one paragraph, reused while neither the paragraph
// asked for nor the buffer changes.
struct graphemes {
  text::Boundaries b;
  std::u32string runes;  // what b was given; it keeps only a view
  int64_t para = 0;
  uint64_t version = 0;
  bool valid = false;

  int64_t of(const buffer& buf, int64_t p);
  int64_t next(const buffer& buf, int64_t i);
  int64_t prev(const buffer& buf, int64_t i);
};

// Paragraph heights of a text area; a paragraph not measured yet counts as est.
struct heights {
  std::vector<double> measured;
  std::vector<int32_t> unknown;
  double est = 0;

  void reset(const std::vector<paragraph>& records);
  void add(int64_t i, double dh, int32_t du);
  double top(int64_t i) const;
  std::pair<double, int64_t> totals() const;
  int64_t at(double y) const;

 private:
  int64_t count() const { return measured.empty() ? 0 : static_cast<int64_t>(measured.size()) - 1; }
};

}  // namespace ui
