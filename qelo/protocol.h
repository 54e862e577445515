// Custom URL schemes: the registry of handlers that serve a scheme's requests
// from the application's pages, and the serving of a file tree with the
// fallback of single-page applications.
//
//   qelo::Protocol.Handle("app", [](base::http::ResponseWriter& w, base::http::Request& r) {
//     w.Header().Set("Content-Type", "application/json");
//     (void)w.Write(R"({"ok":true})");
//   });
//   qelo::Protocol.Handle("assets", qelo::FileServer(base::http::Dir("/opt/app/assets")));
//   qelo::SetFrontend(base::http::Dir(resources + "/dist"));   // what "qelo://localhost/" serves
//
// Handlers run on a background task of their own, one per request; a
// response streams to the page in chunks of 256 KiB. Register schemes before
// the windows that should route them are made.
#pragma once

#include <memory>
#include <shared_mutex>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/http.h"
#include "base/http_fs.h"

namespace platform {
struct SchemeRequest;
}  // namespace platform

namespace qelo {

class Window;

class ProtocolModule {
 public:
  // Serves the scheme (letter case ignored) with handler from now on; an empty
  // handler removes the scheme's.
  void Handle(std::string_view scheme, base::http::Handler handler);
  // Whether an application registered a handler for the scheme; the built-in
  // "qelo" counts only when one was registered under that name.
  bool IsHandled(std::string_view scheme);

  // The schemes that web views route to their window: every registered one and "qelo".
  std::vector<std::string> schemes();
  // Starts serving one request of a window's web view on a task of its own.
  void serve(std::shared_ptr<Window> w, std::shared_ptr<platform::SchemeRequest> req);
  // The handler of the scheme of url: the registered one, the frontend for
  // "qelo", else an empty one.
  base::http::Handler handlerFor(std::string_view url);

 private:
  std::shared_mutex mu_;
  std::map<std::string, base::http::Handler> handlers_;
};

// The process's registry.
extern ProtocolModule Protocol;

// Serves a file tree: a name the tree has as the static file server does
// (type, length, a folder's "index.html", ranges, conditional requests); a
// missing name without an extension gets the tree's "index.html" with
// status 200, so that the client-side routes of a single-page application
// load the application; any other missing name is 404.
base::http::Handler FileServer(std::shared_ptr<const base::http::FileSystem> tree);

// The application's frontend, served under "qelo://localhost/"; none serves
// QELO_FRONTEND_DIST outside production, else a "No frontend" page.
void SetFrontend(std::shared_ptr<const base::http::FileSystem> tree);

}  // namespace qelo
