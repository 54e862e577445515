// Forms: label widths, baseline rows, description and error lines, and the
// form and field builders that set them up.
#include "qelo/ui/form.h"

#include <algorithm>

#include "qelo/ui/editor.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/layout.h"
#include "qelo/ui/local.h"
#include "qelo/ui/textarea.h"

namespace ui {

namespace {

bool outOfFlow(const node* n) { return n->has(flagAbsolute) || n->attach != 0; }

bool controlLike(const node* n) { return n->flags & (flagClicks | flagFocusable | flagEditable); }

// Searches depth first and tests a child before its descendants, so an outer focusable box wins
// over an input inside it. The node n itself is not tested.
node* firstControlNode(node* n) {
  for (node* c = n->first; c; c = c->next) {
    if (c->has(flagFocusable) || c->has(flagEditable)) return c;
    if (node* d = firstControlNode(c)) return d;
  }
  return nullptr;
}

void describe(node* n, const std::string& text) {
  n->description = n->description.empty() ? text : n->description + "\n" + text;
}

}  // namespace

// Measures the labels in one loop before the next sets a width on them. The flag makes a second
// call in the same build return at once; Form clears it together with the list.
void formBuild::alignLabels() {
  if (aligned) return;
  aligned = true;
  float w = 0;
  for (node* l : labels) w = std::max(w, intrinsic(l, true));
  for (node* l : labels) {
    l->Width(w);
    l->intrOK = 0;  // the widths it kept were measured before it had one
  }
}

namespace layoutHooks {
void alignLabels(node* n) {
  if (n->form) n->form->alignLabels();
}
void alignBaselines(node* n) { ui::alignBaselines(n); }
}  // namespace layoutHooks

// ---- description and error lines

node* fieldText(node* n, const std::string& text, Color color) {
  // Outside a field no line is added and n itself is returned, so the caller puts the description
  // or error state on the element. Inside one they go to the control, or to the row when there is
  // none.
  fieldParts* f = n->field;
  if (!f || !f->content || !n->c) return n;
  context& c = *n->c;
  f->content->Children([&] {
    node* t = c.newElement(kindText);
    t->text = text;
    t->ts.set |= textStyle::bitColor | textStyle::bitSize;
    t->ts.color = color;
    t->ts.size = (c.theme ? c.theme->FontSize : 13) - 1;
  });
  return f->control ? f->control : n;
}

node* node::Description(const std::string& text) {
  if (text.empty()) return this;
  Color muted = c && c->theme ? c->theme->TextMuted : Color{};
  describe(fieldText(this, text, muted), text);
  return this;
}

node* node::Error(const std::string& text) {
  if (text.empty()) return this;
  Color danger = c && c->theme ? c->theme->Danger : Color{};
  node* t = fieldText(this, text, danger);
  t->invalid = true;
  describe(t, text);
  return this;
}

// ---- baselines

const text::Line* firstLine(node* n) {
  if (n->has(flagInvisible)) return nullptr;
  if (n->kind == kindText) {
    auto* l = static_cast<text::Layout*>(n->tl.get());
    return l && !l->Lines.empty() ? &l->Lines.front() : nullptr;
  }
  if (n->kind == kindInput) {
    editor* ed = editorOf(n);
    if (!ed) return nullptr;
    if (ed->area && ed->area->version != 0) {
      const auto& l = ed->buf.paras.front().layout;
      return l && !l->Lines.empty() ? &l->Lines.front() : &ed->area->line;
    }
    return ed->layout && !ed->layout->Lines.empty() ? &ed->layout->Lines.front() : nullptr;
  }
  for (node* c = n->first; c; c = c->next) {
    if (outOfFlow(c)) continue;
    if (const text::Line* l = firstLine(c)) return l;
  }
  return nullptr;
}

// A control without height gives no result, and the caller's loop goes on to the next sibling. On
// the way up each level adds its child's y: a control 20 high at y 4 in a box at y 10 comes back
// as {14, 20}.
std::optional<std::pair<float, float>> firstControl(node* n) {
  if (controlLike(n) || !n->first) {
    if (n->h > 0) return std::pair<float, float>{0, n->h};
    return std::nullopt;
  }
  for (node* c = n->first; c; c = c->next) {
    if (c->has(flagInvisible) || outOfFlow(c)) continue;
    if (auto r = firstControl(c)) return std::pair<float, float>{r->first + c->y, r->second};
  }
  return std::nullopt;
}

std::optional<float> firstBaseline(node* n) {
  if (n->has(flagInvisible)) return std::nullopt;
  if (n->kind == kindText) {
    const text::Line* l = firstLine(n);
    if (!l) return std::nullopt;
    return n->border[0] + n->pad[0] + l->Baseline;
  }
  if (n->kind == kindInput) {
    editor* ed = editorOf(n);
    const text::Line* l = firstLine(n);
    if (!ed || !l) return std::nullopt;
    return ed->originY + l->Baseline;
  }
  for (node* c = n->first; c; c = c->next) {
    if (c->has(flagInvisible) || outOfFlow(c)) continue;
    if (auto b = firstBaseline(c)) return *b + c->y;
  }
  return std::nullopt;
}

// The first child in flow whose line has an ascent supplies the reference metrics. One loop finds
// the lowest baseline and the next moves the children onto it: with tops at 0 and baselines at 12
// and 18, the first child goes to y 6 and the other stays. Without a reference line nothing moves.
void alignBaselines(node* row) {
  const text::Line* ref = nullptr;
  for (node* c = row->first; c && !ref; c = c->next) {
    if (outOfFlow(c)) continue;
    const text::Line* l = firstLine(c);
    if (l && l->Ascent != 0) ref = l;
  }
  if (!ref) return;
  float a = ref->Ascent, d = ref->Descent;
  // A child without text centres its first control on the reference line.
  auto baseline = [&](node* c) -> std::optional<float> {
    if (auto b = firstBaseline(c)) return b;
    // The middle of a text line lies (a - d) / 2 above its baseline. With a 12, d 4 and a control
    // 20 high at the top, 10 + 4 gives a baseline of 14, so the control's centre at 10 meets the
    // middle of the line.
    if (auto ctl = firstControl(c)) return ctl->first + ctl->second / 2 + (a - d) / 2;
    return std::nullopt;
  };
  float m = 0;
  for (node* c = row->first; c; c = c->next) {
    if (outOfFlow(c)) continue;
    if (auto b = baseline(c)) m = std::max(m, c->y + *b);
  }
  for (node* c = row->first; c; c = c->next) {
    if (outOfFlow(c)) continue;
    if (auto b = baseline(c)) c->y = m - *b;
  }
}

// ---- builders

Element Form(Context& c) {
  context* bc = c.resolve();
  if (!bc) return {};
  node* n = bc->newElement(kindBox);
  if (!n->st) return elementOf(n);
  // The record is emptied on each call, so label nodes of an earlier build do not stay in the
  // list.
  formBuild* f = coreLocal<formBuild>(n, "form", [] { return formBuild{}; });
  *f = formBuild{};
  n->form = f;
  n->GapY(bc->theme ? bc->theme->Space(2) : 8);
  return elementOf(n);
}

Element Field(Context& c, const std::string& label, const Func<void()>& build) {
  context* bc = c.resolve();
  if (!bc) return {};
  node* row = bc->newElement(kindBox);
  row->Row();
  row->align = AlignStart;
  row->baselines = true;
  row->GapX(bc->theme ? bc->theme->Space(3) : 12);
  // Without state the row comes back empty and build is not run.
  if (!row->st) return elementOf(row);
  fieldParts* parts = coreLocal<fieldParts>(row, "field", [] { return fieldParts{}; });
  *parts = fieldParts{};
  row->field = parts;
  row->Children([&] {
    parts->label = bc->newElement(kindText);
    parts->label->text = label;
    parts->content = bc->newElement(kindBox);
    parts->content->Grow(1);
    parts->content->GapY(bc->theme ? bc->theme->Space(1) : 4);
    if (build) parts->content->Children(build);
  });
  // The search has to wait until Children has run build, which makes the control.
  parts->control = firstControlNode(parts->content);
  // The nearest form above takes the label, so a field in a nested form does not widen the outer
  // form's labels.
  for (node* p = row->parent; p; p = p->parent) {
    if (p->form) {
      p->form->labels.push_back(parts->label);
      break;
    }
  }
  return elementOf(row);
}

}  // namespace ui
