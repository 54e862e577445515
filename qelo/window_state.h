// Saved window places: the process's table of "window-state.json" in the
// application's user-data folder, keyed by WindowOptions::StateKey. Private to
// the framework; everything here runs on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/json.h"
#include "base/time.h"
#include "qelo/internal/platform/backend.h"
#include "qelo/internal/platform/window.h"

namespace qelo {

// One window's place: its frame's top-left corner and size in points.
struct savedWindow {
  int64_t X = 0;
  int64_t Y = 0;
  int64_t Width = 0;
  int64_t Height = 0;
  bool Maximized = false;
  bool FullScreen = false;
  friend bool operator==(const savedWindow&, const savedWindow&) = default;
};
BASE_JSON_FIELDS(savedWindow, (X, "x"), (Y, "y"), (Width, "width"), (Height, "height"),
                 (Maximized, "maximized", base::json::OmitEmpty), (FullScreen, "fullScreen", base::json::OmitEmpty));

// The delays of saved places; tests shorten them.
struct windowTimings {
  base::Duration stateCapture = 300 * base::Millisecond;  // after the last move, resize or state change
};
windowTimings& windowStateTimings();

// The table of saved places and the file it comes from and goes to.
class windowStates {
 public:
  using folderFn = std::function<base::Result<std::string>()>;
  // folder gives the folder of the file, asked each time it is read or written.
  explicit windowStates(folderFn folder) : folder_(std::move(folder)) {}

  // Reads the file once; a missing folder or file, or one that does not decode,
  // leaves the table empty without a word.
  void load();
  // Writes the table through "window-state.json.tmp" and a rename when it
  // differs from the file; it stays dirty when either step fails.
  void save();
  std::optional<savedWindow> find(const std::string& key);
  // Stores the entry unless it is there already; an entry without a size is never stored.
  void record(const std::string& key, const savedWindow& entry);
  bool dirty() const { return dirty_; }
  // The file's text: two-space indent, keys sorted, no final line feed.
  base::Result<std::string> encode() const;

 private:
  folderFn folder_;
  std::map<std::string, savedWindow> table_;
  bool loaded_ = false;
  bool dirty_ = false;
};

// The process's table, in App.Path("userData").
windowStates& savedWindows();

// Applies a saved place to the options of a window about to be created: its
// frame when it lies on one of the displays, else its size within the primary
// display's work area, centred.
void applySavedWindow(const savedWindow& entry, platform::WindowOptions& options,
                      const std::vector<platform::Display>& displays);
// Restores the key's saved place, if any, into the options.
void restoreWindowState(const std::string& key, platform::WindowOptions& options);

}  // namespace qelo
