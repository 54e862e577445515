/*
 * Makes status items and carries changes to them from whichever thread asks. Native work runs in
 * lambdas given to onMain, so the native pointer needs no lock, while the kept menu has a mutex of
 * its own. A null native pointer marks a tray that was destroyed or never finished, and changes to
 * it then do nothing. Clicks travel the other way, from the native item through trayHandler to the
 * listeners.
 */
#include "qelo/tray.h"

#include "base/errors.h"
#include "qelo/app_internal.h"
#include "qelo/app_services.h"
#include "qelo/backend.h"
#include "qelo/loop.h"

namespace qelo {

// Turns the status item's clicks into the tray's click events. It holds the
// tray, so a tray that the application let go keeps answering clicks for as
// long as its native icon exists.
class trayHandler final : public platform::TrayHandler {
 public:
  explicit trayHandler(std::shared_ptr<Tray> tray) : tray(std::move(tray)) {}
  void Clicked() override { fire(tray->onClick); }
  void RightClicked() override { fire(tray->onRight); }

 private:
  std::shared_ptr<Tray> tray;
};

base::Result<std::shared_ptr<Tray>> NewTray(TrayOptions options) {
  if (isMainThread()) {
    if (!App.IsReady()) base::Panic("qelo: NewTray called before the application is ready; create trays in App.WhenReady");
  } else {
    appInternal::waitReady();
  }
  auto tray = std::make_shared<Tray>(Tray::token{});
  tray->menu = options.Menu;

  base::Error err;
  onMain([&] {
    base::Result<std::shared_ptr<platform::Tray>> native = backend()->NewTray(std::make_shared<trayHandler>(tray));
    if (!native.ok()) {
      err = native.error();
      return;
    }
    tray->native = *native;
    // The icon goes first because it is the step that can be refused: a refusal returns before the
    // title, tooltip or menu is set.
    if (!options.Icon.empty()) {
      if (base::Error e = tray->native->SetImage(options.Icon, options.IconIsTemplate)) {
        // No tray reaches the caller, so no status item may stay behind.
        tray->native->Destroy();
        tray->native = nullptr;
        err = e;
        return;
      }
    }
    if (!options.Title.empty()) tray->native->SetTitle(options.Title);
    if (!options.ToolTip.empty()) tray->native->SetToolTip(options.ToolTip);
    if (options.Menu) {
      auto snap = menuSnapshot(options.Menu);
      tray->native->SetMenu(snap.get());
    }
  });
  if (err) return err;
  // The lambda reports its own failures through err, so no error and still no native item means
  // that onMain returned without running it.
  if (!tray->native) return errLoopStopped;
  return tray;
}

void Tray::do_(const std::function<void(platform::Tray&)>& fn) {
  onMain([&] {
    // Tested inside the lambda, because a Destroy that reached the main thread first may have
    // cleared the pointer while this call was waiting.
    if (native) fn(*native);
  });
}

base::Error Tray::SetIcon(const std::vector<uint8_t>& image, bool isTemplate) {
  base::Error err;
  do_([&](platform::Tray& t) { err = t.SetImage(image, isTemplate); });
  return err;
}

void Tray::SetTitle(const std::string& title) {
  do_([&](platform::Tray& t) { t.SetTitle(title); });
}

void Tray::SetToolTip(const std::string& tip) {
  do_([&](platform::Tray& t) { t.SetToolTip(tip); });
}

void Tray::SetMenu(std::shared_ptr<qelo::Menu> m) {
  {
    // The lock covers only the pointer and is released before do_ waits; held longer, it could
    // deadlock with main-thread code that wants the same lock.
    std::lock_guard lock(menuMu_);
    menu = m;
  }
  auto snap = menuSnapshot(m);
  do_([&](platform::Tray& t) { t.SetMenu(snap.get()); });
}

void Tray::PopUpMenu() {
  std::shared_ptr<qelo::Menu> m;
  {
    std::lock_guard lock(menuMu_);
    m = menu;
  }
  auto snap = menuSnapshot(m);
  do_([&](platform::Tray& t) { t.PopUpMenu(snap.get()); });
}

Rectangle Tray::Bounds() {
  platform::Rect r = onMainValue([&] { return native ? native->Bounds() : platform::Rect{}; });
  return {r.X, r.Y, r.Width, r.Height};
}

void Tray::Destroy() {
  onMain([&] {
    if (!native) return;
    native->Destroy();
    // Clearing the pointer makes a second Destroy return early, do_ skip its function and Bounds
    // give zeros.
    native = nullptr;
  });
}

Remover Tray::OnClick(std::function<void()> fn) { return onClick.add(std::move(fn)); }

Remover Tray::OnRightClick(std::function<void()> fn) { return onRight.add(std::move(fn)); }

}  // namespace qelo
