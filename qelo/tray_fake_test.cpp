// The native calls a tray makes, in order, which only the fake records.
// qelo_test only; the behaviour on either backend is in tray_test.cpp.
#include <gtest/gtest.h>

#include "base/strings.h"
#include "base/task.h"
#include "qelo/app.h"
#include "qelo/harness_test.h"
#include "qelo/scenario_test.h"
#include "qelo/tray.h"

namespace qelo {
namespace {

using scenario::note;

// The fake takes these bytes as an icon, while it refuses the {1, 2, 3} used in creation.
const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 1, 2, 3};

// Reads the log of the newest tray, so each note in creation covers only the tray made just before
// it. A refused tray can be read too, because the fake keeps destroyed ones in its list.
std::string calls() { return base::Join(fake()->Trays().back()->calls, ","); }

void creation() {
  App.WhenReady([] {
    (void)NewTray({});
    note("bare:" + calls());
    (void)NewTray({.Icon = png, .Title = "T", .ToolTip = "tip", .Menu = NewMenu({NewMenuItem({.Label = "D"})})});
    note("full:" + calls());
    (void)NewTray({.Icon = {1, 2, 3}, .Title = "never"});
    note("refused-icon:" + calls());
    App.Quit();
  });
}

void changes() {
  App.WhenReady([] {
    // Each call from this thread waits for the main thread to finish it, which keeps the log in
    // the order written here.
    base::Go([] {
      auto tray = *NewTray({});
      tray->SetTitle("x");
      tray->SetToolTip("tip");
      (void)tray->SetIcon({9}, false);
      tray->SetMenu(NewMenu({NewMenuItem({.Label = "One"})}));
      tray->PopUpMenu();
      tray->SetMenu(nullptr);
      // Without a menu the call still reaches the native item and is logged as PopUpMenu(none).
      tray->PopUpMenu();
      tray->Destroy();
      // The second Destroy and the title after it leave no entry, since the native pointer is
      // already null.
      tray->Destroy();
      tray->SetTitle("after");
      note(calls());
      App.Quit();
    });
  });
}

TEST(TrayFakeDeathTest, NativeCallsInOrder) {
  scenario::expectEach({
      {"only what the options give is called; a refused icon destroys the item", creation, nullptr,
       "bare: full:SetImage,SetTitle,SetToolTip,SetMenu refused-icon:SetImage,Destroy"},
      {"changes, pop-ups and a single Destroy", changes, nullptr,
       "SetTitle,SetToolTip,SetImage,SetMenu,PopUpMenu,SetMenu(none),PopUpMenu(none),Destroy"},
  });
}

}  // namespace
}  // namespace qelo
