// Test control of accessibility: an assistive client that reads and drives
// the application's elements, and the records of what the application told
// the accessibility system.
//
// The client behaves as a screen reader does: it asks every question by
// message, so a class that overrides a question (the backend's element and
// surface view classes) answers it. Elements and views are named by their
// object's address; a window by its handle.
//
//   auto root = standin::access::Root(window->Handle());
//   std::vector<uintptr_t> top = standin::access::Children(root);   // asks the surface view
//   EXPECT_TRUE(standin::access::Perform(top[0], "AXPress"));
//   EXPECT_EQ(standin::access::Dump(window->Handle()),
//             "AXGroup \"Toolbar\"\n"
//             "  AXButton \"OK\"\n");
//   auto notes = standin::access::Notes();                          // what was posted, in order
//
// The records hold every setter an element heard (its stored attribute
// changed or was set again) and every notification posted, until Clear or
// world::Reset. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace standin::access {

// ---- the client
// The window's content view: where a client starts.
uintptr_t Root(uintptr_t window);
// accessibilityChildren; a view that is no element itself (isAccessibilityElement
// NO) stands for its subviews' elements, as AppKit flattens them.
std::vector<uintptr_t> Children(uintptr_t element);
uintptr_t Parent(uintptr_t element);
// The element under a screen point (y upwards): the deepest view of the window
// there, then its accessibilityHitTest:.
uintptr_t HitTest(uintptr_t window, double x, double y);
// The window's focused element: its first responder's (or content view's)
// accessibilityFocusedUIElement.
uintptr_t Focused(uintptr_t window);

// Performs a named action the way AppKit routes it: "AXPress", "AXIncrement"
// and "AXDecrement" through their perform methods when isAccessibilitySelectorAllowed:
// allows them (answering the method's result), any other name the element lists
// in accessibilityActionNames through accessibilityPerformAction: (true). False
// when the element offers neither.
bool Perform(uintptr_t element, const std::string& action);
// Each setter is sent only when accessibilityIsAttributeSettable: allows the
// attribute ("AXValue", "AXFocused", "AXDisclosing"); false otherwise.
bool SetValue(uintptr_t element, const std::string& text);
bool SetFocused(uintptr_t element, bool focused);
bool SetDisclosed(uintptr_t element, bool disclosed);

std::vector<std::string> Actions(uintptr_t element);
std::vector<std::string> AttributeNames(uintptr_t element);
// accessibilityAttributeValue: as text: a string as it is, a number as its
// digits ("1", "0.5"), an array as "[n]", another object as "<Class>"; none for nil.
std::optional<std::string> Attribute(uintptr_t element, const std::string& name);

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};
// accessibilityFrame, in screen coordinates (y upwards).
Rect Frame(uintptr_t element);

// The window's elements below its root, one line each, children indented by
// two spaces: the role (and ":subrole"), the title or else the label quoted,
// "= value" when there is one, then the flags " disabled", " focused",
// " selected", " expanded". A view that is no element and has no role shows
// as "<Class>".
std::string Dump(uintptr_t window);

// ---- the records
struct Setter {
  uintptr_t element = 0;
  std::string selector;  // "setAccessibilityRole:"
  std::string value;     // as Attribute renders it; "nil", "YES"/"NO", "{loc, len}" for a range
  friend bool operator==(const Setter&, const Setter&) = default;
};
std::vector<Setter> Setters();

struct Note {
  uintptr_t element = 0;      // the element, view or application it was posted on
  std::string name;           // "AXLayoutChanged"
  std::string announcement;   // "AXAnnouncementKey" of the user info, if any
  int64_t priority = 0;       // "AXPriorityKey" of the user info, 0 without
  friend bool operator==(const Note&, const Note&) = default;
};
std::vector<Note> Notes();
// The names of the notes posted on one element, in order.
std::vector<std::string> NotesOn(uintptr_t element);

// Empties both records.
void Clear();
// Runs fn as each note is posted, before the posting call returns: a client
// that answers a notification at once (until world::Reset).
void OnNote(std::function<void(const Note&)> fn);

}  // namespace standin::access
