/*
 * An in-memory platform backend that records what it is asked to do and answers from scripts
 * queued beforehand. Completions and simulated user actions are mostly posted as events, and turn
 * takes one piece of work at a time: a pending dispatch, an event or a wake. Run repeats turns
 * until Quit or its time limit, and Step makes a single one. Init supplies the handler that the
 * simulated actions call, and Run refuses to start without it. mu_ guards the flags, queues and
 * records, and is released before handlers and events run, so that these can call the backend
 * again.
 */
#include "testsupport/fake_backend.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>

#include "base/errors.h"
#include "qelo/loop.h"

namespace testsupport {

// Application-wide services: recorded, answered from the options.
class FakeBackend::app final : public platform::AppController {
 public:
  explicit app(FakeBackend* b) : b_(b) {}
  void Activate() override {}
  std::string Badge() override { return badge_; }
  // Returns 1, 2, 3 and so on, a different number for each bounce.
  int Bounce(bool) override { return ++bounces_; }
  void CancelBounce(int) override {}
  void ClearBrowsingData(std::function<void(base::Error)> done) override {
    // Posted, so done runs on a later turn and not inside the caller's own call.
    b_->Post([done] { done({}); });
  }
  void Hide() override { hidden_ = true; }
  bool IsHidden() override { return hidden_; }
  bool IsURLSchemeRegistered(const std::string&, const std::string&, const std::string&) override { return false; }
  std::string Locale() override { return "en-US"; }
  bool OpenAtLogin(const std::string&, const std::string&, const std::string&) override { return false; }
  bool OpenedAtLogin() override { return false; }
  std::optional<platform::PackageInfo> Package() override { return b_->options_.package; }
  base::Error RegisterURLScheme(const std::string&, const std::string&, const std::string&) override {
    return platform::ErrUnsupported;
  }
  void SetActivationPolicy(const std::string& policy) override {
    std::lock_guard lock(b_->mu_);
    b_->policy_ = policy;
  }
  void SetBadge(const std::string& text) override { badge_ = text; }
  base::Error SetDockIcon(const std::vector<uint8_t>&) override { return {}; }
  void SetDockMenu(const platform::Menu* menu) override {
    std::lock_guard lock(b_->mu_);
    // A deep copy, so later edits to the caller's menu do not change the record. A null menu is
    // stored as an empty one.
    b_->dockMenu_ = CopyMenu(menu);
  }
  base::Error SetOpenAtLogin(bool, const std::string&, const std::string&, const std::string&) override {
    return platform::ErrUnsupported;
  }
  void ShowAboutPanel(platform::AboutPanelOptions) override {}
  void Unhide() override {
    hidden_ = false;
    std::lock_guard lock(b_->mu_);
    b_->unhides_++;
  }
  base::Error UnregisterURLScheme(const std::string&, const std::string&, const std::string&) override {
    return platform::ErrUnsupported;
  }

 private:
  FakeBackend* b_;
  std::string badge_;
  int bounces_ = 0;
  bool hidden_ = false;
};

// Panels answer from the script on a later turn, as a real panel would; an
// unscripted message box is dismissed (its cancel button), other panels cancelled.
class FakeBackend::dialogs final : public platform::Dialogs {
 public:
  explicit dialogs(FakeBackend* b) : b_(b) {}

  void ShowMessageBox(std::shared_ptr<platform::Window> w, const platform::MessageBoxOptions* o,
                      std::function<void(platform::MessageBoxResult, base::Error)> done) override {
    // Without a script the checkbox comes back as the caller set it. The answer is picked now, not
    // when done runs, so scripted answers match the boxes in the order they were shown.
    std::pair<platform::MessageBoxResult, base::Error> answer{{o->CancelID, o->CheckboxChecked}, {}};
    {
      std::lock_guard lock(b_->mu_);
      FakeDialog d;
      d.kind = "message";
      d.message = *o;
      d.window = std::move(w);
      b_->dialogLog_.push_back(std::move(d));
      if (!b_->messageScript_.empty()) {
        answer = b_->messageScript_.front();
        b_->messageScript_.pop_front();
      }
    }
    // Post locks mu_ itself, so it has to come after the block above has released it.
    b_->Post([done, answer] { done(answer.first, answer.second); });
  }

