#include "testsupport/system_driver.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

#include "base/errors.h"
#include "base/fs.h"
#include "base/strings.h"
#include "standin/control/app.h"
#include "standin/control/dialogs.h"
#include "standin/control/menus.h"
#include "standin/control/pasteboard.h"
#include "standin/control/screens.h"
#include "standin/control/system.h"
#include "testsupport/fake_backend.h"

namespace testsupport {
namespace {

std::vector<std::string> split(const std::string& path) { return base::Split(path, "/"); }

// ---- the fake

// The item at a path of labels, searched through the items a user can pick.
std::optional<int> itemAt(const platform::Menu& menu, const std::vector<std::string>& path, size_t depth = 0) {
  for (const auto& it : menu.Items) {
    // Hidden and disabled items are passed over together with everything below them, as a user
    // could not reach them. For "File/Open", depth 0 matches "File" and the call at depth 1 looks
    // for "Open" in its submenu.
    if (!it->Visible || !it->Enabled || it->Label != path[depth]) continue;
    if (depth + 1 == path.size()) return it->ID;
    // The first matching submenu decides: if the rest of the path is not in it, later items with
    // the same label are not tried. Recursing only while labels remain keeps path[depth] in range.
    if (it->Submenu) return itemAt(*it->Submenu, path, depth + 1);
  }
  return std::nullopt;
}

void render(const platform::Menu& menu, std::string& out, const std::string& indent) {
  for (const auto& it : menu.Items) {
    // A hidden item takes its whole submenu with it.
    if (!it->Visible) continue;
    if (it->Type == platform::MenuItemSeparator) {
      out += indent + "---\n";
      continue;
    }
    out += indent + it->Label + (it->Checked ? " *" : "") + (it->Enabled ? "" : " (off)") + "\n";
    if (it->Submenu) render(*it->Submenu, out, indent + "  ");
  }
}

// Lists the top level only. Disabled items are included, unlike in itemAt, because they are still
// shown.
std::string labels(const platform::Menu& menu) {
  std::vector<std::string> out;
  for (const auto& it : menu.Items) {
    if (it->Visible && it->Type != platform::MenuItemSeparator) out.push_back(it->Label);
  }
  return base::Join(out, ",");
}

class fakeDriver final : public SystemDriver {
 public:
  explicit fakeDriver(std::shared_ptr<FakeBackend> fake) : fake_(std::move(fake)) {}

  void RequestQuit() override { fake_->RequestQuit(); }
  // The fake's own Terminate ends the loop without asking; macOS asks first.
  void Terminate() override { fake_->RequestQuit(); }
  void OpenURLs(std::vector<std::string> urls) override { fake_->OpenURLs(std::move(urls)); }
  void Reopen(bool hasVisibleWindows) override { fake_->FireActivated(hasVisibleWindows); }
  void Post(std::function<void()> fn) override { fake_->Post(std::move(fn)); }
  void PowerEvent(const std::string& kind) override { fake_->FirePowerEvent(kind); }
  void PressHotkey(int id) override { fake_->PressHotkey(id); }
  void ClickNotification(const std::string& id) override { fake_->ClickNotification(id); }
  void SetSystemDark(bool dark) override {
    // The new value is set before the change is announced, so that a listener asking for it gets
    // the new one.
    fake_->SetSystemDark(dark);
    fake_->FireThemeChanged();
  }
  void ChangeDisplays() override { fake_->FireDisplaysChanged(); }
  // The item and the tray are found now, so that the click keeps its place
  // among the actions queued.
  void ClickMenu(const std::string& path) override {
    std::optional<platform::Menu> bar = fake_->ApplicationMenu();
    // Without a menu bar, or with a path that leads to no item, the click does nothing.
    if (!bar) return;
    if (std::optional<int> id = itemAt(*bar, split(path))) fake_->ClickMenuItem(*id);
  }
  void AnswerNextMenu(const std::string& path) override {
    // The menu does not exist yet, so the path is copied into the callback and searched when a
    // menu opens. An empty path answers with no item, and so does a path that matches nothing.
    fake_->ScriptPopupAnswer([path](const platform::Menu& menu) -> std::optional<int> {
      if (path.empty()) return std::nullopt;
      return itemAt(menu, split(path));
    });
  }
  void ClickTray(size_t index, bool right) override {
    std::vector<std::shared_ptr<FakeTray>> all = fake_->Trays();
    // index counts living trays, as Trays() lists them, while the fake counts destroyed ones too.
    // With a destroyed tray followed by two living ones, index 1 is the fake's tray 2. An index
    // past the end clicks nothing.
    for (size_t i = 0, live = 0; i < all.size(); i++) {
      if (all[i]->destroyed) continue;
      if (live++ == index) return fake_->ClickTray(i, right);
    }
  }
  void AnswerNextMessage(int button, bool checkbox) override { fake_->ScriptMessageBox({button, checkbox}); }
  void RefuseTrays(bool refuse) override {
    // Turning the refusal off passes an empty error, which stands for success.
    fake_->FailNextTray(refuse ? base::NewError("qelo: cannot create status item") : base::Error{});
  }
  void SetNotificationsSupported(bool supported) override { fake_->SetNotificationsSupported(supported); }

