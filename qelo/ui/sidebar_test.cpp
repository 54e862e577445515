// The sidebar on a headless window: keys and type-ahead, clicks, sections,
// the look of the selection, and what an assistive client reads.
#include "qelo/ui/sidebar.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "qelo/ui/gpu_parity_test.h"
#include "qelo/ui/input_fixture_test.h"
#include "standin/control/access.h"
#include "standin/objc/runtime.h"
#include "testsupport/golden.h"
#include "testsupport/scene_file.h"
#include "testsupport/ui_window.h"

namespace ui {
namespace {

using inputtest::appWindow;
using Items = std::vector<std::pair<std::string, std::string>>;

// No two labels begin with the same letter, and only Printers and Settings begin like their
// identifiers. So a typed d, which starts the identifier dashboard but no label, shows that only
// labels are searched.
const Items english = {{"dashboard", "Overview"},
                       {"printers", "Printers"},
                       {"jobs", "Recent jobs"},
                       {"logs", "Activity log"},
                       {"settings", "Settings"}};
const Items chinese = {
    {"dashboard", "概览"}, {"printers", "打印机"}, {"jobs", "最近任务"}, {"logs", "运行日志"}, {"settings", "设置"}};

// A sidebar of flat items at the window's top left, 200 points wide, whose
// change action counts and records the selection it sees.
struct sideWindow : appWindow {
  std::string sel;
  Items items;
  int changes = 0;
  std::string seenInChange;
  uint64_t side = 0;
  std::map<std::string, uint64_t> ids;

