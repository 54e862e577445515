// WebKit as the stand-in keeps it, without a page engine: web views with
// their configuration, preferences, user content and history; what pages do
// (navigations, messages, dialogs, downloads, scheme requests) comes from the
// test through standin/control/web.h. Also the URL-loading classes those
// requests carry (NSURLRequest, NSURLResponse, NSInputStream) and the print
// classes a web view prints through.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "standin/appkit/views.h"
#include "standin/control/web.h"
#include "standin/webkit/engine.h"

namespace standin {

struct WebConfigObj : Object {
  id preferences = nullptr;  // retained
  id contentController = nullptr;  // retained
  std::vector<std::pair<std::string, id>> schemeHandlers;  // retained
  // On the real engine: the page whose window.open handed this configuration
  // over; a view made with it is that page's related view.
  engine::Page* opener = nullptr;
  ~WebConfigObj();
  static Class klass;
};

// Settings by key-value coding live in the object's key-value storage.
struct PreferencesObj : Object {
  bool printBackgrounds = false;
  bool elementFullscreen = false;
  static Class klass;
};

// A script world: the page's own (name empty), or one of the application's
// by name, whose scripts page script cannot reach.
struct ContentWorldObj : Object {
  std::string name;
  static Class klass;
};
// The world's name; "" for the page's world (and for none).
std::string worldName(id world);

struct ContentControllerObj : Object {
  struct handler {
    std::string name;
    std::string world;  // "" the page's
    id object;          // retained
  };
  std::vector<handler> handlers;
  std::vector<id> scripts;  // retained
  std::vector<engine::Page*> pages;  // real pages that use it, told of changes
  ~ContentControllerObj();
  static Class klass;
};

struct UserScriptObj : Object {
  std::string source;
  int64_t injectionTime = 0;
  bool mainFrameOnly = true;
  std::string world;  // "" the page's
  static Class klass;
};

struct WebViewObj : ViewObj {
  id configuration = nullptr;  // retained
  id navigationDelegate = nullptr;  // not retained, as WebKit does not
  id uiDelegate = nullptr;          // not retained
  id inspector = nullptr;           // retained
  id underPageColor = nullptr;      // retained
  std::string url;
  std::string title;
  bool loading = false;
  double pageZoom = 1;
  std::string customUserAgent;
  bool inspectable = false;
  std::vector<std::string> history;
  size_t at = 0;  // index after the current entry of history
  std::vector<std::string> asked;  // loads the program asked for, as web::Asked reports them
  std::optional<std::string> pending;  // the URL the next navigation goes to by default
  int64_t pendingType = 5;              // its navigation type (other)
  std::optional<size_t> pendingAt;      // back or forward: the history index it lands on
  // On the scripted engine, what was evaluated, each with its world's name
  // ("" the page's): the test's record. A real page keeps nothing of it.
  std::vector<std::pair<std::string, std::string>> evaluated;
  std::vector<std::string> pointer;  // what the page heard of the pointer, as web::Pointer reports it
  web::Snapshot snapshot;
  bool hasSnapshot = false;
  // On the real engine: the page and the host that reports what it does.
  std::unique_ptr<engine::Host> host;
  std::unique_ptr<engine::Page> page;
  ~WebViewObj();
  static Class klass;
};

struct URLRequestObj : Object {
  id url = nullptr;  // retained
  std::string method;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::vector<uint8_t>> body;
  id stream = nullptr;  // retained
  ~URLRequestObj();
  static Class klass;
};

struct URLResponseObj : Object {
  id url = nullptr;  // retained
  std::string mimeType;
  int64_t status = 0;
  std::string httpVersion;
  std::vector<std::pair<std::string, std::string>> headers;
  ~URLResponseObj();
  static Class klass;
};

struct InputStreamObj : Object {
  std::vector<uint8_t> bytes;
  size_t pos = 0;
  int64_t failAfter = -1;  // a read past this many bytes fails
  bool opened = false;
  bool closed = false;
  std::shared_ptr<web::StreamReads> reads = std::make_shared<web::StreamReads>();
  static Class klass;
};

// A custom-scheme task as a scheme handler gets it: its request, what the
// handler answered, and on the real engine the engine's task it answers.
struct TaskObj : Object {
  id request = nullptr;  // retained
  std::shared_ptr<web::SchemeTask> record = std::make_shared<web::SchemeTask>();
  bool ended = false;
  engine::SchemeTask* real = nullptr;
  ~TaskObj();
  static Class klass;
};
// A task of a request with one reference, which its end gives up (control/web.cpp).
id newSchemeTask(const std::string& url, const std::string& method,
                 const std::vector<std::pair<std::string, std::string>>& headers,
                 const std::optional<std::vector<uint8_t>>& body);
// The task ends: no further answer reaches WebKit.
void endTask(id task);

// The objects WebKit hands its delegates (control/web.cpp), autoreleased:
// records whose getters answer the fields stored under their selectors' names.
id makeRecord(const char* cls, std::map<std::string, id> objects, std::map<std::string, int64_t> numbers = {});
bool delegateCan(id target, const char* selector);
// Asked of a script message handler that answers it, before a document's
// first message: whether it takes that document's messages whole
// (controller, frame record; BOOL).
inline constexpr const char* kTrustsFrame = "qeloUserContentController:trustsFrame:";
// The script message handler registered under name in the world of that
// name ("" the page's) with the view's content controller, or null.
id messageHandlerNamed(WebViewObj* v, const std::string& name, const std::string& world = "");
// The world of that name ("" the page's), which lives as long as the process.
id contentWorldNamed(const std::string& name);
// The handler's answer to kTrustsFrame for a document of the view; none when
// it does not answer it.
std::optional<bool> handlerTrustsFrame(WebViewObj* v, id handler, bool mainFrame, const web::Origin& origin,
                                       const std::string& url);
id originRecord(const web::Origin& o);
id frameRecord(bool main, const web::Origin& origin, const std::string& url);
id errorRecord(const std::string& domain, int64_t code, const std::string& text, const std::string& url);
id responseRecord(const std::string& url, const web::Response& r, int64_t status = 200);

// ---- the real engine (real.cpp)
// Makes the view's page when the real engine is in use.
void startRealPage(id webView);
// The view's page on the real engine, or null.
engine::Page* realPage(id webView);
// The view is going: its page goes once WebKit's current callback is over.
void retireRealPage(WebViewObj* v);
// What a real page shows now, for pictures of its window; false without one.
bool realPicture(id webView, engine::Picture& out);
// A drawn frame given to layer (premultiplied BGRA rows) with the real pages
// of its window beneath it, where its view shows them; false when the window
// shows none.
bool composeWithPages(id layer, const uint8_t* bytes, int width, int height, int stride, double scale,
                      std::vector<uint8_t>& out);
// A script's value as WebKit's completions hand it over (autoreleased; nil for none).
id valueObject(const engine::Value& v);
// Hands dropped files to the real page as the drop WebKit would deliver.
void dropOnRealPage(id webView, id draggingInfo);

// A baseline TIFF of straight RGBA rows (tiff.cpp).
std::vector<uint8_t> tiffOfRGBA(int width, int height, const std::vector<uint8_t>& rgba);
// An autoreleased NSURLRequest for the URL text.
id newRequestFor(const std::string& url);
// The web view's current URL as a security origin's parts.
web::Origin originOf(const std::string& url);

void declareWebKit();
void declareURLLoading();
void declarePrinting();
// The objects WebKit hands its delegates (control/web.cpp).
void declareWebKitObjects();
void declareEmbedding();

}  // namespace standin
