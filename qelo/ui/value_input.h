// Value bindings: controls never write the application's variables from
// event handlers. Each registers a value-input callback on its node, and the
// engine's input step (engine::applyInputs) runs the callbacks once per build
// pass; they write the variable and report the change as a notice that the
// application reads with Changed and Submitted.
//
//   node* box = c.newElement(kindBox);
//   ui::bindToggle(box, &enabled);   // a click flips enabled in the next input step
#pragma once

#include <any>

#include "qelo/ui/engine.h"

namespace ui {

template <class T>
struct radioValue {
  T* selected = nullptr;
  T value{};
};

// Marks the state changed and queues it for delivery once.
void reportChange(state* st);
// Submits the state now inside a frame, else at the next input step.
void submitState(state* st);
// Puts a node in the pass's input list with its callback, once per pass.
void registerValueInput(node* n, Func<void(node*)> fn);

void toggleInput(node* n);
void stringInput(node* n);
// The input step of a text input bound to a TextBuffer document.
void documentInput(node* n);
template <class T>
void radioInput(node* n);

// The registrations of a check box or switch and of a radio button.
void bindToggle(node* n, bool* value);
template <class T>
void bindRadio(node* n, T* selected, T value);

template <class T>
void radioInput(node* n) {
  auto* b = n->st ? std::any_cast<radioValue<T>>(&n->st->valueBinding) : nullptr;
  if (!b || !b->selected || !n->Clicked()) return;
  if (*b->selected == b->value) return;
  *b->selected = b->value;
  reportChange(n->st);
}

template <class T>
void bindRadio(node* n, T* selected, T value) {
  if (!n->st) return;
  if (auto* b = std::any_cast<radioValue<T>>(&n->st->valueBinding)) {
    *b = {selected, std::move(value)};
  } else {
    n->st->valueBinding = radioValue<T>{selected, std::move(value)};
  }
  registerValueInput(n, [](node* m) { radioInput<T>(m); });
}

}  // namespace ui