  // app captures this, so the window has to stay at one address while it is in use. The frame at
  // the end runs app, which fills side and ids before a test asks for them.
  explicit sideWindow(Items list, std::string selected = "") : sel(std::move(selected)), items(std::move(list)) {
    host->w = 240;
    host->h = 300;
    app = [this](Context& c) {
      side = Sidebar(c, &sel, [&] {
               for (const auto& [id, label] : items) ids[id] = SidebarItem(c, id, nullptr, label).ID();
             })
                 .Width(200)
                 .Height(280)
                 .OnChange([this] {
                   changes++;
                   seenInChange = sel;
                 })
                 .ID();
    };
    frame();
  }
  state* item(const std::string& id) { return rt->stateOf(ids.at(id)); }
  void clickItem(const std::string& id) {
    state* s = item(id);
    // Aims at the middle of the item as last laid out; the frame afterwards lets the item's queued
    // action see the click and write the selection.
    click(s->vx + s->vw / 2, s->vy + s->vh / 2);
    frame();
  }
  void press(platform::Key k) {
    key(k);
    frame();
  }
};

TEST(Sidebar, KeysAndTypeAheadMoveTheSelection) {
  const platform::Key down = platform::KeyDown, up = platform::KeyUp, home = platform::KeyHome,
                      end = platform::KeyEnd;
  auto letter = [](char ch) { return platform::KeyForRune(char32_t(ch)); };
  // items is null for a sidebar without items, from is the selection to start with, and changes
  // counts the change actions over all of the row's keys. Traced for r from dashboard: cur and
  // base are 0, index 1 is Printers, index 2 is Recent jobs, so jobs is chosen. Once e follows,
  // base is 2 - 1 = 1, the first index tried is 2 again, and choose refuses the same identifier,
  // which leaves one change.
  struct row {
    const char* name;
    const Items* items;
    std::string from;
    std::vector<platform::Key> keys;
    std::string want;
    int changes;
  } rows[] = {
      {"down with nothing selected", &english, "", {down}, "dashboard", 1},
      {"up with nothing selected", &english, "", {up}, "dashboard", 1},
      {"end", &english, "", {end}, "settings", 1},
      {"home", &english, "logs", {home}, "dashboard", 1},
      {"down twice", &english, "dashboard", {down, down}, "jobs", 2},
      {"down on the last", &english, "settings", {down}, "settings", 0},
      {"up on the first", &english, "dashboard", {up}, "dashboard", 0},
      {"a selection no item has, then down", &english, "setup", {down}, "dashboard", 1},
      {"s on Settings wraps round and keeps it", &english, "settings", {letter('s')}, "settings", 0},
      {"one letter steps on from the selection", &english, "dashboard", {letter('r')}, "jobs", 1},
      {"a longer text keeps the item it still matches", &english, "dashboard", {letter('r'), letter('e')}, "jobs", 1},
      {"labels count, not identifiers", &english, "printers", {letter('d')}, "printers", 0},
      {"a text that matches nothing", &english, "jobs", {letter('x')}, "jobs", 0},
      {"upper-case labels match typed letters", &english, "jobs", {letter('a')}, "logs", 1},
      {"Chinese labels never match", &chinese, "dashboard", {letter('s'), letter('z')}, "dashboard", 0},
      {"an empty sidebar ignores keys", nullptr, "", {down, end, letter('s')}, "", 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // A new window for each row, so the typed text, focus and counts of one row can't reach the
    // next.
    sideWindow w(r.items ? *r.items : Items{}, r.from);
    // keys works on the entries of an earlier build. The constructor's frame and this one have
    // built the items before the first key of the row arrives.
    w.press(platform::KeyTab);
    ASSERT_EQ(w.rt->focused, w.side) << "the sidebar takes the keyboard focus";
    for (platform::Key k : r.keys) w.press(k);
    EXPECT_EQ(w.sel, r.want);
    EXPECT_EQ(w.changes, r.changes);
    if (r.changes > 0) {
      EXPECT_EQ(w.seenInChange, r.want) << "the change action runs after the write";
    }
  }
}

TEST(Sidebar, ClicksWriteOnlyAnotherIdentifier) {
  sideWindow w(english, "printers");
  w.clickItem("printers");
  EXPECT_EQ(w.changes, 0) << "the selected item again";
  w.clickItem("logs");
  EXPECT_EQ(w.sel, "logs");
  EXPECT_EQ(w.changes, 1);
  EXPECT_EQ(w.seenInChange, "logs");
}

TEST(Sidebar, AnItemOutsideASidebarIsNeverSelected) {
  appWindow w;
  node* item = nullptr;
  w.app = [&](Context& c) {
    // Calls the core function directly to get at the node. No sidebar is being built around it, so
    // c.sidebar is null and the item gets no level, no entry and no click action.
    Column(c).Children([&] { item = coreSidebarItem(*c.resolve(), "dashboard", nullptr, "Overview"); });
  };
  w.frame();
  ASSERT_TRUE(item);
  EXPECT_EQ(item->checked, 1);
  EXPECT_EQ(item->level, 0);
  state* s = w.rt->stateOf(item->id);
  w.click(s->vx + 4, s->vy + 4);
  w.frame();
  EXPECT_EQ(item->checked, 1) << "a click selects nothing";
}

TEST(Sidebar, WithoutASelectionItStops) {
  appWindow w;
  // The empty build is never reached: a null selection is refused before the sidebar's element is
  // made.
  w.app = [&](Context& c) { Sidebar(c, nullptr, [] {}); };
  try {
    w.frame();
    ADD_FAILURE() << "no stop";
  } catch (const base::PanicError& e) {
    EXPECT_EQ(e.message().rfind("ui: ", 0), 0u) << e.message();
  }
}

// A top-level item, a collapsible section "Devices" and an always-open
// section "Help"; spacing 4.
struct sectionWindow : appWindow {
  std::string sel = "home";
  bool devicesOpen = true;
  // Leaves out the Home item, which makes the Devices section the sidebar's first child.
  bool sectionFirst = false;
  node* side = nullptr;
  node *devices = nullptr, *help = nullptr;
  std::map<std::string, node*> items;
  Theme t = LightTheme();

  sectionWindow() {
    host->w = 240;
    host->h = 300;
    t.Spacing = 4;
    app = [this](Context& c) {
      c.SetTheme(&t);
      // Emptied by each build, so the map holds just the items of the latest one; an item in a
      // closed section is missing instead of pointing at an old node.
      items.clear();
      auto item = [&](const char* id, const char* label) {
        items[id] = SidebarItem(c, id, nullptr, label).resolve();
      };
      side = Sidebar(c, &sel, [&] {
               if (!sectionFirst) item("home", "Home");
               devices = SidebarSection(c, "DEVICES", &devicesOpen, [&] {
                           item("printers", "Printers");
                           item("scanners", "Scanners");
                         }).resolve();
               help = SidebarSection(c, "HELP", nullptr, [&] { item("about", "About"); }).resolve();
             }).Width(200).Height(280).resolve();
    };
    frame();
  }
  // Relies on the order in coreSidebarSection: the header is made before the section's items, and
  // the arrow after the title. arrow works for devices because that section has an open flag; in a
  // header without one the last child is the title.
  node* header(node* section) { return section->first; }
  node* arrow() { return header(devices)->last; }
};

TEST(SidebarSections, LevelsMarginsAndHeaders) {
  sectionWindow w;
  // The level is the section depth plus one: 0 + 1 for Home, 1 + 1 for an item in either section.
  EXPECT_EQ(w.items["home"]->level, 1);
  EXPECT_EQ(w.items["printers"]->level, 2);
  EXPECT_EQ(w.items["about"]->level, 2);
  // Three steps of the theme's spacing: 3 * 4 = 12.
  EXPECT_EQ(w.devices->margin[0], 12) << "a section after an item";
  EXPECT_EQ(w.help->margin[0], 12);

  node* dh = w.header(w.devices);
  EXPECT_EQ(dh->role, 28);
  EXPECT_EQ(dh->level, 1);
  EXPECT_TRUE(dh->expandable);
  EXPECT_TRUE(dh->expanded);
  EXPECT_TRUE(dh->has(flagClicks));
  EXPECT_EQ(dh->nchild, 2) << "title and arrow";

  node* hh = w.header(w.help);
  EXPECT_FALSE(hh->expandable);
  EXPECT_FALSE(hh->has(flagClicks)) << "a section without a flag does nothing";
  EXPECT_EQ(hh->nchild, 1) << "and shows no arrow";

  w.sectionFirst = true;
  // The margin is decided while building, so the new flag shows only after another frame.
  w.frame();
  EXPECT_EQ(w.devices->margin[0], 0) << "the sidebar's first child";
}

TEST(SidebarSections, AHeaderClickFoldsTheSectionAway) {
  sectionWindow w;
  w.sel = "printers";
  w.frame();
  EXPECT_EQ(w.side->activeDescendant, w.items["printers"]);

  // The state belongs to the header's identifier, not to one build's node. The header is built
  // whether the section is open or not, so h serves for the second click below as well.
  state* h = w.rt->stateOf(w.header(w.devices)->id);
  w.click(h->vx + 20, h->vy + h->vh / 2);
  w.frame();
  EXPECT_FALSE(w.devicesOpen);
  EXPECT_FALSE(w.header(w.devices)->expanded);
  EXPECT_EQ(w.items.count("printers"), 0u) << "a closed section builds no items";
  // The selection string is still printers, as folding never writes it. No built item carries that
  // identifier, so chosen keeps the null it got at the start of the build.
  EXPECT_EQ(w.side->activeDescendant, nullptr) << "the selection lies in the closed section";
  for (auto& [id, n] : w.items) EXPECT_EQ(n->checked, 1) << id;

  // Keys walk the items built last: home and about.
  w.sel = "home";
  w.key(platform::KeyTab);
  w.frame();
  // With two entries recorded, Down goes from index 0 to min(0 + 1, 2 - 1) = 1, past the folded
  // items.
  w.key(platform::KeyDown);
  w.frame();
  EXPECT_EQ(w.sel, "about");

  w.click(h->vx + 20, h->vy + h->vh / 2);
  w.frame();
  EXPECT_TRUE(w.devicesOpen);
  EXPECT_EQ(w.items.count("printers"), 1u);
}

// The arrow turns from 90 to 0 degrees over 150 ms and is drawn only while
// its header is under the pointer.
TEST(SidebarSections, TheArrowTurnsAndShowsUnderThePointer) {
  sectionWindow w;
  auto angle = [&] {
    state* s = w.rt->stateOf(w.arrow()->id);
    return s->motions.at(AnyKey("open"))->value;
  };
  // Takes a pixel near the arrow's corner as the background and looks for any other colour in its
  // box. The sample is taken anew at each call, so a change of the plain background alone does not
  // count as an arrow.
  auto drawn = [&] {
    state* a = w.rt->stateOf(w.arrow()->id);
    auto bg = w.host->pixel(int(a->vx + 1), int(a->vy + 1));
    for (int y = int(a->vy); y < int(a->vy + a->vh); ++y) {
      for (int x = int(a->vx); x < int(a->vx + a->vw); ++x) {
        if (w.host->pixel(x, y) != bg) return true;
      }
    }
    return false;
  };
  // The first build starts at the target instead of turning up to it from 0, so an open section
  // shows 90 at once.
  EXPECT_EQ(angle(), 90);
  EXPECT_FALSE(drawn());
  state* h = w.rt->stateOf(w.header(w.devices)->id);
  w.move(h->vx + 20, h->vy + h->vh / 2);
  w.frame();
  EXPECT_TRUE(drawn()) << "under the pointer";

  w.click(h->vx + 20, h->vy + h->vh / 2);
  w.frame();
  ASSERT_FALSE(w.devicesOpen);
  // after is added to the clock on top of the earlier steps: 75 ms is half of the turn, where the
  // share EaseOut(0.5) of the 90 degrees is done, and the second 75 ms reach its end.
  struct step {
    base::Duration after;
    double degrees;
  } steps[] = {{75 * base::Millisecond, 90 * (1 - EaseOut(0.5f))}, {75 * base::Millisecond, 0}};
  for (const step& s : steps) {
    w.clk.Advance(s.after);
    w.frame();
    EXPECT_NEAR(angle(), s.degrees, 0.01);
  }
  EXPECT_FALSE(w.rt->animating);
}

TEST(SidebarSections, AnAssistiveExpandOutweighsAClick) {
  sectionWindow w;
  state* h = w.rt->stateOf(w.header(w.devices)->id);
  // In each row the section starts open. With -1 and a click, the request closes it, and a click
  // handled as well would open it again; with 1 and a click, the request changes nothing yet still
  // outranks the click, which would otherwise close it.
  struct row {
    int8_t request;
    bool click;
    bool want;
  } rows[] = {{-1, false, false}, {-1, true, false}, {1, true, true}, {1, false, true}};
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << "request " << int(r.request) << (r.click ? " with a click" : ""));
    w.devicesOpen = true;
    w.frame();
    h = w.rt->stateOf(w.header(w.devices)->id);
    h->expand = r.request;
    if (r.click) w.click(h->vx + 20, h->vy + h->vh / 2);
    w.frame();
    EXPECT_EQ(w.devicesOpen, r.want);
    EXPECT_EQ(h->expand, 0) << "the request is used up";
  }
}

// The selected item's look follows the sidebar's focus and the window's.
TEST(Sidebar, TheSelectionLooksActiveOnlyWithTheFocus) {
  Theme t = LightTheme();
  t.Accent = Color{20, 90, 200, 255};
  t.AccentText = Color{250, 250, 250, 255};
  t.SurfacePressed = Color{200, 200, 210, 255};
  t.SurfaceHover = Color{225, 225, 230, 255};
  auto icon = MustParseSVG(R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><rect width="16" height="16"/></svg>)");
  struct row {
    const char* name;
    bool focusSidebar, windowFocused;
    bool active;
  } rows[] = {
      {"sidebar focused", true, true, true},
      {"focus elsewhere", false, true, false},
      {"window in the background", true, false, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    appWindow w;
    w.host->w = 300;
    w.host->h = 200;
    std::string sel = "printers";
    std::map<std::string, node*> items;
    w.app = [&](Context& c) {
      c.SetTheme(&t);
      Row(c).Children([&] {
        Sidebar(c, &sel, [&] {
          for (const auto& [id, label] : english) items[id] = SidebarItem(c, id, icon, label).resolve();
        }).Width(200).Height(200);
        Button(c, "Other");
      });
    };
    w.frame();
    w.key(platform::KeyTab);
    if (!r.focusSidebar) w.key(platform::KeyTab);
    // Tests the other half of active: the Tab gave the sidebar the focus, but the window no longer
    // has its own.
    if (!r.windowFocused) w.send({.Kind = platform::EventFocusOut});
    w.frame();
    node* chosen = items["printers"];
    node* chosenIcon = chosen->first;
    if (r.active) {
      EXPECT_TRUE(chosen->bg == t.Accent);
      EXPECT_TRUE(chosen->ts.color == t.AccentText);
      EXPECT_TRUE(chosenIcon->ts.color == t.AccentText);
    } else {
      EXPECT_TRUE(chosen->bg == t.SurfacePressed);
      EXPECT_FALSE(chosen->ts.set & textStyle::bitColor) << "the theme's text colour";
      EXPECT_TRUE(chosenIcon->ts.color == t.Accent);
    }
    EXPECT_EQ(chosen->checked, 2);

    // Hover on an unselected item.
    node* other = items["logs"];
    // An unselected item has no background until styleFn finds the pointer over it.
    EXPECT_TRUE(other->bg == Color{});
    EXPECT_TRUE(other->first->ts.color == t.Accent);
    state* s = w.rt->stateOf(other->id);
    w.move(s->vx + 10, s->vy + s->vh / 2);
    w.frame();
    // Read from the map again, since the frame has built new nodes; other belongs to a build
    // before it.
    EXPECT_TRUE(items["logs"]->bg == t.SurfaceHover);
    EXPECT_EQ(items["logs"]->checked, 1);
  }
}

// The focus ring around the selected item shows with a keyboard focus in a
// focused window.
TEST(Sidebar, TheFocusRingFollowsTheKeyboard) {
  sideWindow w(english, "printers");
  // Looks just above the item's top edge, where the item's own background, which also changes with
  // the focus, does not reach. plain is taken before the sidebar has the focus.
  auto ringSpot = [&] {
    state* s = w.item("printers");
    return w.host->pixel(int(s->vx + s->vw / 2), int(s->vy - 2));
  };
  auto plain = ringSpot();
  auto ringAt = [&] { return ringSpot() != plain; };
  w.press(platform::KeyTab);
  EXPECT_TRUE(w.rt->focusVisible);
  EXPECT_TRUE(ringAt());
  w.send({.Kind = platform::EventFocusOut});
  w.frame();
  EXPECT_FALSE(ringAt()) << "not in a window in the background";
}


// What an assistive client reads: an outline of rows, each with its level,
// the selected one marked, and a collapsible header that it can fold.
TEST(SidebarAccess, RowsWithLevelsSelectionAndExpansion) {
  std::string sel = "printers";
  bool open = true;
  testsupport::UIWindow w(
      [&](Context& c) {
        Sidebar(c, &sel, [&] {
          SidebarItem(c, "dashboard", nullptr, "Overview");
          SidebarSection(c, "DEVICES", &open, [&] { SidebarItem(c, "printers", nullptr, "Printers"); });
        }).Width(200).Height(200);
      },
      {.Width = 240, .Height = 240});
  ASSERT_TRUE(w.NextFrame());
  namespace ax = standin::access;
  // The element whose role and name match, 0 for none.
  auto find = [&](const std::string& role, const std::string& name) {
    // Walks the tree with a stack of its own. A missing title falls back to the description, and
    // an empty name accepts the first element found with the role.
    std::vector<uintptr_t> todo = ax::Children(ax::Root(w.Handle()));
    while (!todo.empty()) {
      uintptr_t e = todo.back();
      todo.pop_back();
      std::string title = ax::Attribute(e, "AXTitle").value_or("");
      if (title.empty()) title = ax::Attribute(e, "AXDescription").value_or("");
      if (ax::Attribute(e, "AXRole") == role && (name.empty() || title == name)) return e;
      for (uintptr_t ch : ax::Children(e)) todo.push_back(ch);
    }
    return uintptr_t(0);
  };
  std::string tree = w.Accessibility();
  w.NextFrame();
  tree = w.Accessibility();
  SCOPED_TRACE(tree);
  EXPECT_NE(find("AXOutline", ""), 0u);
  // The client counts levels from 0 where nodes count from 1: Overview has node level 1 and reads
  // 0, Printers in its section has 2 and reads 1. A null selected leaves that attribute unchecked,
  // as for the header, which is not an item to select.
  struct row {
    const char* name;
    const char* level;
    const char* selected;
  } rows[] = {{"Overview", "0", "0"}, {"DEVICES", "0", nullptr}, {"Printers", "1", "1"}};
  for (const row& r : rows) {
    uintptr_t e = find("AXRow", r.name);
    ASSERT_NE(e, 0u) << r.name;
    EXPECT_EQ(ax::Attribute(e, "AXSubrole"), "AXOutlineRow") << r.name;
    EXPECT_EQ(ax::Attribute(e, "AXDisclosureLevel"), r.level) << r.name;
    if (r.selected) {
      EXPECT_EQ(ax::Attribute(e, "AXSelected"), r.selected) << r.name;
    }
  }
  uintptr_t header = find("AXRow", "DEVICES");
  EXPECT_EQ(ax::Attribute(header, "AXDisclosing"), "1");
  EXPECT_TRUE(ax::SetDisclosed(header, false));
  w.NextFrame();
  EXPECT_FALSE(open) << "the client folded the section";
  // The section read its open flag before the request was handled, so its rows vanish with a
  // further build, not with the one whose action wrote open.
  w.NextFrame();
  EXPECT_EQ(find("AXRow", "Printers"), 0u);

  EXPECT_TRUE(ax::Perform(find("AXRow", "Overview"), "AXPress"));
  w.NextFrame();
  EXPECT_EQ(sel, "dashboard") << "a press selects the row";
}

// Outline icons in the agent's manner: 24-unit strokes.
std::shared_ptr<const SVG> outline(const std::string& shapes) {
  return MustParseSVG(R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" )"
                      R"(fill="none" stroke="black" stroke-width="2" stroke-linecap="round">)" +
                      shapes + "</svg>");
}

// Both sections take their items from one list: the first three and the last two. golden names the
// picture to compare with and is passed to the GPU comparison too.
struct screenLabels {
  std::string workspace, manage;
  Items items;
  const char* golden;
};

// The two sections of the agent's page list, "printers" selected with the
// keyboard focus in the sidebar and the pointer on the first header (its
// arrow shows), at scale 2.
TEST(SidebarScreens, SectionsInEnglishAndChinese) {
  // In the order of english and chinese, one icon for each of the five items, since items and
  // icons are picked by the same index.
  const std::vector<std::shared_ptr<const SVG>> icons = {
      outline(R"(<rect x="3" y="3" width="7" height="7"/><rect x="14" y="3" width="7" height="7"/>)"
              R"(<rect x="3" y="14" width="7" height="7"/><rect x="14" y="14" width="7" height="7"/>)"),
      outline(R"(<path d="M6 9V3h12v6"/><rect x="3" y="9" width="18" height="8" rx="2"/><path d="M7 14h10v7H7z"/>)"),
      outline(R"(<path d="M8 6h13M8 12h13M8 18h13"/><circle cx="4" cy="6" r="1"/><circle cx="4" cy="12" r="1"/>)"
              R"(<circle cx="4" cy="18" r="1"/>)"),
      outline(R"(<path d="M4 4h16v16H4z"/><path d="M8 9h8M8 13h8M8 17h5"/>)"),
      outline(R"(<circle cx="12" cy="12" r="3"/><circle cx="12" cy="12" r="8"/>)"),
  };
  const screenLabels screens[] = {
      {"WORKSPACE", "MANAGE", english, "sidebar_english.png"},
      {"工作空间", "管理", chinese, "sidebar_chinese.png"},
  };
  for (const screenLabels& l : screens) {
    appWindow w;
    w.host->w = 240;
    w.host->h = 320;
    w.host->scale = 2;
    Theme t = LightTheme();
    std::string sel = "printers";
    bool open = true;
    w.app = [&](Context& c) {
      c.SetTheme(&t);
      Row(c).Size(240, 320).Background(t.Background).Children([&] {
        Sidebar(c, &sel, [&] {
          SidebarSection(c, l.workspace, &open, [&] {
            for (size_t i = 0; i < 3; ++i) SidebarItem(c, l.items[i].first, icons[i], l.items[i].second);
          });
          SidebarSection(c, l.manage, nullptr, [&] {
            for (size_t i = 3; i < 5; ++i) SidebarItem(c, l.items[i].first, icons[i], l.items[i].second);
          });
        }).Width(210).FillHeight();
      });
    };
    w.frame();
    // Needed for the active look: with the sidebar focused, the selected item is drawn in the
    // accent colour with the ring around it.
    w.key(platform::KeyTab);
    w.move(60, 20);
    w.frame();
    // Far beyond the 150 ms of the arrow's turn, so the picture does not catch it half way.
    w.clk.Advance(base::Second);
    w.frame();
    EXPECT_TRUE(
        testsupport::MatchesGolden(testsupport::FromBGRA(w.host->image), l.golden, {.MaxDiff = 2, .Pixels = 0}));
    EXPECT_TRUE(DrawsAlikeOnTheGPU(w.rt->scene, l.golden));
  }
}

}  // namespace
}  // namespace ui
