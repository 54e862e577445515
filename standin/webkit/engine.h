// The real page engine behind the stand-in's WKWebView: WebKitGTK in a GTK
// offscreen window, one per web view, in a library of its own
// (libqelo_standin_webkitgtk.so) that the stand-in opens the first time a web
// view is made while QELO_STANDIN_WEB_ENGINE is "webkitgtk". Processes that
// keep the scripted engine never load GTK.
//
// The stand-in's side of a web view is an engine::Host: the engine reports
// what the page does through it, and the host turns each report into the
// delegate call WebKit makes on macOS. The engine's side is an engine::Page.
// Everything here runs on the main thread; the engine's GLib context is
// served by the main run loop (cf/runloop.h, ForeignLoop).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace standin::engine {

inline constexpr const char* kEngineVariable = "QELO_STANDIN_WEB_ENGINE";
inline constexpr const char* kWebKitGTK = "webkitgtk";
// The folder of the engine's module for WebKit's web process, when set; by
// default the one beside the engine's library (webprocess/protocol.h,
// kModuleFolder). Tests point it at a folder without the module.
inline constexpr const char* kWebProcessFolderVariable = "QELO_STANDIN_WEBPROCESS_FOLDER";

// A script's value as WebKit hands it to a completion: none (undefined,
// null, or a type it cannot carry), a string, a number or a boolean.
struct Value {
  enum Kind { None, String, Number, Boolean } kind = None;
  std::string text;
  double number = 0;
};

// What a page shows: straight RGBA rows, top row first.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
};

struct Origin {
  std::string protocol;
  std::string host;
  int64_t port = 0;
};

struct UserScript {
  std::string source;
  bool atDocumentEnd = false;
  bool mainFrameOnly = true;
  std::string world;  // the content world it runs in, by name; "" the page's
};

// A script message handler: its name within the content world of that name
// ("" the page's), whose scripts alone find it.
struct MessageHandler {
  std::string name;
  std::string world;
  bool operator==(const MessageHandler&) const = default;
};

class Page;

struct Config {
  std::vector<std::string> schemes;   // served through Host::schemeStart
  std::vector<MessageHandler> handlers;
  std::vector<UserScript> scripts;
  bool developerExtras = false;
  bool allowFileAccessFromFileURLs = false;
  std::string userAgent;  // custom; empty for the engine's own
  double zoom = 1;
  int width = 0;
  int height = 0;
  Page* related = nullptr;  // the page that opened this one (window.open)
};

struct Action {
  std::string url;
  int64_t type = -1;  // WebKit's navigation type numbers (0 link ... -1 other)
  bool mainFrame = true;
  bool hasTargetFrame = true;  // false: the navigation opens a new window
  std::string sourceURL;       // the document that started it
};

struct Response {
  std::string url;
  std::string mimeType;
  int64_t status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  bool canShow = true;
  bool mainFrame = true;
};

struct Request {
  std::string url;
  std::string method;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::vector<uint8_t>> body;
};

struct Features {
  std::optional<int64_t> x, y, width, height;
};

// One custom-scheme request in flight; the host answers through it.
class SchemeTask {
 public:
  virtual ~SchemeTask() = default;
  virtual void respond(int64_t status, const std::string& mimeType,
                       const std::vector<std::pair<std::string, std::string>>& headers) = 0;
  virtual void data(const uint8_t* bytes, size_t n) = 0;
  virtual void finish() = 0;
  virtual void fail(const std::string& description) = 0;
};

// One download in flight.
class Download {
 public:
  virtual ~Download() = default;
  // The file the download writes, or none to cancel it.
  virtual void destination(const std::optional<std::string>& path) = 0;
};

struct PrintSetup {
  std::string path;  // the PDF file to write
  double paperWidth = 612, paperHeight = 792;  // points
  bool landscape = false;
  double top = 0, right = 0, bottom = 0, left = 0;  // points
  bool backgrounds = false;
};

