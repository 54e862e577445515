// The window host: attaching, event entry, the host's slots over the
// window's connection, capture, detach and theme changes.
#include "qelo/ui/window_host.h"

#include <atomic>
#include <thread>

#include "base/log.h"
#include "base/task.h"
#include "qelo/internal/text/system.h"
#include "qelo/ui/builder.h"
#include "qelo/ui/engine.h"

namespace ui {

namespace {

std::atomic<clock*> boundClock{nullptr};

// Holds framing for the engine's handling of a tick, however it ends.
struct framingScope {
  bool& flag;
  explicit framingScope(bool& f) : flag(f) { flag = true; }
  ~framingScope() { flag = false; }
};

}  // namespace

void useClock(clock* c) { boundClock.store(c); }

std::shared_ptr<windowHost> attachHost(std::shared_ptr<surface::Conn> c, Func<void(context&)> view) {
  clock* clk = boundClock.load();
  std::shared_ptr<windowHost> h(new windowHost(std::move(c), clk ? clk : &systemClock()), windowHost::release);
  h->attach(std::move(view));
  return h;
}

// Services, the wake-up timers and the idle timer reach the host from other
// threads and may hold the last reference when the window goes. The host
// and what it owns (the engine, the renderers, the idle timer whose callback
// may be the one running) belong to the UI thread: there it is destroyed,
// through the window's queue when the last reference goes elsewhere.
void windowHost::release(windowHost* h) {
  if (std::this_thread::get_id() == h->uiThread_ || !h->post_) {
    delete h;
    return;
  }
  // Holds the host in the posted work, which the UI thread runs (or drops)
  // and destroys.
  struct owner {
    explicit owner(windowHost* p) : h(p) {}
    owner(const owner&) = delete;
    owner& operator=(const owner&) = delete;
    ~owner() { delete h; }
    windowHost* h;
  };
  std::function<void(std::function<void()>)> post = h->post_;
  post([o = std::make_shared<owner>(h)] {});
}

void Content::AttachContent(std::shared_ptr<surface::Conn> c) { attachHost(std::move(c), view); }

windowHost::windowHost(std::shared_ptr<surface::Conn> c, clock* clk)
    : conn_(c), clk_(clk), uiThread_(std::this_thread::get_id()) {
  if (c) post_ = c->Post;
}

windowHost::~windowHost() {
  if (idleTimer_) idleTimer_->Stop();
}

void windowHost::attach(Func<void(context&)> view) {
  auto c = conn();
  auto self = shared_from_this();
  rt_ = newRuntime(std::move(view), self, clk_);
  c->Event = [self](const platform::SurfaceEvent& ev) { return self->event(ev); };
  c->ThemeChanged = [self] { self->themeChanged(); };
  c->TitleBarChanged = [self] {
    if (self->rt_) self->rt_->requestFrame();
  };
  c->Changed = [self] { self->contentChanged(); };
  c->Capture = [self] { return self->capture(); };
  c->Detach = [self] { self->detach(); };
  c->ToggleDevTools = [] {};
  uiFont();
  base::Go([] { text::Shared().Preload(); });
  c->Surface->RequestFrame();
}

void windowHost::uiFont() {
  auto c = conn();
  if (!c) return;
  if (c->UIFont) text::Shared().SetUIFamily(c->UIFont());
  if (c->FontRendering) {
    platform::FontRendering r = c->FontRendering();
    text::Shared().SetFontRendering(r.Antialias, r.Hinting, r.Subpixels);
  }
}

// A change posted before the window went away may still arrive; a detached
// host has no surface to draw on, so it is dropped.
void windowHost::contentChanged() {
  if (detached_ || !rt_) return;
  rt_->redraw = false;
  rt_->repaintDue = base::Time();
  requestFrame();
}

void windowHost::themeChanged() {
  if (detached_ || !rt_) return;
  uiFont();
  rt_->darkKnown = false;
  rt_->prefsKnown = false;
  rt_->redraw = false;
  rt_->repaintDue = base::Time();
  requestFrame();
}

bool windowHost::event(const platform::SurfaceEvent& ev) {
  if (ev.Kind == 24) {
    if (gpu_) {
      gpu_->Release();
      gpu_.reset();
    }
    gpuTried_ = false;
    retryAt_ = base::Time();
    if (auto c = conn()) c->Surface->RequestFrame();
    return false;
  }
  if (ev.Kind == platform::EventWebViewTabOut) {
    tabOut(ev);
    return false;
  }
  if (!rt_) return false;
  // A handler may close the window: this host and its engine stay until the
  // event has unwound.
  auto keep = shared_from_this();
  engineEntry entry(rt_.get());
  if (ev.Kind == platform::EventFrame) {
    framingScope f(framing_);
    return rt_->event(ev);
  }
  return rt_->event(ev);
}

void windowHost::presentFrame(scene::Scene* s) {
  framingScope f(framing_);
  present(s);
}

std::tuple<int, int, std::vector<uint8_t>> windowHost::capture() {
  if (!last_ && rt_ && !detached_) {
    auto keep = shared_from_this();
    engineEntry entry(rt_.get());
    rt_->runFrame();
  }
  if (!last_) return {0, 0, {}};
  raster::Image img;
  img.Resize(last_->Width, last_->Height);
  raster::Render(&img, last_);
  return {last_->Width, last_->Height, img.RGBA()};
}

void windowHost::detach() {
  detached_ = true;
  if (idleTimer_) idleTimer_->Stop();
  if (rt_) rt_->close();
  soft_.Release();
  if (gpu_) {
    gpu_->Release();
    gpu_.reset();
  }
  dropEngineAfterDetach();
}

// The engine holds this host; letting it go ends that cycle. A detach from
// inside a frame, a handler or an input-method call leaves it to the moment
// the outermost call into the engine has returned.
void windowHost::dropEngineAfterDetach() {
  if (!rt_) return;
  if (rt_->inFrame || rt_->entries > 0) {
    rt_->leave = [self = shared_from_this()] { self->dropEngineAfterDetach(); };
    return;
  }
  last_ = nullptr;
  rt_.reset();
}

// ---- the host's slots

void windowHost::cancelDataDrag() {
  if (auto c = conn(); c && c->CancelDataDrag) c->CancelDataDrag();
}

void windowHost::escape() {
  if (auto c = conn(); c && c->Escape) c->Escape();
}

void windowHost::invalidate() {
  if (auto c = conn(); c && c->Invalidate) c->Invalidate();
}

bool windowHost::isDark() {
  auto c = conn();
  return c && c->IsDark ? c->IsDark() : false;
}

bool windowHost::occluded() {
  auto c = conn();
  if (!c) return false;
  auto* s = dynamic_cast<platform::OccludableSurface*>(c->Surface.get());
  return s ? s->Occluded() : false;
}

void windowHost::openURL(const std::string& url, std::function<void(base::Error)> done) {
  if (auto c = conn(); c && c->OpenURL) c->OpenURL(url, std::move(done));
}

void windowHost::popupMenu(platform::Menu* menu, float x, float y, std::function<void(int64_t)> done) {
  auto c = conn();
  if (!c || !c->PopupMenu) return;
  c->PopupMenu(menu, double(x), double(y), [done = std::move(done)](int id) {
    if (done) done(id);
  });
}

void windowHost::post(std::function<void()> fn) {
  auto c = conn();
  if (!c) return;
  if (c->Post) {
    c->Post(std::move(fn));
  } else if (c->Invalidate) {
    c->Invalidate();
  }
}

platform::Preferences windowHost::preferences() {
  auto c = conn();
  return c && c->Preferences ? c->Preferences() : platform::Preferences{};
}

std::string windowHost::readClipboard() {
  auto c = conn();
  return c && c->Clipboard ? c->Clipboard->ReadText() : std::string();
}

float windowHost::refreshRate() {
  auto c = conn();
  return c ? float(c->Surface->RefreshRate()) : 0;
}

void windowHost::requestFrame() {
  if (auto c = conn()) c->Surface->RequestFrame();
}

void windowHost::setCursor(Cursor cur) {
  if (auto c = conn()) c->Surface->SetCursor(cur);
}

void windowHost::setDropFormats(const std::vector<transfer::Format*>& formats) {
  auto c = conn();
  if (!c) return;
  std::vector<transfer::Format> out;
  out.reserve(formats.size());
  for (const transfer::Format* f : formats) out.push_back(*f);
  c->Surface->SetDropFormats(out);
}

void windowHost::setTextInput(const platform::TextInputState& s) {
  if (auto c = conn()) c->Surface->SetTextInput(s);
}

HostSize windowHost::size() {
  auto c = conn();
  if (!c) return {0, 0, 1};
  auto [w, h, scale] = c->Surface->Size();
  return {float(w), float(h), scale > 0 ? float(scale) : 1.0f};
}

base::Error windowHost::startDataDrag(transfer::Data* data, std::any local, transfer::DragOptions* opts, float x,
                                      float y) {
  auto c = conn();
  if (!c || !c->StartDataDrag) return platform::ErrUnsupported;
  return c->StartDataDrag(data ? *data : transfer::Data(), std::move(local), opts ? *opts : transfer::DragOptions(),
                          double(x), double(y));
}

void windowHost::startDrag() {
  if (auto c = conn(); c && c->StartDrag) c->StartDrag();
}

TitleBar windowHost::titleBar() {
  auto c = conn();
  if (!c || !c->TitleBar) return {};
  platform::TitleBar b = c->TitleBar();
  return {float(b.Height), float(b.Left), float(b.Right)};
}

void windowHost::titleBarDoubleClicked() {
  if (auto c = conn(); c && c->TitleBarDoubleClicked) c->TitleBarDoubleClicked();
}

void windowHost::updateAccessibility(platform::AccessTree* tree) {
  if (auto c = conn()) c->Surface->UpdateAccessibility(tree);
}

bool windowHost::vibrancy() {
  auto c = conn();
  if (!c) return false;
  auto* s = dynamic_cast<platform::MaterialSurface*>(c->Surface.get());
  return s ? s->ShowsMaterial() : false;
}

void windowHost::writeClipboard(const std::string& text) {
  auto c = conn();
  if (c && c->Clipboard) c->Clipboard->WriteText(text);
}

}  // namespace ui
