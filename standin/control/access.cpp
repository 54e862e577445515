// The assistive client: every question goes by message, with the encoding
// AppKit's own callers use, so the backend's overrides answer it.
#include "standin/control/access.h"

#include <set>

#include "standin/appkit/access.h"
#include "standin/appkit/geometry.h"
#include "standin/appkit/views.h"
#include "standin/appkit/windows.h"
#include "standin/foundation/foundation.h"

namespace standin::access {
namespace {

id obj(uintptr_t e) { return reinterpret_cast<id>(e); }
uintptr_t handle(id o) { return reinterpret_cast<uintptr_t>(o); }

// Turns an array object into element handles, in order; a value that stateOf does not take for an
// array gives an empty list.
std::vector<uintptr_t> items(id array) {
  std::vector<uintptr_t> out;
  if (auto* a = stateOf<ArrayObj>(array)) {
    for (id o : a->items) out.push_back(handle(o));
  }
  return out;
}

// Nil becomes nullopt, which keeps a missing value apart from an empty string.
std::optional<std::string> text(id value) {
  if (!value) return std::nullopt;
  return describeValue(value);
}

bool settable(id o, const char* attribute) {
  // The encoding spells out the call: a BOOL result, self, the selector, then one object argument.
  return callOut<bool>(o, "accessibilityIsAttributeSettable:", "c@:@", string(attribute));
}

bool lists(const std::vector<std::string>& names, const std::string& name) {
  for (const auto& n : names) {
    if (n == name) return true;
  }
  return false;
}

// Writes o and then its descendants, parents first. The seen set is shared by the whole walk, so
// an element reached twice is printed only at its first place and a cycle of children ends.
void dump(id o, int depth, std::set<id>& seen, std::string& out) {
  if (!o || !seen.insert(o).second) return;
  std::string line(static_cast<size_t>(depth) * 2, ' ');
  std::string role = stringOf(responds(o, sel("accessibilityRole")) ? send<id>(o, "accessibilityRole") : nullptr);
  // Without a role only the class name is written and the other questions are not asked, but the
  // children are still walked.
  if (role.empty()) {
    line += "<" + className(o->isa) + ">";
  } else {
    line += role;
    if (std::string sub = stringOf(send<id>(o, "accessibilitySubrole")); !sub.empty()) line += ":" + sub;
    std::string name = stringOf(send<id>(o, "accessibilityTitle"));
    if (name.empty()) name = stringOf(send<id>(o, "accessibilityLabel"));
    if (!name.empty()) line += " \"" + name + "\"";
    if (auto v = Attribute(handle(o), "AXValue")) line += " = " + *v;
    if (!send<bool>(o, "isAccessibilityEnabled")) line += " disabled";
    if (callOut<bool>(o, "isAccessibilityFocused", "c@:")) line += " focused";
    if (send<bool>(o, "isAccessibilitySelected")) line += " selected";
    if (send<bool>(o, "isAccessibilityExpanded")) line += " expanded";
  }
  out += line + "\n";
  for (uintptr_t c : Children(handle(o))) dump(obj(c), depth + 1, seen, out);
}

}  // namespace

uintptr_t Root(uintptr_t window) { return handle(send<id>(obj(window), "contentView")); }

std::vector<uintptr_t> Children(uintptr_t element) {
  return items(callOut<id>(obj(element), "accessibilityChildren", "@@:"));
}

uintptr_t Parent(uintptr_t element) { return handle(callOut<id>(obj(element), "accessibilityParent", "@@:")); }

uintptr_t HitTest(uintptr_t window, double x, double y) {
  auto* w = static_cast<WindowObj*>(obj(window));
  // The point arrives in screen coordinates and the view search wants window ones: with the window
  // at (100, 50), the point (130, 70) becomes (30, 20). The accessibility question below takes the
  // screen point unchanged.
  PointD inWindow{x - w->frame.origin.x, y - w->frame.origin.y};
  id view = hitTestWindow(w->frameView, inWindow);
  // A point that hits no view is put to the content view instead.
  if (!view) view = w->contentView;
  return handle(callOut<id>(view, "accessibilityHitTest:", "@@:{NSPoint=dd}", PointD{x, y}));
}

uintptr_t Focused(uintptr_t window) {
  id responder = send<id>(obj(window), "firstResponder");
  // A window that is its own first responder has no view in focus, so the content view is asked,
  // as it is for nil.
  if (!responder || responder == obj(window)) responder = send<id>(obj(window), "contentView");
  return handle(callOut<id>(responder, "accessibilityFocusedUIElement", "@@:"));
}

bool Perform(uintptr_t element, const std::string& action) {
  id o = obj(element);
  // A name without a perform method leaves this null and goes straight to the listed actions; a
  // method the element does not allow ends up there too.
  const char* method = action == "AXPress"       ? "accessibilityPerformPress"
                       : action == "AXIncrement" ? "accessibilityPerformIncrement"
                       : action == "AXDecrement" ? "accessibilityPerformDecrement"
                                                 : nullptr;
  if (method && callOut<bool>(o, "isAccessibilitySelectorAllowed:", "c@::", sel(method))) {
    return callOut<bool>(o, method, "c@:");
  }
  if (!lists(Actions(element), action)) return false;
  callOut<void>(o, "accessibilityPerformAction:", "v@:@", string(action));
  // The message has no result, so true says only that it was sent.
  return true;
}

bool SetValue(uintptr_t element, const std::string& value) {
  // False means that nothing was sent; true does not say that the element took the value.
  if (!settable(obj(element), "AXValue")) return false;
  callOut<void>(obj(element), "setAccessibilityValue:", "v@:@", string(value));
  return true;
}

bool SetFocused(uintptr_t element, bool focused) {
  if (!settable(obj(element), "AXFocused")) return false;
  callOut<void>(obj(element), "setAccessibilityFocused:", "v@:c", focused);
  return true;
}

bool SetDisclosed(uintptr_t element, bool disclosed) {
  if (!settable(obj(element), "AXDisclosing")) return false;
  callOut<void>(obj(element), "setAccessibilityDisclosed:", "v@:c", disclosed);
  return true;
}

std::vector<std::string> Actions(uintptr_t element) {
  std::vector<std::string> out;
  for (uintptr_t n : items(callOut<id>(obj(element), "accessibilityActionNames", "@@:"))) out.push_back(stringOf(obj(n)));
  return out;
}

std::vector<std::string> AttributeNames(uintptr_t element) {
  std::vector<std::string> out;
  for (uintptr_t n : items(callOut<id>(obj(element), "accessibilityAttributeNames", "@@:"))) {
    out.push_back(stringOf(obj(n)));
  }
  return out;
}

std::optional<std::string> Attribute(uintptr_t element, const std::string& name) {
  return text(callOut<id>(obj(element), "accessibilityAttributeValue:", "@@:@", string(name)));
}

Rect Frame(uintptr_t element) {
  // The encoding describes the nested NSRect layout, which RectD has to match because the result
  // comes back by value.
  RectD r = callOut<RectD>(obj(element), "accessibilityFrame", "{NSRect={NSPoint=dd}{NSSize=dd}}@:");
  return {r.origin.x, r.origin.y, r.size.width, r.size.height};
}

std::string Dump(uintptr_t window) {
  std::string out;
  std::set<id> seen;
  // The walk starts at the root's children with depth 0, so the root itself gets no line of its
  // own from here.
  for (uintptr_t c : Children(Root(window))) dump(obj(c), 0, seen, out);
  return out;
}

// Returned by value, so a list taken earlier is not changed by later calls or by Clear.
std::vector<Setter> Setters() { return accessSetters(); }
std::vector<Note> Notes() { return accessNotes(); }

std::vector<std::string> NotesOn(uintptr_t element) {
  std::vector<std::string> out;
  for (const Note& n : accessNotes()) {
    if (n.element == element) out.push_back(n.name);
  }
  return out;
}

// Touches the two records only; a hook set through OnNote stays in place.
void Clear() {
  accessSetters().clear();
  accessNotes().clear();
}

void OnNote(std::function<void(const Note&)> fn) { setAccessNoteHook(std::move(fn)); }

}  // namespace standin::access