  void ShowOpenDialog(std::shared_ptr<platform::Window> w, const platform::OpenDialogOptions* o,
                      std::function<void(std::vector<std::string>, base::Error)> done) override {
    // No paths and no error together mean that the panel was cancelled.
    std::pair<std::vector<std::string>, base::Error> answer;
    {
      std::lock_guard lock(b_->mu_);
      FakeDialog d;
      d.kind = "open";
      d.open = *o;
      d.window = std::move(w);
      b_->dialogLog_.push_back(std::move(d));
      if (!b_->openScript_.empty()) {
        answer = b_->openScript_.front();
        b_->openScript_.pop_front();
      }
    }
    b_->Post([done, answer] { done(answer.first, answer.second); });
  }

  void ShowSaveDialog(std::shared_ptr<platform::Window> w, const platform::SaveDialogOptions* o,
                      std::function<void(std::string, base::Error)> done) override {
    // Left as it is, an empty path without an error reports a cancelled panel.
    std::pair<std::string, base::Error> answer;
    {
      std::lock_guard lock(b_->mu_);
      FakeDialog d;
      d.kind = "save";
      d.save = *o;
      d.window = std::move(w);
      b_->dialogLog_.push_back(std::move(d));
      if (!b_->saveScript_.empty()) {
        answer = b_->saveScript_.front();
        b_->saveScript_.pop_front();
      }
    }
    b_->Post([done, answer] { done(answer.first, answer.second); });
  }

 private:
  FakeBackend* b_;
};

// The clipboard keeps what was written; lazily offered data is released when
// replaced or closed.
class FakeBackend::clipboard final : public platform::Clipboard {
 public:
  std::vector<std::string> AvailableFormats() override { return {}; }
  void Clear() override { replace(); }
  void Close() override { replace(); }
  base::Error Flush() override {
    std::lock_guard lock(mu_);
    flushes_++;
    return {};
  }
  std::vector<transfer::Format> Formats() override { return {}; }
  base::Result<transfer::Data> ReadData(const std::vector<transfer::Format>&) override { return data_; }
  std::string ReadHTML() override { return html_; }
  std::vector<uint8_t> ReadImage() override { return image_; }
  std::string ReadText() override { return text_; }
  base::Error WriteData(transfer::Data data, std::function<void()> release) override {
    base::Error fail;
    std::optional<std::string> otherCopy;
    {
      std::lock_guard lock(mu_);
      // Both scripts are taken and cleared under one lock, so they affect this write alone. If
      // both were set, the failing write uses up the scripted copy too.
      fail = std::exchange(failNext_, {});
      otherCopy = std::exchange(copyDuringNext_, std::nullopt);
    }
    if (fail) {
      release_ = std::move(release);
      return fail;
    }
    // Has to run before the new release is stored: it calls whatever release_ holds, and would
    // otherwise release the new data at once.
    replace();
    data_ = std::move(data);
    release_ = std::move(release);
    // Plays another application copying right after this write: the second replace runs the
    // release just stored, so the writer loses its data before WriteData returns.
    if (otherCopy) {
      replace();
      data_ = transfer::TextData(*otherCopy);
    }
    return {};
  }
  void WriteHTML(const std::string& html) override {
    replace();
    html_ = html;
    // ReadText then returns the markup itself, tags included.
    text_ = html;
  }
  base::Error WriteImage(const std::vector<uint8_t>& png) override {
    replace();
    image_ = png;
    return {};
  }
  void WriteText(const std::string& text) override {
    replace();
    text_ = text;
  }

  transfer::Data data() { return data_; }
  int flushes() {
    std::lock_guard lock(mu_);
    return flushes_;
  }
  void failNext(base::Error err) {
    std::lock_guard lock(mu_);
    failNext_ = std::move(err);
  }
  void copyDuringNext(std::string text) {
    std::lock_guard lock(mu_);
    copyDuringNext_ = std::move(text);
  }

 private:
  void replace() {
    text_.clear();
    html_.clear();
    image_.clear();
    data_ = {};
    // release_ is emptied before the call, so a callback that clears the clipboard again does not
    // run a second time.
    if (auto release = std::exchange(release_, nullptr)) release();
  }

