// The built-in scheme's frontend, the development server and the files that
// pages load by name.
#include "qelo/frontend.h"

#include <cstdlib>
#include <mutex>

#include "base/format.h"
#include "base/fs.h"
#include "base/http_fs.h"
#include "base/http_server.h"
#include "base/strings.h"
#include "base/url.h"
#include "qelo/protocol.h"
#include "qelo/startup.h"

namespace qelo {

namespace {

// The tree set by the application, null until SetFrontend is called; mu guards the pointer, not
// the files behind it.
struct frontendSlot {
  std::mutex mu;
  std::shared_ptr<const base::http::FileSystem> tree;
};

// Made on first use, so SetFrontend also works while other static objects are still being
// initialised.
frontendSlot& slot() {
  static frontendSlot s;
  return s;
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

constexpr std::string_view kNoFrontendPage =
    "<!doctype html>\n"
    "<meta charset=\"utf-8\">\n"
    "<title>No frontend</title>\n"
    "<style>body{font:15px/1.5 system-ui,sans-serif;margin:3em;color:#444}code{font-size:90%}</style>\n"
    "<h1>No frontend</h1>\n"
    "<p>Run the app with <code>qelo dev</code>, which loads <code>devUrl</code> from qelo.config.ts,\n"
    "or build it with <code>qelo build</code>, which embeds <code>frontendDist</code>.</p>\n";

base::Result<std::string> readAll(const base::http::FileSystem& tree, std::string_view name) {
  base::Result<std::unique_ptr<base::http::File>> f = tree.Open(name);
  if (!f.ok()) return f.error();
  std::string out;
  char buf[32 * 1024];
  for (;;) {
    // The bytes read so far are the next offset, so short reads leave no gaps. With full reads, a
    // file of 70000 bytes is read at 0, 32768 and 65536, and a read of 0 bytes at 70000 ends the
    // loop.
    base::Result<size_t> n = (*f)->ReadAt(buf, sizeof buf, static_cast<int64_t>(out.size()));
    if (!n.ok()) return n.error();
    if (*n == 0) return out;
    out.append(buf, *n);
  }
}

}  // namespace

void SetFrontend(std::shared_ptr<const base::http::FileSystem> tree) {
  std::lock_guard lock(slot().mu);
  // Handlers made earlier share ownership of the tree they were given, so they go on serving the
  // old one.
  slot().tree = std::move(tree);
}

base::http::Handler frontendHandler() {
  std::shared_ptr<const base::http::FileSystem> tree;
  {
    std::lock_guard lock(slot().mu);
    tree = slot().tree;
  }
  // A tree that was set wins over the environment variable, which is ignored in production.
  if (!tree && IsDev()) {
    if (std::string dist = env("QELO_FRONTEND_DIST"); !dist.empty()) tree = base::http::Dir(dist);
  }
  if (!tree) return noFrontend;
  // The qualified name matters: the argument's type would also bring base::http::FileServer into
  // an unqualified lookup.
  return qelo::FileServer(std::move(tree));
}

void noFrontend(base::http::ResponseWriter& w, base::http::Request&) {
  w.Header().Set("Content-Type", "text/html; charset=utf-8");
  w.WriteHeader(404);
  (void)w.Write(kNoFrontendPage);
}

base::http::Handler FileServer(std::shared_ptr<const base::http::FileSystem> tree) {
  base::http::Handler files = base::http::FileServer(tree);
  return [tree, files](base::http::ResponseWriter& w, base::http::Request& r) {
    // The leading slash roots the path before it is cleaned and is then cut off, since names in
    // the tree are relative. The root itself leaves an empty name, which becomes ".".
    std::string name = base::fs::Clean("/" + r.URL.Path).substr(1);
    if (name.empty()) name = ".";
    if (tree->Stat(name).ok()) return files(w, r);
    // A name with an extension asks for a file; one without is a route of
    // the application, which its own page handles.
    if (base::fs::Base(name).find('.') != std::string::npos) return files(w, r);
    // With no such files, "/users/7" gets index.html with status 200, while "/app.js" has gone to
    // the file server above. The page is read again for each such request.
    base::Result<std::string> index = readAll(*tree, "index.html");
    if (!index.ok()) return base::http::NotFound(w, r);
    w.Header().Set("Content-Type", "text/html; charset=utf-8");
    w.WriteHeader(200);
    (void)w.Write(*index);
  };
}

std::string devURL() { return IsDev() ? env("QELO_DEV_URL") : ""; }

base::Result<std::string> resolveURL(const std::string& text) {
  base::Result<base::Url> u = base::ParseUrl(text);
  if (!u.ok()) return u.error();
  // A URL with a scheme is returned exactly as written, not rebuilt from its parsed parts.
  if (!u->Scheme.empty()) return text;
  std::string baseText = devURL();
  if (baseText.empty()) baseText = kDefaultBase;
  base::Result<base::Url> baseURL = base::ParseUrl(baseText);
  // A development URL that does not parse is reported; the default base replaces only an empty
  // one.
  if (!baseURL.ok()) return baseURL.error();
  return baseURL->ResolveReference(*u).String();
}

bool isDevOrigin(const std::string& origin) {
  std::string dev = devURL();
  if (dev.empty()) return false;
  base::Result<base::Url> u = base::ParseUrl(dev);
  if (!u.ok()) return false;
  // Only scheme and host are compared, so a path in the development URL, such as "/app", plays no
  // part.
  return base::EqualFold(origin, u->Scheme + "://" + u->Host);
}

base::Result<std::string> resolveFile(const std::string& name) {
  if (name.starts_with('/')) {
    if (base::Result<base::fs::FileInfo> st = base::fs::Stat(name); !st.ok()) return st.error();
    return name;
  }
  std::vector<std::string> candidates;
  // The working folder is wherever the application was started from: in
  // production it could make a page load a file planted there.
  if (IsDev()) {
    if (base::Result<std::string> wd = base::fs::Getwd(); wd.ok()) candidates.push_back(base::fs::Join(*wd, name));
  }
  if (base::Result<std::string> exe = base::fs::Executable(); exe.ok()) {
    std::string dir = base::fs::Dir(*exe);
    candidates.push_back(base::fs::Join(dir, name));
    // In a macOS bundle the executable is in Contents/MacOS, so this leads to Contents/Resources.
    candidates.push_back(base::fs::Join(dir, "..", "Resources", name));
  }
  // The first candidate that exists wins, so outside production a file in the working folder hides
  // one of the same name beside the executable. A folder that could not be determined just adds no
  // candidate.
  for (const std::string& c : candidates) {
    if (base::fs::Stat(c).ok()) return c;
  }
  return base::Errorf("qelo: file %q not found", name);
}

}  // namespace qelo
