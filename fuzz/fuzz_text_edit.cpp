// libFuzzer target for the text editor: one editor keeps its text flat, a
// twin shows a document and keeps a rope, and both take the same stream of
// keys, typed text, compositions, commands, undo and redo, selections,
// presses and the input method's UTF-16 calls. After every step the twins
// agree on text, selection, composition and history; caret and anchor lie in
// the text; the counts match base's own; an undo followed by a redo gives the
// text back; and plain typing over a selection gives what a string splice
// gives.
//
// Built with clang and run by scripts/fuzz, which compiles this target's
// package with coverage and the sanitizers, links the rest from the default
// build folder and starts from its seeds:
//   scripts/fuzz fuzz_text_edit              (5 seconds)
//   scripts/fuzz -t 600 fuzz_text_edit       (longer)
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "base/unicode.h"
#include "qelo/internal/text/system.h"
#include "qelo/ui/editor.h"
#include "qelo/ui/node.h"
#include "qelo/ui/state.h"
#include "qelo/ui/testkit/window.h"
#include "qelo/ui/text_buffer.h"
#include "qelo/ui/text_input_client.h"

namespace {

// Names the failed line, so that a crash reads without a debugger.
void check(bool ok, int line = __builtin_LINE()) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_text_edit.cpp:%d: check failed\n", line);
  std::abort();
}

struct reader {
  std::string_view in;
  uint8_t byte() {
    if (in.empty()) return 0;
    auto b = static_cast<uint8_t>(in[0]);
    in.remove_prefix(1);
    return b;
  }
  int64_t small(int64_t span) { return int64_t(byte()) % span; }
  // Short texts from pieces that matter to an editor: ASCII, multi-byte
  // letters, a pair of UTF-16 units, line ends, stray and cut-off bytes.
  std::string text() {
    static constexpr std::array<std::string_view, 14> pieces = {
        "a", "b", " ", "\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "\n", "\r", "\r\n", "\x80",
        "\xE4\xB8", "\xED\xA0\x80", "\xD7\x90", "e\xCC\x81"};
    std::string out;
    for (int64_t n = small(6); n > 0; --n) out += pieces[size_t(small(pieces.size()))];
    return out;
  }
};

constexpr std::array<ui::Key, 16> keys = {
    platform::KeyEnter, platform::KeyBackspace, platform::KeyDelete, platform::KeyHome, platform::KeyEnd,
    platform::KeyPageUp, platform::KeyPageDown, platform::KeyLeft, platform::KeyRight, platform::KeyUp,
    platform::KeyDown, ui::letterKey('a'), ui::letterKey('z'), ui::letterKey('y'), ui::letterKey('k'),
    ui::letterKey('x')};
constexpr std::array<std::string_view, 7> commands = {"cut", "copy", "paste", "undo", "redo", "selectAll", "delete"};

// The byte offset of code point i, counting as base does (an invalid byte
// is one code point).
size_t byteOf(std::string_view s, int64_t i) {
  size_t b = 0;
  for (; i > 0 && b < s.size(); --i) b += std::max<size_t>(1, size_t(base::DecodeRune(s.substr(b)).width));
  return b;
}

// One editor in an element's state, with its input-method client.
struct twin {
  ui::state* st = nullptr;
  std::shared_ptr<ui::editor> ed;
  std::shared_ptr<ui::widgetTextInput> client;
  ui::node nd;

  void make(ui::engine& rt, uint64_t id, bool multiline, ui::clock* clk) {
    st = rt.lookState(id).first;
    st->editor = ed = std::make_shared<ui::editor>();
    ed->multiline = multiline;
    ed->clk = clk;
    client = std::make_shared<ui::widgetTextInput>(ed.get(), &rt, id);
    ed->client = client;
    nd.st = st;
    st->w = 200;
    st->h = 60;
  }
  void run(ui::engine& rt, ui::editEvent ev) {
    ed->queue.push_back(std::move(ev));
    ed->process(rt.c, &nd);
  }
  void layOut() {
    text::Params p;
    std::string shown = ed->String();
    shown.insert(byteOf(shown, ed->sel.caret), ed->compose);
    p.Text = shown;
    p.Style.Family = "DejaVu Sans";
    p.Style.Size = 12;
    p.Width = ed->multiline ? 120 : 0;
    ed->layout = text::Shared().Layout(p);
  }
};

