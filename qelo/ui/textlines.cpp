// Line metrics of a text input for the application: from the text area's
// height tree when it has been laid out, else one line height per line.
#include <algorithm>
#include <cmath>

#include "qelo/ui/editor.h"
#include "qelo/ui/input_text.h"
#include "qelo/ui/textarea.h"

namespace ui {

namespace {

// Before anything was laid out a line counts this tall.
constexpr float defaultLineHeight = 18;

// The tracked editor's area once laid out, brought up to the buffer first.
area* usableArea(editor* ed) {
  if (!ed || !ed->area || !(ed->area->line.Height > 0)) return nullptr;
  area* a = ed->area.get();
  if (a->version != ed->buf.version || a->hs.measured.size() != ed->buf.paras.size() + 1) {
    // Lines changed since the last layout count with the estimate until laid out again.
    a->sync(ed->buf, a->params);
  }
  return a;
}

float lineHeight(const editor* ed) {
  if (ed && ed->layout && !ed->layout->Lines.empty()) return ed->layout->Lines.front().Height;
  return defaultLineHeight;
}

}  // namespace

int64_t TextLines::Count() const {
  std::shared_ptr<editor> e = ed.lock();
  return e ? e->buf.paragraphs() : 0;
}

float TextLines::Top(int64_t i) const {
  std::shared_ptr<editor> e = ed.lock();
  if (area* a = usableArea(e.get())) return float(a->top(std::clamp<int64_t>(i, 0, e->buf.paragraphs())));
  return lineHeight(e.get()) * float(i);
}

float TextLines::Height() const { return Top(Count()); }

int64_t TextLines::At(float y) const {
  std::shared_ptr<editor> e = ed.lock();
  int64_t count = e ? e->buf.paragraphs() : 0;
  if (count == 0) return 0;
  if (area* a = usableArea(e.get())) return std::min(a->hs.at(std::max(double(y), 0.0)), count - 1);
  double line = std::trunc(double(y) / lineHeight(e.get()));
  return std::clamp<int64_t>(int64_t(std::clamp(line, -1.0, double(count))), 0, count - 1);
}

std::vector<int64_t> TextLines::Rows(int64_t i) const { return AppendRows({}, i); }

std::vector<int64_t> TextLines::AppendRows(std::vector<int64_t> rows, int64_t i) const {
  std::shared_ptr<editor> e = ed.lock();
  area* a = usableArea(e.get());
  if (!a || i < 0 || i >= e->buf.paragraphs()) {
    rows.push_back(0);
    return rows;
  }
  text::Layout* l = a->paraLayout(*e, i);
  if (l->Lines.empty()) {
    rows.push_back(0);
    return rows;
  }
  int64_t start = e->buf.start(i);
  for (const text::Line& line : l->Lines) rows.push_back(a->global(*e, i, line.Start) - start);
  return rows;
}

}  // namespace ui