  std::string ClipboardText() override {
    base::Result<std::vector<uint8_t>> r = fake_->ClipboardData().Read("text/plain");
    // A failed read counts as no text, so an empty text and a missing one look the same to the
    // test.
    return r.ok() ? std::string(r->begin(), r->end()) : "";
  }
  size_t ClipboardItems() override { return fake_->ClipboardData().Items().size(); }
  void CopyAfterNextClipboardWrite() override { fake_->CopyDuringNextClipboardWrite("another application's"); }

  bool Idle() override { return fake_->Idle(); }
  int Waits() override { return fake_->Steps(); }

  std::string MenuBar() override {
    std::string out;
    if (std::optional<platform::Menu> bar = fake_->ApplicationMenu()) render(*bar, out, "");
    return out;
  }
  std::vector<MenuShown> MenusShown() override {
    std::vector<MenuShown> out;
    // The fake keeps pop-ups and tray menus in separate lists, so the order between the two kinds
    // is lost; only the order within each list is kept.
    for (const FakePopup& p : fake_->Popups()) out.push_back({labels(p.menu), false});
    for (const auto& t : fake_->Trays()) {
      // A pop-up without a menu opens nothing.
      for (const platform::Menu& m : t->poppedUp) {
        if (!m.Items.empty()) out.push_back({labels(m), true});
      }
    }
    return out;
  }
  std::vector<TrayShown> Trays() override {
    std::vector<TrayShown> out;
    for (const auto& t : fake_->Trays()) {
      // Skipping destroyed trays here keeps the positions in step with the index ClickTray takes.
      if (t->destroyed) continue;
      out.push_back({t->title, t->toolTip, !t->image.empty(), t->isTemplate, t->menu ? labels(*t->menu) : ""});
    }
    return out;
  }
  std::vector<MessageShown> Messages() override {
    std::vector<MessageShown> out;
    for (const FakeDialog& d : fake_->ShownDialogs()) {
      // The fake records its dialogs in one list; only message boxes belong here.
      if (d.kind != "message") continue;
      const platform::MessageBoxOptions& o = d.message;
      out.push_back({o.Message, o.Detail, o.Buttons, o.DefaultID, o.CancelID});
    }
    return out;
  }
  std::vector<int> Hotkeys() override {
    std::vector<int> out;
    for (const auto& [id, accelerator] : fake_->Hotkeys()) out.push_back(id);
    return out;
  }
  std::vector<std::string> Notifications() override {
    std::vector<std::string> out;
    for (const platform::Notification& n : fake_->Notifications()) out.push_back(n.ID + (n.Silent ? "(silent)" : ""));
    return out;
  }
  std::vector<std::string> OpenedExternally() override { return fake_->OpenedExternally(); }
  std::string ThemeSource() override { return fake_->ThemeSource(); }

