/*
 * Publishes accessibility snapshots to a drawn window and checks both directions: the setters and
 * notifications that standin::access records, and the surface events that client actions send back
 * to the content. The Access fixture opens the window, and its publish notes each element's label
 * so that take can print names instead of pointers. Records pile up until ax::Clear or take
 * empties them, and events empties its own list, so a test clears them before the step it
 * measures. The death test at the end does without the fixture, as it needs an AppKit library that
 * lacks the posting functions.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "qelo/internal/darwin/cf.h"
#include "qelo/internal/darwin/harness_test.h"
#include "qelo/internal/darwin/surface.h"
#include "standin/control/access.h"
#include "standin/control/world.h"

namespace darwin {
namespace {

namespace ax = standin::access;
using role = platform::AccessRole;

// The parent is a position in the tree's node list, with -1 for the top level; the id is what ties
// a node to its element from one snapshot to the next.
platform::AccessNode node(uint64_t id, int parent, uint8_t r, std::string label = "") {
  platform::AccessNode n;
  n.ID = id;
  n.Parent = parent;
  n.Role = r;
  n.Label = std::move(label);
  return n;
}

// The default focus of 0 matches no node here, since the identifiers in these tests start at 1.
platform::AccessTree treeOf(std::vector<platform::AccessNode> nodes, uint64_t focus = 0,
                            std::vector<std::string> announcements = {}) {
  platform::AccessTree t;
  t.Nodes = std::move(nodes);
  t.Focus = focus;
  t.Announcements = std::move(announcements);
  return t;
}

// A drawn window whose content publishes what the test gives it; the
// records are read with the element named by its node's label.
class Access : public QuietBackend {
 protected:
  void SetUp() override {
    QuietBackend::SetUp();
    platform::WindowOptions o;
    o.Title = "Drawn";
    o.X = 100;
    o.Y = 100;
    o.Width = 400;
    o.Height = 300;
    o.UseContentSize = true;
    o.Opacity = 1;
    o.Surface = true;
    h = std::make_shared<WindowRecorder>();
    w = asWindow(*backend().NewWindow(&o, h));
    w->Show();
    settle();
    s = w->surface;
    // Drops whatever opening the window sent, so that events reports only what the test itself
    // causes.
    h->surfaceEvents.clear();
  }
  void TearDown() override {
    // Tests that close the window themselves reset w, so it can be empty here.
    if (w) w->Close();
    settle();
    // Whatever the run lists as unemulated fails the test instead of passing unnoticed.
    for (const auto& u : standin::world::Unemulated()) ADD_FAILURE() << "unemulated " << u;
    QuietBackend::TearDown();
  }

  void publish(const platform::AccessTree& t) {
    s->UpdateAccessibility(&t);
    // Labels are overwritten but never erased, so a removed element still has its name when its
    // last note is printed, as in "AXUIElementDestroyed@Cancel".
    for (const auto& [id, e] : s->elements) names[e->obj.v] = e->node.Label;
  }
  // Publishes and answers what it told the accessibility system.
  std::string publishAndTake(const platform::AccessTree& t) {
    ax::Clear();
    publish(t);
    return take();
  }

  // Answers nil for an identifier without an element, where at() alone would throw.
  objc::ID obj(uint64_t id) { return s->elements.count(id) ? s->elements.at(id)->obj : objc::ID{}; }
  uintptr_t el(uint64_t id) { return obj(id).v; }

  std::string nameOf(uintptr_t o) {
    if (o == s->view.v) return "view";
    if (o == backend().app.v) return "app";
    auto it = names.find(o);
    return it == names.end() ? "?" : it->second;
  }
  // "note@element" for every notification, then "element setter value" for every setter.
  std::string take() {
    std::string out;
    for (const auto& n : ax::Notes()) {
      out += (out.empty() ? "" : "; ") + n.name + "@" + nameOf(n.element);
      if (!n.announcement.empty()) out += "(" + n.announcement + "," + std::to_string(n.priority) + ")";
    }
    // Setters follow all the notes, so the text says nothing about the order between a note and a
    // setter.
    for (const auto& st : ax::Setters()) {
      out += (out.empty() ? "" : "; ") + nameOf(st.element) + " " + st.selector + " " + st.value;
    }
    ax::Clear();
    return out;
  }
  // The last value of each setter the element heard.
  std::map<std::string, std::string> setters(uint64_t id) {
    std::map<std::string, std::string> out;
    for (const auto& st : ax::Setters()) {
      // A later value overwrites an earlier one, and a setter that was not sent has no entry,
      // which is how tests check with count that nothing went out.
      if (st.element == el(id)) out[st.selector] = st.value;
    }
    return out;
  }
  // Only an access action is spelled out, as kind, node, action and text: "19:3:4:Ann" is action 4
  // on node 3 with the text "Ann". Other events print just their kind. Reading empties the list,
  // so a second call reports only newer events.
  std::string events() {
    std::string out;
    for (const auto& e : h->surfaceEvents) {
      out += (out.empty() ? "" : " ") + std::to_string(int(e.Kind));
      if (e.Kind == platform::EventAccessAction) {
        out += ":" + std::to_string(e.ID) + ":" + std::to_string(int(e.Action));
        if (!e.Text.empty()) out += ":" + e.Text;
      }
    }
    h->surfaceEvents.clear();
    return out;
  }

  std::shared_ptr<WindowRecorder> h;
  std::shared_ptr<window> w;
  std::shared_ptr<surface> s;
  std::map<uintptr_t, std::string> names;
};

// ---- one element

TEST_F(Access, NodesBecomeAttributes) {
  // Takes the node by value, so a change made for one row cannot leak into another.
  auto with = [](platform::AccessNode n, auto change) {
    change(n);
    return n;
  };
  // A row names only the setters it cares about; the element may hear others, and those are not
  // checked.
  struct row {
    const char* what;
    platform::AccessNode n;
    std::map<std::string, std::string> sent;  // "-" for a setter that must not be sent
  };
  // Two selections to trace: from 2 to 1 in "a" and U+1F600, the end is raised to 2, which lies
  // three UTF-16 units in, hence {3, 0}; from -3 to 9 in "ab", both ends are clamped to 0 and 2,
  // hence {0, 2}.
  std::vector<row> rows = {
      {"vertical slider", with(node(1, -1, role::Slider), [](auto& n) { n.States = platform::StateVertical; }),
       {{"setAccessibilityOrientation:", "1"}, {"setAccessibilityRole:", "AXSlider"}}},
      {"horizontal slider", node(1, -1, role::Slider), {{"setAccessibilityOrientation:", "2"}}},
      {"vertical bit on a button", with(node(1, -1, role::Button), [](auto& n) { n.States = platform::StateVertical; }),
       {{"setAccessibilityOrientation:", "-"}}},
      {"progress before its minimum", with(node(1, -1, role::ProgressBar), [](auto& n) { n.Now = -1; }),
       {{"setAccessibilityValue:", "nil"}, {"setAccessibilityMinValue:", "0"}}},
      {"progress half way", with(node(1, -1, role::ProgressBar), [](auto& n) { n.Now = 0.5, n.Max = 1; }),
       {{"setAccessibilityValue:", "0.5"}, {"setAccessibilityMaxValue:", "1"}}},
      {"mixed and checked box",
       with(node(1, -1, role::CheckBox), [](auto& n) { n.States = platform::StateChecked | platform::StateMixed; }),
       {{"setAccessibilityValue:", "2"}}},
      {"checked box", with(node(1, -1, role::CheckBox), [](auto& n) { n.States = platform::StateChecked; }),
       {{"setAccessibilityValue:", "1"}}},
      {"button", node(1, -1, role::Button, "OK"),
       {{"setAccessibilityTitle:", "OK"}, {"setAccessibilityLabel:", "nil"}, {"setAccessibilityValue:", "nil"}}},
      {"group", node(1, -1, role::Group, "Toolbar"),
       {{"setAccessibilityTitle:", "nil"}, {"setAccessibilityLabel:", "Toolbar"}}},
      {"search field wins over multi-line",
       with(node(1, -1, role::TextField), [](auto& n) { n.States = platform::StateSearch | platform::StateMultiLine; }),
       {{"setAccessibilityRole:", "AXTextField"}, {"setAccessibilitySubrole:", "AXSearchField"}}},
      {"text area", with(node(1, -1, role::TextField), [](auto& n) { n.States = platform::StateMultiLine; }),
       {{"setAccessibilityRole:", "AXTextArea"}, {"setAccessibilitySubrole:", "nil"}, {"setAccessibilityValue:", ""}}},
      {"segment", with(node(1, -1, role::RadioButton), [](auto& n) { n.States = platform::StateSegment; }),
       {{"setAccessibilitySubrole:", "AXSegment"}}},
      {"selection after an astral character",
       with(node(1, -1, role::TextField), [](auto& n) { n.Value = "a\U0001F600", n.SelStart = 1, n.SelEnd = 2; }),
       {{"setAccessibilityNumberOfCharacters:", "3"}, {"setAccessibilitySelectedTextRange:", "{1, 2}"}}},
      {"selection ending before its start",
       with(node(1, -1, role::TextField), [](auto& n) { n.Value = "a\U0001F600", n.SelStart = 2, n.SelEnd = 1; }),
       {{"setAccessibilitySelectedTextRange:", "{3, 0}"}}},
      {"selection past the end", with(node(1, -1, role::TextField), [](auto& n) { n.Value = "ab", n.SelStart = -3, n.SelEnd = 9; }),
       {{"setAccessibilitySelectedTextRange:", "{0, 2}"}}},
      {"heading", with(node(1, -1, role::Heading), [](auto& n) { n.Level = 2; }),
       {{"setAccessibilityValue:", "2"}, {"setAccessibilityDisclosureLevel:", "-"}}},
      {"tree row", with(node(1, -1, role::TreeItem), [](auto& n) { n.Level = 2, n.States = platform::StateExpanded; }),
       {{"setAccessibilityDisclosureLevel:", "1"}, {"setAccessibilityDisclosed:", "YES"}}},
      {"static text", node(1, -1, role::Text, "Hello"), {{"setAccessibilityValue:", "Hello"}}},
      {"disabled, described, with a placeholder",
       with(node(1, -1, role::TextField), [](auto& n) { n.States = platform::StateDisabled, n.Description = "Hint", n.Placeholder = "Name"; }),
       {{"setAccessibilityEnabled:", "NO"}, {"setAccessibilityHelp:", "Hint"}, {"setAccessibilityPlaceholderValue:", "Name"}}},
      {"descending column", with(node(1, -1, role::ColumnHeader), [](auto& n) { n.States = platform::StateSortDescending; }),
       {{"setAccessibilitySortDirection:", "2"}}},
      {"selected row", with(node(1, -1, role::Row), [](auto& n) { n.States = platform::StateSelectable | platform::StateChecked, n.PosInSet = 4; }),
       {{"setAccessibilitySelected:", "YES"}, {"setAccessibilityIndex:", "3"}}},
      {"role past the table", node(1, -1, 200), {{"setAccessibilityRole:", ""}, {"setAccessibilitySubrole:", "nil"}}},
  };
  for (const row& r : rows) {
    ax::Clear();
    publish(treeOf({r.n}));
    auto got = setters(1);
    for (const auto& [selector, value] : r.sent) {
      if (value == "-") {
        EXPECT_EQ(got.count(selector), 0u) << r.what << ": " << selector;
      } else {
        EXPECT_EQ(got[selector], value) << r.what << ": " << selector;
      }
    }
    // Removes the element, so that the next row, which uses the same identifier, starts from
    // nothing rather than being compared with this one.
    publish(treeOf({}));
  }
}

TEST_F(Access, ReappliedNodeSendsNothingUnlessForced) {
  auto n = node(1, -1, role::TextField, "Name");
  n.Value = "x";
  n.Placeholder = "Your name";
  publish(treeOf({n}));
  // The reference stays good because no snapshot is published for the rest of the test.
  accessElement& e = *s->elements.at(1);
  ax::Clear();
  s->updating = true;  // as during a pass: the value setter must not turn into an action
  EXPECT_FALSE(e.apply(n, false));
  EXPECT_EQ(take(), "");
  EXPECT_FALSE(e.apply(n, true));
  auto got = setters(1);
  for (const char* sel : {"setAccessibilityRole:", "setAccessibilityTitle:", "setAccessibilityEnabled:",
                          "setAccessibilityValue:", "setAccessibilityPlaceholderValue:",
                          "setAccessibilitySelectedTextRange:"}) {
    EXPECT_EQ(got.count(sel), 1u) << sel;
  }
  // Force sends what applies to the role, not everything there is: a text field has neither an
  // orientation nor a disclosure state.
  EXPECT_EQ(got.count("setAccessibilityOrientation:"), 0u);
  EXPECT_EQ(got.count("setAccessibilityDisclosed:"), 0u);
  // A value that is NaN never equals itself: it is sent again each time.
  auto p = node(2, -1, role::ProgressBar);
  p.Now = std::nan("");
  EXPECT_TRUE(e.apply(p, false));
  // The first call would be true in any case, since role and value differ from the text field.
  // This one gets the identical node, so only the NaN can make it count as changed.
  EXPECT_TRUE(e.apply(p, false));
  s->updating = false;
  // The forced value setter ran into the override for text fields, yet no event came of it because
  // updating was set.
  EXPECT_EQ(events(), "");
}

TEST_F(Access, ElementAnswersThroughItsOverrides) {
  auto field = node(1, -1, role::TextField, "Name");
  // Four UTF-16 units: "a" at 0, the surrogate pair at 1 and 2, and "b" at 3. The ranges asked for
  // further down count in these.
  field.Value = "a\U0001F600b";
  field.States = platform::StateInvalid;
  auto item = node(2, -1, role::MenuItem, "Bold");
  // Both bits are set to show that the mark for mixed, a dash, wins over the check mark.
  item.States = platform::StateChecked | platform::StateMixed;
  item.Bounds = {10, 20, 100, 30};
  publish(treeOf({field, item}));
  auto names = ax::AttributeNames(el(1));
  EXPECT_NE(std::find(names.begin(), names.end(), "AXInvalid"), names.end());
  EXPECT_EQ(ax::Attribute(el(1), "AXInvalid"), "true");
  EXPECT_EQ(ax::Attribute(el(2), "AXMenuItemMarkChar"), "-");
  EXPECT_EQ(ax::Attribute(el(2), "AXTitle"), "Bold");
  // A text field is no menu item, so the question goes on to the superclass, which has no such
  // attribute.
  EXPECT_EQ(ax::Attribute(el(1), "AXMenuItemMarkChar"), std::nullopt);

  // Bounds count from the view's top left; the frame is on the screen, y upwards.
  ax::Rect r = ax::Frame(el(2));
  NSRect frame = msgGetRect(w->win, sel("frame"));
  EXPECT_EQ(r.width, 100);
  EXPECT_EQ(r.height, 30);
  EXPECT_EQ(r.x, frame.Origin.X + 10);
  // The content is 300 high, so an item 20 below its top and 30 tall has its lower edge 300 - 20 -
  // 30 = 250 above the window's bottom.
  EXPECT_EQ(r.y, frame.Origin.Y + 300 - 20 - 30);

  using rangeFn = objc::ID (*)(objc::ID, objc::SEL, nsRange);
  auto substring = [&](uint64_t loc, uint64_t len) {
    return fromNSString(reinterpret_cast<rangeFn>(rt.msgSend)(obj(1), sel("accessibilityStringForRange:"), {loc, len}));
  };
  EXPECT_EQ(substring(1, 2), "\U0001F600");
  // Units 3 to 8 are asked for, but the text ends at 4, so one unit is left.
  EXPECT_EQ(substring(3, 5), "b");
  EXPECT_EQ(substring(10, 1), "");
  // Adding this length to the location would wrap around, so the answer is right only if the
  // length is clipped before the sum.
  EXPECT_EQ(substring(1, std::numeric_limits<uint64_t>::max()), "\U0001F600b");
  using lineFn = nsRange (*)(objc::ID, objc::SEL, int64_t);
  EXPECT_EQ(reinterpret_cast<lineFn>(rt.msgSend)(obj(1), sel("accessibilityRangeForLine:"), 7), (nsRange{0, 4}));
}

TEST_F(Access, ClientActionsReachTheContent) {
  auto button = node(1, -1, role::Button, "OK");
  button.Actions = platform::ActionPress | platform::ActionScrollIntoView;
  auto slider = node(2, -1, role::Slider, "Volume");
  slider.Actions = platform::ActionIncrement;
  auto field = node(3, -1, role::TextField, "Name");
  field.Actions = platform::ActionSetValue | platform::ActionFocus;
  // Without ActionSetValue the field answers that its value cannot be set, so the client's attempt
  // fails.
  auto readOnly = node(4, -1, role::TextField, "Total");
  auto row = node(5, -1, role::TreeItem, "Folder");
  row.Actions = platform::ActionExpandCollapse;
  publish(treeOf({button, slider, field, readOnly, row}));
  h->surfaceEvents.clear();

  // The answer is what the client is told, and sent is what the content hears. They can differ: a
  // slider accepts a value, but no event follows.
  struct step {
    const char* what;
    std::function<bool()> act;
    bool answer;
    std::string sent;
  };
  // Unfocusing answers true because AXFocused is settable on each live element, while setFocused
  // acts only when focus is turned on. Disclosing the button fails because only a tree item has
  // AXDisclosing settable.
  std::vector<step> steps = {
      {"press", [&] { return ax::Perform(el(1), "AXPress"); }, true, "19:1:0"},
      {"scroll through the named action", [&] { return ax::Perform(el(1), "AXScrollToVisible"); }, true, "19:1:5"},
      {"increment", [&] { return ax::Perform(el(2), "AXIncrement"); }, true, "19:2:2"},
      {"press not offered", [&] { return ax::Perform(el(2), "AXPress"); }, false, ""},
      {"set a text field's value", [&] { return ax::SetValue(el(3), "Ann"); }, true, "19:3:4:Ann"},
      {"value of a read-only field", [&] { return ax::SetValue(el(4), "x"); }, false, ""},
      {"a slider's value is settable, no text goes back", [&] { return ax::SetValue(el(2), "5"); }, true, ""},
      {"focus", [&] { return ax::SetFocused(el(3), true); }, true, "19:3:1"},
      {"unfocus does nothing", [&] { return ax::SetFocused(el(3), false); }, true, ""},
      {"expand", [&] { return ax::SetDisclosed(el(5), true); }, true, "19:5:6"},
      {"collapse", [&] { return ax::SetDisclosed(el(5), false); }, true, "19:5:7"},
      {"disclosing a button", [&] { return ax::SetDisclosed(el(1), true); }, false, ""},
  };
  for (const step& st : steps) {
    // The action has to run before events is read on the next line, which also empties the list
    // for the following step.
    EXPECT_EQ(st.act(), st.answer) << st.what;
    EXPECT_EQ(events(), st.sent) << st.what;
  }
  // The names follow the order of the action table and leave out increment and decrement, whose
  // bits the button lacks.
  EXPECT_EQ(ax::Actions(el(1)), (std::vector<std::string>{"AXPress", "AXScrollToVisible"}));
  EXPECT_EQ(fromNSString(sendID(obj(1), "accessibilityActionDescription:", nsString("AXPress"))), "press");
}

TEST_F(Access, ActionDuringAnUpdateIsDropped) {
  auto button = node(1, -1, role::Button, "OK");
  button.Actions = platform::ActionPress;
  publish(treeOf({button, node(2, -1, role::Button, "Cancel")}));
  h->surfaceEvents.clear();
  // A client that presses OK the moment it hears Cancel is gone: the pass is still running.
  std::vector<bool> answers;
  ax::OnNote([&](const ax::Note& n) {
    if (n.name == "AXUIElementDestroyed") answers.push_back(ax::Perform(el(1), "AXPress"));
  });
  publish(treeOf({button}));
  // The callback captures locals by reference, so it is taken off before they go out of scope.
  ax::OnNote(nullptr);
  // A single false shows two things: Cancel's removal was told exactly once, and act refused the
  // press while the surface was updating.
  EXPECT_EQ(answers, std::vector<bool>{false});
  EXPECT_EQ(events(), "");
  // The same press succeeds after the pass, so it was the moment that was refused and not the
  // button.
  EXPECT_TRUE(ax::Perform(el(1), "AXPress"));
  EXPECT_EQ(events(), "19:1:0");
}

TEST_F(Access, ClosedWindowGetsNeutralAnswers) {
  auto button = node(1, -1, role::Button, "OK");
  button.Actions = platform::ActionPress;
  publish(treeOf({button}));
  // Holds a reference the way a client may, so that the object can still be asked once its window
  // has closed.
  objc::ID o = retain(obj(1));
  w->Close();
  settle();
  EXPECT_FALSE(ax::Perform(o.v, "AXPress"));
  EXPECT_EQ(ax::Actions(o.v), std::vector<std::string>{});
  EXPECT_EQ(ax::Frame(o.v), ax::Rect{});
  EXPECT_EQ(events(), "");
  release(o);
  // Leaves w empty so that TearDown does not close the window a second time.
  w.reset();
}

// ---- the update pass

TEST_F(Access, SnapshotSequences) {
  auto group = node(1, -1, role::Group, "Bar");
  auto ok = node(2, 0, role::Button, "OK");
  auto cancel = node(3, 0, role::Button, "Cancel");
  auto field = node(4, -1, role::TextField, "Name");
  struct step {
    const char* what;
    platform::AccessTree tree;
    std::string told;  // notes, then setters
  };
  auto renamed = ok;
  renamed.Label = "Yes";
  auto typed = field;
  typed.Value = "A";
  // Each tree is compared with the one before it, so the order matters and changes carry over, as
  // the renamed button does. A rename sends both title and label because apply always writes them
  // as a pair. Typed text moves no selection, hence {0, 0}.
  std::vector<step> steps = {
      {"identical again", treeOf({group, ok, cancel, field}), ""},
      {"a button renamed", treeOf({group, renamed, cancel, field}),
       "Yes setAccessibilityTitle: Yes; Yes setAccessibilityLabel: nil"},
      {"text typed", treeOf({group, renamed, cancel, typed}),
       "AXValueChanged@Name; Name setAccessibilityValue: A; Name setAccessibilityNumberOfCharacters: 1; "
       "Name setAccessibilitySelectedTextRange: {0, 0}"},
      {"children reordered", treeOf({group, cancel, renamed, typed}),
       "AXLayoutChanged@view; Bar setAccessibilityChildren: [2]"},
      {"a child removed", treeOf({group, renamed, typed}),
       "AXUIElementDestroyed@Cancel; AXLayoutChanged@view; Bar setAccessibilityChildren: [1]"},
  };
  // The first snapshot: three elements and the field, the group's children once,
  // one layout change and no value change.
  publish(treeOf({group, ok, cancel, field}));
  EXPECT_EQ(s->elements.size(), 4u);
  EXPECT_EQ(ax::NotesOn(s->view.v), std::vector<std::string>{"AXLayoutChanged"});
  // The layout change is the only note, so filling in the field's first value is not reported as a
  // change.
  EXPECT_EQ(ax::Notes().size(), 1u);
  int childrenSent = 0;
  for (const auto& st : ax::Setters()) childrenSent += st.selector == "setAccessibilityChildren:" && st.element == el(1);
  // The group has two children, but the list goes out once when it is complete, not once for each
  // child.
  EXPECT_EQ(childrenSent, 1);
  EXPECT_EQ(ax::Parent(el(1)), s->view.v);
  EXPECT_EQ(ax::Parent(el(2)), el(1));
  ax::Clear();
  objc::ID okObject = obj(2);
  for (const step& st : steps) EXPECT_EQ(publishAndTake(st.tree), st.told) << st.what;
  EXPECT_EQ(obj(2), okObject);  // the same element through every change
  // Indentation shows the depth: "Yes" lies inside the group, while the field stands beside it at
  // the top.
  EXPECT_EQ(ax::Dump(w->Handle()),
            "AXGroup \"Bar\"\n"
            "  AXButton \"Yes\"\n"
            "AXTextField \"Name\" = A\n");
}

TEST_F(Access, SelfAndForwardParentsAreTopLevel) {
  // Parent indexes naming the node itself, a later node, one past the list,
  // and a repeated identifier whose first position is its own parent.
  publish(treeOf({node(1, 0, role::Group, "Self"), node(2, 2, role::Group, "Forward"), node(3, 1, role::Button, "Inner"),
                  node(4, 9, role::Button, "Past"), node(5, -1, role::Group, "Twin"), node(5, 4, role::Group, "Twin")}));
  // Positions count from 0. "Self" at 0 names 0, "Forward" at 1 names the later 2, and "Past"
  // names 9 in a list of six, so all three go to the top. "Inner" at 2 names 1, which comes before
  // it, and keeps that parent.
  std::vector<uintptr_t> top = ax::Children(ax::Root(w->Handle()));
  EXPECT_EQ(top, (std::vector<uintptr_t>{el(1), el(2), el(4), el(5)}));
  for (uint64_t id : {1, 2, 4, 5}) EXPECT_EQ(ax::Parent(el(id)), s->view.v) << id;
  EXPECT_EQ(ax::Parent(el(3)), el(2));
  EXPECT_EQ(ax::Children(el(1)), std::vector<uintptr_t>{});
  // The second "Twin" names position 4, which holds the same identifier, so linking it would make
  // the element its own child.
  EXPECT_EQ(ax::Children(el(5)), std::vector<uintptr_t>{});
  EXPECT_EQ(ax::Dump(w->Handle()),
            "AXGroup \"Self\"\n"
            "AXGroup \"Forward\"\n"
            "  AXButton \"Inner\"\n"
            "AXButton \"Past\"\n"
            "AXGroup \"Twin\"\n");
}

TEST_F(Access, ARepeatedIdentifierIsOneElementInItsFirstPlace) {
  // Linking the repeat at position 2 would put element 1 under element 2, which is itself under
  // element 1, and so close a loop. The button at position 3 names that repeat as its parent.
  auto tree = treeOf({
      node(1, -1, role::Group, "Outer"),
      node(2, 0, role::Group, "Inner"),
      node(1, 1, role::Group, "Outer again"),  // under its own twin
      node(3, 2, role::Button, "Under the repeat"),
      node(4, 0, role::Button, "First"),
      node(4, 0, role::Button, "Second"),  // beside its twin
  });
  publish(tree);
  for (uint64_t id : {1, 2, 3, 4}) {
    uintptr_t e = el(id);
    int steps = 0;
    // The limit of eight steps ends the walk if the parents form a loop; the check after it then
    // fails instead of the test hanging.
    while (e != s->view.v && e && steps < 8) {
      e = ax::Parent(e);
      steps++;
    }
    EXPECT_EQ(e, s->view.v) << "the parents of element " << id << " lead to the view";
  }
  EXPECT_EQ(ax::Parent(el(2)), el(1));
  EXPECT_EQ(ax::Parent(el(4)), el(1));
  // Element 4 appears once although two nodes carry its identifier, and the label "First" in the
  // dump shows that the earlier node is used.
  EXPECT_EQ(ax::Children(el(1)), (std::vector<uintptr_t>{el(2), el(4)}));
  EXPECT_EQ(ax::Children(el(2)), std::vector<uintptr_t>{});
  EXPECT_EQ(ax::Dump(w->Handle()),
            "AXGroup \"Outer\"\n"
            "  AXGroup \"Inner\"\n"
            "  AXButton \"First\"\n"
            "AXButton \"Under the repeat\"\n");
  EXPECT_EQ(publishAndTake(tree), "") << "an identical snapshot tells nothing";
}

TEST_F(Access, ListsReportTheirRows) {
  auto list = node(1, -1, role::List, "Mail");
  // The list says it has 100 rows while only ten placed ones are published, as a list that shows
  // part of its content would.
  list.SetSize = 100;
  std::vector<platform::AccessNode> nodes = {list};
  for (int i = 0; i < 10; i++) {
    auto r = node(10 + i, 0, role::ListItem, "Row " + std::to_string(11 + i));
    r.PosInSet = 11 + i;
    nodes.push_back(r);
  }
  nodes.push_back(node(99, 0, role::ListItem, "Unplaced"));
  publish(treeOf(nodes));
  auto got = setters(1);
  EXPECT_EQ(got["setAccessibilityRowCount:"], "100");
  // Eleven list items are published, but the one without a position is not among the rows.
  EXPECT_EQ(got["setAccessibilityRows:"], "[10]");
  // Positions count from 1 and indexes from 0, so the first published row, at position 11, gets
  // index 10.
  EXPECT_EQ(setters(10)["setAccessibilityIndex:"], "10");
  EXPECT_EQ(setters(19)["setAccessibilityIndex:"], "19");
  EXPECT_EQ(setters(99).count("setAccessibilityIndex:"), 0u);

  auto small = node(2, -1, role::Table, "Small");
  std::vector<platform::AccessNode> five = {small};
  for (int i = 0; i < 5; i++) {
    auto r = node(20 + i, 0, role::Row);
    // A row that is off screen still counts as a row but not as a visible one, hence 5 rows and 4
    // visible.
    if (i == 3) r.States = platform::StateOffScreen;
    five.push_back(r);
  }
  ax::Clear();
  publish(treeOf(five));
  got = setters(2);
  EXPECT_EQ(got["setAccessibilityRowCount:"], "5");
  EXPECT_EQ(got["setAccessibilityVisibleRows:"], "[4]");
  // No row has a position and the table gives no size, so the index is simply the row's place in
  // the table, from 0 to 4.
  for (int i = 0; i < 5; i++) EXPECT_EQ(setters(20 + i)["setAccessibilityIndex:"], std::to_string(i));
}

TEST_F(Access, SelectionChangesAreAnnouncedOnExistingTables) {
  auto row = [](uint64_t id, bool selected) {
    auto r = node(id, 0, role::Row);
    // Selectable is set in both cases, so between snapshots only the checked bit differs.
    r.States = platform::StateSelectable | (selected ? platform::StateChecked : 0);
    return r;
  };
  auto table = node(1, -1, role::Table, "T");
  // New with a row selected: nothing to announce.
  publish(treeOf({table, row(2, true), row(3, false)}));
  EXPECT_EQ(ax::NotesOn(el(1)), std::vector<std::string>{});
  ax::Clear();
  // Row 2 stays selected and row 3 joins it, so the table reports the change once and sends a list
  // of two.
  publish(treeOf({table, row(2, true), row(3, true)}));
  EXPECT_EQ(ax::NotesOn(el(1)), std::vector<std::string>{"AXSelectedRowsChanged"});
  EXPECT_EQ(setters(1)["setAccessibilitySelectedRows:"], "[2]");
  ax::Clear();
  publish(treeOf({table, row(2, true), row(3, true)}));
  EXPECT_EQ(ax::NotesOn(el(1)), std::vector<std::string>{});
}

TEST_F(Access, EmbeddedWebViewGoesFirstUnderItsFirstClaimant) {
  platform::WindowOptions o;
  auto made = s->NewWebView(&o, std::make_shared<WindowRecorder>());
  ASSERT_TRUE(made.ok());
  auto web = std::dynamic_pointer_cast<window>(*made);
  auto a = node(1, -1, role::Group, "A");
  a.WebView = web;
  auto b = node(2, -1, role::Group, "B");
  b.WebView = web;
  publish(treeOf({a, b, node(3, 0, role::Button, "In A")}));
  // Both groups name the same web view. It goes to A, which comes first in the list, and stands
  // before A's drawn button.
  EXPECT_EQ(ax::Children(el(1)), (std::vector<uintptr_t>{web->web.v, el(3)}));
  EXPECT_EQ(ax::Children(el(2)), std::vector<uintptr_t>{});
  EXPECT_EQ(web->accessParent, obj(1));
  EXPECT_EQ(ax::Parent(web->web.v), el(1));
  ax::Clear();
  // The same tree without the web view: the link has to be undone on both sides, in the group's
  // children and in the web view's accessParent.
  publish(treeOf({node(1, -1, role::Group, "A"), node(2, -1, role::Group, "B"), node(3, 0, role::Button, "In A")}));
  EXPECT_EQ(web->accessParent, objc::ID{});
  EXPECT_EQ(ax::Children(el(1)), std::vector<uintptr_t>{el(3)});
  EXPECT_EQ(ax::NotesOn(s->view.v), std::vector<std::string>{"AXLayoutChanged"});
  web->Close();
}

TEST_F(Access, FocusAndAnnouncements) {
  auto nodes = std::vector<platform::AccessNode>{node(1, -1, role::Button, "One")};
  publish(treeOf(nodes, 1));
  EXPECT_EQ(ax::NotesOn(el(1)), std::vector<std::string>{"AXFocusedUIElementChanged"});  // created in the same pass
  EXPECT_EQ(ax::Focused(w->Handle()), el(1));
  ax::Clear();
  // No node has identifier 7, so the focus falls back to the view, and no note is posted for it.
  EXPECT_EQ(publishAndTake(treeOf(nodes, 7)), "");  // no node has the focus
  EXPECT_EQ(ax::Focused(w->Handle()), s->view.v);
  // Announcements go to the application rather than to an element, in the order given. The next
  // snapshot carries none, so they are not repeated.
  EXPECT_EQ(publishAndTake(treeOf(nodes, 7, {"Saved", "Sent"})),
            "AXAnnouncementRequested@app(Saved,50); AXAnnouncementRequested@app(Sent,50)");
  EXPECT_EQ(publishAndTake(treeOf(nodes, 7)), "");
}

TEST_F(Access, HitTestFindsTheInnermostElement) {
  auto group = node(1, -1, role::Group, "Group");
  group.Bounds = {0, 0, 200, 100};
  auto button = node(2, 0, role::Button, "Button");
  button.Bounds = {20, 20, 50, 30};
  publish(treeOf({group, button}));
  ax::Rect b = ax::Frame(el(2));
  // One point inside the button's corner also lies in the group, and the deeper element must win.
  EXPECT_EQ(ax::HitTest(w->Handle(), b.x + 1, b.y + 1), el(2));
  ax::Rect g = ax::Frame(el(1));
  EXPECT_EQ(ax::HitTest(w->Handle(), g.x + 150, g.y + 80), el(1));
  // The group is 200 wide, so a point 300 to the right of its edge hits no element and the view
  // itself answers.
  EXPECT_EQ(ax::HitTest(w->Handle(), g.x + 300, g.y + 50), s->view.v);
}

TEST_F(Access, FirstQuestionAsksTheContentOnce) {
  EXPECT_EQ(ax::Children(ax::Root(w->Handle())), std::vector<uintptr_t>{});
  // Reading the children sends one request to the content. This content publishes nothing, so the
  // answer above stays empty.
  EXPECT_EQ(events(), "18");
  // Content that publishes while it handles the request is answered at once.
  auto h2 = std::make_shared<WindowRecorder>();
  platform::WindowOptions o;
  o.Width = 100;
  o.Height = 100;
  o.Opacity = 1;
  o.Surface = true;
  auto other = asWindow(*backend().NewWindow(&o, h2));
  // Publishes from inside the event handler, so the snapshot arrives while the question that
  // triggered it is still being answered.
  h2->onSurfaceEvent = [&](const platform::SurfaceEvent& ev) {
    if (ev.Kind != platform::EventAccessStart) return;
    auto t = treeOf({node(1, -1, role::Button, "Hi")});
    other->surface->UpdateAccessibility(&t);
  };
  // The button is already in this first answer, so the children are read after the request has
  // been handled and not before.
  EXPECT_EQ(ax::Dump(other->Handle()), "AXButton \"Hi\"\n");
  // Asks a second time, since the count below must still be 1.
  ax::Children(ax::Root(other->Handle()));
  int requests = 0;
  for (const auto& ev : h2->surfaceEvents) requests += ev.Kind == platform::EventAccessStart;
  EXPECT_EQ(requests, 1);
  ax::Children(ax::Root(w->Handle()));
  EXPECT_EQ(events(), "");
  // TearDown closes only w, so this second window is closed by hand.
  other->Close();
}

TEST_F(Access, RemovedElementsAreFreed) {
  // Counted after the window is open, so the comparison at the end covers only what the snapshots
  // created.
  long before = standin::world::LiveObjects();
  auto list = node(1, -1, role::List, "L");
  auto row = node(2, 0, role::ListItem, "R");
  row.States = platform::StateSelectable | platform::StateChecked;
  auto field = node(3, 1, role::TextField, "F");
  field.Value = "v";
  publish(treeOf({list, row, field}, 3, {"hello"}));
  // Drops the field that has the focus and moves the focus to the row; the next snapshot then
  // removes a selected, focused row together with its list.
  publish(treeOf({list, row}, 2));
  publish(treeOf({}));
  // All that is left is the empty top-level array the surface holds.
  EXPECT_EQ(sendInt(s->topLevel, "count"), 0);
  // The array is released by hand to make the counts comparable, and the field is cleared so that
  // nothing releases the array again.
  release(s->topLevel);
  s->topLevel = {};
  EXPECT_EQ(standin::world::LiveObjects(), before);
}

TEST_F(Access, TeardownDestroysEveryElement) {
  publish(treeOf({node(1, -1, role::Group, "A"), node(2, 0, role::Button, "B")}));
  // The pointers are read while the window is open, because the elements are gone by the time the
  // notes are checked.
  uintptr_t one = el(1), two = el(2);
  ax::Clear();
  size_t before = backend().byAccess.size();
  w->Close();
  settle();
  // Equality with a list of one also rules out a second destroy note for the same element.
  auto destroyed = [&](uintptr_t e) { return ax::NotesOn(e) == std::vector<std::string>{"AXUIElementDestroyed"}; };
  EXPECT_TRUE(destroyed(one));
  EXPECT_TRUE(destroyed(two));
  EXPECT_EQ(backend().byAccess.size(), before - 2);
  w.reset();
}

// The posting functions are bound when accessibility is first used; an AppKit
// without them stops the program.
TEST(AccessDeathTest, MissingPostingFunctionStops) {
  // The statement runs in a child process, so the replaced library handle affects no other test.
  // The order matters: load fills in the libraries first, then the AppKit handle is swapped, and
  // only then does loadAccess look up its symbols, which it does once per process.
  EXPECT_DEATH(asTask([] {
                 load();
                 libs.appKit = ::dlopen(DARWIN_LACKING_LIB, RTLD_NOW);
                 loadAccess();
               }),
               std::string("panic: qelo: ") + DARWIN_LACKING_LIB + ": undefined symbol: NSAccessibilityPostNotification");
}

}  // namespace
}  // namespace darwin
