// The page tools beside loading: find in page, capture, printing to PDF,
// camera and microphone requests, and where downloads go.
#include <sys/stat.h>

#include <algorithm>

#include "base/format.h"
#include "base/fs.h"
#include "qelo/app.h"
#include "qelo/loop.h"
#include "qelo/window_internal.h"

namespace qelo {

namespace {

// What one wait receives. When err is set, the bytes are not looked at.
struct bytesAnswer {
  std::vector<uint8_t> bytes;
  base::Error err;
};

// lstat looks at the link itself rather than its target, so a dangling link still counts as taking
// its name.
bool lstatOK(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// A suggested name reduced to one file name that cannot climb out of a folder.
std::string downloadName(std::string suggested) {
  // Turns Windows separators into "/" first; otherwise "..\win.ini" would pass as a single name.
  std::replace(suggested.begin(), suggested.end(), '\\', '/');
  // The leading "/" makes the path absolute, so Clean drops every ".." that would climb above the
  // root: "../../etc/passwd" becomes "/etc/passwd", and Base leaves "passwd".
  std::string name = base::fs::Base(base::fs::Clean("/" + suggested));
  if (name == "/" || name == "." || name.empty()) return "download";
  return name;
}

}  // namespace

// ---- find

base::Result<FindResult> Page::FindInPage(const std::string& text, FindOptions options) {
  base::Result<std::string> raw =
      w->eval(base::Background(), findScript(text, options.MatchCase, options.Backward, options.FindNext));
  FindResult out;
  // A failed evaluation is wrapped with %w, so the original error stays reachable beneath the
  // added text.
  if (!raw.ok()) return base::Errorf("qelo: finding in the page: %w", raw.error());
  if (raw->empty()) return out;
  if (base::Error err = bridge::Unmarshal(*raw, out)) return base::Errorf("qelo: finding in the page: %w", err);
  return out;
}

void Page::StopFindInPage() {
  // The check on window.__qelo makes this a no-op in a document where the runtime is not present.
  w->page([](platform::Window& nw) { nw.Eval("window.__qelo && window.__qelo.stopFind()"); });
}

// ---- capture and PDF

base::Result<std::vector<uint8_t>> Window::awaitBytes(
    const std::function<void(platform::Window&, std::function<void(std::vector<uint8_t>, base::Error)>)>& start) {
  // Room for both answers that can come: the native one and a release by the
  // window's end; neither writer ever blocks.
  base::Chan<bytesAnswer> slot(2);
  // Registered before the request starts, so an end of the window or its content process at any
  // later moment finds this wait and releases it.
  uint64_t wait = addWait([slot](base::Error err) { deliver(slot, bytesAnswer{{}, err}); });
  bool started = false;
  // The callback does not run when the native window is gone. started then stays false, and the
  // wait below is skipped, since no answer would come.
  do_([&](platform::Window& nw) {
    started = true;
    start(nw, [slot](std::vector<uint8_t> bytes, base::Error err) { deliver(slot, bytesAnswer{std::move(bytes), err}); });
  });
  bytesAnswer r = started ? await(slot) : bytesAnswer{{}, errWindowDestroyed};
  // Removed only once an answer is in. A late native answer still has its place in the slot, which
  // its callback keeps alive.
  removeWait(wait);
  if (r.err) return r.err;
  return std::move(r.bytes);
}

base::Result<std::vector<uint8_t>> Window::CapturePage() {
  if (content) return captureContent();
  return awaitBytes([](platform::Window& nw, auto done) { nw.CapturePage(std::move(done)); });
}

base::Result<std::vector<uint8_t>> Page::PrintToPDF(PDFOptions options) {
  if (w->content) return errNoWebPage;
  PageSize size = options.PageSize;
  // One bad side replaces both, so a given width is never paired with a default height.
  if (size.Width <= 0 || size.Height <= 0) size = {8.5, 11};
  Margins m = options.Margins.value_or(Margins{0.4, 0.4, 0.4, 0.4});
  platform::PDFOptions p{options.Landscape, size.Width, size.Height, m.Top, m.Right, m.Bottom, m.Left,
                         options.Background};
  return w->awaitBytes([p](platform::Window& nw, auto done) { nw.PrintToPDF(p, std::move(done)); });
}

// ---- permissions

void Page::SetPermissionHandler(std::function<bool(const PermissionRequest&)> handler) {
  std::lock_guard lock(w->mu);
  w->permissionHandler = std::move(handler);
}

bool windowHandler::PermissionRequested(const std::vector<std::string>& permissions, const std::string& origin) {
  std::function<bool(const PermissionRequest&)> handler;
  {
    std::lock_guard lock(w->mu);
    // Copied under the lock and called after it is released, so the application's function never
    // runs while the window's mutex is held.
    handler = w->permissionHandler;
  }
  if (!handler) return w->isTrusted(origin);
  return handler(PermissionRequest{permissions, origin});
}

// ---- downloads

Remover Page::OnWillDownload(std::function<void(DownloadEvent&)> fn) { return w->onWillDownload.add(std::move(fn)); }
Remover Page::OnDownloadDone(std::function<void(Download&)> fn) { return w->onDownloadDone.add(std::move(fn)); }

// "a.txt" is tried as it is, then as "a (2).txt", "a (3).txt" and so on. Without an extension the
// number goes at the end.
std::string uniquePath(const std::string& path) {
  if (!lstatOK(path)) return path;
  std::string ext = base::fs::Ext(path);
  std::string stem = path.substr(0, path.size() - ext.size());
  for (int n = 2;; n++) {
    std::string candidate = base::Sprintf("%s (%d)%s", stem, n, ext);
    if (!lstatOK(candidate)) return candidate;
  }
}

std::string windowHandler::DownloadStarted(const std::string& url, const std::string& suggestedName) {
  DownloadEvent ev;
  ev.URL = url;
  ev.SuggestedName = downloadName(suggestedName);
  base::Result<std::string> folder = App.Path("downloads");
  // MkdirAll gives an empty error on success, hence the "!". If either step fails, Path stays
  // empty and the download is cancelled unless a listener sets one.
  if (folder.ok() && !base::fs::MkdirAll(*folder, 0755)) {
    ev.Path = uniquePath(base::fs::Join(*folder, ev.SuggestedName));
  }
  // Listeners run after the default path is filled in, so they can read it, replace it or prevent
  // the download.
  fire1(w->onWillDownload, ev);
  if (ev.DefaultPrevented()) return "";
  return ev.Path;
}

void windowHandler::DownloadFinished(const std::string& url, const std::string& path, base::Error err) {
  Download d{url, path, err};
  fire1(w->onDownloadDone, d);
}

}  // namespace qelo
