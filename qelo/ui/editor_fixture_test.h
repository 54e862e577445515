// An editor on a headless window: events go through its queue as the engine
// would send them, on the window's manual clock.
#pragma once

#include <string>

#include "base/unicode.h"
#include "qelo/internal/text/system.h"
#include "qelo/ui/editor.h"
#include "qelo/ui/node.h"
#include "qelo/ui/state.h"
#include "qelo/ui/testkit/window.h"

namespace ui {

struct editorKit {
  testkit::Window w;
  editor ed;
  state* st = nullptr;
  node nd;

  explicit editorKit(bool multiline = false) {
    ed.multiline = multiline;
    ed.clk = &w.clk;
    st = w.rt->lookState(7).first;
    nd.st = st;
  }
  context& c() { return w.rt->c; }
  void run(editEvent ev) {
    ed.queue.push_back(std::move(ev));
    ed.process(c(), &nd);
  }
  // Each code point as its own text event, as typing delivers them.
  void type(std::string_view s) {
    for (char32_t r : base::ToRunes(s)) run({.kind = editText, .text = base::EncodeRune(r)});
  }
  void key(Modifiers m, Key k) { run({.kind = editKey, .mods = m, .key = k}); }
  void command(std::string name) { run({.kind = editCommand, .text = std::move(name)}); }
  void wait(base::Duration d) { w.clk.Advance(d); }
  void select(int64_t anchor, int64_t caret) {
    ed.sel.anchor = anchor;
    ed.sel.caret = caret;
  }
  // Lays the editor's text out as a single input does (no wrapping).
  void layOut(float size = 12, float lineHeight = 0, std::string family = "DejaVu Sans") {
    text::Params p;
    p.Text = ed.String();
    p.Style.Family = std::move(family);
    p.Style.Size = size;
    p.Style.LineHeight = lineHeight;
    ed.layout = text::Shared().Layout(p);
  }
};

}  // namespace ui
