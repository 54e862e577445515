// Trays on a backend: what reaches the status item, changes from other
// threads, clicks and refusals. Built into qelo_test over the fake backend
// and into qelo_darwin_test over the macOS backend on the stand-in; the
// native calls in order are checked on the fake in tray_fake_test.cpp.
#include "qelo/tray.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/fs.h"
#include "base/strings.h"
#include "base/task.h"
#include "qelo/app.h"
#include "qelo/harness_test.h"
#include "qelo/scenario_test.h"
#include "testsupport/png.h"

namespace qelo {
namespace {

using scenario::note;

// A 4 × 2 PNG, as a tray's icon.
std::vector<uint8_t> icon() {
  // Encoded once, on first use. The temporary folder is needed only because WritePNG writes to a
  // path, and it is gone before the bytes are returned.
  static const std::vector<uint8_t> bytes = [] {
    base::Result<std::string> dir = base::fs::MkdirTemp("", "qelo-tray-*");
    std::string path = *dir + "/icon.png";
    testsupport::WritePNG(path, {4, 2, std::vector<uint8_t>(4 * 2 * 4, 200)});
    std::string data = base::fs::ReadFile(path).value();
    base::fs::RemoveAll(*dir);
    return std::vector<uint8_t>(data.begin(), data.end());
  }();
  return bytes;
}

void noteResult(const base::Result<std::shared_ptr<Tray>>& t) { note(t.ok() ? "tray" : "error(" + t.error().Text() + ")"); }

std::string described(const testsupport::SystemDriver::TrayShown& t) {
  // A tray with nothing but the title Orvanta gives "[Orvanta||image=false,false|]": title,
  // tooltip, image and template flags, then the menu's labels.
  return base::Sprintf("[%s|%s|image=%t,%t|%s]", t.title, t.toolTip, t.image, t.imageTemplate, t.menu);
}

// The live trays as the status bar shows them; main thread.
std::string trays() {
  std::vector<std::string> out;
  for (const auto& t : driver().Trays()) out.push_back(described(t));
  return base::Join(out, "");
}

int trayMenusShown() {
  int n = 0;
  // Adds 1 for a menu opened from a tray and 0 for another menu.
  for (const auto& m : driver().MenusShown()) n += m.tray;
  return n;
}

// Runs fn on the main thread and waits for it; another thread.
void onMain(const std::function<void()>& fn) {
  // Calling this on the main thread would block the loop that has to run the posted function. The
  // lambda copies fn and done, so a call that runs after the wait has timed out does not reach
  // into this function's ended frame.
  base::Signal done;
  driver().Post([fn, done] {
    fn();
    done.Notify();
  });
  // A timeout becomes a note, so the scenario fails on its text instead of hanging.
  if (!done.WaitFor(30 * base::Second)) note("main-thread-timed-out");
}

// A thread that asks for a tray before the application runs gets it once ready.
void fromAnotherThreadBeforeRun() {
  App.OnReady([] { note("ready"); });
  base::Go([] {
    // The expected text has "ready" before "tray", which shows that NewTray held this thread until
    // readiness.
    auto t = NewTray({.Title = "Orvanta"});
    noteResult(t);
    onMain([] { note("shows=" + trays()); });
    App.Quit();
  });
}

void onlyWhatIsGiven() {
  App.WhenReady([] {
    auto bare = NewTray({});
    noteResult(bare);
    auto menu = NewMenu({NewMenuItem({.Label = "Dashboard"}), NewMenuItem({.Label = "Quit"})});
    auto full = NewTray({.Icon = icon(), .IconIsTemplate = true, .Title = "T", .ToolTip = "tip", .Menu = menu});
    noteResult(full);
    note(trays());
    App.Quit();
  });
}

void refused() {
  App.WhenReady([] {
    // This refusal comes after the status item was made, so "left=" is empty only because NewTray
    // destroyed it. The refusal further down comes from the backend's NewTray, before there is an
    // item.
    noteResult(NewTray({.Icon = {1, 2, 3}, .Title = "never"}));
    note("left=" + trays());
    driver().RefuseTrays(true);
    noteResult(NewTray({.Title = "x"}));
    driver().RefuseTrays(false);
    note("left=" + trays());
    App.Quit();
  });
}

void changesFromAnotherThread() {
  App.WhenReady([] {
    driver().AnswerNextMenu("");  // for the pop-up below
    base::Go([] {
      auto tray = *NewTray({});
      auto menu = NewMenu({NewMenuItem({.Label = "One"})});
      tray->SetTitle("x");
      // Clears the title again, so "copy=" shows an empty title field.
      tray->SetTitle("");
      tray->SetToolTip("tip");
      note("bad-icon(" + tray->SetIcon({9}, false).Text() + ")");
      tray->SetMenu(menu);
      // Appended after SetMenu took its copy, so "copy=" lists One alone.
      menu->Append({NewMenuItem({.Label = "Two"})});
      onMain([] { note("copy=" + trays()); });
      tray->PopUpMenu();
      tray->SetMenu(nullptr);
      tray->PopUpMenu();  // without a menu: nothing opens
      // PopUpMenu was called twice, but the count is 1 because the second call had no menu to
      // open.
      onMain([] { note(base::Sprintf("menus-shown=%d now=%s", trayMenusShown(), trays())); });
      Rectangle b = tray->Bounds();
      note(base::Sprintf("bounds=%t", b.Width > 0 && b.Height > 0));
      tray->Destroy();
      tray->Destroy();
      tray->SetTitle("after");
      // The bytes refused earlier now give <nil>: without a native icon they are not looked at,
      // and the error stays empty.
      note("icon-after(" + tray->SetIcon({9}, false).Text() + ")");
      note(base::Sprintf("bounds-after=%t", tray->Bounds() == Rectangle{}));
      onMain([] { note("left=" + trays()); });
      App.Quit();
    });
  });
}

void clicks() {
  App.WhenReady([] {
    auto tray = *NewTray({.Title = "T"});
    tray->OnClick([] { note("click"); });
    auto removed = tray->OnClick([] { note("removed-listener"); });
    // Calling the Remover takes this listener off, so the click below is noted once, by the first
    // listener.
    removed();
    tray->OnRightClick([] { note("right"); });
    driver().ClickTray(0);
    // The second argument makes it a secondary click, which the expected text shows as "right".
    driver().ClickTray(0, true);
    // Posted so that the two clicks above have their turn before a menu is attached.
    driver().Post([tray] {
      tray->SetMenu(NewMenu({NewMenuItem({.Label = "m"})}));
      driver().AnswerNextMenu("");
      driver().ClickTray(0);  // the menu opens instead
      driver().Post([tray] {
        note(base::Sprintf("menu-opened=%d", trayMenusShown()));
        tray->Destroy();
        // A click after Destroy adds no note, so the expected text ends with "menu-opened=1".
        driver().ClickTray(0);
        driver().Post([] { App.Quit(); });
      });
    });
  });
}

// The scenario only quits; the late tray is asked for in the function that its row in the table
// adds.
void afterTheLoopStopped() { App.WhenReady([] { App.Quit(); }); }

// A row holds its description, the scenario, an optional function to run once the loop has ended,
// and the notes expected, joined by spaces.
TEST(TrayDeathTest, Scenarios) {
  scenario::expectEach({
      {"a tray asked for from another thread before Run arrives after readiness", fromAnotherThreadBeforeRun,
       nullptr, "ready tray shows=[Orvanta||image=false,false|]"},
      {"only what the options give reaches the status item", onlyWhatIsGiven, nullptr,
       "tray tray [||image=false,false|][T|tip|image=true,true|Dashboard,Quit]"},
      {"a refused icon or status item gives no tray and leaves no status item", refused, nullptr,
       "error(qelo: invalid image data) left= error(qelo: cannot create status item) left="},
      {"changes from another thread, then destroyed twice", changesFromAnotherThread, nullptr,
       "bad-icon(qelo: invalid image data) copy=[|tip|image=false,false|One] menus-shown=1 "
       "now=[|tip|image=false,false|] bounds=true icon-after(<nil>) bounds-after=true left="},
      {"clicks reach the listeners while no menu is attached", clicks, nullptr, "click right menu-opened=1"},
      {"after the loop stopped no tray can be made", afterTheLoopStopped,
       [] {
         // Readiness was already reached, so NewTray gets past its wait, and the error comes from
         // onMain no longer running the creation.
         scenario::offMain([] { noteResult(NewTray({.Title = "late"})); });
         note(base::Sprintf("made=%d", int(driver().Trays().size())));
       },
       "error(qelo: the event loop has stopped) made=0"},
  });
}

// No application runs here, so IsReady is false and the panic comes before the backend is asked,
// which is why no tray is left to see.
TEST(Tray, NewTrayOnTheMainThreadBeforeReadinessStops) {
  try {
    (void)NewTray({});
    FAIL() << "no panic";
  } catch (const base::PanicError& e) {
    EXPECT_EQ(e.message(), "qelo: NewTray called before the application is ready; create trays in App.WhenReady");
  }
  EXPECT_TRUE(driver().Trays().empty());
}

}  // namespace
}  // namespace qelo
