// Path routing for the HTTP server.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/http_server.h"
#include "base/strings.h"
#include "base/url.h"

namespace base::http {

// mu guards patterns. Handlers sit behind shared_ptr so that a request can copy the pointer out
// and call the handler after releasing the lock.
struct ServeMux::Routes {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<const Handler>, std::less<>> patterns;
};

ServeMux::ServeMux() : routes_(std::make_shared<Routes>()) {}

void ServeMux::Handle(std::string pattern, Handler handler) {
  if (pattern.empty()) Panic("http: invalid pattern");
  if (!handler) Panic("http: nil handler");
  std::lock_guard lk(routes_->mu);
  // Checked here because emplace would quietly keep the first handler and drop the new one.
  if (routes_->patterns.count(pattern)) Panic("http: multiple registrations for " + pattern);
  routes_->patterns.emplace(std::move(pattern), std::make_shared<const Handler>(std::move(handler)));
}

namespace {

// Escapes in one pass over the input, so the entities it writes are not escaped again: a&"b
// becomes a&amp;&#34;b.
std::string htmlEscape(std::string_view s) {
  std::string out;
  for (char ch : s) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += ch;
    }
  }
  return out;
}

void redirect(ResponseWriter& w, Request& r, const std::string& location) {
  w.Header().Set("Location", location);
  if (r.Method == "GET" || r.Method == "HEAD") {
    w.Header().Set("Content-Type", "text/html; charset=utf-8");
  }
  // The headers must be set before this call. HEAD gets the same Content-Type as GET but no body.
  w.WriteHeader(301);
  if (r.Method == "GET") {
    (void)w.Write("<a href=\"" + htmlEscape(location) + "\">Moved Permanently</a>.\n\n");
  }
}

}  // namespace

void ServeMux::operator()(ResponseWriter& w, Request& r) const {
  if (r.RequestURI == "*") {
    if (r.Proto != "HTTP/1.0") w.Header().Set("Connection", "close");
    w.WriteHeader(400);
    return;
  }
  const std::string& path = r.URL.Path;
  std::shared_ptr<const Handler> found;
  bool toSubtree = false;
  {
    // Held for the look-up alone; a handler may block, and found keeps it alive without the lock.
    std::lock_guard lk(routes_->mu);
    const auto& patterns = routes_->patterns;
    if (auto it = patterns.find(path); it != patterns.end()) {
      found = it->second;
    } else if (patterns.count(path + "/")) {
      // With "/v1/" registered and "/v1" not, "/v1" is redirected even if "/" would also match.
      toSubtree = true;
    } else {
      // The longest subtree wins: for "/v1/jobs", "/v1/" (4) beats "/" (1). back() needs a
      // non-empty pattern, which Handle ensures.
      size_t best = 0;
      for (const auto& [pattern, h] : patterns) {
        if (pattern.back() == '/' && HasPrefix(path, pattern) && pattern.size() > best) {
          best = pattern.size();
          found = h;
        }
      }
    }
  }
  if (toSubtree) {
    Url target;
    target.Path = path + "/";
    // Keeps the query across the redirect: "/v1?a=1" leads to "/v1/?a=1".
    target.RawQuery = r.URL.RawQuery;
    redirect(w, r, target.String());
    return;
  }
  if (!found) {
    NotFound(w, r);
    return;
  }
  (*found)(w, r);
}

void NotFound(ResponseWriter& w, Request&) {
  // A length set earlier for another body would not fit this text.
  w.Header().Del("Content-Length");
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.Header().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(404);
  (void)w.Write("404 page not found\n");
}

}  // namespace base::http
