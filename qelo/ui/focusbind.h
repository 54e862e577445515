// Focus bindings: keyboard focus tied to one variable of the application.
// Controls stand for values of the variable; focus moving onto a control
// stores its value, storing a value moves focus to its control.
//
//   ui::Button(c, "Name").FocusBind(&model.focus, field::name);
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <typeindex>
#include <vector>

#include "base/errors.h"
#include "qelo/ui/element.h"

namespace ui {

struct engine;

// A bound variable as the window knows it: its address and its type. A
// variable that takes over a freed one's address is another binding unless
// it has the freed one's type, and a record binds apart from its first
// member.
struct focusKey {
  const void* addr = nullptr;
  std::type_index type = typeid(void);
  bool operator==(const focusKey&) const = default;
};
struct focusKeyHash {
  size_t operator()(const focusKey& k) const {
    return std::hash<const void*>()(k.addr) ^ (k.type.hash_code() * 0x9e3779b97f4a7c15ull);
  }
};

// The binding of one variable in one window, its type erased; the typed
// form below holds the variable and its values.
struct focusField {
  virtual ~focusField() = default;
  // The pass that last bound the variable. A binding is applied only in a
  // pass that bound it: the view that stops binding a variable may have
  // destroyed it.
  uint64_t frame = 0;
  int64_t pass = -1;
  std::vector<Element> elements;  // the members of the pass
  std::vector<uint64_t> ids;
  std::vector<uint64_t> committedIDs;  // the members of the last full frame
  virtual void apply(engine& e) = 0;
  // Starts the members of a new pass; a new frame first keeps the last
  // frame's members as the committed ones.
  virtual void newPass(bool newFrame) = 0;
};

// Shared steps of applying a binding, on the engine (focusbind.cpp).
namespace fb {
// The index in ids of the member holding focus: the first member met
// walking up from the focused element; -1 for none.
int64_t focusHolder(const engine& e, const std::vector<uint64_t>& ids);
// Gives focus to the member's node when it is built, live and enabled;
// false when it cannot take focus in this pass.
bool focusMember(engine& e, const Element& el);
void clearFocus(engine& e);
void markConsumed(engine& e);
focusField* findFocusField(engine& e, const focusKey& key);
void addFocusField(engine& e, const focusKey& key, std::unique_ptr<focusField> f);
bool passIs(const engine& e, uint64_t frame, int64_t pass);
bool sameFrame(const engine& e, uint64_t frame);
void stamp(const engine& e, focusField& f);
void makeFocusable(const Element& el);
engine& engineOf(node* n);
}  // namespace fb

template <std::equality_comparable T>
struct typedFocusField : focusField {
  T* field = nullptr;
  T zero{};
  T last{}, wanted{};
  bool pending = false;
  std::vector<T> values, committed;

  void newPass(bool newFrame) override {
    if (newFrame) {
      committed = values;
      committedIDs = ids;
    }
    values.clear();
    elements.clear();
    ids.clear();
  }

  void apply(engine& e) override {
    if (!fb::passIs(e, frame, pass)) return;
    T now = *field;
    if (!(now == last)) {
      wanted = last = now;
      pending = !(now == zero);
      if (now == zero) {
        int64_t h = fb::focusHolder(e, committedIDs);
        if (h >= 0 && !(committed[size_t(h)] == zero)) {
          fb::clearFocus(e);
          fb::markConsumed(e);
        }
      }
    }
    if (pending) {
      size_t i = 0;
      while (i < values.size() && !(values[i] == wanted)) ++i;
      if (i == values.size() || !fb::focusMember(e, elements[i])) return;
      pending = false;
    }
    int64_t h = fb::focusHolder(e, ids);
    T v = h >= 0 ? values[size_t(h)] : zero;
    if (v == zero && !(wanted == zero)) {
      bool built = false;
      for (const T& x : values) built = built || x == wanted;
      if (!built) {
        pending = true;
        return;
      }
    }
    if (!(v == last)) {
      *field = v;
      last = wanted = v;
      fb::markConsumed(e);
    }
  }
};

template <std::equality_comparable T>
Element Element::FocusBind(T* field, T value) const {
  node* n = resolve();
  if (!n) return *this;
  engine& e = fb::engineOf(n);
  if (!field) base::Panic("ui: FocusBind needs a non-nil pointer to a comparable value");
  const focusKey key{field, typeid(T)};
  focusField* f = fb::findFocusField(e, key);
  if (!f) {
    auto made = std::make_unique<typedFocusField<T>>();
    made->field = field;
    made->last = made->wanted = *field;
    made->pending = !(*field == T{});
    f = made.get();
    fb::addFocusField(e, key, std::move(made));
  }
  auto* tf = static_cast<typedFocusField<T>*>(f);
  if (!fb::passIs(e, tf->frame, tf->pass)) {
    tf->newPass(!fb::sameFrame(e, tf->frame));
    fb::stamp(e, *tf);
  }
  for (const T& v : tf->values) {
    if (v == value) base::Panic("ui: FocusBind value bound twice in one window");
  }
  fb::makeFocusable(*this);
  tf->values.push_back(std::move(value));
  tf->elements.push_back(*this);
  tf->ids.push_back(ID());
  return *this;
}

}  // namespace ui
