// Native content: the connection a window gives its content, redraw requests,
// pop-up menus, captures, and the routing of surface events, file drops and
// data drags between the backend, the content and the window's listeners.
#include <algorithm>
#include <cmath>

#include "base/format.h"
#include "base/task.h"
#include "qelo/app_internal.h"
#include "qelo/app_services.h"
#include "qelo/backend.h"
#include "qelo/loop.h"
#include "qelo/menu_internal.h"
#include "qelo/modules.h"
#include "qelo/window.h"
#include "qelo/window_internal.h"

namespace qelo {

namespace {

// The backend's clipboard as a window's content sees it: the content may read
// and write it from any thread, and every call runs on the main thread while
// the caller waits, as the system's pasteboard requires.
class mainThreadClipboard final : public platform::Clipboard {
 public:
  explicit mainThreadClipboard(std::shared_ptr<platform::Clipboard> inner) : inner_(std::move(inner)) {}

  std::vector<std::string> AvailableFormats() override {
    return onMainValue([&] { return inner_->AvailableFormats(); });
  }
  void Clear() override { onMain([&] { inner_->Clear(); }); }
  void Close() override { onMain([&] { inner_->Close(); }); }
  // err starts as errLoopStopped and is overwritten inside the closure, so a closure that did not
  // run is reported as a failure. Capturing locals by reference works because the caller waits.
  base::Error Flush() override {
    base::Error err = errLoopStopped;
    onMain([&] { err = inner_->Flush(); });
    return err;
  }
  std::vector<transfer::Format> Formats() override {
    return onMainValue([&] { return inner_->Formats(); });
  }
  base::Result<transfer::Data> ReadData(const std::vector<transfer::Format>& formats) override {
    base::Result<transfer::Data> r = errLoopStopped;
    onMain([&] { r = inner_->ReadData(formats); });
    return r;
  }
  std::string ReadHTML() override {
    return onMainValue([&] { return inner_->ReadHTML(); });
  }
  std::vector<uint8_t> ReadImage() override {
    return onMainValue([&] { return inner_->ReadImage(); });
  }
  std::string ReadText() override {
    return onMainValue([&] { return inner_->ReadText(); });
  }
  base::Error WriteData(transfer::Data data, std::function<void()> release) override {
    base::Error err = errLoopStopped;
    onMain([&] { err = inner_->WriteData(std::move(data), std::move(release)); });
    return err;
  }
  void WriteHTML(const std::string& html) override { onMain([&] { inner_->WriteHTML(html); }); }
  base::Error WriteImage(const std::vector<uint8_t>& png) override {
    base::Error err = errLoopStopped;
    onMain([&] { err = inner_->WriteImage(png); });
    return err;
  }
  void WriteText(const std::string& text) override { onMain([&] { inner_->WriteText(text); }); }