  std::string text_;
  std::string html_;
  std::vector<uint8_t> image_;
  transfer::Data data_;
  std::function<void()> release_;

  std::mutex mu_;  // the scripts and the count, set and read from test threads
  base::Error failNext_;
  std::optional<std::string> copyDuringNext_;
  int flushes_ = 0;
};

// Shell, theme, power and screen in one: records and fixed answers.
class FakeBackend::misc final : public platform::Shell, public platform::Theme, public platform::Power,
                                public platform::Screen {
 public:
  explicit misc(FakeBackend* b) : b_(b) {}

  void Beep() override {}
  base::Error OpenExternal(const std::string& url) override {
    std::lock_guard lock(b_->mu_);
    openedExternally.push_back(url);
    return {};
  }
  base::Error OpenPath(const std::string& path) override {
    opened.push_back(path);
    return {};
  }
  void ShowItemInFolder(const std::string&) override {}
  base::Error TrashItem(const std::string&) override { return platform::ErrUnsupported; }

  platform::FontRendering FontRendering() override { return {}; }
  bool IsDark() override {
    std::lock_guard lock(b_->mu_);
    // An explicit source wins over the system: "light" is false even when systemDark_ is true,
    // while any value other than the two follows systemDark_.
    return source == "dark" || (source != "light" && b_->systemDark_);
  }
  platform::Preferences Preferences() override {
    platform::Preferences p;
    p.Accent = {0, 122, 255, 255};
    p.TextScale = 1;
    return p;
  }
  void SetSource(const std::string& s) override {
    std::lock_guard lock(b_->mu_);
    source = s;
  }
  std::string UIFont() override { return ""; }

  base::Duration IdleTime() override { return {}; }
  std::function<void()> KeepAwake(bool, const std::string&) override { return [] {}; }
  bool OnBattery() override { return false; }
  void Watch() override { watching = true; }

  platform::Point CursorPoint() override { return {100, 100}; }
  std::vector<platform::Display> Displays() override {
    std::lock_guard lock(b_->mu_);
    // Read at each call under the lock, since SetDisplays can replace the list while the backend
    // runs.
    return b_->options_.displays;
  }

  std::vector<std::string> opened;
  std::vector<std::string> openedExternally;  // under b_->mu_
  std::string source;                         // under b_->mu_
  bool watching = false;

 private:
  FakeBackend* b_;
};

// title, bounds and opacity are read from the member options, because o has been moved from by
// then. This relies on options being declared before them in the class.
FakeWindow::FakeWindow(platform::WindowOptions o, std::shared_ptr<platform::WindowHandler> h)
    : options(std::move(o)), handler(std::move(h)), title(options.Title),
      bounds{options.X, options.Y, options.Width, options.Height}, opacity(options.Opacity) {
  // The surface gets a plain pointer, which does not keep the window alive.
  if (options.Surface) surface = std::make_shared<FakeSurface>(this);
  maximized = options.Maximized;
  fullScreen = options.FullScreen;
}

void FakeWindow::Close() {
  if (closed) return;
  // Set before the handler is told, so a Close made from inside Closed returns at once and Closed
  // is reported once.
  closed = true;
  visible = false;
  focused = false;
  if (!handler) return;
  if (closeLater) {
    // The closure holds its own reference to the handler, which therefore survives until the later
    // turn even if the window does not.
    closeLater([h = handler] { h->Closed(); });
  } else {
    handler->Closed();
  }
}

// Unlike Close, this asks the handler first, and a false from ShouldClose leaves the window open.
// A window without a handler just closes.
void FakeWindow::UserClose() {
  if (closed) return;
  if (!handler || handler->ShouldClose()) Close();
}

base::Error FakeTray::SetImage(const std::vector<uint8_t>& img, bool tmpl) {
  // Logged before the check, so a rejected image still shows among the calls while image keeps its
  // former value.
  calls.push_back("SetImage");
  static const uint8_t png[] = {0x89, 'P', 'N', 'G'};
  // The length is tested first because std::equal reads four bytes of img; an image of three bytes
  // is refused without being read.
  if (img.size() < 4 || !std::equal(std::begin(png), std::end(png), img.begin())) {
    return base::NewError("qelo: invalid image data");
  }
  image = img;
  isTemplate = tmpl;
  return {};
}

void FakeTray::SetMenu(const platform::Menu* m) {
  // A null menu removes the current one, after which ClickTray reports clicks to the handler
  // instead of popping up a menu.
  calls.push_back(m ? "SetMenu" : "SetMenu(none)");
  if (m) {
    menu = FakeBackend::CopyMenu(m);
  } else {
    menu.reset();
  }
}

// The helpers keep a plain pointer back to this backend, so a service obtained from App or Dialogs
// must not be used after the backend is gone.
FakeBackend::FakeBackend(FakeBackendOptions options)
    : options_(std::move(options)),
      app_(std::make_shared<app>(this)),
      dialogs_(std::make_shared<dialogs>(this)),
      clipboard_(std::make_shared<clipboard>()),
      misc_(std::make_shared<misc>(this)) {}

FakeBackend::~FakeBackend() = default;

std::shared_ptr<platform::AppController> FakeBackend::App() { return app_; }
std::shared_ptr<platform::Clipboard> FakeBackend::Clipboard() { return clipboard_; }
std::shared_ptr<platform::Dialogs> FakeBackend::Dialogs() { return dialogs_; }
// The next four getters return one object through different interfaces, so the state behind them
// is shared.
std::shared_ptr<platform::Power> FakeBackend::Power() { return misc_; }
std::shared_ptr<platform::Screen> FakeBackend::Screen() { return misc_; }
std::shared_ptr<platform::Shell> FakeBackend::Shell() { return misc_; }
std::shared_ptr<platform::Theme> FakeBackend::Theme() { return misc_; }

base::Error FakeBackend::Init(std::shared_ptr<platform::AppHandler> handler, platform::AppOptions options) {
  std::lock_guard lock(mu_);
  // A second Init fails before anything is assigned, so the first handler and options stay in
  // force.
  if (initialized_) return base::NewError("fake backend: Init called twice");
  handler_ = std::move(handler);
  initOptions_ = options;
  policy_ = options.ActivationPolicy;
  initialized_ = true;
  return {};
}

// Compares the kernel's thread id with the process id; on Linux they are equal on the initial
// thread alone.
bool FakeBackend::IsMainThread() { return ::syscall(SYS_gettid) == ::getpid(); }

base::Result<std::shared_ptr<platform::Tray>> FakeBackend::NewTray(std::shared_ptr<platform::TrayHandler> handler) {
  auto tray = std::make_shared<FakeTray>(std::move(handler));
  std::lock_guard lock(mu_);
  // The exchange clears the scripted error, so one call fails and the next succeeds. A failed tray
  // is not added to trays_.
  if (base::Error err = std::exchange(failNextTray_, {})) return err;
  trays_.push_back(tray);
  return std::shared_ptr<platform::Tray>(tray);
}

base::Result<std::shared_ptr<platform::Window>> FakeBackend::NewWindow(const platform::WindowOptions* options,
                                                                       std::shared_ptr<platform::WindowHandler> handler) {
  // A copy, so that the surface can be switched off below without touching the caller's options.
  platform::WindowOptions o = *options;
  bool later;
  {
    std::lock_guard lock(mu_);
    // Checked before noSurfaceNext_: if both were scripted, this call fails and the window made
    // after it is the one without a surface.
    if (base::Error err = std::exchange(failNextWindow_, {})) return err;
    if (std::exchange(noSurfaceNext_, false)) o.Surface = false;
    later = options_.closedLater;
  }
  auto w = std::make_shared<FakeWindow>(o, std::move(handler));
  // The closure captures this backend, so such a window must not be closed after the backend is
  // destroyed.
  if (later) w->closeLater = [this](std::function<void()> fn) { Post(std::move(fn)); };
  std::lock_guard lock(mu_);
  windows_.push_back(w);
  return std::shared_ptr<platform::Window>(w);
}

void FakeBackend::PopupMenu(const platform::Menu* menu, std::shared_ptr<platform::Window> window,
                            const platform::Point* point) {
  std::optional<int> choice;
  std::shared_ptr<platform::AppHandler> h;
  {
    std::lock_guard lock(mu_);
    FakePopup shown{CopyMenu(menu), std::move(window), std::nullopt};
    if (point) shown.point = *point;
    popups_.push_back(std::move(shown));
    if (!popupChoices_.empty()) {
      // The answer function gets the recorded copy of the menu and runs with mu_ held, so it must
      // not call backend methods that lock mu_, such as Popups or Post.
      choice = popupChoices_.front()(popups_.back().menu);
      popupChoices_.pop_front();
    }
    h = handler_;
  }
  // The click is delivered before PopupMenu returns, not posted. With no script, or an answer of
  // nullopt, the menu counts as dismissed and the handler hears nothing.
  if (choice && h) h->MenuItemClicked(*choice);
}

void FakeBackend::Quit() {
  {
    std::lock_guard lock(mu_);
    // The flag stays set until Run takes it, so a Quit made before Run ends that run at its first
    // check.
    quit_ = true;
  }
  cv_.notify_all();
}

base::Error FakeBackend::RegisterHotkey(int id, const std::string& accelerator) {
  std::lock_guard lock(mu_);
  // Registering an id again replaces its accelerator.
  hotkeys_[id] = accelerator;
  return {};
}

void FakeBackend::UnregisterHotkey(int id) {
  std::lock_guard lock(mu_);
  hotkeys_.erase(id);
}

void FakeBackend::RemoveAllNotifications() {
  std::lock_guard lock(mu_);
  notifications_.clear();
}

void FakeBackend::RemoveNotification(const std::string& id) {
  std::lock_guard lock(mu_);
  // Removes each notification with this id, and does nothing when there is none.
  std::erase_if(notifications_, [&](const platform::Notification& n) { return n.ID == id; });
}

bool FakeBackend::NotificationsSupported() {
  std::lock_guard lock(mu_);
  return options_.notificationsSupported;
}

void FakeBackend::SetNotificationsSupported(bool supported) {
  std::lock_guard lock(mu_);
  options_.notificationsSupported = supported;
}

void FakeBackend::ShowNotification(const platform::Notification* n, std::function<void(base::Error)> done) {
  if (!NotificationsSupported()) {
    // A refusal is reported inside the call, whereas success below arrives on a later turn, so
    // callers meet both timings.
    done(platform::ErrUnsupported);
    return;
  }
  {
    std::lock_guard lock(mu_);
    notifications_.push_back(*n);
  }
  Post([done] { done({}); });
}

void FakeBackend::SetApplicationMenu(const platform::Menu* menu) {
  std::lock_guard lock(mu_);
  appMenu_ = CopyMenu(menu);
  appMenuSets_++;
}

void FakeBackend::UpdateMenuItem(const platform::MenuItem* item) {
  std::lock_guard lock(mu_);
  menuItemUpdates_.push_back(*item);
  // The logged item drops its submenu, which is a shared pointer and could change after the update
  // was recorded.
  menuItemUpdates_.back().Submenu = nullptr;
  if (!appMenu_) return;
  // A std::function rather than auto, because the lambda calls itself by name to go down into
  // submenus.
  std::function<void(platform::Menu&)> update = [&](platform::Menu& m) {
    for (auto& it : m.Items) {
      if (it->ID == item->ID) {
        // The item is overwritten whole, so its submenu is saved and put back: an update to an
        // item with two children changes its own fields and keeps both children. The search does
        // not stop at a match, so other items with the same ID are updated as well.
        auto sub = it->Submenu;
        *it = *item;
        it->Submenu = sub;
      }
      if (it->Submenu) update(*it->Submenu);
    }
  };
  update(*appMenu_);
}

// Copies the tree recursively. Copying an item alone would share its submenu with the original, so
// that pointer is replaced by a copy of its own; a null menu gives an empty one.
platform::Menu FakeBackend::CopyMenu(const platform::Menu* menu) {
  platform::Menu out;
  if (!menu) return out;
  for (const auto& item : menu->Items) {
    auto copy = std::make_shared<platform::MenuItem>(*item);
    if (item->Submenu) copy->Submenu = std::make_shared<platform::Menu>(CopyMenu(item->Submenu.get()));
    out.Items.push_back(std::move(copy));
  }
  return out;
}

void FakeBackend::Signal() {
  {
    std::lock_guard lock(mu_);
    signals_++;
    // A flag and not a count: three signals before the next turn raise Signals by three but cause
    // one dispatch.
    dispatchPending_ = true;
  }
  cv_.notify_all();
}

void FakeBackend::Wake() {
  {
    std::lock_guard lock(mu_);
    wakes_++;
    // Remembered in a flag because a notification alone is lost when nobody is waiting; with it, a
    // turn that starts later still returns at once.
    woken_ = true;
  }
  cv_.notify_all();
}

// Queues fn for the thread that takes turns. Events run in the order they were posted, one in each
// turn that reaches them.
void FakeBackend::Post(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    events_.push_back(std::move(fn));
  }
  cv_.notify_all();
}

