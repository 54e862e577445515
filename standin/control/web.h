// Test control of WebKit: what the pages in a web view do, and what the
// application asked of WebKit. There is no page engine: a load runs the
// navigation delegate's sequence only when the test says how it goes, a
// script is answered by the test's evaluator, and a snapshot is the test's
// image.
//
//   uintptr_t view = window->WebViewHandle();
//   standin::web::Navigate(view, {});                       // the load the program asked for
//   standin::web::SetTitle(view, "Inbox");                  // observers of "title" hear it
//   standin::web::SetEvaluator([](const std::string&) { return standin::web::Result{"42"}; });
//   standin::web::PostMessage(view, {.body = "hello"});     // to the "qelo" handler
//   auto jobs = standin::web::Prints();  standin::web::EndPrint(0, true);
//
// Views are named by their object (a web view's handle). Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace standin::web {

// ---- navigations
struct Response {
  std::string mimeType = "text/html";
  bool canShow = true;
  bool http = true;  // an HTTP response with header fields, else a plain URL response
  std::vector<std::pair<std::string, std::string>> headers;
};
struct Navigation {
  std::string url;      // empty: where the program's (or the history's) last request goes
  int64_t type = -1;    // WebKit's navigation type; -1: the one of that request (5, other)
  bool mainFrame = true;
  bool shouldDownload = false;
  Response response;
  // How the load ends: "finish", "fail-provisional" or "fail" (with the error's code and text);
  // or "pending": it stays provisional, the view's URL already its address, as WebKit's is.
  std::string end = "finish";
  int64_t errorCode = 0;
  std::string errorText;
};
// The decisions the delegate gave: 0 cancel, 1 allow, 2 download; -1 not asked.
struct Decisions {
  int64_t action = -1;
  int64_t response = -1;
};
Decisions Navigate(uintptr_t view, const Navigation& n);
// What the program asked of the view, in order: "load <url>", "html <base> <html>",
// "file <url> <read-access url>", "reload", "reloadFromOrigin", "stop", "back", "forward".
std::vector<std::string> Asked(uintptr_t view);
// What the page heard of the pointer, in order: "mouseMoved: <x>,<y>" with the
// event's place in window coordinates (a synthetic exit is at -100000,-100000).
std::vector<std::string> Pointer(uintptr_t view);
// The page's title changes; key-value observers of "title" are told.
void SetTitle(uintptr_t view, const std::string& title);

// ---- scripts
struct Result {
  std::optional<std::string> value;      // none: the script gave nothing
  std::optional<std::string> exception;  // a thrown exception's message
};
using Evaluator = std::function<Result(const std::string& script)>;
// Answers every evaluation from now on (until world::Reset); none answers nothing.
void SetEvaluator(Evaluator e);
// Scripts given to the view to evaluate in the world of that name ("" the
// page's), in order. A view on the real engine keeps none.
std::vector<std::string> Evaluated(uintptr_t view, const std::string& world = "");

// ---- what the configuration holds
struct UserScript {
  std::string source;
  int64_t injectionTime = 0;
  bool mainFrameOnly = true;
  std::string world;  // its content world's name; "" the page's
};
struct Configuration {
  std::map<std::string, std::string> preferences;  // set by key-value coding, values as text
  bool elementFullscreen = false;
  std::vector<std::string> handlers;  // the page world's script message handlers by name
  std::vector<std::pair<std::string, std::string>> worldHandlers;  // the other worlds': (world, name)
  std::vector<UserScript> scripts;
  std::vector<std::string> schemes;  // with a scheme handler
  uintptr_t schemeHandler = 0;       // of the first scheme
};
Configuration ConfigurationOf(uintptr_t view);
// The configuration object itself, as a new window request hands it over.
uintptr_t ConfigurationObject(uintptr_t view);
struct ViewState {
  std::string url;
  double pageZoom = 1;
  std::string customUserAgent;
  bool inspectable = false;
  bool inspectorVisible = false;
  bool drawsBackground = true;
  bool underPageColor = false;
  bool loading = false;
  size_t titleObservers = 0;
  bool hasNavigationDelegate = false;
  bool hasUIDelegate = false;
  bool printBackgrounds = false;  // the preference
};
ViewState State(uintptr_t view);
// WebKit's own user agent, which _userAgent answers.
inline constexpr const char* kDefaultUserAgent = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15";

// ---- snapshots: the image takeSnapshot gives (straight RGBA rows), or an error
struct Snapshot {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
  std::string error;  // non-empty: the snapshot fails with this description
};
void SetSnapshot(uintptr_t view, Snapshot s);

// ---- pictures of windows with real pages
// The last frame a window presented while it showed pages of the real
// engine: its drawing with the pages beneath it, as premultiplied BGRA rows
// (width × 4 bytes each); empty before one.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bgra;
};
Picture LastPicture(uintptr_t window);

// The most the real engine has held since the last call, which starts the
// count anew: of one custom-scheme request's body, and of one response that
// WebKit had not read yet. Zeros on the scripted engine.
struct SchemePeaks {
  size_t body = 0;
  size_t unread = 0;
};
SchemePeaks TakeSchemePeaks();
// What the pages' documents have sent the application's process as messages
// since the last call, which starts the count anew: the longest body, the
// bytes of all of them, their number, and the bytes of the frames' URLs
// that came with them; and the number of the documents' words of the
// navigations they started. Zeros on the scripted engine.
struct MessagePeaks {
  size_t longest = 0;
  size_t total = 0;
  size_t count = 0;
  size_t urls = 0;
  size_t navigations = 0;
};
MessagePeaks TakeMessagePeaks();

