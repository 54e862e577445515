#include "standin/webkitgtk/webprocess/batches.h"

#include <algorithm>
#include <vector>

#include "standin/webkitgtk/webprocess/outbox.h"
#include "standin/webkitgtk/webprocess/protocol.h"

namespace standin::engine::webprocess {
namespace {

// The longest key read: the framework reads no longer one of a call.
constexpr size_t kLongestKey = 1024;
constexpr size_t kLongestName = 64;
constexpr std::string_view kBatchEnd = "])";

// The JSON string at text[at], as written between its quotes, of at most
// max bytes; at moves past it.
std::optional<std::string_view> readString(std::string_view text, size_t& at, size_t max) {
  if (at >= text.size() || text[at] != '"') return std::nullopt;
  size_t start = ++at;
  for (; at < text.size() && at - start <= max; at++) {
    if (text[at] == '\\') {
      at++;
    } else if (text[at] == '"') {
      std::string_view s = text.substr(start, at - start);
      at++;
      return s;
    }
  }
  return std::nullopt;
}

bool take(std::string_view text, size_t& at, std::string_view what) {
  if (!text.substr(at).starts_with(what)) return false;
  at += what.size();
  return true;
}

// The top-level values of a JSON array's inside, as written; none when it is
// not one.
std::optional<std::vector<std::string_view>> entriesOf(std::string_view list) {
  std::vector<std::string_view> out;
  size_t at = 0;
  while (at < list.size()) {
    size_t start = at;
    int depth = 0;
    bool inString = false;
    for (; at < list.size(); at++) {
      char c = list[at];
      if (inString) {
        if (c == '\\') {
          at++;
        } else if (c == '"') {
          inString = false;
        }
      } else if (c == '"') {
        inString = true;
      } else if (c == '{' || c == '[') {
        depth++;
      } else if (c == '}' || c == ']') {
        if (--depth < 0) return std::nullopt;
      } else if (c == ',' && depth == 0) {
        break;
      }
    }
    if (inString || depth != 0) return std::nullopt;
    out.push_back(list.substr(start, at - start));
    if (at < list.size()) at++;
  }
  return out;
}

// Runs in the page's world of the main frame what of the batch names the
// document it shows by one of keys: the whole batch when all of it does.
void deliver(WebKitFrame* main, std::string_view script, const std::vector<std::string>& keys,
             const std::vector<std::string_view>& entries) {
  auto ours = [&keys](std::string_view key) { return std::find(keys.begin(), keys.end(), key) != keys.end(); };
  // The batch's first message may name the document it is for as a whole.
  bool named = false;
  if (entries.front().starts_with("{\"t\":\"doc\",")) {
    std::optional<std::string_view> key = keyOf(entries.front());
    if (!key || !ours(*key)) return;
    named = true;
  }
  std::vector<std::string_view> kept;
  for (std::string_view e : entries) {
    std::optional<std::string_view> key = keyOf(e);
    if (key ? ours(*key) : named) kept.push_back(e);
  }
  if (kept.empty()) return;
  std::string rebuilt;
  if (kept.size() < entries.size()) {
    rebuilt.append(kBatchPrefix);
    for (size_t i = 0; i < kept.size(); i++) rebuilt.append(i ? "," : "").append(kept[i]);
    rebuilt.append(kBatchEnd);
    script = rebuilt;
  }
  JSCContext* js = webkit_frame_get_js_context(main);
  if (JSCValue* v = jsc_context_evaluate(js, script.data(), static_cast<gssize>(script.size()))) g_object_unref(v);
  jsc_context_clear_exception(js);
  g_object_unref(js);
}

}  // namespace

std::optional<std::string_view> keyOf(std::string_view message) {
  size_t at = 0;
  if (!take(message, at, "{\"t\":") || !readString(message, at, kLongestName) || !take(message, at, ",")) {
    return std::nullopt;
  }
  if (!take(message, at, "\"k\":")) {
    // One integer member before the key: a call's or a reply's identifier, a channel's.
    if (!readString(message, at, kLongestName) || !take(message, at, ":")) return std::nullopt;
    take(message, at, "-");
    size_t digits = at;
    while (at < message.size() && message[at] >= '0' && message[at] <= '9') at++;
    if (at == digits || !take(message, at, ",") || !take(message, at, "\"k\":")) return std::nullopt;
  }
  return readString(message, at, kLongestKey);
}

void deliverBatch(WebKitWebPage* page, std::string_view script) {
  std::string_view prefix = kBatchPrefix;
  if (!script.starts_with(prefix) || !script.ends_with(kBatchEnd)) return;
  WebKitFrame* main = nullptr;
  std::vector<std::string> keys = mainDocumentKeys(page, &main);
  if (!main) return;
  std::optional<std::vector<std::string_view>> entries =
      entriesOf(script.substr(prefix.size(), script.size() - prefix.size() - kBatchEnd.size()));
  if (!keys.empty() && entries && !entries->empty()) deliver(main, script, keys, *entries);
  g_object_unref(main);
}

}  // namespace standin::engine::webprocess
