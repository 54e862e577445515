// The WebKitGTK engine's own parts: the page of one web view, custom-scheme
// tasks and downloads, on the one web context of the process. Main thread
// only, except the scheme response streams, which GIO reads on its worker
// threads.
#pragma once

#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "standin/webkit/engine.h"
#include "standin/webkitgtk/navigations.h"

namespace standin::engine {

// The context every page shares: its custom schemes are registered once
// each, and its downloads find their page.
WebKitWebContext* sharedContext();
// Registers scheme with the shared context on its first use.
void useScheme(const std::string& scheme);

class GtkPage;
// The page that a WebKit view belongs to, or null.
GtkPage* pageOf(WebKitWebView* view);

// The user content WebKit gives a view and every view opened from it (a
// related view takes its opener's, whatever it is built with): one manager
// holding the scripts of all of them, each behind a gate that lets it run
// only in documents of its own view (webprocess/protocol.h).
struct ContentFamily {
  WebKitUserContentManager* manager;
  explicit ContentFamily(WebKitUserContentManager* m) : manager(m) {}
  ~ContentFamily() { g_object_unref(manager); }
  ContentFamily(const ContentFamily&) = delete;
  ContentFamily& operator=(const ContentFamily&) = delete;
};

class GtkPage final : public Page {
 public:
  GtkPage(Host* host, const Config& config);
  ~GtkPage() override;

  void loadURL(const std::string& url) override;
  void loadHTML(const std::string& html, const std::string& baseURL) override;
  void loadFile(const std::string& fileURL, const std::string& readAccessURL) override;
  void reload(bool fromOrigin) override;
  void stop() override;
  void goBack() override;
  void goForward() override;
  bool canGoBack() override;
  bool canGoForward() override;
  bool isLoading() override;
  std::string url() override;
  std::string title() override;
  void setZoom(double zoom) override;
  double zoom() override;
  void setUserAgent(const std::string& ua) override;
  std::string userAgent() override;
  void setInspector(bool shown) override;
  bool inspectorShown() override;
  void addMessageHandler(const std::string& name, const std::string& world) override;
  void removeMessageHandler(const std::string& name, const std::string& world) override;
  void addUserScript(const UserScript& s) override;
  void removeUserScripts() override;
  void evaluate(const std::string& script, const std::string& world,
                std::function<void(Value, std::optional<std::string>)> done) override;
  void callAsync(const std::string& body, std::function<void(Value, std::optional<std::string>)> done) override;
  void snapshot(std::function<void(Picture, std::string)> done) override;
  Picture picture() override;
  void printToPDF(const PrintSetup& setup, std::function<void(bool)> done) override;
  void resize(int width, int height) override;

  Host* host() const { return host_; }
  WebKitWebView* view() const { return view_; }
  bool serves(const std::string& scheme) const { return schemes_.count(scheme) > 0; }
  // Shared with the work in flight, which does nothing once the page is gone.
  std::shared_ptr<bool> alive() const { return alive_; }
  // The navigations this page turned into downloads, by URL: a download that
  // WebKit then starts is reported as coming from a response or an action.
  std::map<std::string, bool> downloadsAsked;
  // A load failed since the last one started.
  bool failedSinceStart = false;
  // Which frame its navigations are for.
  NavigationSorter navigations;
  // A message a document of this view posted to one of its handlers.
  void posted(WebKitUserMessage* m);
  // Whether the handler a document asks about (webprocess::kTrustQuery)
  // trusts it.
  bool trusts(WebKitUserMessage* m);

 private:
  void connectSignals();
  // Puts this view's gates into the family's manager again, in order: the
  // message handlers first, then the user scripts.
  void rebuildGates();
  void removeGates();

  Host* host_;
  std::set<std::string> schemes_;
  GtkWidget* window_ = nullptr;  // the offscreen window, owning the view
  WebKitWebView* view_ = nullptr;
  std::shared_ptr<ContentFamily> family_;
  WebKitSettings* settings_ = nullptr;
  std::vector<MessageHandler> handlers_;
  std::vector<UserScript> scripts_;
  std::vector<WebKitUserScript*> gates_;  // in the family's manager, referenced
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  int width_ = 0, height_ = 0;
};

// Converts a JavaScript value as WebKit hands it to a completion.
Value valueOf(JSCValue* v);
// Straight RGBA rows of a cairo image surface (premultiplied ARGB32).
Picture pictureOf(cairo_surface_t* surface);
// Notes the length of a message a page's document sent this process, and of
// the frame's URL that came with it.
void noteMessage(size_t size, size_t url);
// Notes a document's word of a navigation it started.
void noteNavigationWord();
// The longest such message and their total since the last call.
Engine::MessagePeaks takeMessagePeaksNow();
// Starts one custom-scheme request (scheme.cpp).
void startSchemeTask(WebKitURISchemeRequest* request);
// The most the scheme requests and responses have held since the last call.
Engine::SchemePeaks takeSchemePeaksNow();
// Hands a download WebKit started to its page (download.cpp).
void downloadStarted(WebKitDownload* download);

}  // namespace standin::engine