void invariants(const ui::editor& e) {
  std::string s = e.String();
  if (std::getenv("FUZZ_TEXT_EDIT_TRACE")) {
    std::fprintf(stderr, "n %lld caret %lld anchor %lld compose %zu bytes, text:", (long long)e.n(),
                 (long long)e.sel.caret, (long long)e.sel.anchor, e.compose.size());
    for (unsigned char c : s) std::fprintf(stderr, " %02x", c);
    std::fprintf(stderr, "\n");
  }
  check(e.n() == int64_t(base::RuneCount(s)));
  check(e.buf.units == int64_t(base::UTF16Len(s)));
  check(e.sel.caret >= 0 && e.sel.caret <= e.n());
  check(e.sel.anchor >= 0 && e.sel.anchor <= e.n());
  int64_t last = 0;
  for (const text::Range& r : e.selectedRanges()) {
    check(r.Start >= last && r.Start <= r.End && r.End <= e.n());
    last = r.End;
  }
  check(e.undo.size() <= ui::undoLimit);
}

void same(const ui::editor& a, const ui::editor& b) {
  check(a.String() == b.String());
  check(a.sel.caret == b.sel.caret && a.sel.anchor == b.sel.anchor);
  check(a.sel.visualSelection == b.sel.visualSelection);
  check(a.compose == b.compose);
  check(a.undo.size() == b.undo.size() && a.redo.size() == b.redo.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  reader r{std::string_view(reinterpret_cast<const char*>(data), size)};
  // One window for every input: making an engine costs far more than a run.
  static auto* window = new ui::testkit::Window;
  ui::testkit::Window& w = *window;
  w.host->writeClipboard("");
  bool multiline = r.byte() & 1;
  twin flat, rope;
  flat.make(*w.rt, 7, multiline, &w.clk);
  rope.make(*w.rt, 8, multiline, &w.clk);
  std::string initial = r.text();
  flat.ed->setText(initial);
  ui::TextBuffer doc;
  doc.Set(initial);
  rope.ed->loadBuffer(doc.Snapshot());
  check(flat.ed->String() == rope.ed->String());

  for (int step = 0; step < 64 && !r.in.empty(); ++step) {
    uint8_t op = r.byte() % 12;
    if (std::getenv("FUZZ_TEXT_EDIT_TRACE")) std::fprintf(stderr, "op %d\n", op);
    // What the input method may name, in UTF-16 units of the text with the
    // composition, a little beyond both ends.
    int64_t units = flat.ed->buf.units + int64_t(base::UTF16Len(flat.ed->compose));
    auto offset = [&] { return int(r.small(units + 4) - 2); };
    std::string typed;
    bool plain = false;
    std::string before = flat.ed->String();
    auto [lo, hi] = flat.ed->span();
    bool simple = !flat.ed->sel.visualSelection && flat.ed->compose.empty() && !flat.ed->readOnly;

    switch (op) {
      case 0: {
        typed = r.text();
        plain = !typed.empty() && std::all_of(typed.begin(), typed.end(), [](char c) { return c >= ' ' && c < 127; });
        for (twin* t : {&flat, &rope}) t->run(*w.rt, {.kind = ui::editText, .text = typed});
        break;
      }
      case 1: {
        ui::Key k = keys[size_t(r.small(keys.size()))];
        auto m = ui::Modifiers(r.byte() & 15);
        for (twin* t : {&flat, &rope}) t->run(*w.rt, {.kind = ui::editKey, .mods = m, .key = k});
        break;
      }
      case 2: {
        std::string name(commands[size_t(r.small(commands.size()))]);
        if (std::getenv("FUZZ_TEXT_EDIT_TRACE")) std::fprintf(stderr, "command %s\n", name.c_str());
        for (twin* t : {&flat, &rope}) t->run(*w.rt, {.kind = ui::editCommand, .text = name});
        break;
      }
      case 3: {
        std::string c = r.text();
        int64_t caret = r.small(8) - 1;
        for (twin* t : {&flat, &rope}) t->run(*w.rt, {.kind = ui::editCompose, .text = c, .caret = caret});
        break;
      }
      case 4: {
        int64_t a = r.small(flat.ed->n() + 4) - 2, b = r.small(flat.ed->n() + 4) - 2;
        for (twin* t : {&flat, &rope}) {
          t->run(*w.rt, {.kind = ui::editKey, .key = 0, .replace = true, .from = a, .to = b});
        }
        break;
      }
      case 5: {
        bool ranged = r.byte() & 1;
        platform::TextRange range{offset(), offset()};
        std::string c = r.text();
        platform::TextRange selected{int(r.small(6)) - 1, int(r.small(6)) - 1};
        if (std::getenv("FUZZ_TEXT_EDIT_TRACE")) {
          std::fprintf(stderr, "mark %d (%d, %d) %zu bytes\n", ranged, range.Start, range.End, c.size());
        }
        for (twin* t : {&flat, &rope}) t->client->SetMarkedText(ranged ? &range : nullptr, c, selected);
        break;
      }
      case 6: {
        bool ranged = r.byte() & 1;
        platform::TextRange range{offset(), offset()};
        std::string c = r.text();
        if (std::getenv("FUZZ_TEXT_EDIT_TRACE")) {
          std::fprintf(stderr, "replace %d (%d, %d) %zu bytes\n", ranged, range.Start, range.End, c.size());
        }
        for (twin* t : {&flat, &rope}) t->client->ReplaceText(ranged ? &range : nullptr, c);
        break;
      }
      case 7:
        for (twin* t : {&flat, &rope}) t->client->UnmarkText();
        break;
      case 8: {
        platform::TextRange range{offset(), offset()};
        for (twin* t : {&flat, &rope}) {
          platform::TextSelection s = t->client->Selection();
          check(s.Range.Start >= 0 && s.Range.Start <= s.Range.End);
          auto [txt, got] = t->client->TextForRange(range);
          check(got.Start >= 0 && got.Start <= got.End);
          check(int64_t(base::UTF16Len(txt)) <= got.End - got.Start);
          if (auto m = t->client->MarkedRange()) check(m->Start >= 0 && m->Start <= m->End);
          (void)t->client->BoundsForRange(range);
          (void)t->client->IndexForPoint(r.small(200), r.small(60));
        }
        check(flat.client->Selection().Range.End == rope.client->Selection().Range.End);
        break;
      }
      case 9:
        w.clk.Advance(base::Duration(int64_t(r.byte()) * 10'000'000));
        break;
      case 10:
        for (twin* t : {&flat, &rope}) t->layOut();
        break;
      case 11: {
        float x = r.small(200), y = r.small(60);
        int64_t clicks = r.small(4);
        bool drag = r.byte() & 1;
        for (twin* t : {&flat, &rope}) {
          if (drag) {
            t->ed->drag(x, y);
          } else {
            t->ed->press(x, y, clicks, 0);
          }
          t->ed->dragging = false;
        }
        break;
      }
    }
    invariants(*flat.ed);
    invariants(*rope.ed);
    same(*flat.ed, *rope.ed);
    if (plain && simple && !flat.ed->readOnly) {
      // Plain typing replaces the selection, and nothing else, with what was typed.
      std::string want = before.substr(0, byteOf(before, lo)) + typed + before.substr(byteOf(before, hi));
      check(flat.ed->String() == want);
    }
    if (op == 2 && !flat.ed->undo.empty() && flat.ed->compose.empty() && (r.byte() & 1)) {
      // Undo and redo at once give the text back.
      std::string now = flat.ed->String();
      flat.run(*w.rt, {.kind = ui::editCommand, .text = "undo"});
      flat.run(*w.rt, {.kind = ui::editCommand, .text = "redo"});
      rope.run(*w.rt, {.kind = ui::editCommand, .text = "undo"});
      rope.run(*w.rt, {.kind = ui::editCommand, .text = "redo"});
      check(flat.ed->String() == now);
      same(*flat.ed, *rope.ed);
    }
  }
  return 0;
}
