/*
 * Plays the web view's end of a scheme request and records what it is told. New builds the
 * request, Start makes the task its responder and hands it over, and the answers then come in
 * through the responder methods. Those take mu_ and pass through open, which drops and counts
 * calls once the request is stopped or finished. A body or a finish without a response first
 * records a 200 with no headers. The getters copy under the same lock, so a test can poll while
 * another thread writes.
 */
#include "testsupport/fake_scheme.h"

#include <cstdlib>

#include "base/http.h"
#include "qelo/loop.h"

namespace testsupport {

namespace {

class bodyWriterTask final : public FakeSchemeTask, public platform::SchemeBodyWriter {
 public:
  base::Error WriteBody(const std::vector<uint8_t>& chunk) override {
    std::unique_lock lock(mu_);
    // A write after the end reports success to its caller and shows only in Ignored().
    if (!open(lock)) return {};
    // The error is not cleared, so later writes fail too, and a failed write records neither a
    // response nor body bytes.
    if (bodyErr_) return bodyErr_;
    if (!responded_) respond(200, {});
    calls_.push_back("WriteBody " + std::to_string(chunk.size()));
    body_.append(chunk.begin(), chunk.end());
    return {};
  }
};

}  // namespace

std::shared_ptr<FakeSchemeTask> FakeSchemeTask::New(std::string method, std::string url, HeaderMap header,
                                                    std::string body, bool bodyWriter) {
  std::shared_ptr<FakeSchemeTask> t;
  if (bodyWriter) {
    t = std::make_shared<bodyWriterTask>();
  } else {
    // make_shared cannot reach the protected constructor; a static member can.
    t.reset(new FakeSchemeTask());
  }
  auto [ctx, cancel] = base::WithCancel(base::Background());
  t->cancel_ = cancel;
  t->req_ = std::make_shared<platform::SchemeRequest>();
  t->req_->Context = ctx;
  t->req_->Method = std::move(method);
  t->req_->URL = std::move(url);
  t->req_->Header = std::move(header);
  t->req_->Body = base::http::StringBody(std::move(body));
  return t;
}

void FakeSchemeTask::Start(platform::WindowHandler& handler) {
  req_->Responder = shared_from_this();
  handler.SchemeRequest(req_);
}

void FakeSchemeTask::Stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  // Runs after stopped_ is set and the lock released, so a responder call triggered by the
  // cancellation finds the request ended and does not deadlock on mu_.
  cancel_();
}

void FakeSchemeTask::FailBodyWrites(base::Error err) {
  std::lock_guard lock(mu_);
  bodyErr_ = std::move(err);
}

// The unused parameter makes callers show that they hold mu_.
bool FakeSchemeTask::open(std::unique_lock<std::mutex>&) {
  if (stopped_ || finished_) {
    ignored_++;
    return false;
  }
  return true;
}

void FakeSchemeTask::respond(int status, const HeaderMap& header) {
  responded_ = true;
  status_ = status;
  header_ = header;
  // Like a web view, size the body once from the announced length.
  if (auto it = header.find("Content-Length"); it != header.end() && !it->second.empty()) {
    char* end = nullptr;
    unsigned long long n = std::strtoull(it->second.front().c_str(), &end, 10);
    // Only a wholly numeric length up to 64 MiB is reserved; "12a" or a huge value leaves the body
    // to grow as it is written.
    if (end && *end == '\0' && n <= (64ull << 20)) body_.reserve(static_cast<size_t>(n));
  }
  std::string line = "Respond " + std::to_string(status);
  for (const auto& [name, values] : header) {
    // A repeated header gives one pair per value, as in "Respond 200 A=1 A=2", with names in map
    // order.
    for (const std::string& v : values) line += " " + name + "=" + v;
  }
  calls_.push_back(line);
}

void FakeSchemeTask::Fail(base::Error err) {
  std::unique_lock lock(mu_);
  // Counted before open, so ignored calls made off the main thread count as well.
  if (!qelo::isMainThread()) offMain_++;
  if (!open(lock)) return;
  finished_ = true;
  calls_.push_back("Fail " + err.Text());
}

void FakeSchemeTask::Finish() {
  std::unique_lock lock(mu_);
  if (!qelo::isMainThread()) offMain_++;
  if (!open(lock)) return;
  if (!responded_) respond(200, {});
  finished_ = true;
  calls_.push_back("Finish");
}

void FakeSchemeTask::Respond(int status, const HeaderMap& header) {
  std::unique_lock lock(mu_);
  if (!qelo::isMainThread()) offMain_++;
  if (!open(lock)) return;
  // The first response stands; a second one counts as ignored although the request is still open.
  if (responded_) {
    ignored_++;
    return;
  }
  respond(status, header);
}

void FakeSchemeTask::Write(const std::vector<uint8_t>& chunk) {
  std::unique_lock lock(mu_);
  if (!qelo::isMainThread()) offMain_++;
  // An empty chunk on an open request leaves no trace and does not trigger the default response.
  if (!open(lock) || chunk.empty()) return;
  if (!responded_) respond(200, {});
  calls_.push_back("Write " + std::to_string(chunk.size()));
  body_.append(chunk.begin(), chunk.end());
}

std::vector<std::string> FakeSchemeTask::Calls() {
  std::lock_guard lock(mu_);
  return calls_;
}
int FakeSchemeTask::Status() {
  std::lock_guard lock(mu_);
  return status_;
}
FakeSchemeTask::HeaderMap FakeSchemeTask::Header() {
  std::lock_guard lock(mu_);
  return header_;
}
std::string FakeSchemeTask::Body() {
  std::lock_guard lock(mu_);
  return body_;
}
size_t FakeSchemeTask::BodySize() {
  std::lock_guard lock(mu_);
  return body_.size();
}
bool FakeSchemeTask::Finished() {
  std::lock_guard lock(mu_);
  return finished_;
}
int FakeSchemeTask::Ignored() {
  std::lock_guard lock(mu_);
  return ignored_;
}
int FakeSchemeTask::OffMain() {
  std::lock_guard lock(mu_);
  return offMain_;
}

}  // namespace testsupport
