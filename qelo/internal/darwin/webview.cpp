// The web half of a window: the WKWebView of a page window or of a web view
// embedded in a drawing surface, and the page operations on it. WebKit's
// completions (scripts, snapshots, print jobs) arrive later on the main
// thread; the two "needs macOS 11" answers and a failed temporary file
// arrive at once.
#include <cstdio>

#include "base/fs.h"
#include "qelo/internal/bridge/script.h"
#include "qelo/internal/darwin/window.h"

namespace darwin {
namespace {

constexpr uint64_t kWidthAndHeightSizable = 2 | 16;
constexpr int64_t kAtDocumentStart = 0;
constexpr int64_t kAtDocumentEnd = 1;
constexpr int64_t kPaginationFit = 1;
constexpr int64_t kPaginationAuto = 0;
constexpr int64_t kPNG = 4;
constexpr int64_t kCancelled = -999;
constexpr int64_t kFrameLoadInterrupted = 102;

// Shared by every web view with custom schemes, never released.
objc::ID schemeHandler() {
  static objc::ID const h = alloc("QeloSchemeHandler");
  return h;
}

objc::ID userScript(const std::string& source, int64_t injection, bool mainFrameOnly) {
  return sendID(sendID(class_("WKUserScript"), "alloc"), "initWithSource:injectionTime:forMainFrameOnly:",
                nsString(source), injection, boolArg(mainFrameOnly));
}

// The host's batches travel through a script world of the bridge's own.
// Page script cannot reach what lives there: not its globals, its built-ins
// or its message handler, so it can neither read a batch on its way nor
// speak for the world. At the start of each main-frame document the world
// makes a word of its own (16 random bytes) and tells the host; a batch
// carries the word of the document the host last heard from, and the world
// hands it to the page runtime (an event the runtime listens for) only
// when the word is its document's. A batch that reaches a document shown
// later (the page moved on meanwhile, perhaps to another site's) so goes
// nowhere. A document restored from the back-forward cache gives its word
// again, as its commit made the host forget it; document.open() erases the
// window's listeners, and the world listens again as that takes the
// document's children away.
constexpr size_t kWordSize = 32;
constexpr const char* kWorldScript = R"((() => {
  const handler = window.webkit.messageHandlers.qeloDocument;
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  let word = "";
  for (const b of bytes) word += (b + 256).toString(16).slice(1);
  const tell = () => handler.postMessage(word);
  // One event, made again for each batch (an event is not being dispatched
  // while it is made again).
  const event = new CustomEvent("qelo:batch");
  Object.defineProperty(globalThis, "__qeloDeliver", {
    value: (w, batch) => {
      if (w !== word) return;
      event.initCustomEvent("qelo:batch", false, false, batch);
      window.dispatchEvent(event);
    },
  });
  const shown = (e) => { if (e.persisted) tell(); };
  const listen = () => window.addEventListener("pageshow", shown);
  listen();
  new MutationObserver(listen).observe(document, { childList: true });
  tell();
})();)";

// text as the body of a JavaScript string in single quotes.
void appendQuoted(std::string& out, const std::string& text) {
  for (char c : text) {
    if (c == '\\' || c == '\'') {
      out.push_back('\\');
      out.push_back(c);
    } else if (static_cast<unsigned char>(c) < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      out.append("\\x");
      out.push_back(kHex[(c >> 4) & 0xf]);
      out.push_back(kHex[c & 0xf]);
    } else {
      out.push_back(c);
    }
  }
}

bool hiddenTitleBar(const platform::WindowOptions& o) {
  return !o.Frameless && (o.TitleBarStyle == "hidden" || o.TitleBarStyle == "hiddenInset");
}

}  // namespace

// WebKit keeps one world of a name for the process; held once, for every flush.
objc::ID bridgeWorld() {
  static const objc::ID world = [] {
    objc::ID w;
    withPool([&] { w = retain(sendID(class_("WKContentWorld"), "worldWithName:", nsString(kBridgeWorld))); });
    return w;
  }();
  return world;
}

