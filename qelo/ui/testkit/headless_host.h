// HeadlessHost: a ui::host for tests. It records every call by slot, answers
// with the size, scale, appearance, preferences, title bar and occlusion the
// test sets, and draws each presented scene with the software rasteriser.
#pragma once

#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "qelo/internal/raster/raster.h"
#include "qelo/internal/scene/scene.h"
#include "qelo/ui/host.h"
#include "qelo/ui/placed.h"

namespace ui::testkit {

// Stands in for the platform window: every override adds to its slot's counter, then answers from
// a field the test has set or records its arguments for the test to read. A test sets the fields,
// runs the toolkit and then looks at counters and recordings. Presenting is the one call that does
// real work, rasterising the scene into image. Posted functions wait until the test runs them. The
// counters are atomic, and a mutex guards the clipboard, the opened URLs and the queue while
// posting and running; the other recordings are plain fields.
class HeadlessHost : public host {
 public:
  // The values index the counter array, so slotCount must stay last. TitleBarSlot has its suffix
  // because a plain TitleBar would hide the type of that name inside the class.
  enum Slot {
    CancelDataDrag, Escape, Invalidate, IsDark, Occluded, OpenURL, PlaceWebViews, PlatformWebView, PopupMenu,
    Post, PreferencesSlot, Present, ReadClipboard, RefreshRate, RequestFrame, SetCursor, SetDropFormats,
    SetTextInput, Size, StartDataDrag, StartDrag, TabIntoWebView, TitleBarSlot, TitleBarDoubleClicked,
    UpdateAccessibility, Vibrancy, WriteClipboard, slotCount
  };

  // Set by the test.
  float w = 200, h = 100, scale = 1;
  bool dark = false, occludedNow = false, vibrant = false;
  platform::Preferences prefs;
  TitleBar bar;

  int calls(Slot s) const { return counts_[s].load(); }
  // Reads the text without counting as a clipboard read, so a check does not disturb the counters.
  std::string clipboard() {
    std::lock_guard l(mu_);
    return clip_;
  }
  std::vector<std::string> urls() {
    std::lock_guard l(mu_);
    return urls_;
  }
  std::vector<Cursor> cursors;
  std::vector<std::function<void()>> posted;
  raster::Image image;  // the last presented frame
  std::vector<std::vector<placedWebView>> placements;  // every web-view list sent
  std::vector<platform::TextInputState> textInputs;   // every input-method state sent

  // Pixel (x, y) of the last frame as R, G, B, A.
  std::array<uint8_t, 4> pixel(int x, int y) const {
    // Rows are Stride bytes apart and pixels 4 bytes, stored as B, G, R, A: pixel (2, 1) starts at
    // Stride + 8. There is no bounds check, so a frame must have been presented and the point must
    // lie inside it.
    const uint8_t* p = image.Pix.data() + y * image.Stride + 4 * x;
    return {p[2], p[1], p[0], p[3]};
  }

  void cancelDataDrag() override { hit(CancelDataDrag); }
  void escape() override { hit(Escape); }
  void invalidate() override { hit(Invalidate); }
  bool isDark() override {
    hit(IsDark);
    return dark;
  }
  bool occluded() override {
    hit(Occluded);
    return occludedNow;
  }
  void openURL(const std::string& url, std::function<void(base::Error)> done) override {
    hit(OpenURL);
    {
      std::lock_guard l(mu_);
      urls_.push_back(url);
    }
    // Runs before openURL returns and after the lock is released, so the callback may itself call
    // urls().
    if (done) done(base::Error());
  }
  void placeWebViews(const std::vector<placedWebView*>& ps) override {
    hit(PlaceWebViews);
    // Adds an entry even for an empty list, and copies the views themselves, so a recording keeps
    // its values when the caller later changes its objects.
    placements.emplace_back();
    for (const placedWebView* p : ps) placements.back().push_back(*p);
  }
  std::shared_ptr<platform::WebView> platformWebView(void*) override {
    hit(PlatformWebView);
    return nullptr;
  }
  // The callback is dropped, so no menu choice is ever reported.
  void popupMenu(platform::Menu*, float, float, std::function<void(int64_t)>) override { hit(PopupMenu); }
  void post(std::function<void()> fn) override {
    hit(Post);
    std::lock_guard l(mu_);
    posted.push_back(std::move(fn));
  }
  platform::Preferences preferences() override {
    hit(PreferencesSlot);
    return prefs;
  }
  void present(scene::Scene* s) override {
    hit(Present);
    // The image takes the scene's size, not the host's w and h.
    image.Resize(s->Width, s->Height);
    raster::Render(&image, s);
  }
  std::string readClipboard() override {
    hit(ReadClipboard);
    std::lock_guard l(mu_);
    return clip_;
  }
  float refreshRate() override {
    hit(RefreshRate);
    return 60;
  }
  void requestFrame() override { hit(RequestFrame); }
  void setCursor(Cursor c) override {
    hit(SetCursor);
    cursors.push_back(c);
  }
  void setDropFormats(const std::vector<transfer::Format*>&) override { hit(SetDropFormats); }
  void setTextInput(const platform::TextInputState& s) override {
    hit(SetTextInput);
    textInputs.push_back(s);
  }
  HostSize size() override {
    hit(Size);
    return {w, h, scale};
  }
  base::Error startDataDrag(transfer::Data*, std::any, transfer::DragOptions*, float, float) override {
    hit(StartDataDrag);
    return {};
  }
  void startDrag() override { hit(StartDrag); }
  void tabIntoWebView(void*, bool) override { hit(TabIntoWebView); }
  TitleBar titleBar() override {
    hit(TitleBarSlot);
    return bar;
  }
  void titleBarDoubleClicked() override { hit(TitleBarDoubleClicked); }
  void updateAccessibility(platform::AccessTree*) override { hit(UpdateAccessibility); }
  bool vibrancy() override {
    hit(Vibrancy);
    return vibrant;
  }
  void writeClipboard(const std::string& text) override {
    hit(WriteClipboard);
    std::lock_guard l(mu_);
    clip_ = text;
  }

  // Runs what was posted to the UI thread.
  void runPosted() {
    std::vector<std::function<void()>> fns;
    {
      std::lock_guard l(mu_);
      // Takes the whole queue under the lock and runs it, in posting order, outside the lock. A
      // function may therefore post again without deadlock; what it posts waits for the next call.
      fns.swap(posted);
    }
    for (auto& f : fns) f();
  }

 private:
  void hit(Slot s) { ++counts_[s]; }

  std::array<std::atomic<int>, slotCount> counts_{};
  std::mutex mu_;
  std::string clip_;
  std::vector<std::string> urls_;
};

}  // namespace ui::testkit