// The stand-in's side of one web view.
class Host {
 public:
  virtual ~Host() = default;
  // ---- navigation: policies 0 cancel, 1 allow, 2 download
  virtual void decideAction(const Action& a, std::function<void(int64_t)> done) = 0;
  virtual void decideResponse(const Response& r, std::function<void(int64_t)> done) = 0;
  virtual void started() = 0;
  virtual void committed() = 0;
  virtual void finished() = 0;
  virtual void failed(bool provisional, int64_t code, const std::string& description, const std::string& url) = 0;
  virtual void processEnded() = 0;
  virtual void closedByPage() = 0;
  virtual void titleChanged(const std::string& title) = 0;
  // ---- the page's messages, each with the frame that posted it (whether it
  // is the view's main frame, its origin and its URL); a body that is not a
  // string arrives as a number
  virtual void message(const MessageHandler& handler, Value body, bool mainFrame, const Origin& origin,
                       const std::string& frameURL) = 0;
  // Whether the handler takes whole messages from the document the frame
  // shows; asked before the document's first message. Of a document it does
  // not trust, the engine hands over only the head of each message (what
  // the handler needs to answer it) and keeps the rest out of this process.
  virtual bool trusts(const MessageHandler& handler, bool mainFrame, const Origin& origin,
                      const std::string& frameURL) = 0;
  // ---- UI: the page opened by window.open (made with this page as related), or null
  virtual Page* createWindow(const Action& a, const Features& f) = 0;
  virtual void alert(const std::string& message, std::function<void()> done) = 0;
  virtual void confirm(const std::string& message, std::function<void(bool)> done) = 0;
  virtual void prompt(const std::string& message, const std::string& defaultText,
                      std::function<void(std::optional<std::string>)> done) = 0;
  virtual void openPanel(bool multiple, bool directories,
                         std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
  // camera and microphone: done(true) grants
  virtual void media(bool camera, bool microphone, const Origin& origin, std::function<void(bool)> done) = 0;
  // ---- downloads: begun (from a navigation action or a response), asked
  // for a destination, ended; each download is named by its object
  virtual void downloadBegan(Download* d, const std::string& url, bool fromAction) = 0;
  virtual void downloadDestination(Download* d, const std::string& url, const std::string& suggestedName) = 0;
  virtual void downloadEnded(Download* d, const std::optional<std::string>& error) = 0;
  // ---- custom schemes
  virtual void schemeStart(SchemeTask* task, const Request& r) = 0;
  // WebKit no longer wants the task; it is gone after this returns.
  virtual void schemeStop(SchemeTask* task) = 0;
};

// The engine's side of one web view.
class Page {
 public:
  virtual ~Page() = default;
  virtual void loadURL(const std::string& url) = 0;
  virtual void loadHTML(const std::string& html, const std::string& baseURL) = 0;
  virtual void loadFile(const std::string& fileURL, const std::string& readAccessURL) = 0;
  virtual void reload(bool fromOrigin) = 0;
  virtual void stop() = 0;
  virtual void goBack() = 0;
  virtual void goForward() = 0;
  virtual bool canGoBack() = 0;
  virtual bool canGoForward() = 0;
  virtual bool isLoading() = 0;
  virtual std::string url() = 0;
  virtual std::string title() = 0;
  virtual void setZoom(double zoom) = 0;
  virtual double zoom() = 0;
  virtual void setUserAgent(const std::string& ua) = 0;
  // The user agent in effect.
  virtual std::string userAgent() = 0;
  virtual void setInspector(bool shown) = 0;
  virtual bool inspectorShown() = 0;
  virtual void addMessageHandler(const std::string& name, const std::string& world) = 0;
  virtual void removeMessageHandler(const std::string& name, const std::string& world) = 0;
  virtual void addUserScript(const UserScript& s) = 0;
  virtual void removeUserScripts() = 0;
  // Runs script in the main frame's document, in the content world of that
  // name ("" the page's); done(value, exception or error text), when set.
  virtual void evaluate(const std::string& script, const std::string& world,
                        std::function<void(Value, std::optional<std::string>)> done) = 0;
  virtual void callAsync(const std::string& body, std::function<void(Value, std::optional<std::string>)> done) = 0;
  virtual void snapshot(std::function<void(Picture, std::string)> done) = 0;
  // What the view shows now, without waiting for the page.
  virtual Picture picture() = 0;
  virtual void printToPDF(const PrintSetup& setup, std::function<void(bool)> done) = 0;
  virtual void resize(int width, int height) = 0;
};

class Engine {
 public:
  virtual ~Engine() = default;
  virtual std::unique_ptr<Page> newPage(Host* host, const Config& config) = 0;
  // Drops a page and then its host once the engine's current callback is
  // over: a page may go while WebKit is in the middle of reporting on it.
  virtual void retire(std::unique_ptr<Page> page, std::unique_ptr<Host> host) = 0;
  // The most the engine has held of custom-scheme bodies since the last
  // call, which starts the count anew.
  struct SchemePeaks {
    size_t body = 0;    // bytes of one request's body
    size_t unread = 0;  // bytes of one response that WebKit had not read yet
  };
  virtual SchemePeaks takeSchemePeaks() = 0;
  // What pages' documents have sent this process as messages since the last
  // call, which starts the count anew.
  struct MessagePeaks {
    size_t longest = 0;  // bytes of one message's body
    size_t total = 0;    // bytes of all of them
    size_t count = 0;    // the messages
    size_t urls = 0;     // bytes of the frames' URLs that came with them
    size_t navigations = 0;  // documents' words of navigations they started
  };
  virtual MessagePeaks takeMessagePeaks() = 0;
};

// The engine, started on first use (the stand-in's part, real.cpp); null
// when the scripted engine is in use or the engine cannot start. A web view
// made while the engine asked for cannot start fails each of its loads with
// what kept the engine from starting.
Engine* realEngine();

}  // namespace standin::engine

// What the engine library exports: the engine, started once on the main
// thread; null (with a line on standard error) when it cannot start, and
// then what kept it from starting.
extern "C" standin::engine::Engine* qeloStandinWebKitGTK();
extern "C" const char* qeloStandinWebKitGTKProblem();
