// Menus end to end: requests from the pointer and the keyboard reach a real
// framework window, the stand-in pops the collected menu up, and its pick
// comes back to the build callback in the next pass.
#include "qelo/ui/menu.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qelo/internal/accelerator/accelerator.h"
#include "qelo/internal/platform/backend.h"
#include "qelo/internal/text/system.h"
#include "qelo/ui/builder.h"
#include "qelo/ui/editor.h"
#include "qelo/ui/input_text.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/modifiers.h"
#include "qelo/ui/testkit/window.h"
#include "qelo/ui/textarea.h"
#include "qelo/ui/textinput.h"
#include "qelo/ui/value_input.h"
#include "standin/control/input.h"
#include "standin/control/menus.h"
#include "testsupport/ui_window.h"

namespace ui {
namespace {

using standin::input::Phase;
using testsupport::UIWindow;

// macOS virtual key codes and modifier flags, as the system sends them.
constexpr uint16_t vkContextMenu = 110, vkF10 = 109;
constexpr uint64_t nsShift = 0x20000;

Element box(Context& c, float x, float y, float w, float h) {
  return Column(c).Absolute().Left(x).Top(y).Size(w, h);
}

void secondaryClick(UIWindow& w, double x, double y) {
  standin::input::Button(w.Handle(), 1, Phase::Press, x, y);
  w.Settle();
  standin::input::Button(w.Handle(), 1, Phase::Release, x, y);
  w.Settle();
}

// Runs the frame that collects the menu and lets the stand-in pop it up and
// answer it; true when a pop-up opened.
bool popUp(UIWindow& w) {
  size_t before = standin::menus::PopUps().size();
  w.NextFrame();
  w.Settle();
  return standin::menus::PopUps().size() > before;
}

std::vector<std::string> titles(const std::vector<standin::menus::Item>& items) {
  std::vector<std::string> out;
  for (const auto& it : items) out.push_back(it.separator ? "-" : it.title + (it.enabled ? "" : " (off)"));
  return out;
}

// A text input as its builder makes it: an editable, focusable element with
// an editor bound to a string; laid out when asked, so that pointer
// positions map to text positions.
struct textInput {
  std::string value;
  bool readOnly = false, password = false, disabled = false, layOut = false;
  int64_t anchor = 0, caret = 0;
  bool select = false;  // sets anchor and caret on the next build
  state* st = nullptr;

