/*
 * Keeps the frame and the maximized or full-screen state of windows that have a state key from one
 * run to the next. On the way in, restoreWindowState looks the key up and applySavedWindow turns
 * the entry into options for the new window. On the way out, a move or resize starts a delayed
 * capture into the table in memory, and closing a window captures once more and writes the file.
 * The table is read from disk at its first use.
 */
#include "qelo/window_state.h"

#include <algorithm>
#include <limits>

#include "base/fs.h"
#include "qelo/app.h"
#include "qelo/app_services.h"
#include "qelo/backend.h"
#include "qelo/loop.h"
#include "qelo/window_internal.h"

namespace qelo {
namespace {

constexpr const char* kStateFile = "window-state.json";

// Negative when the two spans lie apart. The sums stay within 64 bits because fitsFrame has
// bounded the saved values first.
int64_t overlap(int64_t a, int64_t aLen, int64_t b, int64_t bLen) {
  return std::min(a + aLen, b + bLen) - std::max(a, b);
}

// Every value of the entry is one a frame can have: the file may hold anything.
bool fitsFrame(const savedWindow& e) {
  auto fits = [](int64_t v) { return v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max(); };
  return fits(e.X) && fits(e.Y) && fits(e.Width) && fits(e.Height);
}

// Enough of the entry lies in the work area to find and grab the window.
bool liesOn(const savedWindow& e, const platform::Rect& work) {
  // A window smaller than 100 by 50 must lie wholly inside. With a work area from 0 to 1440, a
  // width of 80 at 1361 leaves 79 and fails.
  return overlap(e.X, e.Width, work.X, work.Width) >= std::min<int64_t>(e.Width, 100) &&
         overlap(e.Y, e.Height, work.Y, work.Height) >= std::min<int64_t>(e.Height, 50);
}

}  // namespace

windowTimings& windowStateTimings() {
  static windowTimings t;
  return t;
}

windowStates& savedWindows() {
  // Allocated and never freed, so static destruction at exit cannot end the table before a late
  // caller uses it.
  static auto* s = new windowStates([] { return App.Path("userData"); });
  return *s;
}

void windowStates::load() {
  if (loaded_) return;
  // Set before the read, so a failure is not retried and a later call cannot clear entries
  // recorded since.
  loaded_ = true;
  table_.clear();
  base::Result<std::string> dir = folder_();
  if (!dir.ok()) return;
  base::Result<std::string> text = base::fs::ReadFile(base::fs::Join(*dir, kStateFile));
  if (!text.ok()) return;
  (void)base::json::Unmarshal(*text, table_);
}

void windowStates::save() {
  if (!dirty_) return;
  base::Result<std::string> dir = folder_();
  if (!dir.ok()) return;
  base::Result<std::string> text = encode();
  if (!text.ok()) return;
  std::string path = base::fs::Join(*dir, kStateFile);
  // A true result is an error. The old file stays whole until the rename, and dirty_ stays set for
  // the next save.
  if (base::fs::WriteFile(path + ".tmp", *text, 0644)) return;
  if (base::fs::Rename(path + ".tmp", path)) return;
  dirty_ = false;
}

std::optional<savedWindow> windowStates::find(const std::string& key) {
  load();
  auto it = table_.find(key);
  if (it == table_.end()) return std::nullopt;
  return it->second;
}

void windowStates::record(const std::string& key, const savedWindow& entry) {
  load();
  if (entry.Width <= 0 || entry.Height <= 0) return;
  auto it = table_.find(key);
  if (it != table_.end() && it->second == entry) return;
  table_[key] = entry;
  dirty_ = true;
}

base::Result<std::string> windowStates::encode() const { return base::json::MarshalIndent(table_); }

void applySavedWindow(const savedWindow& e, platform::WindowOptions& o, const std::vector<platform::Display>& displays) {
  // No frame of ours was ever that large; such an entry was not written by
  // this program and is passed over like one without a size.
  if (!fitsFrame(e)) return;
  o.UseContentSize = false;
  o.Maximized = e.Maximized;
  o.FullScreen = e.FullScreen;
  for (const auto& d : displays) {
    if (!liesOn(e, d.WorkArea)) continue;
    o.X = int(e.X);
    o.Y = int(e.Y);
    o.Width = int(e.Width);
    o.Height = int(e.Height);
    o.Center = false;
    return;
  }
  o.Width = int(e.Width);
  o.Height = int(e.Height);
  // Without a primary display the saved size stands as it is.
  for (const auto& d : displays) {
    if (!d.Primary) continue;
    o.Width = std::min(o.Width, d.WorkArea.Width);
    o.Height = std::min(o.Height, d.WorkArea.Height);
  }
  o.Center = true;
}

void restoreWindowState(const std::string& key, platform::WindowOptions& options) {
  std::optional<savedWindow> e = savedWindows().find(key);
  if (!e || e->Width <= 0 || e->Height <= 0) return;
  applySavedWindow(*e, options, backend()->Screen()->Displays());
}

void saveWindowStates() { savedWindows().save(); }

void Window::initState(const platform::WindowOptions& o) {
  // With an entry already in the table, captureState can update the flags and keep the known
  // frame.
  if (savedWindows().find(stateKey) || !(o.Maximized || o.FullScreen)) {
    captureState();
    return;
  }
  // Its frame cannot be read while it opens maximized or in full screen.
  savedWindow e{o.X, o.Y, o.Width, o.Height, o.Maximized, o.FullScreen};
  if (o.Center) {
    for (const auto& d : backend()->Screen()->Displays()) {
      if (!d.Primary) continue;
      // A width of 400 in a work area 1440 wide from 0 gives (1440 - 400) / 2 = 520.
      e.X = d.WorkArea.X + (d.WorkArea.Width - e.Width) / 2;
      e.Y = d.WorkArea.Y + (d.WorkArea.Height - e.Height) / 2;
    }
  }
  savedWindows().record(stateKey, e);
}

void Window::stateChanged() {
  if (stateKey.empty()) return;
  base::Duration delay = windowStateTimings().stateCapture;
  if (stateTimer) {
    // Restarting the one timer turns a burst of events into a single capture after the last.
    stateTimer->Reset(delay);
    return;
  }
  // A pending timer must not keep the window alive, and the capture has to run on the main thread.
  std::weak_ptr<Window> weak = weak_from_this();
  stateTimer = base::AfterFunc(delay, [weak] {
    postMain([weak] {
      if (auto w = weak.lock()) w->captureState();
    });
  });
}

void Window::captureState() {
  if (stateKey.empty() || !native) return;
  // Starting from the saved entry preserves its frame when the branch below is skipped.
  savedWindow e = savedWindows().find(stateKey).value_or(savedWindow{});
  e.Maximized = native->IsMaximized();
  e.FullScreen = native->IsFullScreen();
  // A maximized, full-screen or minimized window keeps its last normal frame.
  if (!e.Maximized && !e.FullScreen && !native->IsMinimized()) {
    platform::Rect b = native->Bounds();
    if (b.Width > 0 && b.Height > 0) {
      e.X = b.X;
      e.Y = b.Y;
      e.Width = b.Width;
      e.Height = b.Height;
    }
  }
  savedWindows().record(stateKey, e);
}

void Window::closeState() {
  if (stateTimer) {
    // The capture below replaces the pending one, so changes made within the delay are still
    // saved.
    stateTimer->Stop();
    stateTimer.reset();
  }
  if (stateKey.empty()) return;
  captureState();
  savedWindows().save();
}

}  // namespace qelo
