#include "qelo/tray.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/strings.h"
#include "base/task.h"
#include "qelo/app.h"
#include "qelo/harness_test.h"
#include "qelo/scenario_test.h"

namespace qelo {
namespace {

using scenario::note;

const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 1, 2, 3};

std::shared_ptr<testsupport::FakeTray> lastTray() { return fake()->Trays().back(); }
std::string calls() { return base::Join(lastTray()->calls, ","); }

void noteResult(const base::Result<std::shared_ptr<Tray>>& t) { note(t.ok() ? "tray" : "error(" + t.error().Text() + ")"); }

// A thread that asks for a tray before the application runs gets it once ready.
void fromAnotherThreadBeforeRun() {
  App.OnReady([] { note("ready"); });
  base::Go([] {
    auto t = NewTray({.Title = "Orvanta"});
    noteResult(t);
    note("title=" + lastTray()->title);
    App.Quit();
  });
}

void onlyWhatIsGiven() {
  App.WhenReady([] {
    auto bare = NewTray({});
    noteResult(bare);
    note("bare:" + calls());
    auto menu = NewMenu({NewMenuItem({.Label = "Dashboard"})});
    auto full = NewTray({.Icon = png, .IconIsTemplate = true, .Title = "T", .ToolTip = "tip", .Menu = menu});
    noteResult(full);
    note("full:" + calls());
    note(base::Sprintf("template=%t menu=%s", lastTray()->isTemplate, lastTray()->menu->Items[0]->Label));
    App.Quit();
  });
}

void refusedIcon() {
  App.WhenReady([] {
    noteResult(NewTray({.Icon = {1, 2, 3}, .Title = "never"}));
    note("native:" + calls());
    fake()->FailNextTray(base::NewError("status bar unavailable"));
    size_t before = fake()->Trays().size();
    noteResult(NewTray({.Title = "x"}));
    note(base::Sprintf("made=%d", int(fake()->Trays().size() - before)));
    App.Quit();
  });
}

void changesFromAnotherThread() {
  App.WhenReady([] {
    base::Go([] {
      auto tray = *NewTray({});
      auto menu = NewMenu({NewMenuItem({.Label = "One"})});
      tray->SetTitle("x");
      tray->SetTitle("");
      tray->SetToolTip("tip");
      note("bad-icon(" + tray->SetIcon({9}, false).Text() + ")");
      tray->SetMenu(menu);
      menu->Append({NewMenuItem({.Label = "Two"})});
      note(base::Sprintf("native-items=%d", int(lastTray()->menu->Items.size())));
      tray->PopUpMenu();
      tray->SetMenu(nullptr);
      tray->PopUpMenu();
      Rectangle b = tray->Bounds();
      note(base::Sprintf("bounds=%d,%d,%d,%d", b.X, b.Y, b.Width, b.Height));
      tray->Destroy();
      tray->Destroy();
      tray->SetTitle("after");
      note("icon-after(" + tray->SetIcon({9}, false).Text() + ")");
      note(base::Sprintf("bounds-after=%t", tray->Bounds() == Rectangle{}));
      note(calls());
      note("title=" + lastTray()->title);
      App.Quit();
    });
  });
}

void clicks() {
  App.WhenReady([] {
    auto tray = *NewTray({});
    tray->OnClick([] { note("click"); });
    auto removed = tray->OnClick([] { note("removed-listener"); });
    removed();
    tray->OnRightClick([] { note("right"); });
    fake()->ClickTray(0);
    fake()->ClickTray(0, true);
    fake()->Post([tray] {
      tray->SetMenu(NewMenu({NewMenuItem({.Label = "m"})}));
      fake()->ClickTray(0);  // the menu opens instead
      fake()->Post([tray] {
        note(base::Sprintf("menu-opened=%d", int(lastTray()->poppedUp.size())));
        tray->Destroy();
        fake()->ClickTray(0);
        fake()->Post([] { App.Quit(); });
      });
    });
  });
}

void afterTheLoopStopped() { App.WhenReady([] { App.Quit(); }); }

TEST(TrayDeathTest, Scenarios) {
  scenario::expectEach({
      {"a tray asked for from another thread before Run arrives after readiness", fromAnotherThreadBeforeRun,
       nullptr, "ready tray title=Orvanta"},
      {"only what the options give reaches the status item", onlyWhatIsGiven, nullptr,
       "tray bare: tray full:SetImage,SetTitle,SetToolTip,SetMenu template=true menu=Dashboard"},
      {"a refused icon or status item gives no tray and leaves no status item", refusedIcon, nullptr,
       "error(qelo: invalid image data) native:SetImage,Destroy error(status bar unavailable) made=0"},
      {"changes from another thread, then destroyed twice", changesFromAnotherThread, nullptr,
       "bad-icon(qelo: invalid image data) native-items=1 bounds=1200,0,24,24 icon-after(<nil>) "
       "bounds-after=true SetTitle,SetTitle,SetToolTip,SetImage,SetMenu,PopUpMenu,SetMenu(none),PopUpMenu(none),"
       "Destroy title="},
      {"clicks reach the listeners while no menu is attached", clicks, nullptr, "click right menu-opened=1"},
      {"after the loop stopped no tray can be made", afterTheLoopStopped,
       [] {
         scenario::offMain([] { noteResult(NewTray({.Title = "late"})); });
         note(base::Sprintf("made=%d", int(fake()->Trays().size())));
       },
       "error(qelo: the event loop has stopped) made=0"},
  });
}

TEST(Tray, NewTrayOnTheMainThreadBeforeReadinessStops) {
  try {
    (void)NewTray({});
    FAIL() << "no panic";
  } catch (const base::PanicError& e) {
    EXPECT_EQ(e.message(), "qelo: NewTray called before the application is ready; create trays in App.WhenReady");
  }
  EXPECT_TRUE(fake()->Trays().empty());
}

}  // namespace
}  // namespace qelo
