// Selectable static text. A text marked selectable on its own selects within
// itself through a read-only editor; the texts inside a selectable box form
// one scope, and the window's engine keeps one selection that may run from
// one text of a scope into another (engine::selection). Each text's editor
// then only lays out, hit-tests and shows that text's share.
#pragma once

#include <cstdint>
#include <utility>

#include "qelo/ui/neighbours.h"

namespace ui {

struct engine;
struct node;
struct state;

// The point of a selectable text under a window point: offset 0 above its
// text, its length below it.
textPoint textHit(state* st, float x, float y);
// The unit around a code point of a selectable text: for unit 2 its word,
// for unit 3 its laid-out line, else the point itself.
std::pair<int64_t, int64_t> textUnit(state* st, int64_t at, int64_t unit);
// Decides a text element's scope and readies its read-only editor; runs for
// every element at the end of a build pass and again before a text is laid
// out.
void prepareSelectableText(engine& e, node* n);
// Whether the selection of a selectable text is shown now.
bool textSelectionShown(const engine& e, const state* st);

}  // namespace ui