void FakeBackend::dispatch() {
  std::shared_ptr<platform::AppHandler> h;
  {
    std::lock_guard lock(mu_);
    dispatches_++;
    // Copied under the lock and called after it, since the dispatched work may well call back into
    // the backend.
    h = handler_;
  }
  // Before Init there is no handler; the framework's queue is drained all the same.
  if (h) {
    h->Dispatch();
  } else {
    qelo::mainQueue().drain();
  }
}

// Waits for work and does at most one piece of it, returning false if none came in time. A
// dispatch goes before events and events before a wake, so one pending dispatch, two events and a
// wake take four turns.
bool FakeBackend::turn(base::Duration wait) {
  std::function<void()> event;
  bool doDispatch = false;
  {
    std::unique_lock lock(mu_);
    auto ready = [&] { return dispatchPending_ || woken_ || quit_ || !events_.empty(); };
    if (!cv_.wait_for(lock, wait.chrono(), ready)) return false;
    if (dispatchPending_) {
      // Cleared before the dispatch runs, so a Signal made during it asks for another turn instead
      // of being lost.
      dispatchPending_ = false;
      doDispatch = true;
    } else if (!events_.empty()) {
      // Moved out and run after the lock is released, so an event can post further events.
      event = std::move(events_.front());
      events_.pop_front();
    } else if (woken_) {
      woken_ = false;
    }
  }
  if (doDispatch) {
    dispatch();
  } else if (event) {
    event();
  }
  // A pending quit also ends the wait, but it is left set here for Run to take.
  return true;
}

