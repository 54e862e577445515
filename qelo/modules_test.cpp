#include "qelo/modules.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/strings.h"
#include "base/task.h"
#include "qelo/app.h"
#include "qelo/harness_test.h"
#include "qelo/loop.h"
#include "qelo/scenario_test.h"

namespace qelo {
namespace {

using scenario::note;

void shell() {
  App.WhenReady([] {
    note("main(" + Shell.OpenExternal("https://orvanta.example/help").Text() + ")");
    base::Go([] {
      note("other(" + Shell.OpenExternal("mailto:support@orvanta.example").Text() + ")");
      note("opened=" + base::Join(fake()->OpenedExternally(), ","));
      App.Quit();
    });
  });
}

void theme() {
  Theme.SetSource("dark");  // before Run: kept until the backend exists
  Theme.OnChange([] { note("changed(" + fake()->ThemeSource() + ")"); });
  App.WhenReady([] {
    note("at-start=" + fake()->ThemeSource());
    Theme.SetSource("light");
    note("now=" + fake()->ThemeSource());
    fake()->FireThemeChanged();
    fake()->Post([] { App.Quit(); });
  });
}

void shortcuts() {
  App.WhenReady([] {
    base::Result<int> id = GlobalShortcut.Register("CmdOrCtrl+Shift+K", [] { note("pressed"); });
    if (!id.ok()) {
      note("error(" + id.error().Text() + ")");
      App.Quit();
      return;
    }
    note("registered=" + fake()->Hotkeys()[*id]);
    fake()->PressHotkey(*id);
    fake()->PressHotkey(*id + 100);  // unknown: nothing
    fake()->Post([id = *id] {
      GlobalShortcut.Unregister(id);
      note(base::Sprintf("left=%d", int(fake()->Hotkeys().size())));
      fake()->PressHotkey(id);
      fake()->Post([] { App.Quit(); });
    });
  });
}

void notifications() {
  App.OnNotificationClick([](const std::string& id) { note("app-click(" + id + ")"); });
  App.WhenReady([] {
    auto unsupported = NewNotification({.ID = "n0", .Title = "x"});
    note("unsupported(" + unsupported->Show().Text() + ")");
    fake()->SetNotificationsSupported(true);
    auto n = NewNotification({.ID = "job-42", .Title = "Job printed", .Body = "Invoice", .Silent = true});
    n->OnClick([] { note("own-click"); });
    note("show(" + n->Show().Text() + ")");
    note(base::Sprintf("shown=%d silent=%t", int(fake()->Notifications().size()), fake()->Notifications().at(0).Silent));
    fake()->ClickNotification("job-42");
    fake()->ClickNotification("n0");  // never shown: only the application hears of it
    fake()->Post([n] {
      n->Close();
      note(base::Sprintf("after-close=%d", int(fake()->Notifications().size())));
      fake()->ClickNotification("job-42");
      fake()->Post([] { App.Quit(); });
    });
  });
}

void displays() {
  Screen.OnDisplaysChanged([] { note("displays-changed"); });
  App.WhenReady([] {
    fake()->FireDisplaysChanged();
    fake()->Post([] { App.Quit(); });
  });
}

TEST(ModulesDeathTest, Scenarios) {
  scenario::expectEach({
      {"the shell opens URLs on the main thread", shell,
       [] {
         scenario::offMain([] { note("late(" + Shell.OpenExternal("https://late.example").Text() + ")"); });
         note(base::Sprintf("opened=%d", int(fake()->OpenedExternally().size())));
       },
       "main(<nil>) other(<nil>) opened=https://orvanta.example/help,mailto:support@orvanta.example late(<nil>) "
       "opened=2"},
      {"a theme source chosen before Run applies at start; listeners hear changes", theme, nullptr,
       "at-start=dark now=light changed(light)"},
      {"global shortcuts run their function until unregistered", shortcuts, nullptr,
       "registered=CmdOrCtrl+Shift+K pressed left=0"},
      {"notification clicks reach the notification and the application", notifications, nullptr,
       "unsupported(not supported on this platform) show(<nil>) shown=1 silent=true own-click app-click(job-42) "
       "app-click(n0) after-close=0 app-click(job-42)"},
      {"display changes reach the screen listeners", displays, nullptr, "displays-changed"},
  });
}

}  // namespace
}  // namespace qelo