 private:
  std::shared_ptr<FakeBackend> fake_;
};

// ---- the stand-in

void render(const std::vector<standin::menus::Item>& items, std::string& out, const std::string& indent) {
  for (const standin::menus::Item& it : items) {
    // The same text rules as for platform::Menu above; a change to one has to be made in both, or
    // the backends' menu texts differ.
    if (it.hidden) continue;
    if (it.separator) {
      out += indent + "---\n";
      continue;
    }
    // Only state 1 gets the check mark; a different value is shown like an unchecked item.
    out += indent + it.title + (it.state == 1 ? " *" : "") + (it.enabled ? "" : " (off)") + "\n";
    // An item without children has an empty list here, so the call adds nothing and needs no test
    // first.
    render(it.submenu, out, indent + "  ");
  }
}

std::string labels(const std::vector<standin::menus::Item>& items) {
  std::vector<std::string> out;
  for (const standin::menus::Item& it : items) {
    if (!it.hidden && !it.separator) out.push_back(it.title);
  }
  return base::Join(out, ",");
}

// Gives the position of the first button with this key, or -1 when there is none, the same value
// MessageShown uses for no button.
int indexOfKey(const std::vector<std::string>& keys, const std::string& key) {
  auto it = std::find(keys.begin(), keys.end(), key);
  return it == keys.end() ? -1 : static_cast<int>(it - keys.begin());
}

// Runs fn now on the main thread, so that it takes effect before the actions
// queued after it; from another thread it is queued like them.
void onMain(std::function<void()> fn) {
  // On Linux the main thread's id equals the process id, so this comparison tells whether the
  // caller is the main thread.
  if (::syscall(SYS_gettid) == ::getpid()) return fn();
  standin::app::Perform(std::move(fn));
}

// Holds no state of its own: it works through free functions, so a second instance would drive the
// same system and see the same records.
class standinDriver final : public SystemDriver {
 public:
  void RequestQuit() override { standin::app::SendQuitEvent(); }
  void Terminate() override { standin::app::Terminate(); }
  void OpenURLs(std::vector<std::string> urls) override { standin::app::OpenURLs(urls); }
  void Reopen(bool hasVisibleWindows) override { standin::app::Reopen(hasVisibleWindows); }
  void Post(std::function<void()> fn) override { standin::app::Perform(std::move(fn)); }
  void PowerEvent(const std::string& kind) override {
    // Sleep and wake are posted to the workspace centre, locking and unlocking to the distributed
    // one. An observer on the wrong centre would not see them.
    if (kind == "suspend") return standin::app::PostNotification("workspace", "NSWorkspaceWillSleepNotification");
    if (kind == "resume") return standin::app::PostNotification("workspace", "NSWorkspaceDidWakeNotification");
    if (kind == "lock-screen") return standin::app::PostNotification("distributed", "com.apple.screenIsLocked");
    if (kind == "unlock-screen") return standin::app::PostNotification("distributed", "com.apple.screenIsUnlocked");
    // Other kinds go out under their own name, which lets a test send a notification the
    // application does not know.
    standin::app::PostNotification("workspace", kind);
  }
  // The key is looked up now, so that the press keeps its place among the actions queued.
  void PressHotkey(int id) override {
    for (const standin::system::HotKey& k : standin::system::HotKeys()) {
      if (static_cast<int>(k.ID) == id) standin::system::PressHotKey(k.KeyCode, k.Modifiers);
    }
  }
  void ClickNotification(const std::string& id) override { standin::system::ClickNotification(id); }
  void SetSystemDark(bool dark) override { standin::app::SetAppearance(dark); }
  void ChangeDisplays() override {
    onMain([] {
      // One built-in display of 1440 by 900, with 25 points of its height left out of the visible
      // area.
      standin::screens::Set({{.Number = 1, .Frame = {0, 0, 1440, 900}, .Visible = {0, 0, 1440, 875}, .BuiltIn = true}});
    });
  }
  void ClickMenu(const std::string& path) override {
    // Unlike in the fake driver, the path is resolved when the queued function runs, so it meets
    // the menu as the earlier actions have left it.
    standin::app::Perform([path] { standin::menus::ClickMenuBarItem(path); });
  }
  void AnswerNextMenu(const std::string& path) override {
    onMain([path] {
      if (path.empty()) {
        standin::menus::DismissNext();
      } else {
        standin::menus::ChooseNext(path);
      }
    });
  }
  void ClickTray(size_t index, bool right) override {
    standin::app::Perform([index, right] {
      // Checked when the click runs, not when it is queued, because actions ahead of it may remove
      // trays. If the tray is gone by then, nothing is clicked.
      if (index >= standin::menus::StatusItems().size()) return;
      standin::menus::ClickStatusItem(index, right ? standin::menus::Button::Right : standin::menus::Button::Left);
    });
  }
  void AnswerNextMessage(int button, bool checkbox) override {
    // Stored directly without going through the queue, so the answer is in place when this
    // returns.
    standin::dialogs::Script({.Button = button, .Checkbox = checkbox});
  }
  void RefuseTrays(bool refuse) override { standin::menus::RefuseStatusItems(refuse); }
  void SetNotificationsSupported(bool supported) override {
    if (supported) {
      // Support is expressed through the main bundle: with an identifier the process looks like a
      // bundled application, while below it gets its executable's folder and no entries, like a
      // plain program.
      standin::app::SetMainBundle("/Applications/Orvanta.app", {{"CFBundleIdentifier", "com.orvanta.test"}});
    } else {
      standin::app::SetMainBundle(base::fs::Dir(base::fs::Executable().value()), {});
    }
  }