base::Error FakeBackend::Run() {
  if (!IsMainThread()) return base::NewError("fake backend: Run off the main thread");
  std::shared_ptr<platform::AppHandler> h;
  {
    std::lock_guard lock(mu_);
    h = handler_;
  }
  if (!h) return base::NewError("fake backend: Run before Init");
  // Called directly, before the first turn, so events posted from Ready are handled in this run.
  if (options_.readyOnRun) h->Ready();
  // Fixed once, so the limit covers the whole run however many events arrive.
  auto deadline = std::chrono::steady_clock::now() + options_.runLimit.chrono();
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (quit_) {
        // Cleared so that the backend can be run again. Events still queued at this point stay for
        // later turns.
        quit_ = false;
        return {};
      }
    }
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
      return base::NewError("fake backend: the run loop was not quit in time");
    }
    // Waits in slices of at most 100 ms and never beyond the deadline: with 250 ms left and
    // nothing to do, it waits 100, 100 and then about 50.
    turn(base::Duration(std::min(left, std::chrono::steady_clock::duration(std::chrono::milliseconds(100)))));
  }
}

void FakeBackend::Step() {
  {
    std::lock_guard lock(mu_);
    // Counted even when the turn below finds nothing to do within stepWait.
    steps_++;
  }
  turn(options_.stepWait);
}

