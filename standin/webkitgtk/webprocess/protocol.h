// What the stand-in's two halves on WebKitGTK agree on: the engine in the
// application's process (gtkpage.h) and its module in WebKit's web process
// (webprocess/pages.cpp).
#pragma once

#include <glib.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace standin::engine::webprocess {

// The script world of the stand-in's own scripts, which page script cannot
// reach. In it every document finds __qeloStandin: "view", the identifier
// of its web view (webkit_web_view_get_page_id); run(source, world), which
// runs source in the content world of that name ("" the page's own) as a
// user script runs; and handlers(names, world), which gives that world
// window.webkit.messageHandlers with those names.
inline constexpr const char* kWorld = "qelo-standin";

// The application's content worlds other than the page's are the web
// process's own, made by name on first use (webprocess/pages.cpp), each
// under this prefix and the name: the view reaches them only through this
// module, never by name through WebKit.
inline constexpr const char* kContentWorldPrefix = "qelo-standin-content:";

// A script that the view runs in the main frame's document in a content
// world other than the page's, sent to the web process: (world name, the
// script's text, whether the view waits for its value). The web process
// answers one it waits for with (threw, the value's kind, its text or the
// exception's message, its number), and no other.
inline constexpr const char* kEvaluateMessage = "qelo-standin-evaluate";
inline constexpr const char* kEvaluateSignature = "(sayb)";
inline constexpr const char* kEvaluateReplySignature = "(bysd)";

// A post of a script of a content world to one of its message handlers,
// sent by the web process to its view: (handler name, the world's name,
// posted from the main frame, the URL of the document that posted, its
// origin as the document serializes it ("null" when opaque), the body's
// kind, the body's text, the body's number). The view answers each
// once it has handed it to the handler, and a view's documents together
// have only a few unanswered at a time (webprocess/outbox.h): what one page
// can queue for the application's main thread is bounded, however fast it
// posts and however many frames post.
inline constexpr const char* kPostMessage = "qelo-standin-post";
inline constexpr const char* kPostSignature = "(ssbssyayd)";

// A document's URL longer than this goes with none of its messages and
// questions: they carry an empty URL instead. WebKit on macOS carries the
// whole URL, however long a page made it; here each message would cost the
// application's main thread in proportion (a bound of the stand-in's own).
// The document's origin goes whole.
inline constexpr size_t kMaxFrameURL = size_t{64} << 10;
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
// history, a navigation within the document (a frame's move to a fragment
// is told below), a redirect, a location change to another scheme (the
// application's own), nor a navigation a document of another origin starts
// by script. The view answers each once it has taken it, and a document has
// one unanswered at a time: of the navigations it starts meanwhile only the
// newest is told, once the view has answered.
inline constexpr const char* kNavigateMessage = "qelo-standin-navigate";
inline constexpr const char* kNavigateSignature = "(bs)";
// A longer URL is not told of: its navigation counts as the main frame's.
inline constexpr size_t kMaxNavigateURL = size_t{64} << 10;

// A document of a frame below the main one that moves within itself to a
// fragment, sent by the web process to its view: (the URL it moves to, by
// MoveDigest). It is sent as the engine fires the document's navigate event,
// before WebKit asks the view about the move (the view may still hear the
// question first); or, in a document the engine fires no navigate event in
// (a frame's first, empty document, one its element's source "about:blank"
// made, one of an opaque origin), as the engine fires its popstate event,
// just after WebKit asked. WebKit asks about every such move that the page's
// listeners let go and goes on with it whatever the view answers later, and a
// page can make one on every turn of a loop, to a URL as long as it likes:
// each move is told at once, in a word of a few bytes that holds no URL. The
// view answers each once it has taken it, and a view's documents together
// have at most kMovesOnTheirWay unanswered. The web process runs a page's
// task to its end before it hears any answer, so this is also the most moves
// of a task that are told: the view keeps as many words, and keeps as many
// questions waiting for a word that may come after them (navigations.h, as
// long as their URLs fit in what it holds), so that every move of a task up
// to this many is the frame's. A move beyond them is not told, and the view
// weighs it as it does any navigation it has no word of. The main frame's
// moves the view tells apart by itself.
inline constexpr const char* kMoveMessage = "qelo-standin-move";
inline constexpr const char* kMoveSignature = "(s)";
inline constexpr size_t kMovesOnTheirWay = 1024;

// How a move's word names its URL: SHA-256, in hex.
inline std::string MoveDigest(std::string_view url) {
  gchar* digest =
      g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(url.data()), url.size());
  std::string out = digest;
  g_free(digest);
  return out;
}

// Before a document's first post is sent on, the web process asks its view
// whether the handler trusts the document (handler name, world name, the
// frame is the main frame, the document's URL and origin); the view answers (b). Of a
// document the handler does not trust only the head of each message
// (kHeadCut) is sent: the rest never reaches the application's process.
// WebKit on macOS asks no such question and hands every message whole: this
// is a bound of the stand-in's own, which keeps a page's flood of large
// messages out of the application's process here. A handler that does not
// answer the question (webkit.h, kTrustsFrame) gets every message whole, as
// on macOS; one that answers it must act on a head as it would on the whole
// message, since on macOS it gets the whole.
inline constexpr const char* kTrustQuery = "qelo-standin-trusts";
inline constexpr const char* kTrustSignature = "(ssbss)";

// WebKit on macOS hands a message of any size to the main thread. Here a
// body longer than this is cut to it in the web process, a bound the
// system's web view does not have, so that one huge post costs the
// application's process no more than 1 MiB: one byte more than the
// largest message an application here takes, which so still sees a cut
// message as too large. A cut that falls inside a character is made after
// it: never below the bound.
inline constexpr size_t kBodyCut = (size_t{1} << 20) + 1;

// The head of an untrusted document's message, cut as above (a bound the
// system's web view does not have either).
inline constexpr size_t kHeadCut = size_t{8} << 10;

// The folder, beside the engine's library, that holds this module alone:
// WebKit loads every library it finds there into each web process.
inline constexpr const char* kModuleFolder = "qelo-standin-webprocess";

}  // namespace standin::engine::webprocess
