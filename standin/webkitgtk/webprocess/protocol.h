// What the stand-in's two halves on WebKitGTK agree on: the engine in the
// application's process (gtkpage.h) and its module in WebKit's web process
// (webprocess/pages.cpp).
#pragma once

#include <cstddef>

namespace standin::engine::webprocess {

// The script world of the stand-in's own scripts, which page script cannot
// reach. In it every document finds __qeloStandin: "view", the identifier
// of its web view (webkit_web_view_get_page_id); run(source), which runs
// source in the page's own world as a user script runs; and
// handlers(names), which gives the page's world window.webkit.messageHandlers
// with those names.
inline constexpr const char* kWorld = "qelo-standin";

// A page's post to one of its message handlers, sent by the web process to
// its view: (handler name, posted from the main frame, the URL of the
// document that posted, the body's kind, the body's text, the body's
// number, the document's origin as it serializes it: "null" for an opaque
// one, as a sandboxed document's is). The view answers each
// once it has handed it to the handler, and a view's documents together
// have only a few unanswered at a time (webprocess/outbox.h): what one page
// can queue for the application's main thread is bounded, however fast it
// posts and however many frames post.
inline constexpr const char* kPostMessage = "qelo-standin-post";
inline constexpr const char* kPostSignature = "(sbsyayds)";
enum BodyKind : unsigned char { kString = 0, kNumber = 1, kBoolean = 2, kOther = 3 };

// A navigation that a document starts, sent by the web process to its view
// as the engine fires the document's navigate event, as a link in it is
// clicked or as a form of it makes its entries, which is before WebKit asks
// the view to decide on it: (the frame it navigates is the main frame, the
// URL it goes to). WebKitGTK's question does not say which frame a
// navigation is for; this does, for the navigations seen so: a document's
// links and forms, to its own frame or to the frame their target names when
// that is certain, and its own location changes and reloads to http, https,
// file, data, blob and about URLs. Not a frame's first load or a load its
// element's source starts (the view's frame probe sees those), a step in
// history, a navigation within the document, a redirect, a location change
// to another scheme (the application's own), nor a navigation a document of
// another origin starts by script. The view answers each once it has taken it, and a document has
// one unanswered at a time: of the navigations it starts meanwhile only the
// newest is told, once the view has answered.
inline constexpr const char* kNavigateMessage = "qelo-standin-navigate";
inline constexpr const char* kNavigateSignature = "(bs)";
// A longer URL is not told of: its navigation counts as the main frame's.
inline constexpr size_t kMaxNavigateURL = size_t{64} << 10;

// Before a document's first post is sent on, the web process asks its view
// whether the handler trusts the document (handler name, the frame is the
// main frame, the document's URL, its origin); the view answers (b). Of a document the
// handler does not trust only the head of each message (kHeadCut) is sent:
// the rest never reaches the application's process.
inline constexpr const char* kTrustQuery = "qelo-standin-trusts";
inline constexpr const char* kTrustSignature = "(sbss)";

// WebKit on macOS hands a message of any size to the main thread. Here a
// body longer than this is cut to it in the web process, so that one huge
// post costs the application's main thread no more than a message the
// framework accepts: it is one byte more than the framework's own bound on
// page messages (1 MiB, qelo::kMaxPageMessage), which so still sees a cut
// message as too large and answers it. A cut that falls inside a character
// is made after it: never below the bound.
inline constexpr size_t kBodyCut = (size_t{1} << 20) + 1;

// The head of an untrusted document's message, cut as above: far more than
// the framework reads of a message it refuses (the kind, the call's
// identifier and key; control messages up to 4 KiB), so that it answers the
// head as it would the whole message.
inline constexpr size_t kHeadCut = size_t{8} << 10;

// The host's batch of messages for the document its view's main frame
// shows, as the framework evaluates it: kBatchPrefix, the messages, "])".
// The view does not run it as a script in the page but sends it to the web
// process as (ay), which lets into the page's world only what is for the
// document the frame shows (webprocess/batches.h), and answers once it has.
inline constexpr const char* kBatchPrefix = "__qelo.receive([";
inline constexpr const char* kBatchMessage = "qelo-standin-batch";

// The folder, beside the engine's library, that holds this module alone:
// WebKit loads every library it finds there into each web process.
inline constexpr const char* kModuleFolder = "qelo-standin-webprocess";

}  // namespace standin::engine::webprocess
