// The web page of a window: loading, history, evaluation, page events and the
// page tools (find, PDF, permissions, downloads).
//
//   auto page = window->Page();               // none for a window with Content
//   page->LoadURL("index.html");              // resolved against qelo://localhost/
//   page->OnDidNavigate([](const std::string& url) { ... });
//   auto r = qelo::EvalAs<int>(page, "document.images.length");
//
// Any thread may call these; the work runs on the main thread while the caller
// waits. On a closed window they do nothing and reads give zero values.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/errors.h"
#include "base/json.h"
#include "qelo/bridge.h"
#include "qelo/events.h"
#include "qelo/internal/bridge/json.h"
#include "qelo/internal/tsgen/types.h"

namespace qelo {

class Window;
class WebView;
struct WindowOptions;

// A navigation the page asked for; PreventDefault stops it.
struct NavigateEvent : Preventable {
  std::string URL;
  bool UserInitiated = false;
};

// The page's title changed; PreventDefault keeps the window's title.
struct TitleEvent : Preventable {
  std::string Title;
};

// A load that failed in the web view.
class LoadError : public base::ErrorImpl {
 public:
  LoadError(std::string url, int code, std::string description)
      : URL(std::move(url)), Code(code), Description(std::move(description)) {}
  std::string Text() const override;
  std::string URL;
  int Code = 0;
  std::string Description;
};

// What a page asked of window.open.
struct WindowOpenRequest {
  std::string URL;
  std::string FrameName;
  int Width = 0;
  int Height = 0;
};

struct FindOptions {
  bool MatchCase = false;
  bool Backward = false;
  bool FindNext = false;  // continue the current search instead of starting anew
};

struct FindResult {
  int Matches = 0;
  int Active = 0;  // from 1; 0 without a match
};
QELO_RECORD(FindResult, (Matches, "matches"), (Active, "active"));

struct PageSize {
  double Width = 0;  // inches
  double Height = 0;
};

struct Margins {
  double Top = 0;  // inches
  double Right = 0;
  double Bottom = 0;
  double Left = 0;
};

struct PDFOptions {
  qelo::PageSize PageSize;  // either side 0 or less: US Letter
  bool Landscape = false;
  std::optional<qelo::Margins> Margins;  // none: 0.4 inch all round
  bool Background = false;
};

// "camera" or "microphone".
using Permission = std::string;

struct PermissionRequest {
  std::vector<Permission> Permissions;
  std::string Origin;  // scheme "://" host, ":" port when there is one
};

// A download about to start; listeners may change Path or prevent it.
struct DownloadEvent : Preventable {
  std::string URL;
  std::string SuggestedName;  // a bare file name, never a path
  std::string Path;           // where it goes; empty cancels
};

struct Download {
  std::string URL;
  std::string Path;
  base::Error Err;  // empty when it succeeded
};

class Page {
 public:
  explicit Page(qelo::Window* w) : w(w) {}
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  // The top-level window: the host of a child web view.
  std::shared_ptr<qelo::Window> Window();
  // The child web view whose page this is; none for a window's own page.
  std::shared_ptr<qelo::WebView> WebView();

  // ---- loading
  // A URL without a scheme is resolved against the app's own base.
  base::Error LoadURL(const std::string& url);
  // A relative name is looked for beside the program and in its resources.
  base::Error LoadFile(const std::string& name);
  // Shows html as a document at baseURL ("about:blank" when empty); a reload
  // loads the same text again.
  void LoadHTML(const std::string& html, const std::string& baseURL);

  // ---- history and plain operations
  void Reload();
  void ReloadIgnoringCache();
  void Stop();
  void GoBack();
  void GoForward();
  bool CanGoBack();
  bool CanGoForward();
  std::string URL();
  bool IsLoading();
  void SetZoomFactor(double factor);  // 0 or less is ignored
  double ZoomFactor();
  void SetUserAgent(const std::string& ua);
  std::string UserAgent();
  void OpenDevTools();
  void CloseDevTools();
  bool IsDevToolsOpened();
  void ToggleDevTools();
  void Print();

  // ---- evaluation: the script's value as JSON, decoded; undefined is none
  base::Result<std::optional<base::json::Value>> Eval(const std::string& script);
  base::Result<std::optional<base::json::Value>> EvalContext(const base::Context& ctx, const std::string& script);

  // ---- window.open: the handler's options make the new window; none refuses
  void SetWindowOpenHandler(std::function<std::optional<WindowOptions>(const WindowOpenRequest&)> handler);

  // ---- events; each returns the remover of its listener
  Remover OnPageTitleUpdated(std::function<void(TitleEvent&)> fn);
  Remover OnWillNavigate(std::function<void(NavigateEvent&)> fn);
  Remover OnDidNavigate(std::function<void(const std::string&)> fn);
  Remover OnDOMReady(std::function<void()> fn);
  Remover OnDidFinishLoad(std::function<void()> fn);
  Remover OnDidFailLoad(std::function<void(LoadError&)> fn);
  Remover OnRenderProcessGone(std::function<void(const std::string&)> fn);

  // ---- page tools
  base::Result<FindResult> FindInPage(const std::string& text, FindOptions options);
  void StopFindInPage();
  base::Result<std::vector<uint8_t>> PrintToPDF(PDFOptions options);
  // Decides camera and microphone requests; none: trusted pages only.
  void SetPermissionHandler(std::function<bool(const PermissionRequest&)> handler);
  Remover OnWillDownload(std::function<void(DownloadEvent&)> fn);
  Remover OnDownloadDone(std::function<void(Download&)> fn);

 private:
  friend struct pageAccess;
  qelo::Window* const w;  // the record that owns this page
};

// The raw JSON of the script's value, empty for undefined.
base::Result<std::string> evalRawJSON(Page& page, const base::Context& ctx, const std::string& script);

// Evaluates script and decodes its value into T by the bridge's JSON rules;
// undefined gives T's zero value. No page (a window with Content):
// "qelo: the window shows Content, not a web page".
template <class T>
base::Result<T> EvalAs(const std::shared_ptr<Page>& page, const std::string& script) {
  if (!page) return errNoWebPage;
  base::Result<std::string> raw = evalRawJSON(*page, base::Background(), script);
  if (!raw.ok()) return raw.error();
  T out{};
  if (raw->empty()) return out;
  if (base::Error err = bridge::Unmarshal(*raw, out)) return err;
  return out;
}

// A path that no file takes: path itself, or "stem (n).ext" for n = 2, 3, ...
std::string uniquePath(const std::string& path);

}  // namespace qelo