void FakeBackend::FireReady() {
  Post([this] {
    // The handler is looked up when the event runs, so an event posted before Init still reaches
    // the handler if Init comes before its turn. The other simulated actions work the same way.
    if (auto h = handler_) h->Ready();
  });
}

void FakeBackend::RequestQuit() {
  Post([this] {
    auto h = handler_;
    // The handler may refuse, and then the loop simply goes on. If it agrees, Terminating comes
    // before Quit, so it is heard while the loop still runs.
    if (h && h->QuitRequested()) {
      h->Terminating();
      Quit();
    }
  });
}

// Unlike RequestQuit, this does not ask the handler, and it quits even when there is none.
void FakeBackend::Terminate() {
  Post([this] {
    if (auto h = handler_) h->Terminating();
    Quit();
  });
}

void FakeBackend::FireThemeChanged() {
  Post([this] {
    if (auto h = handler_) h->ThemeChanged();
  });
}

void FakeBackend::FireActivated(bool hasVisibleWindows) {
  Post([this, hasVisibleWindows] {
    if (auto h = handler_) h->Activated(hasVisibleWindows);
  });
}

void FakeBackend::FirePowerEvent(const std::string& kind) {
  Post([this, kind] {
    if (auto h = handler_) h->PowerEvent(kind);
  });
}