void window::createWebView(NSRect rect) {
  objc::ID config;
  if (opts.Native) {
    config = retain(objc::ID{opts.Native});
  } else {
    config = alloc("WKWebViewConfiguration");
    for (const std::string& scheme : opts.Schemes) {
      send(config, "setURLSchemeHandler:forURLScheme:", schemeHandler(), nsString(scheme));
    }
  }
  objc::ID prefs = sendID(config, "preferences");
  send(prefs, "setValue:forKey:", nsBool(opts.DevTools), nsString("developerExtrasEnabled"));
  send(prefs, "setValue:forKey:", nsBool(true), nsString("allowFileAccessFromFileURLs"));
  if (respondsTo(prefs, "setElementFullscreenEnabled:")) send(prefs, "setElementFullscreenEnabled:", boolArg(true));

  ucc = alloc("WKUserContentController");
  send(ucc, "addScriptMessageHandler:name:", delegate, nsString("qelo"));
  withPool([&] {
    objc::ID world = bridgeWorld();
    send(ucc, "addScriptMessageHandler:contentWorld:name:", delegate, world, nsString(kWordHandler));
    objc::ID s = sendID(sendID(class_("WKUserScript"), "alloc"), "initWithSource:injectionTime:forMainFrameOnly:inContentWorld:",
                        nsString(kWorldScript), kAtDocumentStart, boolArg(true), world);
    send(ucc, "addUserScript:", s);
    release(s);
  });
  auto addScript = [&](const std::string& source, int64_t injection, bool mainFrameOnly) {
    objc::ID s = userScript(source, injection, mainFrameOnly);
    send(ucc, "addUserScript:", s);
    release(s);
  };
  for (const platform::UserScript& s : opts.UserScripts) {
    addScript(s.Source, s.AtDocumentEnd ? kAtDocumentEnd : kAtDocumentStart, !s.AllFrames);
  }
  if (hiddenTitleBar(opts)) {
    platform::TitleBar t = TitleBar();
    addScript(bridge::TitleBarScript(t.Height, t.Left, t.Right, opts.Zoom), kAtDocumentStart, true);
  }
  send(config, "setUserContentController:", ucc);

  NSRect frame{{0, 0}, rect.Size};
  web = msgRectIDGetID(sendID(class_("QeloWebView"), "alloc"), sel("initWithFrame:configuration:"), frame, config);
  release(config);
  send(web, "setNavigationDelegate:", delegate);
  send(web, "setUIDelegate:", delegate);
  send(web, "setAutoresizingMask:", kWidthAndHeightSizable);

  if (opts.Transparent || opts.BackgroundColor || !opts.Vibrancy.empty()) {
    send(web, "setValue:forKey:", nsBool(false), nsString("drawsBackground"));
  }
  if (opts.BackgroundColor && respondsTo(web, "setUnderPageBackgroundColor:")) {
    send(web, "setUnderPageBackgroundColor:", nsColor(*opts.BackgroundColor));
  }
  if (respondsTo(web, "setInspectable:")) send(web, "setInspectable:", boolArg(opts.DevTools));
  if (!opts.UserAgent.empty()) send(web, "setCustomUserAgent:", nsString(opts.UserAgent));
  if (opts.Zoom > 0 && opts.Zoom != 1.0) msgSetFloat(web, sel("setPageZoom:"), opts.Zoom);
  send(web, "addObserver:forKeyPath:options:context:", delegate, nsString("title"), uint64_t{1}, objc::Ptr{});
}

// ---- loading and navigation

void window::LoadURL(const std::string& url) {
  programmatic = true;
  withPool([&] {
    send(web, "loadRequest:", sendID(class_("NSURLRequest"), "requestWithURL:", nsURL(url)));
  });
}

void window::LoadHTML(const std::string& html, const std::string& baseURL) {
  programmatic = true;
  withPool([&] {
    send(web, "loadHTMLString:baseURL:", nsString(html), baseURL.empty() ? objc::ID{} : nsURL(baseURL));
  });
}

void window::LoadFile(const std::string& path, const std::string& readAccess) {
  programmatic = true;
  withPool([&] { send(web, "loadFileURL:allowingReadAccessToURL:", fileURL(path), fileURL(readAccess)); });
}

