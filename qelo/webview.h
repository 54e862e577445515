// Web views embedded in a window that shows native content: each is a page of
// its own, placed by the content over itself.
//
//   auto wv = window->NewWebView({.URL = "help/index.html"});
//   if (!wv.ok()) return wv.error();
//   (*wv)->Page()->OnDidNavigate(...);
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/errors.h"
#include "qelo/internal/surface/conn.h"
#include "qelo/page.h"

namespace qelo {

class Window;
struct PageOptions;

class WebView final : public surface::WebView {
 public:
  explicit WebView(qelo::Window* w) : w(w) {}

  // The web view's own page; everything of a window's page works on it.
  std::shared_ptr<qelo::Page> Page();
  // The hosting window.
  std::shared_ptr<qelo::Window> Window();
  // Gives the web view the keyboard.
  void Focus();
  base::Result<std::vector<uint8_t>> CapturePage();
  // Removes the web view; harmless when done already.
  void Destroy();
  bool IsDestroyed();

  // Main thread, for the host's content: the platform web view, or none when
  // the asking content is another window's or the web view is gone.
  std::shared_ptr<platform::WebView> SurfaceWebView(const std::shared_ptr<surface::Conn>& conn) override;

 private:
  // The web view's own record, which owns this object; handles share the
  // record's ownership, so a destroyed web view is freed with its last handle.
  qelo::Window* w;
};

}  // namespace qelo
