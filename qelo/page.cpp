// Pages: which documents are trusted with the host's methods, and what a
// committed navigation renews.
#include <algorithm>

#include "base/strings.h"
#include "base/url.h"
#include "qelo/startup.h"
#include "qelo/window_internal.h"

namespace qelo {

const base::Error errContentProcessEnded = base::NewError("qelo: the page's content process ended");

namespace {

bool originMatches(std::string entry, const std::string& origin) {
  if (entry.ends_with('/')) entry.pop_back();
  return base::EqualFold(entry, origin);
}

}  // namespace

bool Window::isTrusted(const std::string& url) const {
  base::Result<base::Url> u = base::ParseUrl(url);
  if (!u.ok()) return false;
  const std::string scheme = base::ToLower(u->Scheme);
  // An about: document is the host's own only when the host loaded its HTML;
  // a page-opened about:blank pop-up is not, so "about" is left to that load.
  if (scheme == "file" || scheme == "qelo") return true;
  const std::string origin = scheme + "://" + base::ToLower(u->Host);
  for (const std::string& entry : trustedOrigins) {
    if (entry == "*" || originMatches(entry, origin)) return true;
  }
  if (!IsDev()) return false;
  if (scheme != "http" && scheme != "https") return false;
  const std::string host = u->Hostname();
  return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

void windowHandler::Message(const std::string& body) { w->handleMessage(body); }
void windowHandler::NavigationCommitted(const std::string& url) { w->navigationCommitted(url); }
void windowHandler::RenderProcessGone(const std::string&) { w->releaseWaits(errContentProcessEnded); }

}  // namespace qelo