  std::string ClipboardText() override {
    // Reads only the first item, as plain text; if it offers none, the result is "".
    std::optional<std::vector<uint8_t>> b = standin::pasteboard::OtherAppReads(0, "public.utf8-plain-text");
    return b ? std::string(b->begin(), b->end()) : "";
  }
  size_t ClipboardItems() override { return standin::pasteboard::Types().size(); }
  void CopyAfterNextClipboardWrite() override {
    // The same text the fake driver uses, so a test can expect one string on both backends.
    std::string other = "another application's";
    standin::pasteboard::OtherAppCopiesAfterNextWrite(
        {{{"public.utf8-plain-text", std::vector<uint8_t>(other.begin(), other.end())}}});
  }

  bool Idle() override { return standin::app::Idle(); }
  int Waits() override { return standin::app::EventWaits(); }

  std::string MenuBar() override {
    std::string out;
    render(standin::menus::MenuBar(), out, "");
    return out;
  }
  std::vector<MenuShown> MenusShown() override {
    std::vector<MenuShown> out;
    // Pop-ups and tray menus share one list here. A status item index of 0 or more marks a tray's
    // menu, a negative one a plain pop-up.
    for (const standin::menus::PopUp& p : standin::menus::PopUps()) out.push_back({labels(p.items), p.statusItem >= 0});
    return out;
  }
  std::vector<TrayShown> Trays() override {
    std::vector<TrayShown> out;
    // ClickTray indexes this same list, so positions found here can be passed to it unchanged.
    for (const standin::menus::StatusItem& s : standin::menus::StatusItems()) {
      out.push_back({s.title, s.toolTip, s.hasImage, s.imageTemplate, s.hasMenu ? labels(s.menu) : ""});
    }
    return out;
  }
  std::vector<MessageShown> Messages() override {
    std::vector<MessageShown> out;
    for (const standin::dialogs::Dialog& d : standin::dialogs::Shown()) {
      if (d.Kind != "alert") continue;
      // The alert records a key for each button, not a default or cancel index, so both are
      // derived: "\r" is Return and "\x1b" is Escape. Keys of "\r", "" and "\x1b" give default 0
      // and cancel 2.
      out.push_back({d.Message, d.Informative.value_or(""), d.Buttons, indexOfKey(d.Keys, "\r"),
                     indexOfKey(d.Keys, "\x1b")});
    }
    return out;
  }
  std::vector<int> Hotkeys() override {
    std::vector<int> out;
    for (const standin::system::HotKey& k : standin::system::HotKeys()) out.push_back(static_cast<int>(k.ID));
    return out;
  }
  std::vector<std::string> Notifications() override {
    std::vector<std::string> out;
    // A notification without a sound is the silent one, which matches the Silent flag on the
    // fake's side.
    for (const standin::system::Note& n : standin::system::Delivered()) out.push_back(n.ID + (n.Sound ? "" : "(silent)"));
    return out;
  }
  std::vector<std::string> OpenedExternally() override { return standin::system::Opened(); }
  std::string ThemeSource() override {
    std::string forced = standin::system::ForcedAppearance();
    if (forced.empty()) return "system";
    // macOS names its dark appearances with "Dark" in them, such as NSAppearanceNameDarkAqua.
    // Another forced name counts as light, and no forced name, handled above, means the
    // application follows the system.
    return forced.find("Dark") != std::string::npos ? "dark" : "light";
  }
};

}  // namespace

// The driver shares ownership of the fake, so the backend lives at least as long as the driver
// does.
std::unique_ptr<SystemDriver> NewFakeSystemDriver(std::shared_ptr<FakeBackend> fake) {
  return std::make_unique<fakeDriver>(std::move(fake));
}

std::unique_ptr<SystemDriver> NewStandinSystemDriver() { return std::make_unique<standinDriver>(); }

}  // namespace testsupport