void FakeBackend::OpenURLs(std::vector<std::string> urls) {
  Post([this, urls] {
    if (auto h = handler_) h->OpenURLs(urls);
  });
}

void FakeBackend::ClickMenuItem(int id) {
  Post([this, id] {
    // The id is passed on as given, without a check that the application menu has such an item.
    if (auto h = handler_) h->MenuItemClicked(id);
  });
}

void FakeBackend::ClickTray(size_t index, bool secondary) {
  Post([this, index, secondary] {
    std::shared_ptr<FakeTray> tray;
    {
      std::lock_guard lock(mu_);
      // Looked up when the event runs, so a tray created after the call but before its turn is
      // found. An index out of range is ignored.
      if (index < trays_.size()) tray = trays_[index];
    }
    if (!tray || tray->destroyed) return;
    // A tray with a menu opens it for either button, and its handler is not told of the click.
    if (tray->menu) {
      tray->poppedUp.push_back(*tray->menu);
      return;
    }
    if (secondary) {
      tray->handler->RightClicked();
    } else {
      tray->handler->Clicked();
    }
  });
}

void FakeBackend::PressHotkey(int id) {
  Post([this, id] {
    // Goes to the handler whether or not hotkeys_ holds the id.
    if (auto h = handler_) h->HotkeyPressed(id);
  });
}

void FakeBackend::ClickNotification(const std::string& id) {
  Post([this, id] {
    if (auto h = handler_) h->NotificationClicked(id);
  });
}

void FakeBackend::FireDisplaysChanged() {
  Post([this] {
    if (auto h = handler_) h->DisplaysChanged();
  });
}

// This script and the next live in the clipboard under its own mutex, so mu_ is not needed.
void FakeBackend::FailNextClipboardWrite(base::Error err) { clipboard_->failNext(std::move(err)); }

void FakeBackend::CopyDuringNextClipboardWrite(std::string text) { clipboard_->copyDuringNext(std::move(text)); }

void FakeBackend::FailNextTray(base::Error err) {
  std::lock_guard lock(mu_);
  failNextTray_ = std::move(err);
}

void FakeBackend::SetClosedLater(bool later) {
  std::lock_guard lock(mu_);
  // NewWindow reads this as it creates a window, so windows that exist already keep their way of
  // closing.
  options_.closedLater = later;
}

void FakeBackend::NoSurfaceForNextWindow() {
  std::lock_guard lock(mu_);
  noSurfaceNext_ = true;
}

void FakeBackend::FailNextWindow(base::Error err) {
  std::lock_guard lock(mu_);
  failNextWindow_ = std::move(err);
}

void FakeBackend::SetDisplays(std::vector<platform::Display> displays) {
  std::lock_guard lock(mu_);
  // Changes the answer of Displays without telling the handler; FireDisplaysChanged does that.
  options_.displays = std::move(displays);
}

void FakeBackend::SetSystemDark(bool dark) {
  std::lock_guard lock(mu_);
  // Silent as well: the handler learns of it through FireThemeChanged.
  systemDark_ = dark;
}

std::vector<platform::MenuItem> FakeBackend::MenuItemUpdates() {
  std::lock_guard lock(mu_);
  return menuItemUpdates_;
}

