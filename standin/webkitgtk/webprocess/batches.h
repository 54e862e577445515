// The host's batches for the document a view's main frame shows, inside
// WebKit's web process (protocol.h, kBatchMessage). A batch is made on the
// application's main thread for the document it last heard from, and
// arrives when the frame may show another: a page of another site that
// replaced it, whose script can watch whatever enters its world. So the
// batch is judged here, where page script cannot reach: each of its
// messages that names a document by its runtime's key goes in only when the
// document the frame shows has named that key in its own posts (outbox.h),
// and the rest only with a batch named for that document.
// Web process main thread only.
#pragma once

#include <webkit2/webkit-web-extension.h>

#include <optional>
#include <string>
#include <string_view>

namespace standin::engine::webprocess {

// The runtime key a bridge message names, as the framework and its page
// runtime write it: {"t":kind,"k":key...} or {"t":kind,name:integer,"k":key...},
// the key as written between its quotes (a runtime's keys are letters and
// digits, which both write alike); none for any other message.
std::optional<std::string_view> keyOf(std::string_view message);

// Runs in the page's world of the main frame what of the batch (a script
// that begins with kBatchPrefix) is for the document the frame shows.
void deliverBatch(WebKitWebPage* page, std::string_view script);

}  // namespace standin::engine::webprocess
