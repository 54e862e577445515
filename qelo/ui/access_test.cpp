/*
 * Drives a hosted window with accessibility switched on and checks the tree its surface receives.
 * A test installs a view that builds a few elements, runs frames, and compares either the whole
 * tree as text or single published nodes. Identifiers are captured during the build and used
 * afterwards to set focus, change a selection or send an action event. Where a test does that, a
 * frame must come first, because the identifiers and the retained state come from it.
 */
#include <gtest/gtest.h>

#include "base/format.h"
#include "base/strconv.h"
#include "qelo/internal/platform/window.h"
#include "qelo/ui/access.h"
#include "qelo/ui/editor.h"
#include "qelo/ui/list.h"
#include "qelo/ui/textinput.h"
#include "qelo/ui/window_host_fixture_test.h"

namespace ui {
namespace {

using hosttest::hostWindow;

// One line per node, indented under its parent: role, label, value, and
// the states and actions in hex when set.
std::string dump(const platform::AccessTree& t) {
  // Turns the flat node list into indented text. Parent is an index into the same list and a
  // negative one means top level, so depth[a.Parent] can be read only because parents are listed
  // before their children.
  std::string out;
  std::vector<int> depth;
  for (const platform::AccessNode& a : t.Nodes) {
    int d = a.Parent >= 0 ? depth[a.Parent] + 1 : 0;
    depth.push_back(d);
    // The casts print the role as a number, so a button's line starts with 2. Quote keeps an empty
    // label visible as a pair of quotes.
    out += std::string(2 * d, ' ') + std::to_string(int(uint8_t(a.Role))) + " " + base::Quote(a.Label);
    if (!a.Value.empty()) out += " =" + base::Quote(a.Value);
    if (a.States) out += base::Sprintf(" s%x", a.States);
    if (a.Actions) out += base::Sprintf(" a%x", int(a.Actions));
    if (a.WebView) out += " web";
    out += "\n";
  }
  return out;
}

// Returns the raw node so that a test can set its fields directly. The pointer serves only during
// the build: the next pass resets the arena slots, so tests that need the element later keep its
// id.
node* labelledBox(Context& c, const std::string& label = "") {
  node* n = Column(c).Size(20, 20).resolve();
  n->label = label;
  return n;
}

node* text(Context& c, const std::string& s) { return Text(c, s).resolve(); }

// A window with accessibility switched on; its view builds with the
// element tree the test gives.
struct accessWindow {
  hostWindow w;
  // Empty until a test assigns it, so the tick in the constructor builds no elements.
  std::function<void(Context&)> view = [](Context&) {};
  accessWindow() {
    // The lambda captures this and reads view on each build. A test may therefore replace view at
    // any time, but an accessWindow must not be copied or moved after construction.
    w.app = [this](Context& c) { view(c); };
    w.tick();
    w.send(platform::EventAccessStart);
  }
  // Changed comes before the tick so that the view is built again even though no input arrived;
  // the text is that of the tree on the surface afterwards.
  std::string frame() {
    w.conn->Changed();
    w.tick();
    return dump(w.surf->tree);
  }
};

// The expected trees are exact, so a node too many fails as surely as a missing one. Element roles
// sit two above the platform's: 9 on the node is published as 7. A role left at zero is derived
// from the element itself.
TEST(Accessibility, ExposureAndNaming) {
  struct row {
    const char* name;
    std::function<void(Context&)> view;
    std::string tree;
  };
  for (const row& r : std::initializer_list<row>{
           {"an empty text and an unlabelled image are left out, their siblings stay",
            [](Context& c) {
              elementOf(labelledBox(c, "Printers")).Children([&] {
                text(c, "");
                // Turning an unlabelled column into an image leaves it with nothing to announce,
                // so neither it nor the empty text gets a line.
                Column(c).resolve()->kind = kindImage;
                text(c, "Ready");
              });
            },
            "0 \"Printers\"\n  1 \"Ready\"\n"},
           {"an unexposed element's children attach to the nearest exposed ancestor",
            [](Context& c) {
              elementOf(labelledBox(c, "Queue")).Children([&] {
                node* hidden = labelledBox(c, "scaffold");
                // Role 1 hides the box despite its label. Job 1 is indented by two spaces, not
                // four, because its published parent is Queue.
                hidden->role = 1;
                elementOf(hidden).Children([&] { text(c, "Job 1"); });
              });
            },
            "0 \"Queue\"\n  1 \"Job 1\"\n"},
           {"a clickable focusable box is a button named from its texts",
            [](Context& c) {
              node* b = labelledBox(c);
              // Both flags are needed for role 2. A focusable box without flagClicks, in the last
              // row, stays role 0 with a2 instead of a3. The two texts go into the button's label
              // and get no lines of their own.
              b->flags |= flagClicks | flagFocusable;
              elementOf(b).Children([&] {
                text(c, "Print");
                text(c, "now");
              });
            },
            "2 \"Print now\" s1 a3\n"},
           {"an explicit role and label win, and invisible subtrees are skipped",
            [](Context& c) {
              node* s = labelledBox(c, "Copies");
              s->role = 9;  // slider
              s->hasRange = true;
              // The range numbers do not appear in the dump. The quoted 3 comes from accValue,
              // which is set separately.
              s->accRange = {1, 10, 3};
              s->accValue = "3";
              node* gone = labelledBox(c, "gone");
              gone->flags |= flagInvisible;
            },
            "7 \"Copies\" =\"3\" ac\n"},
           {"a disabled control keeps its name and value, but scrolling is all it offers",
            [](Context& c) {
              node* sc = labelledBox(c);
              sc->flags |= flagScrollY;
              elementOf(sc).Children([&] {
                node* b = labelledBox(c, "Cancel");
                // The same flags without flagDisabled gave s1 a3 above. Here the state is s2 and
                // the actions shrink to a20, while label and value stay.
                b->flags |= flagClicks | flagFocusable | flagDisabled;
                b->accValue = "job 4";
              });
            },
            "12 \"\"\n  2 \"Cancel\" =\"job 4\" s2 a20\n"},
           {"names come from another element, joined when asked",
            [](Context& c) {
              node* l = text(c, "Printer");
              node* f = labelledBox(c, "name");
              f->nameFrom = l;
              // With nameJoin the other element's text comes first and the box's own label
              // follows: Printer and name give "Printer name". The second box has no join and
              // takes the source's text alone.
              f->nameJoin = true;
              node* g = labelledBox(c);
              g->flags |= flagFocusable;
              g->nameFrom = l;
            },
            "1 \"Printer\"\n0 \"Printer name\"\n0 \"Printer\" s1 a2\n"},
       }) {
    // A new window for each row, so no retained state from one row can reach the next.
    accessWindow a;
    a.view = r.view;
    EXPECT_EQ(a.frame(), r.tree) << r.name;
  }
}

// The setters reach the published node; each leaves the other fields as
// they were, so later setters do not undo earlier ones.
TEST(Accessibility, TheNodeSettersReachThePublishedNode) {
  // Each setter runs on a box labelled x, so the expected text shows just what the setter added.
  // The additions in the arguments show the offset between the numberings: Role(8 + 2) is
  // published as 8. Mixed after Checked gives s8, not sc, so it replaces the checked state.
  struct row {
    const char* name;
    std::function<void(node*)> set;
    std::string tree;
  };
  for (const row& r : std::initializer_list<row>{
           {"a role of the platform's", [](node* n) { n->Role(3 + 2); }, "3 \"x\"\n"},
           {"role 1 hides the element", [](node* n) { n->Role(1); }, ""},
           {"checked", [](node* n) { n->Checked(true); }, "0 \"x\" s4\n"},
           {"unchecked", [](node* n) { n->Checked(false); }, "0 \"x\"\n"},
           {"mixed after checked", [](node* n) { n->Checked(true)->Mixed(); }, "0 \"x\" s8\n"},
           {"expanded", [](node* n) { n->Expanded(true); }, "0 \"x\" s20\n"},
           {"a value beside a role", [](node* n) { n->Role(8 + 2)->Value("3 of 5"); }, "8 \"x\" =\"3 of 5\"\n"},
       }) {
    accessWindow a;
    a.view = [&](Context& c) { r.set(labelledBox(c, "x")); };
    EXPECT_EQ(a.frame(), r.tree) << r.name;
  }

  // Range, level and focus are not part of the dump, so this half reads the published nodes
  // directly.
  accessWindow a;
  uint64_t second = 0;
  a.view = [&](Context& c) {
    node* list = labelledBox(c, "list")->Range(0, 10, 4)->Level(-3);
    list->flags |= flagFocusable;
    elementOf(list).Children([&] {
      labelledBox(c, "first");
      node* it = labelledBox(c, "second");
      // The id is kept and not the node, since it is compared after later frames have reset the
      // slot.
      second = it->id;
      list->ActiveDescendant(it);
    });
    labelledBox(c, "heading")->Level(2);
  };
  a.frame();
  // The reference points into the published list, so its last use comes before the next frame()
  // call; the focus line below indexes the tree again.
  const platform::AccessNode& list = a.w.surf->tree.Nodes.at(0);
  EXPECT_EQ((std::array<double, 3>{list.Min, list.Max, list.Now}), (std::array<double, 3>{0, 10, 4}));
  EXPECT_EQ(list.Level, 0) << "a negative level is none";
  EXPECT_EQ(a.w.surf->tree.Nodes.back().Level, 2);
  // Focus is set by id, which is known only from the first tree. The second frame then publishes
  // the focus.
  a.w.rt()->focused = a.w.surf->tree.Nodes[0].ID;
  a.w.rt()->windowFocused = true;
  a.frame();
  EXPECT_EQ(a.w.surf->tree.Focus, second) << "focus shows on the active descendant";
}

TEST(Accessibility, AModalLayerCutsOffEverythingBehindIt) {
  accessWindow a;
  uint64_t layer = 0;
  a.view = [&](Context& c) {
    labelledBox(c, "main");
    // The overlay root is taken from the engine's own context. What is built under it is a
    // separate tree from main, which hangs off the window's root.
    context& ic = a.w.rt()->c;
    elementOf(ic.overlayRoot()).Children([&] {
      labelledBox(c, "earlier popover");
      // Only the layer's id is recorded. The popover before it must vanish together with main,
      // while the toast built after it stays.
      layer = labelledBox(c, "dialog")->id;
      labelledBox(c, "toast above");
    });
  };
  a.frame();
  // Both fields are set by hand after the build, and sending the start event again refreshes the
  // snapshot with them.
  a.w.rt()->modal = layer;
  a.w.rt()->modalLayer = layer;
  a.w.send(platform::EventAccessStart);
  EXPECT_EQ(dump(a.w.surf->tree), "0 \"dialog\"\n0 \"toast above\"\n");
}

TEST(Accessibility, FocusIsTheActiveDescendantOrTheFocusedElement) {
  struct row {
    const char* name;
    bool windowFocused;
    bool descendant;
    bool focusedShown;
    uint64_t want;  // 1 the field, 2 its descendant, 0 none
  };
  // The third row has both a focused field and a descendant and still wants 0, so window focus is
  // checked ahead of either. The fourth shows that a focused element outside the tree is not
  // reported.
  for (row r : {row{"focused element", true, false, true, 1}, row{"active descendant", true, true, true, 2},
                row{"window not focused", false, true, true, 0}, row{"not in the tree", true, false, false, 0}}) {
    accessWindow a;
    uint64_t field = 0, item = 0;
    a.view = [&](Context& c) {
      node* f = labelledBox(c, "list");
      f->flags |= flagFocusable;
      // An invisible field still gets an id and retained state, so it can be made the focused one
      // while it is missing from the snapshot.
      if (!r.focusedShown) f->flags |= flagInvisible;
      field = f->id;
      elementOf(f).Children([&] {
        node* it = labelledBox(c, "second");
        item = it->id;
        if (r.descendant) f->activeDescendant = it;
      });
    };
    a.frame();
    // The ids exist only after the first frame, so focus is set here and a second frame publishes
    // it.
    a.w.rt()->focused = field;
    a.w.rt()->windowFocused = r.windowFocused;
    a.frame();
    uint64_t want = r.want == 1 ? field : r.want == 2 ? item : 0;
    EXPECT_EQ(a.w.surf->tree.Focus, want) << r.name;
  }
}

// Finds a published node by element id, or null when the element is not exposed. The pointer goes
// into t.Nodes and lasts only as long as that list is unchanged.
const platform::AccessNode* nodeOf(const platform::AccessTree& t, uint64_t id) {
  for (const platform::AccessNode& a : t.Nodes) {
    if (a.ID == id) return &a;
  }
  return nullptr;
}

// Text inputs expose their text, selection, placeholder and kind, except a
// password's text and selection.
TEST(Accessibility, TextInputsExposeTextAndSelectionButNotSecrets) {
  // The states and setValue columns are compared under a mask, so other bits may change without
  // failing a row. A password still offers ActionSetValue though its text is withheld, and a
  // read-only input is the reverse.
  struct row {
    const char* name;
    std::function<void(Element)> options;
    bool multiline;
    platform::AccessStates states;
    platform::AccessActions setValue;
    std::string value;
    int selStart, selEnd;
  };
  for (const row& r : {
           row{"plain", [](Element) {}, false, 0, platform::ActionSetValue, "Front desk", 2, 6},
           row{"read-only", [](Element e) { e.ReadOnly(true); }, false, platform::StateReadOnly, 0, "Front desk", 2, 6},
           row{"area", [](Element) {}, true, platform::StateMultiLine, platform::ActionSetValue, "Front desk", 2, 6},
           row{"password", [](Element e) { e.Password(); }, false, platform::StateSecret, platform::ActionSetValue, "", 0,
               0},
       }) {
    accessWindow a;
    std::string value = "Front desk";
    uint64_t id = 0;
    a.view = [&](Context& c) {
      Element e = r.multiline ? TextArea(c, &value) : TextInput(c, &value);
      e.Placeholder("Location");
      r.options(e);
      id = e.ID();
    };
    a.frame();
    // The editor lives in the retained state, so the first frame must have built the input before
    // this dereference.
    editor& ed = *a.w.rt()->stateOf(id)->editor;
    // A backwards selection: the anchor at 6 lies after the caret at 2. The published pair is
    // ordered, so SelStart is 2 and SelEnd is 6; the password reports 0 and 0.
    ed.sel.anchor = 6;
    ed.sel.caret = 2;
    a.frame();
    const platform::AccessNode* n = nodeOf(a.w.surf->tree, id);
    ASSERT_NE(n, nullptr) << r.name;
    EXPECT_EQ(n->States & (platform::StateReadOnly | platform::StateMultiLine | platform::StateSecret), r.states)
        << r.name;
    EXPECT_EQ(n->Actions & platform::ActionSetValue, r.setValue) << r.name;
    EXPECT_EQ(n->Placeholder, "Location") << r.name;
    EXPECT_EQ(n->Value, r.value) << r.name;
    EXPECT_EQ(n->SelStart, r.selStart) << r.name;
    EXPECT_EQ(n->SelEnd, r.selEnd) << r.name;
  }
}

// A list tells its size and each row its place, and while the list has focus
// the selected row, when built, is the focus.
TEST(Accessibility, ListRowsHaveTheirPlaceAndTheSelectedRowHasFocus) {
  accessWindow a;
  // Row 3 is the fourth. At 24 high and without gaps it spans 72 to 96 of the list's 120, so it is
  // built without scrolling.
  int64_t selected = 3;
  ListState s;
  s.Selected = &selected;
  uint64_t listID = 0;
  // Filled by row index during the build; rows that are never built keep 0.
  std::vector<uint64_t> rows(40, 0);
  a.view = [&](Context& c) {
    Element l = List(c, &s, 40).Size(200, 120);
    listID = l.ID();
    l.Rows([&](ListRow r) {
      Element row = Column(*r.Context).Height(24).Children([&] { Text(*r.Context, "Printer " + std::to_string(r.Index)); });
      rows[size_t(r.Index)] = row.ID();
    });
  };
  a.frame();
  a.w.rt()->focused = listID;
  a.w.rt()->windowFocused = true;
  a.frame();
  const platform::AccessTree& t = a.w.surf->tree;
  const platform::AccessNode* list = nullptr;
  for (const platform::AccessNode& n : t.Nodes) {
    // PosInSet counts from 1, and 0 means no place in a set. That tells the container, which
    // carries only the size, from the rows, which carry both.
    if (n.SetSize == 40 && n.PosInSet == 0) list = &n;
  }
  ASSERT_NE(list, nullptr) << "the rows container tells the row count";
  EXPECT_TRUE(list->States & platform::StateSelectable);
  EXPECT_FALSE(list->States & platform::StateMultiSelectable);
  // The row element is the one the list builds around what Rows makes.
  const platform::AccessNode* row = nullptr;
  for (const platform::AccessNode& n : t.Nodes) {
    // Row index 3 is published as position 4.
    if (n.PosInSet == 4) row = &n;
  }
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->SetSize, 40);
  EXPECT_EQ(t.Focus, row->ID);
  const platform::AccessNode* inner = nodeOf(t, rows[3]);
  // The content may be left out, be the row itself or be its direct child; the test accepts all
  // three and fixes only that it belongs to this row.
  EXPECT_TRUE(inner == nullptr || inner->ID == row->ID || t.Nodes[size_t(inner->Parent)].ID == row->ID);

