/*
 * Runs small applications against a fake system and compares the notes they leave with one
 * expected line each. A scenario registers its work with App.WhenReady, acts on the modules,
 * provokes system events through driver() and ends with App.Quit. Checks that depend on an event
 * go into a later driver().Post or a listener, so the order of the notes is part of what is
 * tested.
 */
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

std::string joined(const std::vector<int>& ids) {
  std::vector<std::string> out;
  for (int id : ids) out.push_back(std::to_string(id));
  return base::Join(out, ",");
}

void shell() {
  App.WhenReady([] {
    note("main(" + Shell.OpenExternal("https://orvanta.example/help").Text() + ")");
    // The same call from another task: it has to wait for the main thread, which is free again
    // once this callback returns.
    base::Go([] {
      note("other(" + Shell.OpenExternal("mailto:support@orvanta.example").Text() + ")");
      driver().Post([] {
        note("opened=" + base::Join(driver().OpenedExternally(), ","));
        App.Quit();
      });
    });
  });
}

// Listeners hear a change of the appearance in force once, whichever way it
// came: macOS reports the source's change, the fake the system's.
void theme() {
  Theme.SetSource("dark");  // before Run: kept until the backend exists
  App.WhenReady([] {
    note("at-start=" + driver().ThemeSource());
    // Static because the listener and the posted check use it after this callback has returned.
    static std::vector<std::string> changes;
    Theme.OnChange([] { changes.push_back(driver().ThemeSource()); });
    Theme.SetSource("light");
    note("now=" + driver().ThemeSource());
    // The source stays \"light\", so the listener records \"light\" for the system's change; the
    // single entry in changed(light) shows that it ran once.
    driver().SetSystemDark(true);
    driver().Post([] {
      note("changed(" + base::Join(changes, ",") + ")");
      App.Quit();
    });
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
    note(base::Sprintf("registered=%t", driver().Hotkeys() == std::vector<int>{*id}));
    driver().PressHotkey(*id);
    // With identifier 1 this presses 101, which has no function, so \"pressed\" is expected once.
    driver().PressHotkey(*id + 100);  // unknown: nothing
    driver().Post([id = *id] {
      GlobalShortcut.Unregister(id);
      note("left=" + joined(driver().Hotkeys()));
      // Pressed again after removal: a second \"pressed\" in the notes would fail the scenario.
      driver().PressHotkey(id);
      driver().Post([] { App.Quit(); });
    });
  });
}

void notificationsUnsupported() {
  App.WhenReady([] {
    auto n = NewNotification({.ID = "n0", .Title = "x"});
    note("show(" + n->Show().Text() + ")");
    note("shown=" + base::Join(driver().Notifications(), ","));
    App.Quit();
  });
}

// Ends the application after fn, or after a while when fn never runs.
void quitAfter(base::Duration bound) {
  base::Go([bound] {
    // Nothing sets this signal, so WaitFor lasts the whole bound, on a task of its own that leaves
    // the main loop free.
    base::Signal never;
    never.WaitFor(bound);
    App.Quit();
  });
}

void notifications() {
  driver().SetNotificationsSupported(true);
  // Static because the click listener, registered before the notification exists, reads it later.
  static std::shared_ptr<Notification> n;
  App.OnNotificationClick([](const std::string& id) {
    note("app-click(" + id + ")");
    // The notification's own listeners run before the application's, so \"own-click\" is already
    // noted when this closes it.
    n->Close();
    driver().Post([] {
      note("after-close=" + base::Join(driver().Notifications(), ","));
      App.Quit();
    });
  });
  App.WhenReady([] {
    n = NewNotification({.ID = "job-42", .Title = "Job printed", .Body = "Invoice", .Silent = true});
    n->OnClick([] { note("own-click"); });
    note("show(" + n->Show().Text() + ")");
    note("shown=" + base::Join(driver().Notifications(), ","));
    driver().ClickNotification("job-42");  // the system answers on a worker thread
    // A lost click then ends in a mismatch of the notes instead of a test that hangs.
    quitAfter(30 * base::Second);
  });
}

void displays() {
  Screen.OnDisplaysChanged([] {
    note("displays-changed");
    App.Quit();
  });
  App.WhenReady([] {
    driver().ChangeDisplays();
    quitAfter(30 * base::Second);
  });
}

TEST(ModulesDeathTest, Scenarios) {
  // Each row holds a description, the scenario, an optional function for checks after the run, and
  // the expected notes.
  scenario::expectEach({
      {"the shell opens URLs on the main thread", shell,
       [] {
         // The loop has ended by now: the call reports no error but opens nothing, so the count
         // stays at the two URLs opened during the run.
         scenario::offMain([] { note("late(" + Shell.OpenExternal("https://late.example").Text() + ")"); });
         note(base::Sprintf("opened=%d", int(driver().OpenedExternally().size())));
       },
       "main(<nil>) other(<nil>) opened=https://orvanta.example/help,mailto:support@orvanta.example late(<nil>) "
       "opened=2"},
      {"a theme source chosen before Run applies at start; listeners hear changes", theme, nullptr,
       "at-start=dark now=light changed(light)"},
      {"global shortcuts run their function until unregistered", shortcuts, nullptr,
       "registered=true pressed left="},
      {"without the system's support a notification is refused", notificationsUnsupported, nullptr,
       "show(not supported on this platform) shown="},
      {"notification clicks reach the notification and the application", notifications, nullptr,
       "show(<nil>) shown=job-42(silent) own-click app-click(job-42) after-close="},
      {"display changes reach the screen listeners", displays, nullptr, "displays-changed"},
  });
}

}  // namespace
}  // namespace qelo