std::vector<FakePopup> FakeBackend::Popups() {
  std::lock_guard lock(mu_);
  return popups_;
}

transfer::Data FakeBackend::ClipboardData() { return clipboard_->data(); }

int FakeBackend::ClipboardFlushes() { return clipboard_->flushes(); }

std::vector<std::string> FakeBackend::OpenedExternally() {
  std::lock_guard lock(mu_);
  // misc_ writes this list under the same mu_, which is why the backend's lock is enough here.
  return misc_->openedExternally;
}

std::string FakeBackend::ThemeSource() {
  std::lock_guard lock(mu_);
  return misc_->source;
}

void FakeBackend::ScriptMessageBox(platform::MessageBoxResult result, base::Error err) {
  std::lock_guard lock(mu_);
  // Answers are used once each, first in first out: with two scripted, the third message box gets
  // the default answer.
  messageScript_.emplace_back(result, std::move(err));
}

void FakeBackend::ScriptOpenDialog(std::vector<std::string> paths, base::Error err) {
  std::lock_guard lock(mu_);
  openScript_.emplace_back(std::move(paths), std::move(err));
}

void FakeBackend::ScriptSaveDialog(std::string path, base::Error err) {
  std::lock_guard lock(mu_);
  saveScript_.emplace_back(std::move(path), std::move(err));
}

void FakeBackend::ScriptPopupChoice(int id) {
  // Chooses id whatever the menu holds; ScriptPopupAnswer suits answers that depend on its items.
  ScriptPopupAnswer([id](const platform::Menu&) { return std::optional<int>(id); });
}

void FakeBackend::ScriptPopupAnswer(std::function<std::optional<int>(const platform::Menu&)> choose) {
  std::lock_guard lock(mu_);
  popupChoices_.push_back(std::move(choose));
}

int FakeBackend::Signals() {
  std::lock_guard lock(mu_);
  return signals_;
}

int FakeBackend::Dispatches() {
  std::lock_guard lock(mu_);
  return dispatches_;
}

int FakeBackend::Steps() {
  std::lock_guard lock(mu_);
  return steps_;
}

int FakeBackend::Wakes() {
  std::lock_guard lock(mu_);
  return wakes_;
}

// Tells whether work is queued, not whether some is running: an event leaves the queue before it
// is called. A pending quit does not count.
bool FakeBackend::Idle() {
  std::lock_guard lock(mu_);
  return !dispatchPending_ && !woken_ && events_.empty();
}

bool FakeBackend::Initialized() {
  std::lock_guard lock(mu_);
  return initialized_;
}

platform::AppOptions FakeBackend::InitOptions() {
  std::lock_guard lock(mu_);
  return initOptions_;
}

std::optional<platform::Menu> FakeBackend::ApplicationMenu() {
  std::lock_guard lock(mu_);
  // Empty until the first SetApplicationMenu. The returned menu shares its items with the stored
  // one, so a later UpdateMenuItem shows in it too.
  return appMenu_;
}

int FakeBackend::ApplicationMenuSets() {
  std::lock_guard lock(mu_);
  return appMenuSets_;
}

std::vector<FakeDialog> FakeBackend::ShownDialogs() {
  std::lock_guard lock(mu_);
  return dialogLog_;
}

std::vector<std::shared_ptr<FakeWindow>> FakeBackend::Windows() {
  std::lock_guard lock(mu_);
  // The list is a copy but the windows are shared, so the caller sees their later changes. Trays
  // are handed out in the same way.
  return windows_;
}

std::vector<std::shared_ptr<FakeTray>> FakeBackend::Trays() {
  std::lock_guard lock(mu_);
  return trays_;
}

std::vector<platform::Notification> FakeBackend::Notifications() {
  std::lock_guard lock(mu_);
  return notifications_;
}

std::map<int, std::string> FakeBackend::Hotkeys() {
  std::lock_guard lock(mu_);
  return hotkeys_;
}

std::string FakeBackend::ActivationPolicy() {
  std::lock_guard lock(mu_);
  return policy_;
}

int FakeBackend::Unhides() {
  std::lock_guard lock(mu_);
  return unhides_;
}

}  // namespace testsupport