  Element build(Context& c, float x, float y) {
    Element e = box(c, x, y, 200, 20).Focusable();
    if (disabled) e.Disabled(true);
    node* n = e.resolve();
    n->flags |= flagEditable;
    if (!n->st->editor) {
      n->st->editor = std::make_shared<editor>();
      n->st->editor->setText(value);
    }
    editor& ed = *n->st->editor;
    ed.value = &value;
    ed.readOnly = readOnly;
    ed.password = password;
    if (select) {
      ed.sel.anchor = anchor;
      ed.sel.caret = caret;
      select = false;
    }
    if (layOut && !ed.layout) {
      text::Params p;
      p.Text = value;
      p.Style.Family = "DejaVu Sans";
      p.Style.Size = 12;
      ed.layout = text::Shared().Layout(p);
    }
    registerValueInput(n, [](node* m) { stringInput(m); });
    st = n->st;
    return e;
  }
  editor& ed() { return *st->editor; }
};

// count numbered lines, one paragraph each.
std::string numberedLines(int count) {
  std::string s;
  for (int i = 0; i < count; i++) s += (i ? "\nline " : "line ") + std::to_string(i);
  return s;
}

accelerator::Modifiers parserBits(Modifiers m) {
  accelerator::Modifiers out = 0;
  if (m & ModShift) out |= accelerator::Shift;
  if (m & ModControl) out |= accelerator::Control;
  if (m & ModOption) out |= accelerator::Alt;
  if (m & ModCommand) out |= accelerator::Command;
  return out;
}

TEST(MenuAccelerator, WritesModifiersInOrderAndOnlyNamedKeys) {
  struct {
    Modifiers mods;
    Key key;
    std::string want;
  } cases[] = {
      {ModCommand | ModShift, platform::KeyA + 18, "Super+Shift+s"},
      {ModControl | ModOption, platform::KeyDelete, "Ctrl+Alt+Delete"},
      {ModShift | ModOption | ModControl | ModCommand, platform::KeyPageUp, "Super+Ctrl+Alt+Shift+PageUp"},
      {ModCommand, platform::Key0, "Super+0"},
      {0, platform::KeyF1, "F1"},
      {0, platform::KeyF1 + 11, "F12"},
      {ModControl, platform::KeyGrave, "Ctrl+`"},
      {ModControl, platform::KeyMinus, "Ctrl+-"},
      {ModControl, platform::KeyBackslash, "Ctrl+\\"},
      {ModCommand | ModShift, 0, ""},
      {ModCommand, platform::KeyContextMenu, ""},
      {0, platform::KeyMouseBack, ""},
      {ModShift, platform::KeyMouseForward + 1, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(accelerator(c.mods, c.key), c.want) << "key " << c.key;
}

// The menu's texts are read back by the accelerator parser, whose modifier
// bits are ordered differently: every named key with every modifier set
// must come back as itself.
TEST(MenuAccelerator, EveryKeyRoundTripsThroughTheAcceleratorParser) {
  int named = 0;
  for (int k = 0; k <= 100; ++k) {
    std::string name = keyName(Key(k));
    for (int m = 0; m < 16; ++m) {
      std::string text = accelerator(Modifiers(m), Key(k));
      if (name.empty()) {
        EXPECT_EQ(text, "") << "key " << k;
        continue;
      }
      base::Result<accelerator::Parsed> p = accelerator::Parse(text, "darwin");
      ASSERT_TRUE(p.ok()) << text << ": " << p.error().Text();
      EXPECT_EQ(p->Key, name) << text;
      EXPECT_EQ(p->Modifiers, parserBits(Modifiers(m))) << text;
    }
    if (!name.empty()) ++named;
  }
  EXPECT_EQ(named, 15 + 12 + 11 + 10 + 26);
}

// A build callback run by hand, as the engine runs it: the numbers run on
// through a submenu, and only the item whose number and label both match
// the pick reports it.
TEST(MenuRun, NumbersRunThroughSubmenusAndOnlyTheMatchingItemIsChosen) {
  std::vector<std::string> chosen;
  auto build = [&](Menu& m) {
    if (m.Item("One").Chosen()) chosen.push_back("One");
    MenuItem more = m.Submenu("More", [&](Menu& s) {
      if (s.Item("Two").Shortcut(ModCommand, platform::KeyA + 19).Chosen()) chosen.push_back("Two");
      if (s.Item("Three").Checked(true).Chosen()) chosen.push_back("Three");
    });
    more.Checked(true);
    if (more.Chosen()) chosen.push_back("More");
    m.Separator();
    if (m.Item("Four").Disabled(true).Chosen()) chosen.push_back("Four");
  };

  menuRun collect{.collect = true};
  platform::Menu native;
  Menu h{.run = &collect, .menu = &native};
  build(h);
  ASSERT_EQ(native.Items.size(), 4u);
  EXPECT_EQ(native.Items[0]->ID, 1);
  const platform::MenuItem& sub = *native.Items[1];
  EXPECT_EQ(sub.ID, 2);
  EXPECT_EQ(sub.Type, platform::MenuItemSubmenu) << "Checked leaves a submenu alone";
  ASSERT_TRUE(sub.Submenu);
  ASSERT_EQ(sub.Submenu->Items.size(), 2u);
  EXPECT_EQ(sub.Submenu->Items[0]->ID, 3);
  EXPECT_EQ(sub.Submenu->Items[0]->Accelerator, "Super+t");
  EXPECT_EQ(sub.Submenu->Items[1]->ID, 4);
  EXPECT_EQ(sub.Submenu->Items[1]->Type, platform::MenuItemCheckbox);
  EXPECT_TRUE(sub.Submenu->Items[1]->Checked);
  EXPECT_EQ(native.Items[2]->ID, 5);
  EXPECT_EQ(native.Items[2]->Type, platform::MenuItemSeparator);
  EXPECT_EQ(native.Items[3]->ID, 6);
  EXPECT_FALSE(native.Items[3]->Enabled);
  EXPECT_EQ(collect.labels, (std::vector<std::string>{"One", "More", "Two", "Three", "", "Four"}));
  EXPECT_TRUE(chosen.empty()) << "nothing is chosen while collecting";

  struct {
    int64_t choice;
    std::string label;
    std::vector<std::string> want;
  } picks[] = {
      {4, "Three", {"Three"}},
      {3, "Two", {"Two"}},
      {3, "Three", {}},  // an item inserted before the pick moved the numbers
      {2, "More", {}},   // a submenu is never chosen
      {6, "Four", {}},   // nor a disabled item
      {1, "One", {"One"}},
  };
  for (const auto& p : picks) {
    chosen.clear();
    menuRun run{.choice = p.choice, .label = p.label};
    Menu again{.run = &run};
    build(again);
    EXPECT_EQ(chosen, p.want) << p.choice << " " << p.label;
    EXPECT_EQ(run.chosen, !p.want.empty());
  }
}

// A menu button: the callback runs only when the menu is asked for and
// after a pick, the pick arrives in the next pass, and the button itself
// never reports a click.
TEST(MenuWindow, AButtonMenuRunsOnlyWhenAskedAndReportsThePickInTheNextPass) {
  int runs = 0, clicks = 0;
  std::vector<std::string> picked;
  UIWindow w([&](Context& c) {
    Element b = box(c, 20, 20, 80, 24).Menu([&](Menu& m) {
      ++runs;
      if (m.Item("One").Chosen()) picked.push_back("One");
      m.Submenu("More", [&](Menu& s) {
        if (s.Item("Two").Chosen()) picked.push_back("Two");
        if (s.Item("Three").Chosen()) picked.push_back("Three");
      });
      if (m.Item("Four").Chosen()) picked.push_back("Four");
    });
    if (b.Clicked()) ++clicks;
  });
  ASSERT_TRUE(w.NextFrame());
  w.MovePointer(50, 30);
  w.Advance(base::Second);
  EXPECT_EQ(runs, 0) << "no request, no run";

  standin::menus::ChooseNext("More/Three");
  w.Click(50, 30);
  ASSERT_TRUE(popUp(w));
  standin::menus::PopUp shown = standin::menus::PopUps().back();
  EXPECT_EQ(titles(shown.items), (std::vector<std::string>{"One", "More", "Four"}));
  ASSERT_EQ(shown.items.size(), 3u);
  EXPECT_EQ(titles(shown.items[1].submenu), (std::vector<std::string>{"Two", "Three"}));
  EXPECT_EQ(shown.x, 20) << "anchored at the button's bottom-left corner";
  w.NextFrame();
  EXPECT_EQ(picked, (std::vector<std::string>{"Three"}));
  EXPECT_EQ(runs, 2) << "one collect run and one chosen run";

  standin::menus::DismissNext();
  w.Click(50, 30);
  ASSERT_TRUE(popUp(w));
  w.Advance(base::Second);
  EXPECT_EQ(runs, 3) << "a dismissal asks for nothing more";
  EXPECT_EQ(picked.size(), 1u);
  EXPECT_EQ(clicks, 0) << "a menu button opens instead of clicking";
}

TEST(MenuWindow, AnItemInsertedBeforeThePickedOneBetweenTheRunsIsNotChosen) {
  bool collected = false;
  std::vector<std::string> picked;
  UIWindow w([&](Context& c) {
    box(c, 20, 20, 80, 24).Menu([&](Menu& m) {
      if (collected) m.Item("New");
      if (m.Item("Open").Chosen()) picked.push_back("Open");
      if (m.Item("Close").Chosen()) picked.push_back("Close");
      collected = true;
    });
  });
  ASSERT_TRUE(w.NextFrame());
  standin::menus::ChooseNext("Open");
  w.Click(50, 30);
  ASSERT_TRUE(popUp(w));
  w.NextFrame();
  EXPECT_TRUE(picked.empty()) << "number 1 is now \"New\", and \"Open\" has moved to 2";
}

TEST(MenuWindow, ADisabledMenuButtonOpensNothing) {
  int runs = 0;
  UIWindow w([&](Context& c) {
    box(c, 20, 20, 80, 24).Disabled(true).Menu([&](Menu& m) {
      ++runs;
      m.Item("One");
    });
    // A callback that adds nothing shows nothing.
    box(c, 120, 20, 80, 24).Menu([&](Menu&) { ++runs; });
  });
  ASSERT_TRUE(w.NextFrame());
  size_t before = standin::menus::PopUps().size();
  w.Click(50, 30);
  w.Advance(base::Second);
  EXPECT_EQ(runs, 0);
  w.Click(150, 30);
  w.Advance(base::Second);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(standin::menus::PopUps().size(), before);
}

// Which menu a secondary press opens, by what lies under the pointer.
TEST(MenuWindow, ASecondaryPressOpensTheMenuThatApplies) {
  std::vector<std::string> runs;
  textInput disabledInput{.value = "off", .disabled = true};
  UIWindow w([&](Context& c) {
    box(c, 0, 0, 320, 240).ContextMenu([&](Menu& m) {
      runs.push_back("outer");
      m.Item("Outer");
    }).Children([&] {
      disabledInput.build(c, 10, 10);
      box(c, 10, 50, 100, 40).Unselectable().Children([&] { box(c, 10, 10, 40, 20); });
      box(c, 10, 100, 100, 40).ContextMenu([&](Menu& m) {
        runs.push_back("inner");
        m.Item("Inner");
      }).Menu([&](Menu& m) {
        runs.push_back("button");
        m.Item("Button");
      });
    });
  });
  ASSERT_TRUE(w.NextFrame());
  struct {
    double x, y;
    std::string want;
  } cases[] = {
      {20, 15, "outer"},   // a disabled input hands over to the outer menu
      {20, 65, ""},        // plain content inside an unselectable element
      {20, 110, "inner"},  // only the context menu of its own kind
      {200, 200, "outer"},
  };
  for (const auto& k : cases) {
    runs.clear();
    if (!k.want.empty()) standin::menus::DismissNext();
    secondaryClick(w, k.x, k.y);
    EXPECT_EQ(popUp(w), !k.want.empty()) << k.x << "," << k.y;
    EXPECT_EQ(runs, k.want.empty() ? std::vector<std::string>{} : std::vector<std::string>{k.want})
        << k.x << "," << k.y;
  }
}

// The standard edit menu of a text input without a menu of its own. Its
// labels are English whatever the text's language.
TEST(MenuWindow, TheEditMenuEnablesItsEntriesByTheText) {
  struct {
    const char* name;
    textInput in;
    std::vector<std::string> want;
  } cases[] = {
      {"selected", {.value = "hello world", .anchor = 0, .caret = 5, .select = true},
       {"Cut", "Copy", "Paste", "-", "Select All"}},
      {"nothing selected", {.value = "hello", .anchor = 2, .caret = 2, .select = true},
       {"Cut (off)", "Copy (off)", "Paste", "-", "Select All"}},
      {"read-only", {.value = "hello", .readOnly = true, .anchor = 0, .caret = 5, .select = true},
       {"Copy", "-", "Select All"}},
      {"password", {.value = "secret", .password = true, .anchor = 0, .caret = 6, .select = true},
       {"Cut (off)", "Copy (off)", "Paste", "-", "Select All"}},
      {"empty", {.value = ""}, {"Cut (off)", "Copy (off)", "Paste", "-", "Select All (off)"}},
      {"Chinese", {.value = "打印机已连接", .anchor = 0, .caret = 3, .select = true},
       {"Cut", "Copy", "Paste", "-", "Select All"}},
  };
  for (auto& k : cases) {
    UIWindow w([&](Context& c) { k.in.build(c, 10, 10); });
    ASSERT_TRUE(w.NextFrame());
    standin::menus::DismissNext();
    secondaryClick(w, 50, 20);
    ASSERT_TRUE(popUp(w)) << k.name;
    EXPECT_EQ(titles(standin::menus::PopUps().back().items), k.want) << k.name;
  }
}

TEST(MenuWindow, PickingAnEditEntryRunsItsCommandOnTheText) {
  textInput in{.value = "hello world"};
  UIWindow w([&](Context& c) { in.build(c, 10, 10); });
  ASSERT_TRUE(w.NextFrame());
  standin::menus::ChooseNext("Select All");
  secondaryClick(w, 50, 20);
  ASSERT_TRUE(popUp(w));
  w.NextFrame();
  EXPECT_EQ(in.ed().span(), (std::pair<int64_t, int64_t>{0, 11}));
}

// A text input's own context menu can take the standard entries among its
// items: their picks still go to the editor, and the items after them keep
// their numbers.
TEST(MenuWindow, EditItemsInAContextMenuActOnItsText) {
  textInput in{.value = "hello world"};
  bool after = false;
  UIWindow w([&](Context& c) {
    in.build(c, 10, 10).ContextMenu([&](Menu& m) {
      m.Item("Before");
      m.EditItems();
      if (m.Item("After").Chosen()) after = true;
    });
  });
  ASSERT_TRUE(w.NextFrame());
  standin::menus::ChooseNext("After");
  secondaryClick(w, 50, 20);
  ASSERT_TRUE(popUp(w));
  EXPECT_EQ(titles(standin::menus::PopUps().back().items),
            (std::vector<std::string>{"Before", "Cut (off)", "Copy (off)", "Paste", "-", "Select All", "After"}));
  w.NextFrame();
  EXPECT_TRUE(after);

  standin::menus::ChooseNext("Select All");
  secondaryClick(w, 50, 20);
  ASSERT_TRUE(popUp(w));
  w.NextFrame();
  EXPECT_EQ(in.ed().span(), (std::pair<int64_t, int64_t>{0, 11}));
}

// A secondary press on laid-out text keeps a selection it lands in, so Cut
// and Copy act on it; elsewhere it moves the caret under the pointer.
TEST(MenuWindow, ASecondaryPressKeepsTheSelectionItLandsIn) {
  textInput in{.value = "hello world", .layOut = true, .anchor = 6, .caret = 11, .select = true};
  UIWindow w([&](Context& c) { in.build(c, 10, 10); });
  ASSERT_TRUE(w.NextFrame());

  standin::menus::DismissNext();
  secondaryClick(w, 10 + 150, 20);  // past the end of the text: offset 11
  ASSERT_TRUE(popUp(w));
  EXPECT_EQ(titles(standin::menus::PopUps().back().items)[0], "Cut");
  EXPECT_EQ(in.ed().span(), (std::pair<int64_t, int64_t>{6, 11}));

  standin::menus::DismissNext();
  secondaryClick(w, 10 + 1, 20);  // before the first letter
  ASSERT_TRUE(popUp(w));
  EXPECT_EQ(titles(standin::menus::PopUps().back().items)[0], "Cut (off)");
  EXPECT_EQ(in.ed().span(), (std::pair<int64_t, int64_t>{0, 0}));
}

// The context-menu key opens the focused element's menu at most 32 points
// below its top, and a text input's or a text area's under its caret.
TEST(MenuWindow, TheMenuKeyAnchorsNearTheTopOrUnderTheCaret) {
  textInput in{.value = "hello", .layOut = true, .anchor = 5, .caret = 5, .select = true};
  std::string lines = numberedLines(40);
  state* area = nullptr;
  UIWindow w(
      [&](Context& c) {
        box(c, 10, 20, 100, 200).Focusable().ContextMenu([](Menu& m) { m.Item("Tall"); });
        box(c, 150, 20, 100, 16).Focusable().ContextMenu([](Menu& m) { m.Item("Low"); });
        in.build(c, 150, 100);
        area = TextArea(c, &lines).Absolute().Left(150).Top(150).Size(160, 120).resolve()->st;
      },
      {.Width = 320, .Height = 300});
  ASSERT_TRUE(w.NextFrame());
  w.Window()->Focus();
  w.Settle();

  auto anchorAfterKey = [&](uint64_t flags, uint16_t key) {
    standin::menus::DismissNext();
    w.Key(key, "", flags);
    EXPECT_TRUE(popUp(w));
    standin::menus::PopUp p = standin::menus::PopUps().back();
    return std::pair<double, double>{p.x, p.y};
  };
  w.Click(50, 100);  // each click focuses what it lands on
  EXPECT_EQ(anchorAfterKey(0, vkContextMenu), (std::pair<double, double>{10, 20 + 32}));
  w.Click(200, 25);
  EXPECT_EQ(anchorAfterKey(nsShift, vkF10), (std::pair<double, double>{150, 20 + 16}));

  w.Click(155, 110);  // focuses the input and places its caret near the start
  auto [cx, top, h] = in.ed().layout->CaretAt({in.ed().sel.caret, text::Downstream});
  auto at = anchorAfterKey(0, vkContextMenu);
  EXPECT_NEAR(at.first, 150 + cx, 1);
  EXPECT_NEAR(at.second, 100 + top + h, 1);

  w.Click(250, 200);  // past the end of a line halfway down the text area
  Rect caret = area->editor->caretRect(area);
  ASSERT_GT(caret.Y, 150 + 32) << "the caret lies further down than the element's corner";
  at = anchorAfterKey(0, vkContextMenu);
  EXPECT_NEAR(at.first, caret.X, 1);
  EXPECT_NEAR(at.second, caret.Y + caret.H, 1);
}

// A secondary press in a text area outside its selection moves the caret
// under the pointer, so Cut is off, and shows the whole line when the view
// shows it only in part.
TEST(MenuWindow, ASecondaryPressInATextAreaMovesTheCaretAndShowsItsLine) {
  std::string lines = numberedLines(40);
  bool select = true;
  state* st = nullptr;
  UIWindow w([&](Context& c) {
    Element e = TextArea(c, &lines).Absolute().Left(10).Top(10).Size(200, 100);
    if (select) e.SetTextSelection(0, 4);
    select = false;
    st = e.resolve()->st;
  });
  ASSERT_TRUE(w.NextFrame());
  editor& ed = *st->editor;
  area& a = *ed.area;
  // The view's last point, through which the line below the view shows in part.
  float view = st->h - 2 * ed.originY;
  float x = st->x + ed.originX + 10, y = st->y + ed.originY + view - 1;
  text::CaretPosition hit = ed.hitPosition(x - st->x, y - st->y);
  auto [cx, cy, ch] = a.caretAt(ed, hit.Index, 0);
  ASSERT_GT(cy + ch, a.scroll + view) << "the line under the pointer shows in part";
  ASSERT_GT(hit.Index, 4) << "outside the selection";

  standin::menus::DismissNext();
  secondaryClick(w, x, y);
  ASSERT_TRUE(popUp(w));
  EXPECT_EQ(titles(standin::menus::PopUps().back().items)[0], "Cut (off)");
  EXPECT_EQ(ed.span(), (std::pair<int64_t, int64_t>{hit.Index, hit.Index}));
  Rect caret = ed.caretRect(st);
  EXPECT_GE(caret.Y, st->y + ed.originY - 0.01f);
  EXPECT_LE(caret.Y + caret.H, st->y + ed.originY + view + 0.01f);
}

// Composed text shows in the layout before the document holds it: a
// secondary press during a composition commits it and puts the caret where
// the pointer is in the text shown.
TEST(MenuWindow, ASecondaryPressDuringACompositionLandsUnderThePointer) {
  std::string text = "abcdef";
  state* st = nullptr;
  UIWindow w([&](Context& c) { st = TextArea(c, &text).Absolute().Left(10).Top(10).Size(200, 100).resolve()->st; });
  ASSERT_TRUE(w.NextFrame());
  w.Click(12, 15);
  w.NextFrame();
  auto client = st->textAdapter;
  ASSERT_NE(client, nullptr);
  platform::TextRange at{2, 2};
  client->SetMarkedText(&at, "XY", {2, 2});
  w.NextFrame();
  ASSERT_EQ(st->editor->compose, "XY");

  standin::menus::DismissNext();
  secondaryClick(w, 10 + 190, 15);  // past the end of the line shown, "abXYcdef"
  ASSERT_TRUE(popUp(w));
  EXPECT_EQ(text, "abXYcdef");
  EXPECT_EQ(st->editor->span(), (std::pair<int64_t, int64_t>{8, 8}));
}

TEST(MenuWindow, ShiftF10ClaimedWindowWideOpensNothing) {
  bool claim = true;
  int shortcuts = 0;
  UIWindow w([&](Context& c) {
    box(c, 10, 10, 100, 40).Focusable().AutoFocus().ContextMenu([](Menu& m) { m.Item("Menu"); });
    if (claim && c.Shortcut(ModShift, platform::KeyF1 + 9)) ++shortcuts;
  });
  ASSERT_TRUE(w.NextFrame());
  w.Window()->Focus();
  w.Settle();
  size_t before = standin::menus::PopUps().size();
  w.Key(vkF10, "", nsShift);
  EXPECT_FALSE(popUp(w));
  EXPECT_EQ(standin::menus::PopUps().size(), before);
  EXPECT_EQ(shortcuts, 1);

  claim = false;
  w.Click(60, 30);  // a frame that registers no shortcut
  w.NextFrame();
  standin::menus::DismissNext();
  w.Key(vkF10, "", nsShift);
  EXPECT_TRUE(popUp(w)) << "unclaimed, the same keys open the menu";
}

// The host hands the pick back after the frame, when the window may have
// closed or gone: the pick must then do nothing.
struct pickingHost : testkit::HeadlessHost {
  std::function<void(int64_t)> pick;
  void popupMenu(platform::Menu*, float, float, std::function<void(int64_t)> done) override { pick = std::move(done); }
};

TEST(MenuWindow, APickAfterTheWindowClosedDoesNothing) {
  auto host = std::make_shared<pickingHost>();
  testkit::ManualClock clk;
  int runs = 0;
  std::vector<state*> owner(1);
  auto view = [&](context& c) {
    node* n = c.newElement(kindBox);
    n->Menu([&](Menu& m) {
      ++runs;
      m.Item("One");
    });
    owner[0] = n->st;
  };
  for (bool destroy : {false, true}) {
    runs = 0;
    std::unique_ptr<engine> rt = newRuntime(view, host, &clk);
    rt->runFrame();
    rt->askMenu(owner[0], 0, 0, true);
    rt->runFrame();
    ASSERT_TRUE(host->pick) << "the menu went to the host";
    rt->close();
    if (destroy) rt.reset();
    std::function<void(int64_t)> pick = std::move(host->pick);
    pick(1);
    if (!destroy) {
      EXPECT_EQ(rt->menu.chosen, 0u);
      rt->runFrame();
    }
    EXPECT_EQ(runs, 1) << "no chosen run";
  }
}


// A host that keeps the menu it was asked to pop up and the pick callback.
struct keepingHost : testkit::HeadlessHost {
  platform::Menu menu;
  std::function<void(int64_t)> pick;
  int popUps = 0;
  void popupMenu(platform::Menu* m, float, float, std::function<void(int64_t)> done) override {
    menu = *m;
    pick = std::move(done);
    ++popUps;
  }
  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (const auto& it : menu.Items) {
      out.push_back(it->Type == platform::MenuItemSeparator ? "-" : it->Label + (it->Enabled ? "" : " (off)"));
    }
    return out;
  }
};

// Two paragraphs in one selectable box with room below them, on a headless
// window; points come from the laid-out text.
struct selectableBox {
  std::shared_ptr<keepingHost> host = std::make_shared<keepingHost>();
  testkit::ManualClock clk;
  std::vector<uint64_t> ids;
  std::shared_ptr<Content> content = View([this](Context& c) {
    ids.clear();
    Column(c).Absolute().Left(10).Top(10).Size(200, 120).Selectable().Children([&] {
      for (const char* s : {"Hello", "World"}) ids.push_back(Text(c, s).Font("DejaVu Sans").FontSize(12).ID());
    });
  });
  std::unique_ptr<engine> rt = newRuntime([this](context& c) { content->view(c); }, host, &clk);

  selectableBox() {
    rt->event({.Kind = platform::EventFocusIn});
    rt->runFrame();
  }
  Point at(size_t i, int64_t offset) {
    state* st = rt->stateOf(ids[i]);
    editor& e = *st->editor;
    auto [x, y, h] = e.layout->Caret(offset);
    return {st->x + e.originX + x, st->y + e.originY + y + h / 2};
  }
  void pointer(platform::SurfaceEventKind k, Point p, int button) {
    rt->event({.Kind = k, .X = p.X, .Y = p.Y, .Button = button, .Clicks = 1});
  }
  void drag(Point from, Point to) {
    pointer(platform::EventPointerDown, from, 0);
    rt->event({.Kind = platform::EventPointerMove, .X = to.X, .Y = to.Y});
    pointer(platform::EventPointerUp, to, 0);
    rt->runFrame();
  }
  // A secondary click and the frame that pops the menu up.
  void secondary(Point p) {
    pointer(platform::EventPointerDown, p, 1);
    pointer(platform::EventPointerUp, p, 1);
    rt->runFrame();
  }
};

// A secondary press on text of a selectable box: inside the window's
// selection it keeps that selection for Copy, elsewhere it collapses it at
// the pointer; a press between the texts concerns the nearest one.
TEST(MenuText, ASecondaryPressOnSelectableTextKeepsOrCollapsesTheSelection) {
  selectableBox b;
  b.drag(b.at(0, 2), b.at(1, 3));
  textSelection before = b.rt->selection;
  ASSERT_NE(before.scope, 0u);

  b.secondary(b.at(1, 1));
  ASSERT_EQ(b.host->popUps, 1);
  EXPECT_EQ(b.host->titles(), (std::vector<std::string>{"Copy", "-", "Select All"}));
  EXPECT_EQ(b.rt->selection.anchor, before.anchor) << "the selection stays";
  EXPECT_EQ(b.rt->selection.caret, before.caret);
  EXPECT_EQ(b.rt->focused, b.ids[1]);
  EXPECT_FALSE(b.rt->focusVisible);
  b.host->pick(1);
  EXPECT_EQ(b.host->clipboard(), "llo\nWor") << "Copy takes the whole selection";

  b.secondary(b.at(1, 4));
  ASSERT_EQ(b.host->popUps, 2);
  EXPECT_EQ(b.host->titles(), (std::vector<std::string>{"Copy (off)", "-", "Select All"}));
  EXPECT_EQ(b.rt->selection.anchor, (textPoint{b.ids[1], 4})) << "collapsed at the pointer";
  EXPECT_EQ(b.rt->selection.caret, (textPoint{b.ids[1], 4}));

  b.drag(b.at(0, 0), b.at(0, 5));
  state* box = b.rt->stateOf(b.rt->stateOf(b.ids[0])->parent);
  b.secondary({box->vx + 100, box->vy + box->vh - 5});
  ASSERT_EQ(b.host->popUps, 3) << "the box's empty room opens the menu of the nearest text";
  EXPECT_EQ(b.rt->selection.caret.id, b.ids[1]);
  EXPECT_EQ(b.rt->focused, b.ids[1]);
}

}  // namespace
}  // namespace ui
