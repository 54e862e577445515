// ui::host: the engine's only view of its window. The window host implements
// it over the window's surface connection; tests use a recording host.
// invalidate and post are safe from any thread, clipboard and openURL from
// any thread the connection accepts; the rest run on the UI thread.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/errors.h"
#include "qelo/ui/neighbours.h"
#include "qelo/ui/types.h"

#include "qelo/internal/platform/access.h"
#include "qelo/internal/platform/backend.h"
#include "qelo/internal/platform/surface.h"

namespace scene {
// A declaration is enough, since present takes the scene by pointer.
struct Scene;
}

namespace ui {

// A default value has no area but a scale of 1, so code may multiply or divide by the scale before
// a real size is known.
struct HostSize {
  float w = 0, h = 0, scale = 1;
};

// Apart from the destructor the methods are pure virtual, so a new one must be added to each
// implementation before that can be instantiated. They stand in alphabetical order and the
// trailing numbers count them from 0, so an insertion shifts the numbers after it.
class host {
 public:
  // Virtual so that deleting an implementation through a host pointer runs its own destructor.
  virtual ~host() = default;
  virtual void cancelDataDrag() = 0;                                                       // 0
  virtual void escape() = 0;                                                               // 1
  virtual void invalidate() = 0;                                                           // 2
  virtual bool isDark() = 0;                                                               // 3
  virtual bool occluded() = 0;                                                             // 4
  virtual void openURL(const std::string& url, std::function<void(base::Error)> done) = 0;  // 5
  // Takes the full list each time, in an order that matters. The window host skips views without a
  // native view on its connection and drops a list equal to the last one. It keeps the surface
  // views by pointer for later tab-outs, so they must outlive their placement.
  virtual void placeWebViews(const std::vector<placedWebView*>& places) = 0;               // 6
  // The window host casts the pointer to surface::WebView without a check, so it must have been
  // made from exactly that type. Null, or no connection, gives null.
  virtual std::shared_ptr<platform::WebView> platformWebView(void* webView) = 0;           // 7
  virtual void popupMenu(platform::Menu* menu, float x, float y, std::function<void(int64_t)> done) = 0;  // 8
  virtual void post(std::function<void()> fn) = 0;                                         // 9
  virtual platform::Preferences preferences() = 0;                                         // 10
  virtual void present(scene::Scene* s) = 0;                                               // 11
  virtual std::string readClipboard() = 0;                                                 // 12
  virtual float refreshRate() = 0;                                                         // 13
  virtual void requestFrame() = 0;                                                         // 14
  virtual void setCursor(Cursor c) = 0;                                                    // 15
  virtual void setDropFormats(const std::vector<transfer::Format*>& formats) = 0;          // 16
  virtual void setTextInput(const platform::TextInputState& s) = 0;                        // 17
  virtual HostSize size() = 0;                                                             // 18
  virtual base::Error startDataDrag(transfer::Data* data, std::any local, transfer::DragOptions* opts, float x,
                                    float y) = 0;                                          // 19
  virtual void startDrag() = 0;                                                            // 20
  // Has the same rule for the pointer as platformWebView. The window host does nothing when the
  // view has no native view on its connection; backward enters the page from its end.
  virtual void tabIntoWebView(void* webView, bool backward) = 0;                           // 21
  virtual TitleBar titleBar() = 0;                                                         // 22
  virtual void titleBarDoubleClicked() = 0;                                                // 23
  virtual void updateAccessibility(platform::AccessTree* tree) = 0;                        // 24
  virtual bool vibrancy() = 0;                                                             // 25
  virtual void writeClipboard(const std::string& text) = 0;                                // 26
};

}  // namespace ui
