// What the documents of a view have posted to its message handlers and the
// view has not taken yet, inside WebKit's web process. WebKitGTK hands a
// view every message as fast as a page posts, and so does WebKit on macOS:
// a page that posts faster than the application's main thread takes
// messages would hold that thread for as long as it keeps posting. Here each
// document's posts wait in its own outbox, in the page's process, and the
// view's documents together have only a few on their way at a time
// (protocol.h, kPostMessage), each document in its turn, however many frames
// the page makes; the body of a message from a document the view's handler
// does not trust never leaves the process (protocol.h, kTrustQuery). These
// are bounds of the stand-in's own, which the system's web view does not
// have: they keep the application's process here from a hostile page's
// flood, and no guard of the framework relies on them.
// Web process main thread only.
#pragma once

#include <webkit2/webkit-web-extension.h>

#include <memory>
#include <string>

namespace standin::engine::webprocess {

struct Outbox;

// The name, in the stand-in's world of each document, of the function that
// gives the document's URL, or "" when it is longer than kMaxFrameURL
// (protocol.h); made when the document's world is (webprocess/pages.cpp).
inline constexpr const char* kDocumentURLFunction = "__qeloDocumentURL";

// Whether the frame still shows the document in one of whose worlds (world,
// or the page's own when null) value was made: the JavaScript context of a
// frame's world is its document's global object.
bool frameShows(WebKitFrame* frame, JSCValue* value, WebKitScriptWorld* world = nullptr);

// The outbox of the document the frame shows now, for the handler of that
// name in the content world of that name ("" the page's); standin is the
// stand-in's own world. post is the handler's post function, made in that
// content world of the document.
std::shared_ptr<Outbox> newOutbox(WebKitWebPage* page, WebKitFrame* frame, WebKitScriptWorld* standin,
                                  const std::string& handler, const std::string& world);
void setPostFunction(Outbox& o, JSCValue* post, WebKitScriptWorld* world);

// Queues body, posted by the document while the frame showed it, and sends
// what the view may take now. False, with nothing queued, when the document
// already has as much waiting as it may.
bool queuePost(const std::shared_ptr<Outbox>& o, JSCValue* body);

}  // namespace standin::engine::webprocess
