// ui::Handle: the application's long-lived name for a control. The view
// binds it to the element it builds in every pass; the handle then answers
// for that control per window and keeps focus requests until they apply.
//
//   ui::Handle name;                       // a member of the model
//   ui::TextField(c, ...).Bind(&name);     // in the view
//   name.Focus();                          // from an action
#pragma once

#include <memory>
#include <vector>

#include "qelo/ui/element.h"

namespace ui {

// One binding of a handle in one window.
struct refState {
  const Context* window = nullptr;
  Element element;
  uint64_t id = 0;
  bool requested = false;
  bool closed = false;
};

struct handleState {
  std::vector<std::shared_ptr<refState>> bindings;
  bool pending = false;
};

class Handle {
 public:
  // Asks focus for the bound control: in the one window the handle is bound
  // in, or in c's window. Bound nowhere yet, the request waits for the
  // first binding.
  void Focus() { focus(nullptr); }
  void Focus(const Context& c) { focus(&c); }
  template <class... More>
  void Focus(const Context&, const Context&, const More&...) {
    static_assert(tooMany<More...>, "ui: Handle.Focus accepts one Context");
  }
  void RequestFocus() { focus(nullptr); }
  void RequestFocus(const Context& c) { focus(&c); }
  template <class... More>
  void RequestFocus(const Context&, const Context&, const More&...) {
    static_assert(tooMany<More...>, "ui: Handle.Focus accepts one Context");
  }
  void CancelFocus() { cancel(nullptr); }
  void CancelFocus(const Context& c) { cancel(&c); }
  template <class... More>
  void CancelFocus(const Context&, const Context&, const More&...) {
    static_assert(tooMany<More...>, "ui: Handle.CancelFocus accepts one Context");
  }

  bool Focused(const Context& c) const;
  bool FocusWithin(const Context& c) const;
  Rect Bounds(const Context& c) const;
  // Runs fn when the combination is pressed for the bound control; made
  // again in every pass in which it should hold.
  void OnShortcut(const Context& c, Modifiers m, ui::Key k, Func<void()> fn);

  // The binding in e's window; made (with the state) when create is set.
  refState* binding(engine* e, bool create);
  std::shared_ptr<handleState> state;

 private:
  void focus(const Context* c);
  void cancel(const Context* c);
};

// The binding of a handle state in e's window, or null.
refState* bindingOf(handleState* hs, engine* e);

}  // namespace ui