  // Scrolling a row's content into view asks the list for that row first.
  s.req = {};
  // The event names the content made by Rows and not the surrounding row element, so the list has
  // to be found from inside the row. The request was cleared above, so a set one can only come
  // from this event.
  platform::SurfaceEvent ev;
  ev.Kind = platform::EventAccessAction;
  ev.ID = rows[3];
  ev.Action = platform::AccessScrollIntoView;
  a.w.conn->Event(ev);
  EXPECT_TRUE(s.req.set && s.req.near);
  EXPECT_EQ(s.req.row, 3);
}

TEST(Accessibility, WebContentGetsANodeOfItsOwnBeforeTheChildren) {
  struct page final : surface::WebView {
    std::shared_ptr<surface::Conn> owner;
    std::shared_ptr<platform::WebView> native;
    std::shared_ptr<platform::WebView> SurfaceWebView(const std::shared_ptr<surface::Conn>& c) override {
      // The web view is handed out for one connection only; asked for another, the page answers
      // null.
      return c == owner ? native : nullptr;
    }
  };
  accessWindow a;
  page pg;
  pg.owner = a.w.conn;
  // The pointer merely aliases pg, which lives on the stack, so the deleter must do nothing.
  pg.native = std::shared_ptr<platform::WebView>(reinterpret_cast<platform::WebView*>(&pg), [](auto*) {});
  uint64_t id = 0;
  a.view = [&](Context& c) {
    node* n = labelledBox(c, "help");
    n->webView = &pg;
    id = n->id;
    elementOf(n).Children([&] { text(c, "caption"); });
  };
  EXPECT_EQ(a.frame(), "0 \"help\"\n  0 \"\" web\n  1 \"caption\"\n");
  // The constant equals webNodeMix and is written out, so changing that one fails here. XOR with a
  // nonzero number never gives back the same id, which keeps the two nodes apart.
  EXPECT_EQ(a.w.surf->tree.Nodes[1].ID, id ^ 0x9e3779b97f4a7c15ull);
  EXPECT_EQ(a.w.surf->tree.Nodes[1].Parent, 0);
}

TEST(Accessibility, ActionsChangeRetainedStateAndAskForAFrame) {
  // The effect column lists what the event left behind, in the order the add calls below run. The
  // frame column is false only where the event is turned away: a disabled element, or a value set
  // without an editor. An unknown action changes nothing yet still asks for a frame.
  struct row {
    const char* name;
    uint32_t flags;
    Role role;
    platform::AccessActionKind action;
    std::string effect;
    bool frame;
  };
  for (const row& r : std::initializer_list<row>{
           {"press a button clicks it", flagClicks | flagFocusable, 0, platform::AccessPress, "clicks=1", true},
           {"press a focusable box focuses it", flagFocusable, 0, platform::AccessPress, "focused", true},
           {"focus on a list item selects it", flagItem | flagFocusable, 0, platform::AccessFocus, "clicks=1", true},
           {"focus on a plain box", flagFocusable, 0, platform::AccessFocus, "focused", true},
           {"focus on what cannot take it", 0, 0, platform::AccessFocus, "", true},
           {"increment a slider", flagFocusable, 9, platform::AccessIncrement, "focused key=13", true},
           {"decrement a slider", flagFocusable, 9, platform::AccessDecrement, "focused key=12", true},
           {"increment an incrementor", flagFocusable, 37, platform::AccessIncrement, "focused key=14", true},
           {"decrement an incrementor", flagFocusable, 37, platform::AccessDecrement, "focused key=15", true},
           {"set value without an editor", flagEditable, 0, platform::AccessSetValue, "", false},
           {"scroll into view", 0, 0, platform::AccessScrollIntoView, "revealed", true},
           {"expand", 0, 0, platform::AccessExpand, "expand=1", true},
           {"collapse", 0, 0, platform::AccessCollapse, "expand=-1", true},
           {"an unknown action", 0, 0, 42, "", true},
           {"anything on a disabled element", flagClicks | flagDisabled, 0, platform::AccessPress, "", false},
       }) {
    accessWindow a;
    uint64_t id = 0;
    a.view = [&](Context& c) {
      node* n = labelledBox(c, "x");
      n->flags |= r.flags;
      n->role = r.role;
      id = n->id;
    };
    a.frame();
    engine* e = a.w.rt();
    // Focus and reveals left by the first frame are cleared, so what is found afterwards comes
    // from the event.
    e->focused = 0;
    e->revealIDs.clear();
    int requests = a.w.surf->frameRequests;
    platform::SurfaceEvent ev;
    ev.Kind = platform::EventAccessAction;
    ev.ID = id;
    ev.Action = r.action;
    ev.Text = "new";
    a.w.conn->Event(ev);
    state* st = e->states.at(id).get();
    std::string effect;
    auto add = [&](const std::string& s) { effect += (effect.empty() ? "" : " ") + s; };
    if (st->clicks) add("clicks=" + std::to_string(st->clicks));
    if (e->focused == id) add("focused");
    for (const keyEvent& k : e->keys) add("key=" + std::to_string(k.key));
    // Reveals are reported for this action only, so another action that also reveals its element
    // does not have to list it.
    if (r.action == platform::AccessScrollIntoView && !e->revealIDs.empty()) add("revealed");
    if (st->expand) add("expand=" + std::to_string(st->expand));
    EXPECT_EQ(effect, r.effect) << r.name;
    // Only whether the count grew matters, so several requests for one action pass as well.
    EXPECT_EQ(a.w.surf->frameRequests > requests, r.frame) << r.name;
  }

  accessWindow a;
  int requests = a.w.surf->frameRequests;
  platform::SurfaceEvent ev;
  ev.Kind = platform::EventAccessAction;
  // No element has this id. The event must be dropped without creating a state or asking for a
  // frame.
  ev.ID = 987654321;
  a.w.conn->Event(ev);
  EXPECT_EQ(a.w.surf->frameRequests, requests) << "an element without a retained state";
}

}  // namespace
}  // namespace ui
