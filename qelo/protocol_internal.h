// The pieces behind custom-scheme serving, for the window handler and tests:
// the response writer of one request and the saving of a response to a file.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/context.h"
#include "base/errors.h"
#include "base/fs.h"
#include "base/http.h"
#include "base/http_fs.h"
#include "qelo/internal/platform/window.h"

namespace qelo {

// The response writer of one scheme request, used by its own task only. The
// answer reaches the responder on the main thread: Respond once, a Write per
// chunk, Finish. Up to 256 KiB is buffered; beyond that the writer streams in
// chunks of 256 KiB, with at most four waiting for the main thread.
class schemeWriter final : public base::http::ResponseWriter, public base::http::Flusher {
 public:
  static constexpr size_t kChunk = 256 * 1024;
  static constexpr size_t kQueuedChunks = 4;

  explicit schemeWriter(std::shared_ptr<platform::SchemeRequest> req);

  base::http::Header& Header() override { return header_; }
  // Only the first status counts.
  void WriteHeader(int code) override;
  // Fails once the web view stopped the request or the body writer failed.
  base::Result<size_t> Write(std::string_view data) override;
  void Flush() override;
  // Hands over what is left and ends the response; only the first call counts.
  void finish();
  // After a handler's panic: 500 with no header fields, unless a status was set.
  void failed();
  base::Error writeErr() const;

 private:
  void sendHead();
  std::map<std::string, std::vector<std::string>> headerMap() const;

  std::shared_ptr<platform::SchemeRequest> req_;
  base::http::Header header_;
  int status_ = 0;
  bool wroteHeader_ = false;
  std::vector<uint8_t> buf_;
  bool chunked_ = false;
  bool sentHeader_ = false;
  bool finished_ = false;
  std::shared_ptr<platform::SchemeBodyWriter> body_;
  base::Error err_;
  std::optional<base::Chan<bool>> queued_;
};

// The request record a handler gets, before the web view's header and body.
base::Result<base::http::Request> requestRecord(const base::Context& ctx, const std::string& method,
                                                 const std::string& url);
// Serves one request with h (none: 404) and finishes the answer, whatever happens.
void serveScheme(int64_t windowID, const base::http::Handler& h, std::shared_ptr<platform::SchemeRequest> req);

// What a scheme download asks of its window: the destination for a suggested
// name (run on the main thread; "" cancels), and the report of the end.
struct downloadHooks {
  std::function<std::string(const std::string& url, const std::string& name)> started;
  std::function<void(const std::string& url, const std::string& path, base::Error err)> finished;
};

// Saves the response to a custom-scheme URL in the file that started picks,
// on the calling task. The bytes go to a new file beside the destination,
// which replaces it only once the whole response is written; a failure leaves
// the destination as it was.
void downloadScheme(const downloadHooks& hooks, const std::string& url);

// The response writer of a download.
class downloadWriter final : public base::http::ResponseWriter {
 public:
  downloadWriter(const downloadHooks& hooks, std::string url) : hooks_(hooks), url_(std::move(url)) {}
  base::http::Header& Header() override { return header_; }
  void WriteHeader(int code) override;
  base::Result<size_t> Write(std::string_view data) override;
  // A failure of the handler: the download ends with err.
  void fail(base::Error err);
  // Closes and moves the file into place, then reports the end (nothing for a
  // cancelled download).
  void finish();

 private:
  std::string suggestedName() const;
  void open();

  const downloadHooks& hooks_;
  std::string url_;
  base::http::Header header_;
  bool wrote_ = false;
  std::string path_;
  std::string temp_;
  base::fs::File file_;
  base::Error err_;
};

// The name a download suggests: the Content-Disposition's filename, else the
// URL path's last element ("" when the URL does not parse).
std::string downloadName(const std::string& disposition, const std::string& url);

}  // namespace qelo
