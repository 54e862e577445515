// One accessibility element: the roles, how a node becomes the element's
// attributes, the element class's answers and the actions it sends back.
#include "qelo/internal/darwin/access.h"

#include <algorithm>
#include <mutex>

#include "base/unicode.h"
#include "qelo/internal/darwin/cf.h"
#include "qelo/internal/darwin/surface.h"

namespace darwin {
namespace {

constexpr const char* kClass = "QeloAccessibilityElement";

// Entry points that loadAccess fills in. They are null until then, so it has to run before
// anything is posted or a point message is sent.
struct accessFunctions {
  void (*post)(objc::ID, objc::ID) = nullptr;
  void (*postWithInfo)(objc::ID, objc::ID, objc::ID) = nullptr;
  objc::ID (*describe)(objc::ID) = nullptr;
  void* pointSend = nullptr;
};
accessFunctions af;

struct axRole {
  const char* role;
  const char* subrole;  // "" for none
};
// Indexed by the numeric value of a node's role, so the rows must keep the order of
// platform::AccessRole; a role inserted there needs its row at the same position here.
constexpr axRole kRoles[] = {
    {"AXGroup", ""},
    {"AXStaticText", ""},
    {"AXButton", ""},
    {"AXLink", ""},
    {"AXCheckBox", ""},
    {"AXRadioButton", ""},
    {"AXCheckBox", "AXSwitch"},
    {"AXSlider", ""},
    {"AXProgressIndicator", ""},
    {"AXTextField", ""},
    {"AXImage", ""},
    {"AXTable", ""},
    {"AXScrollArea", ""},
    {"AXGroup", "AXDialog"},
    {"AXPopover", ""},
    {"AXHelpTag", ""},
    {"AXPopUpButton", ""},
    {"AXTabGroup", ""},
    {"AXRadioButton", "AXTabButton"},
    {"AXSplitter", ""},
    {"AXGroup", "AXApplicationStatus"},
    {"AXTable", ""},
    {"AXRow", "AXTableRow"},
    {"AXCell", ""},
    {"AXCell", ""},
    {"AXOutline", ""},
    {"AXRow", "AXOutlineRow"},
    {"AXRow", "AXTableRow"},
    {"AXMenuButton", ""},
    {"AXToolbar", ""},
    {"AXRadioGroup", ""},
    {"AXCheckBox", "AXToggle"},
    {"AXComboBox", ""},
    {"AXDisclosureTriangle", ""},
    {"AXLevelIndicator", ""},
    {"AXIncrementor", ""},
    {"AXColorWell", ""},
    {"AXGroup", "AXApplicationAlertDialog"},
    {"AXMenu", ""},
    {"AXMenuBar", ""},
    {"AXMenuItem", ""},
    {"AXMenuItem", ""},
    {"AXMenuItem", ""},
    {"AXHeading", ""},
};

using role = platform::AccessRole;

bool oneOf(uint8_t r, std::initializer_list<uint8_t> set) { return std::find(set.begin(), set.end(), r) != set.end(); }
// Roles whose label is sent as the title; every other role has it sent as the accessibility label.
bool titleRole(uint8_t r) {
  return oneOf(r, {role::Button, role::Link, role::CheckBox, role::RadioButton, role::Switch, role::PopUpButton,
                   role::Tab, role::MenuButton, role::ToggleButton, role::MenuItem, role::MenuItemCheckBox,
                   role::MenuItemRadio});
}
// Roles whose value is a number made from the checked and mixed bits.
bool toggleRole(uint8_t r) { return oneOf(r, {role::CheckBox, role::RadioButton, role::Switch, role::Tab, role::ToggleButton}); }
bool rowRole(uint8_t r) { return oneOf(r, {role::ListItem, role::TreeItem, role::Row}); }
// Roles that hold text: they report a value even when it is empty, and they alone send a text back
// when a client sets the value.
bool textRole(uint8_t r) { return r == role::TextField || r == role::ComboBox; }
bool menuItemRole(uint8_t r) { return oneOf(r, {role::MenuItem, role::MenuItemCheckBox, role::MenuItemRadio}); }

bool has(const platform::AccessNode& n, platform::AccessStates bit) { return (n.States & bit) != 0; }
bool bitDiffers(const platform::AccessNode& a, const platform::AccessNode& b, platform::AccessStates bits) {
  // The XOR keeps the bits that changed, and the mask asks whether one of the given bits is among
  // them.
  return ((a.States ^ b.States) & bits) != 0;
}

// Every field, floats by value: a NaN never equals itself, so a node holding
// one is never the same node again.
bool sameNode(const platform::AccessNode& a, const platform::AccessNode& b) {
  // A field added to the node must be compared here as well, or apply would return early and a
  // change in that field alone would never reach AppKit.
  return a.ID == b.ID && a.Parent == b.Parent && a.Role == b.Role && a.States == b.States && a.Min == b.Min &&
         a.Max == b.Max && a.Now == b.Now && a.Step == b.Step && a.SelStart == b.SelStart && a.SelEnd == b.SelEnd &&
         a.Level == b.Level && a.PosInSet == b.PosInSet && a.SetSize == b.SetSize && a.Actions == b.Actions &&
         a.Bounds.X == b.Bounds.X && a.Bounds.Y == b.Bounds.Y && a.Bounds.W == b.Bounds.W &&
         a.Bounds.H == b.Bounds.H && a.WebView == b.WebView && a.Label == b.Label && a.Value == b.Value &&
         a.Placeholder == b.Placeholder && a.Description == b.Description;
}

// Nil clears the attribute, so an emptied placeholder or description reads as absent rather than
// as an empty text.
objc::ID textOrNil(const std::string& s) { return s.empty() ? objc::ID{} : nsString(s); }
objc::ID nsDouble(double v) { return msgFloatGetID(class_("NSNumber"), sel("numberWithDouble:"), v); }

// UTF-16 units of the first k code points of s (each invalid byte one point).
uint64_t unitsOfPoints(std::string_view s, int k) {
  uint64_t units = 0;
  // Stops at the end of s when k is larger than the text. For "a" followed by U+1F600 and k = 2
  // the sum is 1 + 2 = 3, since a point above U+FFFF takes a surrogate pair.
  for (size_t i = 0; k > 0 && i < s.size(); k--) {
    auto [r, width] = base::DecodeRune(s.substr(i));
    units += r > 0xFFFF ? 2 : 1;
    i += static_cast<size_t>(width);
  }
  return units;
}

void sendRange(objc::ID o, const char* name, nsRange r) {
  using fn = void (*)(objc::ID, objc::SEL, nsRange);
  // The message function has to be called through the method's exact signature, or the range
  // struct would not be passed where the receiver expects it.
  reinterpret_cast<fn>(rt.msgSend)(o, sel(name), r);
}

}  // namespace

// ---- binding and posting

void loadAccess() {
  static std::once_flag once;
  // Later calls do nothing, so the pointers never change once bound. A symbol that cannot be found
  // stops the program here rather than at the first notification.
  std::call_once(once, [] {
    af.post = reinterpret_cast<decltype(af.post)>(mustDlsym(libs.appKit, "NSAccessibilityPostNotification"));
    af.postWithInfo = reinterpret_cast<decltype(af.postWithInfo)>(
        mustDlsym(libs.appKit, "NSAccessibilityPostNotificationWithUserInfo"));
    af.describe = reinterpret_cast<decltype(af.describe)>(mustDlsym(libs.appKit, "NSAccessibilityActionDescription"));
    af.pointSend = mustDlsym(libs.objc, "objc_msgSend");
  });
}

NSPoint msgPointGetPoint(objc::ID o, objc::SEL s, NSPoint p) {
  if (!o) return {};
  using fn = NSPoint (*)(objc::ID, objc::SEL, NSPoint);
  return reinterpret_cast<fn>(af.pointSend)(o, s, p);
}

void postNote(objc::ID element, const char* name) {
  // A nil element is skipped, so callers need not check for one.
  if (element) af.post(element, nsString(name));
}

void announce(objc::ID target, const std::string& text) {
  // The dictionary comes from a convenience constructor and is autoreleased, so there is nothing
  // to release after posting.
  objc::ID info = sendID(class_("NSMutableDictionary"), "dictionary");
  send(info, "setObject:forKey:", nsString(text), nsString("AXAnnouncementKey"));
  send(info, "setObject:forKey:", nsNumberInt(50), nsString("AXPriorityKey"));
  af.postWithInfo(target, nsString("AXAnnouncementRequested"), info);
}

// ---- roles and values

std::pair<const char*, const char*> accessRoleOf(const platform::AccessNode& n) {
  // A role beyond the table gives empty strings instead of a read past its end; apply then sends
  // an empty role and a nil subrole.
  if (n.Role >= std::size(kRoles)) return {"", ""};
  const char* r = kRoles[n.Role].role;
  const char* sub = kRoles[n.Role].subrole;
  // The segment bit replaces the table's subrole whatever the role is, so a radio button becomes
  // an AXRadioButton with subrole AXSegment.
  if (has(n, platform::StateSegment)) sub = "AXSegment";
  if (n.Role == role::TextField) {
    // Search wins over secret, and secret over multi-line. A field with both the search and the
    // multi-line bit therefore stays an AXTextField with subrole AXSearchField; multi-line alone
    // changes the role itself to AXTextArea.
    if (has(n, platform::StateSearch)) {
      sub = "AXSearchField";
    } else if (has(n, platform::StateSecret)) {
      sub = "AXSecureTextField";
    } else if (has(n, platform::StateMultiLine)) {
      r = "AXTextArea";
    }
  }
  return {r, sub};
}

objc::ID accessValueOf(const platform::AccessNode& n) {
  // The first case that fits decides, so the roles with a number or a label of their own are
  // handled before the plain Value at the end.
  if (n.Role == role::Disclosure) return nsNumberInt(has(n, platform::StateExpanded) ? 1 : 0);
  if (toggleRole(n.Role)) {
    // Mixed wins over checked: both bits give 2, checked alone gives 1 and neither gives 0.
    return nsNumberInt(has(n, platform::StateMixed) ? 2 : has(n, platform::StateChecked) ? 1 : 0);
  }
  // A position below the minimum is reported as nil: with Min 0, a Now of -1 has no value, while
  // 0.5 is sent as 0.5.
  if (n.Role.Ranged()) return n.Min > n.Now ? objc::ID{} : nsDouble(n.Now);
  if (n.Role == role::Text) return nsString(n.Label);
  if (n.Role == role::Heading && n.Level > 0) return nsNumberInt(n.Level);
  // An empty text field answers "", whereas an empty Value on a role such as a button falls
  // through to nil.
  if (!n.Value.empty() || textRole(n.Role)) return nsString(n.Value);
  return {};
}

// ---- one element

bool accessElement::apply(const platform::AccessNode& n, bool force) {
  if (!force && sameNode(node, n)) return false;
  // The new node is stored before the first setter is sent, because setters can run into this
  // class's overrides, which read node. As the old node is moved out first, n must not refer to
  // this element's own node.
  platform::AccessNode p = std::move(node);
  node = n;
  auto [r, sub] = accessRoleOf(n);
  auto [pr, psub] = accessRoleOf(p);
  const uint8_t ro = n.Role;
  bool changed = false;
  // Compares the resulting names, not the role numbers, because state bits also shape them: a text
  // field that turns multi-line keeps its role but becomes AXTextArea.
  if (force || std::string_view(r) != pr || std::string_view(sub) != psub) {
    send(obj, "setAccessibilityRole:", nsString(r));
    send(obj, "setAccessibilitySubrole:", *sub ? nsString(sub) : objc::ID{});
  }
  // A role change counts too, as it can move the label from one attribute to the other. The
  // attribute not in use is set to nil so that no old text stays behind in it.
  if (force || n.Label != p.Label || n.Role != p.Role) {
    if (titleRole(ro)) {
      send(obj, "setAccessibilityTitle:", nsString(n.Label));
      send(obj, "setAccessibilityLabel:", objc::ID{});
    } else {
      send(obj, "setAccessibilityTitle:", objc::ID{});
      send(obj, "setAccessibilityLabel:", nsString(n.Label));
    }
  }
  if (force || bitDiffers(n, p, platform::StateDisabled)) {
    send(obj, "setAccessibilityEnabled:", boolArg(!has(n, platform::StateDisabled)));
  }
  if (force || bitDiffers(n, p, platform::StateExpanded)) {
    send(obj, "setAccessibilityExpanded:", boolArg(has(n, platform::StateExpanded)));
  }
  if (ro == role::Slider && (force || bitDiffers(n, p, platform::StateVertical))) {
    // AppKit's orientation constants are 1 for vertical and 2 for horizontal.
    send(obj, "setAccessibilityOrientation:", int64_t{has(n, platform::StateVertical) ? 1 : 2});
  }
  if (n.Role.Ranged() && (force || n.Min != p.Min || n.Max != p.Max)) {
    send(obj, "setAccessibilityMinValue:", nsDouble(n.Min));
    send(obj, "setAccessibilityMaxValue:", nsDouble(n.Max));
  }
  // The later terms cover roles whose value does not come from Value or Now. Checking a box, for
  // instance, alters only a state bit, yet the 0, 1 or 2 has to be sent again.
  bool valueChanged = n.Value != p.Value || n.Now != p.Now ||
                      (toggleRole(ro) && bitDiffers(n, p, platform::StateChecked | platform::StateMixed)) ||
                      (ro == role::Disclosure && bitDiffers(n, p, platform::StateExpanded)) ||
                      (ro == role::Text && n.Label != p.Label) || (ro == role::Heading && n.Level != p.Level);
  if (force || valueChanged) {
    send(obj, "setAccessibilityValue:", accessValueOf(n));
    // A forced send fills the element in regardless of differences, so it is not reported as a
    // change of value.
    changed = !force;
  }
  // Levels count from 1 in the node and from 0 in AppKit, so level 2 is sent as 1. Headings are
  // left out because accessValueOf already gives their level as the value.
  if (n.Level > 0 && ro != role::Heading && (force || n.Level != p.Level)) {
    send(obj, "setAccessibilityDisclosureLevel:", int64_t{n.Level - 1});
  }
  if (ro == role::TreeItem && (force || bitDiffers(n, p, platform::StateExpanded))) {
    send(obj, "setAccessibilityDisclosed:", boolArg(has(n, platform::StateExpanded)));
  }
  // Position 0 means the node gives none, and nothing is sent; position 4 is sent as index 3.
  if (n.PosInSet > 0 && (force || n.PosInSet != p.PosInSet)) {
    send(obj, "setAccessibilityIndex:", int64_t{n.PosInSet - 1});
  }
  if (rowRole(ro) && has(n, platform::StateSelectable)) {
    // A node that has only now become a selectable row needs its selection sent even though the
    // checked bit is the same as before.
    bool wasSelectableRow = rowRole(p.Role) && has(p, platform::StateSelectable);
    if (force || !wasSelectableRow || bitDiffers(n, p, platform::StateChecked)) {
      send(obj, "setAccessibilitySelected:", boolArg(has(n, platform::StateChecked)));
    }
  }
  if (force || n.Placeholder != p.Placeholder) send(obj, "setAccessibilityPlaceholderValue:", textOrNil(n.Placeholder));
  if (ro == role::ColumnHeader &&
      (force || bitDiffers(n, p, platform::StateSortAscending | platform::StateSortDescending))) {
    // Ascending wins if both bits are set; 0 stands for an unsorted column.
    int64_t dir = has(n, platform::StateSortAscending) ? 1 : has(n, platform::StateSortDescending) ? 2 : 0;
    send(obj, "setAccessibilitySortDirection:", dir);
  }
  if (force || n.Description != p.Description) send(obj, "setAccessibilityHelp:", textOrNil(n.Description));
  if (textRole(ro) && (force || n.Value != p.Value || n.SelStart != p.SelStart || n.SelEnd != p.SelEnd)) {
    // The node counts its selection in code points, AppKit in UTF-16 units. Both ends are clamped
    // to the text, and the end is raised to the start if it lies before it. For "a" and U+1F600
    // selected from 1 to 2, the offsets are 1 and 3, so the range is {1, 2} and the character
    // count 3.
    int c = static_cast<int>(base::RuneCount(n.Value));
    int start = std::clamp(n.SelStart, 0, c);
    int end = std::max(start, std::clamp(n.SelEnd, 0, c));
    send(obj, "setAccessibilityNumberOfCharacters:", static_cast<int64_t>(base::UTF16Len(n.Value)));
    uint64_t loc = unitsOfPoints(n.Value, start);
    sendRange(obj, "setAccessibilitySelectedTextRange:", {loc, unitsOfPoints(n.Value, end) - loc});
  }
  return changed;
}

bool accessElement::act(platform::AccessActionKind kind, const std::string& text) {
  // The setters that apply sends reach the overrides further down, such as setValue, which call
  // act. Without this check an update would come back to the content as if a client had asked for
  // it.
  if (s->updating) return false;
  platform::SurfaceEvent ev{};
  ev.Kind = platform::EventAccessAction;
  ev.ID = node.ID;
  ev.Action = kind;
  ev.Text = text;
  s->send(ev);
  return true;
}

// ---- the element class

namespace {

// The element of a receiver; none once it is removed or its window closed.
accessElement* recordOf(objc::ID self) {
  // The lookup goes by object identity in the backend's map, so an object that a client still
  // holds after its removal finds nothing and gets a neutral answer. The returned pointer is
  // borrowed from the map.
  if (!theBackend) return nullptr;
  auto it = theBackend->byAccess.find(self);
  if (it == theBackend->byAccess.end()) return nullptr;
  accessElement* e = it->second.get();
  if (!e->s || !e->s->w || e->s->w->closed) return nullptr;
  return e;
}

// Ties an AppKit action name to the bit that offers it and the kind that is sent. Listing and
// performing read the same table, so an action added there appears in both.
struct actionName {
  const char* name;
  platform::AccessActions bit;
  platform::AccessActionKind kind;
};
constexpr actionName kActions[] = {
    {"AXPress", platform::ActionPress, platform::AccessPress},
    {"AXIncrement", platform::ActionIncrement, platform::AccessIncrement},
    {"AXDecrement", platform::ActionDecrement, platform::AccessDecrement},
    {"AXScrollToVisible", platform::ActionScrollIntoView, platform::AccessScrollIntoView},
};

// Ties a selector to the action bit a node needs for that selector to count as allowed.
struct selectorBit {
  objc::SEL s;
  platform::AccessActions bit;
};
// Built when the class is registered.
std::vector<selectorBit>& allowedSelectors() {
  // Empty until accessElementMethods assigns it; with an empty table selectorAllowed would leave
  // each question to the superclass.
  static std::vector<selectorBit> table;
  return table;
}

NSRect frame(objc::ID self, objc::SEL) {
  accessElement* e = recordOf(self);
  // Worked out from the stored bounds at each question, so apply sends no setter when only the
  // bounds change.
  return e ? e->s->screenRect(e->node.Bounds) : NSRect{};
}

bool focused(objc::ID self, objc::SEL) {
  accessElement* e = recordOf(self);
  return e && e->node.ID == e->s->accessFocus;
}

objc::ID attributeNames(objc::ID self, objc::SEL cmd) {
  // The superclass is asked first, so even a removed element still answers with the standard
  // names.
  objc::ID names{sendSuper(self, kClass, cmd)};
  accessElement* e = recordOf(self);
  if (!e) return names;
  if (has(e->node, platform::StateInvalid)) names = sendID(names, "arrayByAddingObject:", nsString("AXInvalid"));
  if (menuItemRole(e->node.Role)) names = sendID(names, "arrayByAddingObject:", nsString("AXMenuItemMarkChar"));
  return names;
}

objc::ID attributeValue(objc::ID self, objc::SEL cmd, objc::ID name) {
  accessElement* e = recordOf(self);
  if (e) {
    std::string n = fromNSString(name);
    if (n == "AXInvalid" && has(e->node, platform::StateInvalid)) return nsString("true");
    if (n == "AXMenuItemMarkChar" && menuItemRole(e->node.Role)) {
      // Mixed is tested first, so an item with both bits shows a dash. An item with neither
      // answers nil here and does not go on to the superclass.
      if (has(e->node, platform::StateMixed)) return nsString("-");
      if (has(e->node, platform::StateChecked)) return nsString("\u2713");
      return {};
    }
  }
  return objc::ID{sendSuper(self, kClass, cmd, name)};
}

bool attributeSettable(objc::ID self, objc::SEL, objc::ID name) {
  accessElement* e = recordOf(self);
  if (!e) return false;
  std::string n = fromNSString(name);
  // A text role without ActionSetValue is read-only. Other roles answer true, yet setValue sends
  // nothing to the content for them.
  if (n == "AXValue") return !textRole(e->node.Role) || (e->node.Actions & platform::ActionSetValue) != 0;
  if (n == "AXFocused") return true;
  if (n == "AXDisclosing") return e->node.Role == role::TreeItem;
  return false;
}

bool selectorAllowed(objc::ID self, objc::SEL cmd, objc::SEL s) {
  if (accessElement* e = recordOf(self)) {
    for (const selectorBit& row : allowedSelectors()) {
      // For a listed selector the node's bits alone decide; other selectors fall through to the
      // superclass.
      if (row.s == s) return (e->node.Actions & row.bit) != 0;
    }
  }
  // A BOOL result fills only the low byte of the return register, and the bits above it may hold
  // anything, so they are masked off before the test.
  return (sendSuper(self, kClass, cmd, s) & 0xff) != 0;
}

objc::ID actionNames(objc::ID self, objc::SEL) {
  std::vector<objc::ID> names;
  if (accessElement* e = recordOf(self)) {
    for (const actionName& a : kActions) {
      if (e->node.Actions & a.bit) names.push_back(nsString(a.name));
    }
  }
  return nsArray(names);
}

objc::ID actionDescription(objc::ID, objc::SEL, objc::ID action) { return af.describe(action); }

void performAction(objc::ID self, objc::SEL, objc::ID action) {
  accessElement* e = recordOf(self);
  if (!e) return;
  std::string name = fromNSString(action);
  for (const actionName& a : kActions) {
    // A name the node does not offer is ignored: AXPress on a slider that offers only AXIncrement
    // sends nothing.
    if (name == a.name && (e->node.Actions & a.bit)) e->act(a.kind, "");
  }
}

// Each action has a method of its own without arguments, so the kind is fixed at compile time.
// Whether the node offers the action is answered by selectorAllowed, not here.
template <platform::AccessActionKind K>
bool perform(objc::ID self, objc::SEL) {
  accessElement* e = recordOf(self);
  return e && e->act(K, "");
}

void setDisclosed(objc::ID self, objc::SEL cmd, bool disclosed) {
  // The superclass stores the state first so that it can be read back; only then is the content
  // asked to expand or collapse.
  sendSuper(self, kClass, cmd, disclosed);
  accessElement* e = recordOf(self);
  if (e && (e->node.Actions & platform::ActionExpandCollapse)) {
    e->act(disclosed ? platform::AccessExpand : platform::AccessCollapse, "");
  }
}

void setFocused(objc::ID self, objc::SEL, bool on) {
  accessElement* e = recordOf(self);
  // Nothing is stored, because focused answers from the surface's accessFocus. Focus therefore
  // moves when the content publishes it, and a request to give focus up sends nothing.
  if (e && on) e->act(platform::AccessFocus, "");
}

void setValue(objc::ID self, objc::SEL cmd, objc::ID value) {
  sendSuper(self, kClass, cmd, value);
  accessElement* e = recordOf(self);
  // Only text roles pass the new value on; for a slider the superclass has stored it and no event
  // follows.
  if (e && textRole(e->node.Role)) e->act(platform::AccessSetValue, stringOf(value));
}

objc::ID stringForRange(objc::ID self, objc::SEL, nsRange r) {
  accessElement* e = recordOf(self);
  if (!e) return {};
  const std::string& v = e->node.Value;
  uint64_t len = base::UTF16Len(v);
  // With four units of text, location 10 becomes 4 and yields an empty string, while location 1
  // with the largest possible length gives 1 + 3 = 4 as the end.
  uint64_t from = std::min(r.Location, len);
  uint64_t to = from + std::min(r.Length, len - from);  // clipped without overflowing
  size_t a = base::UTF16ToByteOffset(v, static_cast<int64_t>(from));
  size_t b = base::UTF16ToByteOffset(v, static_cast<int64_t>(to));
  return nsString(std::string_view(v).substr(a, b - a));
}

int64_t lineForIndex(objc::ID, objc::SEL, int64_t) { return 0; }

nsRange rangeForLine(objc::ID self, objc::SEL, int64_t) {
  accessElement* e = recordOf(self);
  return e ? nsRange{0, base::UTF16Len(e->node.Value)} : nsRange{};
}

// The node carries no positions of single characters, so a range is answered with the frame of the
// whole element.
NSRect frameForRange(objc::ID self, objc::SEL cmd, nsRange) { return frame(self, cmd); }

}  // namespace

std::vector<MethodDef> accessElementMethods() {
  // Selectors exist only at run time, so the table is filled here, along with the methods that
  // rely on it.
  allowedSelectors() = {
      {sel("accessibilityPerformPress"), platform::ActionPress},
      {sel("accessibilityPerformIncrement"), platform::ActionIncrement},
      {sel("accessibilityPerformDecrement"), platform::ActionDecrement},
      {sel("setAccessibilityValue:"), platform::ActionSetValue},
      {sel("setAccessibilityFocused:"), platform::ActionFocus},
      {sel("setAccessibilityDisclosed:"), platform::ActionExpandCollapse},
  };
  return {
      method<&frame>("accessibilityFrame"),
      method<&focused>("isAccessibilityFocused"),
      method<&attributeNames>("accessibilityAttributeNames"),
      method<&attributeValue>("accessibilityAttributeValue:"),
      method<&attributeSettable>("accessibilityIsAttributeSettable:"),
      method<&selectorAllowed>("isAccessibilitySelectorAllowed:"),
      method<&actionNames>("accessibilityActionNames"),
      method<&actionDescription>("accessibilityActionDescription:"),
      method<&performAction>("accessibilityPerformAction:"),
      method<&perform<platform::AccessPress>>("accessibilityPerformPress"),
      method<&perform<platform::AccessIncrement>>("accessibilityPerformIncrement"),
      method<&perform<platform::AccessDecrement>>("accessibilityPerformDecrement"),
      method<&setDisclosed>("setAccessibilityDisclosed:"),
      method<&setFocused>("setAccessibilityFocused:"),
      method<&setValue>("setAccessibilityValue:"),
      method<&stringForRange>("accessibilityStringForRange:"),
      method<&lineForIndex>("accessibilityLineForIndex:"),
      method<&rangeForLine>("accessibilityRangeForLine:"),
      method<&frameForRange>("accessibilityFrameForRange:"),
  };
}

}  // namespace darwin
