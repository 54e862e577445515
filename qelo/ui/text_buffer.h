// ui::TextBuffer: a versioned text document that any thread may read and
// change, for long inputs and text areas. The text lives in a persistent AVL
// rope whose nodes never change once built, so a TextSnapshot (or an editor's
// private root) stays readable while the document moves on.
//
//   ui::TextBuffer doc;
//   doc.Set("Printers\nJobs");
//   ui::TextSnapshot snap = doc.Snapshot();   // consistent answers from here on
//   auto [start, end] = snap.LineRange(1);    // (9, 13)
//   doc.Replace(0, 8, "Queues");              // snap still reads "Printers\nJobs"
//
// Positions count code points (an invalid UTF-8 byte is one code point and one
// UTF-16 unit); the UTF16 operations count UTF-16 code units. Out-of-range
// positions are clamped and reversed ranges ordered.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "base/errors.h"

namespace ui {

// Counts of a piece of text; only "\n" counts as a line break.
struct textSummary {
  int64_t bytes = 0;
  int64_t runes = 0;
  int64_t units = 0;
  int64_t lines = 0;

  textSummary operator+(const textSummary& o) const {
    return {bytes + o.bytes, runes + o.runes, units + o.units, lines + o.lines};
  }
  textSummary operator-(const textSummary& o) const {
    return {bytes - o.bytes, runes - o.runes, units - o.units, lines - o.lines};
  }
  bool operator==(const textSummary&) const = default;
};

// A rope node: a leaf holding bytes, or an inner node over two children.
struct textNode {
  std::shared_ptr<const textNode> left, right;
  std::string text;
  textSummary sum;
  int64_t height = 0;

  bool leaf() const { return !left; }
};
using textRoot = std::shared_ptr<const textNode>;

// A leaf cut from a longer text ends at the first code-point boundary at or
// after this many bytes; a join merges two leaves that fit in it.
inline constexpr int64_t textLeafBytes = 4096;

textSummary summarizeText(std::string_view s);
textRoot textLeaf(std::string_view s);
textRoot textTree(std::string_view s);
textRoot textJoin(const textRoot& a, const textRoot& b);
textRoot textBalance(const textRoot& n);
std::pair<textRoot, textRoot> textSplit(const textRoot& n, int64_t at);
textRoot textReplace(const textRoot& root, int64_t start, int64_t end, std::string_view s);
int64_t textByteAt(const textRoot& n, int64_t i);
int64_t textRuneAtUnits(const textRoot& n, int64_t u);
textSummary textPrefix(const textRoot& n, int64_t b);
int64_t textLineStart(const textRoot& n, int64_t line);
void textRead(const textRoot& n, int64_t from, int64_t to, std::string& out);
// Where two texts meet at byte p of t, the bytes of a valid sequence that
// crosses p, begun by a lead byte within the three bytes before it; (p, p)
// when none does. Text put together there decodes differently from its pieces.
std::pair<size_t, size_t> textSeam(std::string_view t, size_t p);
// The code point at byte offset b (0 at or past the end); an invalid byte reads as U+FFFD.
char32_t textRuneAtByte(const textRoot& n, int64_t b);

// A byte sink: takes bytes and answers how many it accepted and an error.
using TextWriter = std::function<std::pair<int64_t, base::Error>(std::string_view)>;
// What WriteTo returns when a writer accepts fewer bytes without an error.
extern const base::Error ErrShortWrite;

// The document at one version. Small; copy it freely.
class TextSnapshot {
 public:
  TextSnapshot() = default;
  TextSnapshot(textRoot root, uint64_t version) : root(std::move(root)), version(version) {}

  int64_t Len() const { return sum().runes; }
  int64_t ByteLen() const { return sum().bytes; }
  int64_t UTF16Len() const { return sum().units; }
  int64_t LineCount() const { return sum().lines + 1; }
  uint64_t Version() const { return version; }
  std::string String() const;
  std::string Slice(int64_t start, int64_t end) const;
  int64_t UTF16Offset(int64_t i) const;
  int64_t RuneOffset(int64_t u) const;
  // The text of a UTF-16 range with each invalid byte as U+FFFD, and the range served.
  std::tuple<std::string, int64_t, int64_t> TextForRange(int64_t start, int64_t end) const;
  std::pair<int64_t, base::Error> WriteTo(const TextWriter& w) const;
  // The code-point range of a 0-based line, without its "\n".
  std::pair<int64_t, int64_t> LineRange(int64_t line) const;
  std::string Line(int64_t line) const;
  int64_t LineAt(int64_t i) const;

  // The same document state: the same root node and the same version.
  bool operator==(const TextSnapshot& o) const { return root == o.root && version == o.version; }

  textRoot root;
  uint64_t version = 0;

 private:
  textSummary sum() const { return root ? root->sum : textSummary{}; }
};

class TextBuffer {
 public:
  TextBuffer() = default;
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;

  TextSnapshot Snapshot() const;
  int64_t Len() const { return Snapshot().Len(); }
  int64_t ByteLen() const { return Snapshot().ByteLen(); }
  int64_t UTF16Len() const { return Snapshot().UTF16Len(); }
  int64_t LineCount() const { return Snapshot().LineCount(); }
  uint64_t Version() const { return Snapshot().Version(); }
  std::string String() const { return Snapshot().String(); }
  std::string Slice(int64_t start, int64_t end) const { return Snapshot().Slice(start, end); }
  int64_t UTF16Offset(int64_t i) const { return Snapshot().UTF16Offset(i); }
  int64_t RuneOffset(int64_t u) const { return Snapshot().RuneOffset(u); }
  std::tuple<std::string, int64_t, int64_t> TextForRange(int64_t start, int64_t end) const {
    return Snapshot().TextForRange(start, end);
  }
  std::pair<int64_t, base::Error> WriteTo(const TextWriter& w) const { return Snapshot().WriteTo(w); }

  void Set(std::string_view s);
  void Restore(const TextSnapshot& snap);
  void Replace(int64_t start, int64_t end, std::string_view s);
  // Replaces a UTF-16 range; answers the UTF-16 range actually replaced.
  std::pair<int64_t, int64_t> ReplaceUTF16(int64_t start, int64_t end, std::string_view s);
  // Installs root only while the document is still at expected.
  std::pair<TextSnapshot, bool> compareRestore(const TextSnapshot& expected, textRoot root);

 private:
  void install(textRoot r);

  mutable std::shared_mutex mu;
  textRoot root;
  uint64_t version = 0;
};

}  // namespace ui