void window::Reload(bool ignoreCache) { send(web, ignoreCache ? "reloadFromOrigin" : "reload"); }
void window::StopLoading() { send(web, "stopLoading"); }
void window::GoBack() { send(web, "goBack"); }
void window::GoForward() { send(web, "goForward"); }
bool window::CanGoBack() { return sendBool(web, "canGoBack"); }
bool window::CanGoForward() { return sendBool(web, "canGoForward"); }
bool window::IsLoading() { return sendBool(web, "isLoading"); }

std::string window::URL() {
  std::string out;
  withPool([&] { out = fromNSString(sendID(sendID(web, "URL"), "absoluteString")); });
  return out;
}

// ---- scripts

// The order in which the document-start scripts of different worlds run is
// not promised: the page's first call may be answered before the bridge's
// world has given the document's word. What is flushed meanwhile waits for
// the word, the newest 1024 batches and of those as many of the newest as
// fit in 16 MiB; the next commit drops it, as it was the committed
// document's.
void window::DeliverBatch(const std::string& batch) {
  constexpr size_t kWordlessBatches = 1024;
  constexpr size_t kWordlessBytes = 16 << 20;
  if (!documentWord.empty()) return deliverUnderWord(batch);
  wordless.push_back(batch);
  wordlessBytes += batch.size();
  // The newest batch stays whatever its size: it is in memory already.
  while (wordless.size() > kWordlessBatches || (wordlessBytes > kWordlessBytes && wordless.size() > 1)) {
    wordlessBytes -= wordless.front().size();
    wordless.pop_front();
  }
}

void window::deliverUnderWord(const std::string& batch) {
  std::string script;
  script.reserve(batch.size() + batch.size() / 8 + 64);
  script.append("__qeloDeliver('").append(documentWord).append("','");
  appendQuoted(script, batch);
  script.append("')");
  withPool([&] {
    send(web, "evaluateJavaScript:inFrame:inContentWorld:completionHandler:", nsString(script), objc::ID{},
         bridgeWorld(), objc::ID{});
  });
}

bool window::documentSpoke(const std::string& body) {
  if (body.size() != kWordSize) return false;
  for (char c : body) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  documentWord = body;
  std::deque<std::string> waiting;
  waiting.swap(wordless);
  wordlessBytes = 0;
  for (const std::string& batch : waiting) deliverUnderWord(batch);
  return true;
}

void window::documentCommitted() {
  documentWord.clear();
  wordless.clear();
  wordlessBytes = 0;
}

void window::detachUserContent() {
  send(ucc, "removeScriptMessageHandlerForName:", nsString("qelo"));
  withPool([&] { send(ucc, "removeScriptMessageHandlerForName:contentWorld:", nsString(kWordHandler), bridgeWorld()); });
  send(ucc, "removeAllUserScripts");
}

void window::Eval(const std::string& script) {
  withPool([&] { send(web, "evaluateJavaScript:completionHandler:", nsString(script), objc::ID{}); });
}

void window::CallAsyncFunction(const std::string& body, platform::TextCallback done) {
  constexpr const char* kCall = "callAsyncJavaScript:arguments:inFrame:inContentWorld:completionHandler:";
  if (!respondsTo(web, kCall)) {
    done("", base::NewError("qelo: Eval requires macOS 11 or later"));
    return;
  }
  withPool([&] {
    objc::ID block = newBlock<void, objc::ID, objc::ID>(
        std::function<void(objc::ID, objc::ID)>([done](objc::ID result, objc::ID error) {
          if (error) {
            done("", nsError(error));
          } else {
            done(fromNSString(result), {});
          }
        }));
    send(web, kCall, nsString(body), objc::ID{}, objc::ID{}, sendID(class_("WKContentWorld"), "pageWorld"), block);
    releaseBlock(block);
  });
}

// ---- zoom, user agent, inspector

void window::SetZoom(double zoom) { msgSetFloat(web, sel("setPageZoom:"), zoom); }
double window::Zoom() { return msgGetFloat(web, sel("pageZoom")); }

void window::SetUserAgent(const std::string& ua) {
  withPool([&] { send(web, "setCustomUserAgent:", ua.empty() ? objc::ID{} : nsString(ua)); });
}