 private:
  std::shared_ptr<platform::Clipboard> inner_;
};

}  // namespace

// The callbacks hold the window by shared_ptr while the window holds the connection in conn, so
// the two keep each other alive until the connection is let go. native must be set already, since
// the surface comes from it.
void Window::attachContent() {
  std::shared_ptr<platform::Surface> surf = native->Surface();
  if (!surf) {
    base::Panic("qelo: the backend " + backend()->Name() + " created no surface for the window's Content");
  }
  auto c = std::make_shared<surface::Conn>();
  auto self = shared_from_this();
  c->Surface = surf;
  c->Window = self;
  if (auto clip = backend()->Clipboard()) c->Clipboard = std::make_shared<mainThreadClipboard>(clip);
  c->StartDataDrag = [self](transfer::Data data, std::any local, transfer::DragOptions options, double x, double y) {
    return self->startDataDrag(std::move(data), std::move(local), std::move(options), x, y);
  };
  c->CancelDataDrag = [self] { self->cancelDataDrag(); };
  // The content may still call this after the window has closed, when native is null.
  c->StartDrag = [self] {
    if (self->native) self->native->StartDrag();
  };
  c->TitleBarDoubleClicked = [self] {
    if (self->native) self->native->TitleBarDoubleClicked();
  };
  c->Escape = [self] { self->escape(); };
  c->IsDark = [] { return backend()->Theme()->IsDark(); };
  c->Preferences = [] { return backend()->Theme()->Preferences(); };
  c->UIFont = [] { return backend()->Theme()->UIFont(); };
  c->FontRendering = [] { return backend()->Theme()->FontRendering(); };
  c->TitleBar = [self] {
    if (!self->hiddenTitleBar || !self->native) return platform::TitleBar{};
    return self->native->TitleBar();
  };
  c->OpenURL = [self](std::string url, std::function<void(base::Error)> done) {
    self->openURL(std::move(url), std::move(done));
  };
  c->DevTools = devTools;
  c->Invalidate = [self] { self->Invalidate(); };
  c->Ready = [self] { self->readyToShow(); };
  c->Post = [self](std::function<void()> fn) { self->post(std::move(fn)); };
  c->PlaceWebViews = [self](std::vector<platform::WebViewPlacement> placements) {
    self->placeWebViews(std::move(placements));
  };
  c->PopupMenu = [self](const platform::Menu* menu, double x, double y, std::function<void(int)> chosen) {
    self->popupMenu(menu, x, y, std::move(chosen));
  };
  // Stored first, so an event that arrives while AttachContent is still running finds the
  // connection.
  conn = c;
  content->AttachContent(c);
}

void Window::page(const std::function<void(platform::Window&)>& fn) {
  if (!content) do_(fn);
}

// The shell call runs in its own task, so the caller does not wait for it. The result comes back
// on the main thread; if the window closed meanwhile, done is not called, though the URL was still
// opened.
void Window::openURL(std::string url, std::function<void(base::Error)> done) {
  auto self = shared_from_this();
  base::Go([self, url = std::move(url), done = std::move(done)] {
    base::Error err = Shell.OpenExternal(url);
    if (!done) return;
    postMain([self, done, err] {
      if (self->native) done(err);
    });
  });
}

// native is tested when fn's turn comes, not when it is posted, so work queued before a close is
// dropped.
void Window::post(std::function<void()> fn) {
  auto self = shared_from_this();
  postMain([self, fn = std::move(fn)] {
    if (self->native) fn();
  });
}

// The menu is converted before posting, so the content's platform::Menu need not live until the
// popup shows. lround takes halves away from zero: 10.5, -2.5 becomes 11, -3.
void Window::popupMenu(const platform::Menu* menu, double x, double y, std::function<void(int)> chosen) {
  platform::Point at{int(std::lround(x)), int(std::lround(y))};
  std::shared_ptr<Menu> m = NewMenu(contentMenu(menu, chosen));
  auto self = shared_from_this();
  postMain([self, m, at] {
    if (self->native) qelo::popupMenu(*m, self, &at);
  });
}

// Converts the content's menu, going down into submenus; a null menu gives an empty list. Role and
// ToolTip are not carried over.
std::vector<std::shared_ptr<MenuItem>> contentMenu(const platform::Menu* menu, const std::function<void(int)>& chosen) {
  std::vector<std::shared_ptr<MenuItem>> out;
  if (!menu) return out;
  for (const auto& it : menu->Items) {
    MenuItem m;
    m.Label = it->Label;
    m.Accelerator = it->Accelerator;
    m.Checked = it->Checked;
    m.Disabled = !it->Enabled;
    m.Hidden = !it->Visible;
    switch (it->Type) {
      case platform::MenuItemSeparator: m.Type = "separator"; break;
      case platform::MenuItemSubmenu: m.Type = "submenu"; break;
      case platform::MenuItemCheckbox: m.Type = "checkbox"; break;
      case platform::MenuItemRadio: m.Type = "radio"; break;
      default: break;
    }
    if (it->Type == platform::MenuItemSubmenu && it->Submenu) m.Submenu = contentMenu(it->Submenu.get(), chosen);
    // The item keeps its own copies of chosen and the ID, so a click works after the arguments are
    // gone. Submenu items answer through the same callback.
    m.Click = [chosen, id = it->ID](const std::shared_ptr<MenuItem>&, const std::shared_ptr<Window>&) {
      if (chosen) chosen(id);
    };
    out.push_back(NewMenuItem(std::move(m)));
  }
  return out;
}

// The exchange lets the first caller post and turns the others away until that post runs, so 100
// calls made before then give one rebuild.
void Window::Invalidate() {
  if (!content) return;
  if (invalidating.exchange(true)) return;
  auto self = shared_from_this();
  // The flag drops before the rebuild, so a call made during it asks for the next one.
  postMain([self] {
    self->invalidating = false;
    self->contentChanged();
  });
}

// Calls are not merged as in Invalidate: three updates give three rebuilds, one after each fn. fn
// also runs after a close; the rebuild is then skipped.
void Window::Update(std::function<void()> fn) {
  auto self = shared_from_this();
  postMain([self, fn = std::move(fn)] {
    fn();
    self->contentChanged();
  });
}

// Content with a Changed callback rebuilds itself, other content is asked for a frame. Surface
// needs no check because attachContent panics without one.
void Window::contentChanged() {
  if (!conn || !native) return;
  if (conn->Changed) {
    conn->Changed();
  } else {
    conn->Surface->RequestFrame();
  }
}

void contentThemeChanged() {
  for (const auto& w : Windows()) {
    auto c = windowAccess::conn(*w);
    if (c && c->ThemeChanged) c->ThemeChanged();
  }
}

// The pixels are fetched on the main thread and encoded on the caller's. captured stays false if
// the connection is gone, has no Capture, or the closure did not run; all three give
// errWindowDestroyed.
base::Result<std::vector<uint8_t>> Window::captureContent() {
  bool captured = false;
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
  onMain([&] {
    if (!conn || !conn->Capture) return;
    std::tie(width, height, pixels) = conn->Capture();
    captured = true;
  });
  if (!captured) return errWindowDestroyed;
  if (width <= 0 || height <= 0) return base::NewError("qelo: the window's content has no size");
  // A content that returns fewer pixels than it claims must not make the encoder read past them.
  uint64_t want = uint64_t(width) * uint64_t(height) * 4;
  // want is a 64-bit product: 65536x65536 needs 17179869184 bytes, which would wrap to 0 in 32
  // bits and let a short buffer pass.
  if (pixels.size() < want) {
    return base::Errorf("qelo: the window's content gave %d bytes of pixels for %dx%d", pixels.size(), width, height);
  }
  pixels.resize(want);
  // Captured colours are premultiplied, while PNG stores straight alpha.
  unpremultiply(pixels);
  return encodePNG(pixels, width, height);
}

// Beside surfaceEvent, so that the backend's call reaches the content with one hop.
bool windowHandler::SurfaceEvent(const platform::SurfaceEvent& event) { return w->surfaceEvent(event); }

// The content is asked first, and what it declines may go on to the file listeners. Without a
// connection the answer is false, even if there are listeners.
bool Window::surfaceEvent(const platform::SurfaceEvent& ev) {
  if (ev.Drag) resolveDataDrag(ev.Drag);
  // The content's handler may close the window, which lets go of the
  // connection: the event holds it until the handler has returned.
  std::shared_ptr<surface::Conn> c = conn;
  if (!c || !c->Event) return false;
  if (c->Event(ev)) return true;
  return declined(ev, *c);
}

// Handles what the content refused. For a data drag with files, offerFiles settles both the answer
// and the operation; for other data drags the operation is cleared to 0.
bool Window::declined(const platform::SurfaceEvent& ev, surface::Conn& c) {
  if (platform::DataDragEvent* drag = ev.Drag) {
    if (ev.Kind == platform::EventDataDragOver || ev.Kind == platform::EventDataDrop) {
      // A drag from elsewhere that carries files gets a second chance as a file event.
      bool files = drag->HasFiles || std::find(drag->Offer.Formats.begin(), drag->Offer.Formats.end(),
                                               transfer::FormatFileList) != drag->Offer.Formats.end();
      if (files) return offerFiles(ev, *drag);
    } else if (ev.Kind == platform::EventDataDragLeave) {
      // offerFiles may have shown the content file drag-over events, so it gets the matching
      // leave. Its answer is ignored, and fileEvent below returns false for this kind.
      platform::SurfaceEvent left;
      left.Kind = platform::EventFileDragLeave;
      c.Event(left);
    }
    drag->Operation = 0;
  }
  return fileEvent(ev);
}

// Offers the drag again as a file event, for copying only. The new event passes through
// surfaceEvent without a Drag, so a second refusal ends in fileEvent and not here again. Operation
// is set before the answer is known and must go back to 0 on refusal.
bool Window::offerFiles(const platform::SurfaceEvent& ev, platform::DataDragEvent& drag) {
  drag.Operation = transfer::Negotiate(drag.Offer, transfer::OperationCopy);
  if (drag.Operation == 0) return false;
  platform::SurfaceEvent files;
  files.Kind = platform::EventFileDragOver;
  files.X = ev.X;
  files.Y = ev.Y;
  if (ev.Kind == platform::EventDataDrop) {
    files.Kind = platform::EventFileDrop;
    files.Files = ev.Files;
    // Paths in the event win; the drag's data is read when there are none. With no path from
    // either, the drop is refused before the content or a listener sees a file event.
    if (files.Files.empty()) {
      if (auto paths = drag.Data.Files(); paths.ok()) files.Files = *paths;
    }
    if (files.Files.empty()) {
      drag.Operation = 0;
      return false;
    }
  }
  drag.Formats = {std::string(transfer::FormatFileList)};
  if (surfaceEvent(files)) return true;
  drag.Operation = 0;
  return false;
}

// A drag over is answered by whether a listener exists, without calling it. A drop fires the
// listeners with coordinates cut toward zero: 10.7, -20.2 becomes 10, -20.
bool Window::fileEvent(const platform::SurfaceEvent& ev) {
  if (ev.Kind == platform::EventFileDragOver) return onFileDrop.len() > 0;
  if (ev.Kind != platform::EventFileDrop || onFileDrop.len() == 0) return false;
  FileDropEvent drop{ev.Files, int(std::trunc(ev.X)), int(std::trunc(ev.Y))};
  fire1(onFileDrop, drop);
  return true;
}

}  // namespace qelo