// ---- printing
struct PrintJob {
  bool toFile = false;  // a save job
  std::string path;     // where a save job writes
  double paperWidth = 0, paperHeight = 0;
  int64_t orientation = 0;
  double top = 0, right = 0, bottom = 0, left = 0;
  int64_t horizontalPagination = 0, verticalPagination = 0;
  bool horizontallyCentred = true, verticallyCentred = true;
  bool printPanel = true, progressPanel = true;
  bool backgrounds = false;  // the view's preference while the job runs
  bool hasDelegate = false;
};
// Print operations running as sheets, oldest first.
std::vector<PrintJob> Prints();
// Ends a running operation: a successful save job writes a one-page PDF to
// its path first; then the delegate's did-run selector hears the outcome.
void EndPrint(size_t index, bool success);

// ---- downloads
struct Download {
  std::string url;
  std::string suggestedName;
  std::vector<uint8_t> bytes;
  std::optional<std::string> failure;  // the transfer fails after half the bytes, with this text
  bool fromAction = false;              // became a download at the action, else at the response
  bool held = false;                    // the transfer waits half way for ResumeDownload
};
struct DownloadOutcome {
  std::string destination;  // where the delegate said to write; empty: cancelled
  bool finished = false;
  std::string error;  // the failure WebKit reported to the delegate
  uintptr_t held = 0;  // the WKDownload of a held transfer, still in flight
};
// WebKit refuses a destination that exists, as it does on macOS.
DownloadOutcome RunDownload(uintptr_t view, const Download& d);
// Lets a held transfer run to its end, as RunDownload would have. It goes on
// when its web view is gone, as on macOS; the delegate reference is weak, so
// a delegate freed meanwhile hears nothing.
DownloadOutcome ResumeDownload(uintptr_t download);

// ---- messages, dialogs, windows, processes
struct Origin {
  std::string protocol;
  std::string host;
  int64_t port = 0;
};
struct Message {
  std::optional<std::string> body;  // none: a number
  bool mainFrame = true;
  std::optional<Origin> origin;  // none: the origin of url
  std::string name = "qelo";
  std::optional<std::string> url;  // the frame's document; none: the view's URL
  std::string world;               // the content world of the script that posts; "" the page's
};
// False when no handler is registered under the name.
bool PostMessage(uintptr_t view, const Message& m);
// Asks the handler of m's name whether it takes whole messages from the
// document m would come from, as the real engine asks before a document's
// first message. None when there is no such handler or it does not say
// (the engine then hands over every message whole).
std::optional<bool> HandlerTrusts(uintptr_t view, const Message& m);

// What a dialog's completion handler was called with.
struct DialogAnswer {
  bool called = false;
  bool confirmed = false;              // confirm
  std::optional<std::string> text;     // prompt
  std::optional<std::vector<std::string>> paths;  // open panel
};
std::shared_ptr<const DialogAnswer> Alert(uintptr_t view, const std::string& message);
std::shared_ptr<const DialogAnswer> Confirm(uintptr_t view, const std::string& message);
std::shared_ptr<const DialogAnswer> Prompt(uintptr_t view, const std::string& prompt, const std::string& defaultText);
std::shared_ptr<const DialogAnswer> OpenPanel(uintptr_t view, bool multiple, bool directories);

struct WindowFeatures {
  std::optional<int64_t> x, y, width, height;
};
struct NewWindow {
  uintptr_t configuration = 0;  // the one handed to the delegate
  uintptr_t view = 0;           // the view the delegate answered, 0 none
};
NewWindow RequestWindow(uintptr_t view, const std::string& url, const WindowFeatures& f);
// The media type as WebKit numbers it (0 camera, 1 microphone, 2 both); the
// decision (1 grant, 2 deny), -1 when not called.
int64_t RequestMedia(uintptr_t view, const Origin& origin, int64_t type);
void TerminateProcess(uintptr_t view);
void ClosePage(uintptr_t view);

// ---- custom-scheme requests
struct StreamReads {
  size_t calls = 0;
  uint64_t largest = 0;  // the largest maxLength asked for
  bool opened = false;
  bool closed = false;
};
struct SchemeRequest {
  std::string url;
  std::string method;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::vector<uint8_t>> body;    // HTTPBody
  std::optional<std::vector<uint8_t>> stream;  // HTTPBodyStream
  int64_t streamFailAfter = -1;                // the stream's read fails past this many bytes
};
struct SchemeTask {
  bool responded = false;
  int64_t status = 0;
  std::string httpVersion;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<uint8_t> data;
  size_t pieces = 0;
  bool finished = false;
  std::optional<std::string> failure;  // the error's localized description
  std::string failureDomain;
  int64_t failureCode = 0;
  bool stopped = false;  // WebKit stopped it
  // Calls WebKit refuses (after the end, or data before a response), in order.
  std::vector<std::string> misuse;
  std::shared_ptr<const StreamReads> stream;
};
// Hands the request to the scheme handler of the URL's scheme; the task's
// handle, 0 when the view has no handler for it.
uintptr_t StartSchemeTask(uintptr_t view, const SchemeRequest& r);
// WebKit no longer wants the task (the page went away).
void StopSchemeTask(uintptr_t view, uintptr_t task);
SchemeTask Task(uintptr_t task);

}  // namespace standin::web