std::string window::UserAgent() {
  std::string out;
  withPool([&] {
    out = fromNSString(sendID(web, "customUserAgent"));
    if (out.empty() && respondsTo(web, "_userAgent")) out = fromNSString(sendID(web, "_userAgent"));
  });
  return out;
}

objc::ID window::inspector() {
  if (!opts.DevTools || !web || !respondsTo(web, "_inspector")) return {};
  return sendID(web, "_inspector");
}

void window::OpenDevTools() {
  if (objc::ID i = inspector()) send(i, "show");
}

void window::CloseDevTools() {
  if (objc::ID i = inspector()) send(i, "close");
}

bool window::IsDevToolsOpened() {
  objc::ID i = inspector();
  return i && respondsTo(i, "isVisible") && sendBool(i, "isVisible");
}

uintptr_t window::WebViewHandle() { return web.v; }

std::vector<std::string> window::DroppedFiles() {
  std::vector<std::string> out;
  out.swap(dropped);
  return out;
}

// ---- snapshots

void window::CapturePage(platform::BytesCallback done) {
  withPool([&] {
    objc::ID block = newBlock<void, objc::ID, objc::ID>(
        std::function<void(objc::ID, objc::ID)>([done](objc::ID image, objc::ID error) {
          if (error || !image) {
            done({}, nsError(error));
            return;
          }
          std::vector<uint8_t> png;
          withPool([&] { png = pngFromImage(image); });
          done(std::move(png), {});
        }));
    send(web, "takeSnapshotWithConfiguration:completionHandler:", objc::ID{}, block);
    releaseBlock(block);
  });
}

std::vector<uint8_t> pngFromImage(objc::ID image) {
  objc::ID rep = sendID(class_("NSBitmapImageRep"), "imageRepWithData:", sendID(image, "TIFFRepresentation"));
  if (!rep) return {};
  objc::ID dict = sendID(class_("NSDictionary"), "dictionary");
  return fromNSData(sendID(rep, "representationUsingType:properties:", kPNG, dict)).value_or(std::vector<uint8_t>{});
}

// ---- printing

// A job of its own in the print table, with nothing to report, so that the
// delegate's completion lets the retained operation go.
void window::Print() {
  if (!respondsTo(web, "printOperationWithPrintInfo:")) return;
  withPool([&] {
    objc::ID op = retain(sendID(web, "printOperationWithPrintInfo:", sendID(class_("NSPrintInfo"), "sharedPrintInfo")));
    msgSetRect(sendID(op, "view"), sel("setFrame:"), msgGetRect(web, sel("bounds")));
    uintptr_t key = newPrintJob(printJob{this, nullptr, [op](bool) { release(op); }});
    send(op, "runOperationModalForWindow:delegate:didRunSelector:contextInfo:", win, b->delegate,
         sel("qeloPrintOperationDidRun:success:contextInfo:"), objc::Ptr{key});
  });
}

