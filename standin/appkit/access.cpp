// AppKit's accessibility as the stand-in keeps it: NSAccessibilityElement
// storing what its public setters are given and answering its getters from
// that, the accessibility defaults of views and windows, and the posting
// functions, whose every call is recorded for the test control.
//
// An element stores each value under the attribute its setter names
// ("setAccessibilityRole:" stores "AXRole"); the parent is weak, as in
// AppKit, so an element's children and their parents make no cycle.
#include "standin/appkit/access.h"

#include <cstdio>
#include <map>

#include "standin/appkit/appkit.h"
#include "standin/appkit/views.h"
#include "standin/appkit/windows.h"
#include "standin/control/access.h"
#include "standin/foundation/foundation.h"

namespace standin {
namespace {

struct RangeU {
  uint64_t location = 0;
  uint64_t length = 0;
};

// Values sit in two maps keyed by attribute name, objects in one and booleans and integers in the
// other. The parent, the selected range and the frame have fields of their own, so a lookup by
// name in the maps does not find them.
struct ElementObj : Object {
  std::map<std::string, id> objects;  // retained
  std::map<std::string, int64_t> numbers;
  id parent = nullptr;  // weak
  RangeU selectedTextRange;
  RectD frame;
  // Gives back the reference setObject took for each slot. The parent is left alone because
  // setParent never retained it.
  ~ElementObj() {
    for (auto& [_, o] : objects) releaseObj(o);
  }
  static Class klass;
};
Class ElementObj::klass = nullptr;

struct records {
  std::vector<access::Setter> setters;
  std::vector<access::Note> notes;
  std::function<void(const access::Note&)> onNote;
};
// Made on first use and never destroyed, so a post that arrives while the process is exiting still
// finds its lists.
records& logs() {
  static auto* r = new records;
  return *r;
}

// The cast is unchecked, so methods that use it may be registered only on NSAccessibilityElement
// or classes derived from it.
ElementObj* el(id self) { return static_cast<ElementObj*>(self); }

// "setAccessibilityRole:" -> "AXRole"; the label is AppKit's description attribute.
std::string attributeOf(std::string_view selector) {
  std::string_view name = selector;
  // One prefix at most is stripped. "isAccessibilityFocused" and "setAccessibilityFocused:" both
  // come down to "Focused", which is how a getter finds what its setter stored.
  for (std::string_view prefix : {"setAccessibility", "isAccessibility", "accessibility"}) {
    if (name.substr(0, prefix.size()) == prefix) {
      name.remove_prefix(prefix.size());
      break;
    }
  }
  // Setters end in a colon and the plain getters do not; without this step the two would use
  // different keys.
  if (!name.empty() && name.back() == ':') name.remove_suffix(1);
  if (name == "Label") return "AXDescription";
  if (name == "Disclosed") return "AXDisclosing";
  return "AX" + std::string(name);
}

// The element is kept as a bare address and the value as text made at the time of the call. A
// record therefore holds no reference, and may outlast its element.
void record(id self, SEL cmd, std::string value) {
  logs().setters.push_back({reinterpret_cast<uintptr_t>(self), selName(cmd), std::move(value)});
}

// ---- setters and getters, one of each per kind of value
void setObject(id self, SEL cmd, id value) {
  record(self, cmd, value ? describeValue(value) : "nil");
  // The lookup creates a null slot on first use. Setting nil keeps the entry with a null in it,
  // and getObject then answers nil just as for an attribute that was never set.
  auto& slot = el(self)->objects[attributeOf(selName(cmd))];
  id old = slot;
  // The new value is retained before the old one is released; in the other order, setting the same
  // object again could free it while it is being stored.
  slot = retainObj(value);
  releaseObj(old);
}
id getObject(id self, SEL cmd) {
  auto& m = el(self)->objects;
  auto it = m.find(attributeOf(selName(cmd)));
  // The answer is borrowed from the element: it is neither retained nor autoreleased here, so it
  // lasts only as long as something else holds it, such as the slot.
  return it == m.end() ? nullptr : it->second;
}
void setBool(id self, SEL cmd, bool value) {
  record(self, cmd, value ? "YES" : "NO");
  // Booleans share the map with integers as 0 or 1, which is why the legacy interface hands them
  // out as numbers.
  el(self)->numbers[attributeOf(selName(cmd))] = value;
}
bool getBool(id self, SEL cmd) {
  auto& m = el(self)->numbers;
  auto it = m.find(attributeOf(selName(cmd)));
  return it != m.end() && it->second != 0;
}
// Enabled unless told otherwise.
bool getEnabled(id self, SEL) {
  auto& m = el(self)->numbers;
  auto it = m.find("AXEnabled");
  return it == m.end() || it->second != 0;
}
void setInteger(id self, SEL cmd, int64_t value) {
  record(self, cmd, std::to_string(value));
  el(self)->numbers[attributeOf(selName(cmd))] = value;
}
int64_t getInteger(id self, SEL cmd) {
  auto& m = el(self)->numbers;
  auto it = m.find(attributeOf(selName(cmd)));
  // A missing entry and a stored 0 look alike here. attributeValue tells them apart, with nil for
  // the first and a number for the second.
  return it == m.end() ? 0 : it->second;
}
void setParent(id self, SEL cmd, id parent) {
  record(self, cmd, parent ? "<" + className(parent->isa) + ">" : "nil");
  // A plain pointer that nothing clears when the parent goes away, so whoever sets it must replace
  // it or set nil before that.
  el(self)->parent = parent;
}
id getParent(id self, SEL) { return el(self)->parent; }
void setRange(id self, SEL cmd, RangeU r) {
  record(self, cmd, "{" + std::to_string(r.location) + ", " + std::to_string(r.length) + "}");
  el(self)->selectedTextRange = r;
}
RangeU getRange(id self, SEL) { return el(self)->selectedTextRange; }
void setFrame(id self, SEL cmd, RectD r) {
  char buf[128];
  // %g keeps six significant digits, so a width of 1234567 is recorded as 1.23457e+06, while the
  // stored frame keeps the exact value.
  std::snprintf(buf, sizeof buf, "{%g, %g, %g, %g}", r.origin.x, r.origin.y, r.size.width, r.size.height);
  record(self, cmd, buf);
  el(self)->frame = r;
}
RectD getFrame(id self, SEL) { return el(self)->frame; }

id emptyArray() { return autoreleaseObj(newArray({})); }

// ---- the legacy attribute interface, answered from the stored values
constexpr const char* kAttributeNames[] = {"AXRole",  "AXSubrole", "AXTitle",    "AXDescription", "AXValue",
                                           "AXHelp",  "AXEnabled", "AXFocused",  "AXParent",      "AXChildren",
                                           "AXFrame", "AXIndex",   "AXSelected", "AXExpanded"};

id attributeNames(id, SEL) {
  std::vector<id> names;
  for (const char* n : kAttributeNames) names.push_back(string(n));
  return autoreleaseObj(newArray(names));
}
// Looks in three places in order: the attributes that need a method or field, then the object map,
// then the number map. The setters registered below never put one name in both maps, so the order
// of the last two does not change an answer.
id attributeValue(id self, SEL, id name) {
  std::string n = stringOf(name);
  // Asked by message instead of read from the map, so a subclass that overrides
  // isAccessibilityFocused has its say.
  if (n == "AXFocused") return numberWithInteger(callOut<bool>(self, "isAccessibilityFocused", "c@:"));
  // Goes through getEnabled because an element whose enabled state was never set has no map entry,
  // yet must answer 1 and not nil.
  if (n == "AXEnabled") return numberWithInteger(send<bool>(self, "isAccessibilityEnabled"));
  if (n == "AXParent") return el(self)->parent;
  if (auto it = el(self)->objects.find(n); it != el(self)->objects.end()) return it->second;
  if (auto it = el(self)->numbers.find(n); it != el(self)->numbers.end()) return numberWithInteger(it->second);
  return nullptr;
}
bool no(id, SEL) { return false; }
bool yes(id, SEL) { return true; }
bool noFor(id, SEL, id) { return false; }
bool allowed(id, SEL, SEL) { return true; }
id noActions(id, SEL) { return emptyArray(); }
void nothingFor(id, SEL, id) {}
id self_(id self, SEL) { return self; }
// Returns the receiver whatever the point is; neither its bounds nor its children are consulted.
id selfAt(id self, SEL, PointD) { return self; }

// ---- views: containers, not elements; their children are their subviews'
// elements, a subview that is no element standing for its own.
void collect(id view, std::vector<id>& out) {
  // A null view state ends the walk with nothing added, so out keeps what it already had.
  ViewObj* v = viewOf(view);
  if (!v) return;
  for (id sub : v->subviews) {
    // A subview that is an element is listed itself, and the walk does not go below it; what it
    // contains is its own answer to give.
    if (callOut<bool>(sub, "isAccessibilityElement", "c@:")) {
      out.push_back(sub);
      continue;
    }
    // Asked by message, not by calling collect directly, so an overridden accessibilityChildren
    // counts. For a plain view the message comes back to viewChildren, and that is how the walk
    // passes down through nested containers.
    id children = callOut<id>(sub, "accessibilityChildren", "@@:");
    if (auto* a = stateOf<ArrayObj>(children)) out.insert(out.end(), a->items.begin(), a->items.end());
  }
}
id viewChildren(id self, SEL) {
  std::vector<id> out;
  collect(self, out);
  return autoreleaseObj(newArray(out));
}
id viewParent(id self, SEL) {
  ViewObj* v = viewOf(self);
  // The direct superview is the answer even when it is no element, so going up passes through
  // containers that the children lists leave out. A view without a superview answers its window,
  // or nil if it has none.
  if (v && v->superview) return v->superview;
  return v ? v->window : nullptr;
}

// ---- windows
PointD pointFromScreen(id self, SEL, PointD p) {
  // Only the origin matters: with a window at (100, 50), the screen point (130, 70) becomes (30,
  // 20).
  RectD f = static_cast<WindowObj*>(self)->frame;
  return {p.x - f.origin.x, p.y - f.origin.y};
}

void post(id element, id name, id info) {
  access::Note n;
  n.element = reinterpret_cast<uintptr_t>(element);
  n.name = stringOf(name);
  if (info) {
    n.announcement = stringOf(dictionaryGet(info, "AXAnnouncementKey"));
    // Without the key the priority keeps the default of a new Note.
    if (id p = dictionaryGet(info, "AXPriorityKey")) n.priority = send<int64_t>(p, "longLongValue");
  }
  // Recorded before the hook runs, so a hook that reads the log finds the note already there.
  logs().notes.push_back(n);
  // The hook is copied before the call, so it may replace or clear itself while running. It gets
  // the local note, which stays valid even if the log is cleared meanwhile.
  if (auto fn = logs().onNote) fn(n);
}

}  // namespace

std::string describeValue(id value) {
  if (!value) return "nil";
  if (auto* s = stateOf<StringObj>(value)) return s->bytes;
  if (auto* a = stateOf<AttributedStringObj>(value)) return a->text;
  if (stateOf<NumberObj>(value)) return stringOf(send<id>(value, "stringValue"));
  // An array shows only its size, so one holding a single child reads "[1]"; the items are not
  // described.
  if (auto* a = stateOf<ArrayObj>(value)) return "[" + std::to_string(a->items.size()) + "]";
  return "<" + className(value->isa) + ">";
}

std::vector<access::Setter>& accessSetters() { return logs().setters; }
std::vector<access::Note>& accessNotes() { return logs().notes; }
// There is one hook at a time: a new one replaces the last, and an empty function turns it off.
void setAccessNoteHook(std::function<void(const access::Note&)> fn) { logs().onNote = std::move(fn); }

void declareAccessibility() {
  ClassBuilder b = declare<ElementObj>("NSAccessibilityElement", "NSObject", Framework::AppKit);
  // Each name here needs its getter in the next list, since one function serves them all and finds
  // the slot from the selector alone.
  for (const char* s : {"setAccessibilityRole:", "setAccessibilitySubrole:", "setAccessibilityTitle:",
                        "setAccessibilityLabel:", "setAccessibilityValue:", "setAccessibilityMinValue:",
                        "setAccessibilityMaxValue:", "setAccessibilityPlaceholderValue:", "setAccessibilityHelp:",
                        "setAccessibilityChildren:", "setAccessibilityRows:", "setAccessibilityVisibleRows:",
                        "setAccessibilitySelectedRows:"}) {
    b.method<&setObject>(s);
  }
  for (const char* s : {"accessibilityRole", "accessibilitySubrole", "accessibilityTitle", "accessibilityLabel",
                        "accessibilityValue", "accessibilityMinValue", "accessibilityMaxValue",
                        "accessibilityPlaceholderValue", "accessibilityHelp", "accessibilityChildren",
                        "accessibilityRows", "accessibilityVisibleRows", "accessibilitySelectedRows"}) {
    b.method<&getObject>(s);
  }
  for (const char* s : {"setAccessibilityEnabled:", "setAccessibilityExpanded:", "setAccessibilityDisclosed:",
                        "setAccessibilitySelected:", "setAccessibilityFocused:"}) {
    b.method<&setBool>(s);
  }
  for (const char* s : {"isAccessibilityExpanded", "isAccessibilityDisclosed", "isAccessibilitySelected",
                        "isAccessibilityFocused"}) {
    b.method<&getBool>(s);
  }
  // Kept out of the getBool list because getBool answers false for a value that was never set.
  b.method<&getEnabled>("isAccessibilityEnabled");
  for (const char* s : {"setAccessibilityOrientation:", "setAccessibilityDisclosureLevel:", "setAccessibilityIndex:",
                        "setAccessibilitySortDirection:", "setAccessibilityNumberOfCharacters:",
                        "setAccessibilityRowCount:"}) {
    b.method<&setInteger>(s);
  }
  for (const char* s : {"accessibilityOrientation", "accessibilityDisclosureLevel", "accessibilityIndex",
                        "accessibilitySortDirection", "accessibilityNumberOfCharacters", "accessibilityRowCount"}) {
    b.method<&getInteger>(s);
  }
  b.method<&setParent>("setAccessibilityParent:")
      .method<&getParent>("accessibilityParent")
      .method<&setRange>("setAccessibilitySelectedTextRange:")
      .method<&getRange>("accessibilitySelectedTextRange")
      .method<&setFrame>("setAccessibilityFrame:")
      .method<&getFrame>("accessibilityFrame")
      .method<&yes>("isAccessibilityElement")
      .method<&attributeNames>("accessibilityAttributeNames")
      .method<&attributeValue>("accessibilityAttributeValue:")
      .method<&noFor>("accessibilityIsAttributeSettable:")
      .method<&allowed>("isAccessibilitySelectorAllowed:")
      .method<&noActions>("accessibilityActionNames")
      .method<&nothingFor>("accessibilityPerformAction:")
      .method<&no>("accessibilityPerformPress")
      .method<&no>("accessibilityPerformIncrement")
      .method<&no>("accessibilityPerformDecrement")
      .method<&selfAt>("accessibilityHitTest:")
      .method<&self_>("accessibilityFocusedUIElement");
  // Adds to classes that already exist. Answering no to isAccessibilityElement is what makes
  // collect look through a plain view to its subviews.
  ClassBuilder(classNamed("NSView"))
      .method<&no>("isAccessibilityElement")
      .method<&viewChildren>("accessibilityChildren")
      .method<&viewParent>("accessibilityParent")
      .method<&selfAt>("accessibilityHitTest:")
      .method<&self_>("accessibilityFocusedUIElement");
  ClassBuilder(classNamed("NSWindow")).method<&pointFromScreen>("convertPointFromScreen:");
  // Without this, records and a hook from one world would carry over into the next, along with
  // addresses of objects that may be gone.
  onWorldReset([] {
    logs().setters.clear();
    logs().notes.clear();
    logs().onNote = nullptr;
  });
}

}  // namespace standin

using namespace standin;

extern "C" {

void NSAccessibilityPostNotification(id element, id name) { post(element, name, nullptr); }
void NSAccessibilityPostNotificationWithUserInfo(id element, id name, id info) { post(element, name, info); }

// AppKit's spoken description of an action: its name without "AX", in lower case words.
id NSAccessibilityActionDescription(id action) {
  std::string name = stringOf(action);
  if (name.rfind("AX", 0) == 0) name = name.substr(2);
  std::string out;
  for (char c : name) {
    // Each capital after the first output character starts a word, so "AXShowMenu" gives "show
    // menu" and a run such as "URL" gives "u r l". Only ASCII capitals change; other bytes pass
    // through.
    if (c >= 'A' && c <= 'Z') {
      if (!out.empty()) out += ' ';
      c = static_cast<char>(c - 'A' + 'a');
    }
    out += c;
  }
  return string(out);
}

}  // extern "C"