void window::PrintToPDF(platform::PDFOptions o, platform::BytesCallback done) {
  if (!respondsTo(web, "printOperationWithPrintInfo:")) {
    done({}, base::NewError("qelo: printing to PDF needs macOS 11 or later"));
    return;
  }
  auto tmp = base::fs::CreateTemp("", "qelo-*.pdf");
  if (!tmp.ok()) {
    done({}, tmp.error());
    return;
  }
  std::string path = tmp->Name();
  tmp->Close();

  withPool([&] {
    objc::ID info = autorelease(sendID(sendID(class_("NSPrintInfo"), "sharedPrintInfo"), "copy"));
    send(info, "setJobDisposition:", appKitString("NSPrintSaveJob"));
    send(sendID(info, "dictionary"), "setObject:forKey:", fileURL(path), appKitString("NSPrintJobSavingURL"));
    NSSize paper{o.PageWidth * 72, o.PageHeight * 72};
    if (o.Landscape) paper = {o.PageHeight * 72, o.PageWidth * 72};
    msgSetSize(info, sel("setPaperSize:"), paper);
    send(info, "setOrientation:", int64_t{o.Landscape ? 1 : 0});
    msgSetFloat(info, sel("setTopMargin:"), o.MarginTop * 72);
    msgSetFloat(info, sel("setRightMargin:"), o.MarginRight * 72);
    msgSetFloat(info, sel("setBottomMargin:"), o.MarginBottom * 72);
    msgSetFloat(info, sel("setLeftMargin:"), o.MarginLeft * 72);
    send(info, "setHorizontalPagination:", kPaginationFit);
    send(info, "setVerticalPagination:", kPaginationAuto);
    send(info, "setHorizontallyCentered:", boolArg(false));
    send(info, "setVerticallyCentered:", boolArg(false));

    objc::ID prefs = retain(sendID(sendID(web, "configuration"), "preferences"));
    std::optional<bool> backgrounds;
    if (respondsTo(prefs, "setShouldPrintBackgrounds:")) {
      backgrounds = sendBool(prefs, "shouldPrintBackgrounds");
      send(prefs, "setShouldPrintBackgrounds:", boolArg(o.Background));
    }
    objc::ID op = retain(sendID(web, "printOperationWithPrintInfo:", info));
    send(op, "setShowsPrintPanel:", boolArg(false));
    send(op, "setShowsProgressPanel:", boolArg(false));
    msgSetRect(sendID(op, "view"), sel("setFrame:"), msgGetRect(web, sel("bounds")));

    auto cb = std::make_shared<platform::BytesCallback>(std::move(done));
    auto finish = [op, prefs, backgrounds, path, cb](bool success) {
      release(op);
      if (backgrounds) send(prefs, "setShouldPrintBackgrounds:", boolArg(*backgrounds));
      release(prefs);
      auto bytes = base::fs::ReadFile(path);
      base::fs::Remove(path);
      if (!*cb) return;
      platform::BytesCallback call = std::move(*cb);
      *cb = nullptr;
      if (!bytes.ok()) {
        call({}, bytes.error());
      } else if (success && !bytes->empty()) {
        call(std::vector<uint8_t>(bytes->begin(), bytes->end()), {});
      } else {
        call({}, base::NewError("qelo: printing to PDF failed"));
      }
    };
    uintptr_t key = newPrintJob(printJob{this, cb, std::move(finish)});
    send(op, "runOperationModalForWindow:delegate:didRunSelector:contextInfo:", win, b->delegate,
         sel("qeloPrintOperationDidRun:success:contextInfo:"), objc::Ptr{key});
  });
}

void window::failPendingPrintJobs() {
  for (auto& [_, job] : printJobs()) {
    if (job.w != this || !job.cb || !*job.cb) continue;
    platform::BytesCallback call = std::move(*job.cb);
    *job.cb = nullptr;
    call({}, base::NewError("qelo: window has been destroyed"));
  }
}

// ---- what the delegate asks of the web half

void window::loadFailed(objc::ID error) {
  int64_t code = sendInt(error, "code");
  if (code == kCancelled || code == kFrameLoadInterrupted) return;
  std::string url, description;
  withPool([&] {
    objc::ID info = sendID(error, "userInfo");
    url = fromNSString(sendID(info, "objectForKey:", nsString("NSErrorFailingURLStringKey")));
    description = fromNSString(sendID(error, "localizedDescription"));
  });
  h->LoadFailed(url, static_cast<int>(code), description);
}

std::string securityOrigin(objc::ID origin) {
  std::string out = fromNSString(sendID(origin, "protocol")) + "://" + fromNSString(sendID(origin, "host"));
  if (int64_t port = sendInt(origin, "port"); port != 0) out += ":" + std::to_string(port);
  return out;
}

std::vector<std::string> draggedFiles(objc::ID info) {
  std::vector<std::string> paths;
  withPool([&] {
    objc::ID board = sendID(info, "draggingPasteboard");
    objc::ID keys[] = {nsString("NSPasteboardURLReadingFileURLsOnlyKey")};
    objc::ID values[] = {nsBool(true)};
    objc::ID opts = sendID(class_("NSDictionary"), "dictionaryWithObjects:forKeys:count:", values, keys, uint64_t{1});
    objc::ID urls = sendID(board, "readObjectsForClasses:options:", nsArray({class_("NSURL")}), opts);
    for (objc::ID u : arrayItems(urls)) {
      std::string p = fromNSString(sendID(sendID(u, "filePathURL"), "path"));
      if (!p.empty()) paths.push_back(std::move(p));
    }
  });
  return paths;
}

}  // namespace darwin
