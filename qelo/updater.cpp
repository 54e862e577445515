// The updater's check: the feed, the manifest, the version comparison, and the
// one HTTP GET that every update request goes through.
#include "qelo/updater.h"

#include <arpa/inet.h>

#include <cstring>
#include <memory>

#include "base/chan.h"
#include "base/format.h"
#include "base/fs.h"
#include "base/http_client.h"
#include "base/json.h"
#include "base/task.h"
#include "qelo/app.h"
#include "qelo/startup.h"
#include "qelo/updater_internal.h"

#ifndef QELO_UPDATE_FEED
#define QELO_UPDATE_FEED ""
#endif
#ifndef QELO_UPDATE_PUBLIC_KEY
#define QELO_UPDATE_PUBLIC_KEY ""
#endif

namespace qelo {

UpdaterModule Updater;

const std::string_view updateFeed = QELO_UPDATE_FEED;
const std::string_view updatePublicKey = QELO_UPDATE_PUBLIC_KEY;

namespace {

constexpr std::string_view kFrameworkAgent = "Qelo/0.4.5 ";
// Apart from the calls at the full size and at the end, progress is told at most about ten times a
// second, however small the reads are.
constexpr base::Duration kProgressEvery = 100 * base::Millisecond;

// Stops a transfer whose status is not 200 before its body is read.
const base::Error errNotOK = base::NewError("status is not 200");

// The shared state of a streamed answer: the task that runs the request hands
// over the header once, then the body in pieces, then how it ended.
struct streamState {
  // Room for one header, so the request task can hand it over and go on.
  base::Chan<base::Result<base::http::Response>> head{1};
  // Four waiting pieces at most: a slow reader holds the transfer back instead of letting the body
  // pile up in memory.
  base::Chan<std::string> pieces{4};
  base::Chan<base::Error> end{1};
  base::CancelFunc cancel;
};

// A response body read as the request task receives it. Closing it (its
// destructor) aborts the transfer and waits for the task to let go.
class streamedBody final : public base::http::BodyReader {
 public:
  explicit streamedBody(std::shared_ptr<streamState> s) : s_(std::move(s)) {}
  // The order matters. Cancelling first keeps the drain from fetching the rest of the body, and
  // the drain frees a task that waits on a full channel. The end is sent once, so it is awaited
  // here only if Read has not taken it already; a second Recv would wait forever.
  ~streamedBody() override {
    s_->cancel();
    while (s_->pieces.Recv()) {
    }
    if (!ended_) s_->end.Recv();
  }

  base::Result<size_t> Read(char* p, size_t n) override {
    // A piece may be larger than the caller's buffer, so pos_ marks how much of it is used up.
    // With a piece of 10 bytes and n = 4, three calls give 4, 4 and 2 bytes, and the fourth waits
    // for the next piece. A result of 0 means the end, so callers must ask for at least one byte.
    while (pos_ == piece_.size()) {
      if (ended_) {
        if (err_) return err_;
        return size_t{0};
      }
      std::optional<std::string> next = s_->pieces.Recv();
      if (!next) {
        // The outcome is kept, so later calls give the same error or the same 0 without touching
        // the channels again.
        ended_ = true;
        err_ = s_->end.Recv().value_or(base::Error());
        continue;
      }
      piece_ = std::move(*next);
      pos_ = 0;
    }
    size_t k = std::min(n, piece_.size() - pos_);
    std::memcpy(p, piece_.data() + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  std::shared_ptr<streamState> s_;
  std::string piece_;
  size_t pos_ = 0;
  bool ended_ = false;
  base::Error err_;
};

void runRequest(const std::shared_ptr<streamState>& s, const base::Context& ctx,
                const base::http::ClientRequest& req) {
  bool headSent = false;
  base::http::BodyOptions opts;
  opts.OnHeader = [&](const base::http::Response& r) -> base::Error {
    headSent = true;
    s->head.Send(r);
    return r.StatusCode == 200 ? base::Error() : errNotOK;
  };
  opts.OnData = [&](std::string_view b) -> base::Error {
    // With four pieces waiting, Send alone would block. Waiting on the context as well lets a
    // cancelled transfer stop here; index 1 is the context's case.
    if (base::Select({base::Send(s->pieces, std::string(b)), base::Recv(ctx.Done())}) == 1) return ctx.Err();
    return {};
  };
  // Redirects obey the rule of the first address too, otherwise an HTTPS address could lead on to
  // plain HTTP.
  opts.CheckRedirect = [](const base::Url& next) { return requireHTTPS(next, next.String()); };
  base::Result<base::http::Response> resp = base::http::DefaultClient().Do(ctx, req, opts);
  // When the request fails before any header, httpGet still waits on head, so the failure itself
  // is sent there.
  if (!headSent) s->head.Send(resp);
  // The end goes in before pieces is closed, so a reader that finds pieces closed has the outcome
  // waiting.
  s->end.Send(resp.ok() ? base::Error() : resp.error());
  s->pieces.Close();
}

}  // namespace

bool isLoopback(std::string_view host) {
  if (host == "localhost") return true;
  std::string h(host);
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

// Plain HTTP passes for a loopback host only. The address in asked serves the message and takes no
// part in the decision.
base::Error requireHTTPS(const base::Url& u, const std::string& asked) {
  if (u.Scheme == "https" || (u.Scheme == "http" && isLoopback(u.Hostname()))) return {};
  return base::Errorf("refusing to download %s: updates need HTTPS", asked);
}

std::string userAgent() { return std::string(kFrameworkAgent) + App.Name() + "/" + App.Version(); }

// Returns once the header is in; the body is then read from the running transfer. The caller owns
// that body, and destroying it ends the transfer.
base::Result<update::Body> httpGet(const base::Context& ctx, const std::string& url) {
  base::Result<base::Url> u = base::ParseUrl(url);
  if (!u.ok()) return u.error();
  if (base::Error err = requireHTTPS(*u, url)) return err;
  base::Result<base::http::ClientRequest> req = base::http::NewRequest("GET", url);
  if (!req.ok()) return req.error();
  req->Header.Set("User-Agent", userAgent());

  auto s = std::make_shared<streamState>();
  base::ContextWithCancel cc = base::WithCancel(ctx);
  s->cancel = cc.cancel;
  base::Go([s, ctx = cc.ctx, req = std::move(*req)] { runRequest(s, ctx, req); });
  // Made before the header is awaited, so that each return below destroys the body, which cancels
  // the request and waits for its task.
  auto body = std::make_unique<streamedBody>(s);
  // The dereference holds because runRequest sends a head on both paths, from OnHeader or after Do
  // has failed.
  base::Result<base::http::Response> head = *s->head.Recv();
  if (!head.ok()) return head.error();
  if (head->StatusCode != 200) return base::Errorf("GET %s: %s", url, head->Status);
  return update::Body(std::move(body));
}

base::Result<size_t> progressReader::Read(char* p, size_t want) {
  base::Result<size_t> got = r.Read(p, want);
  if (got.ok()) n += static_cast<int64_t>(*got);
  if (fn) {
    base::Time t = now();
    bool ended = !got.ok() || *got == 0;
    // The end, an error and the full size are reported at once, whatever the time since the last
    // call. A complete download may thus report its total twice: with its last bytes, then with
    // the read that returns 0.
    if (ended || n == total || t.Sub(last) > kProgressEvery) {
      last = t;
      fn(n, total);
    }
  }
  return got;
}

bool updatesPossible(std::string_view feed, std::string_view key, bool production,
                     const std::function<base::Result<std::string>()>& target) {
  if (feed.empty() || key.empty() || !production) return false;
  base::Result<std::string> bundle = target();
  if (!bundle.ok()) return false;
  // Creating a folder is the real test, since installUpdate needs to make its staging folder in
  // this same place. The probe is removed at once.
  base::Result<std::string> probe = base::fs::MkdirTemp(base::fs::Dir(*bundle), ".qelo-update-*");
  if (!probe.ok()) return false;
  base::fs::RemoveAll(*probe);
  return true;
}

bool UpdaterModule::Enabled() const { return updatesPossible(updateFeed, updatePublicKey, !IsDev(), installTarget); }

base::Result<std::optional<Update>> UpdaterModule::Check(const base::Context& ctx) const {
  if (!Enabled()) return base::NewError("qelo: updates are not enabled for this build");
  return checkUpdate(ctx, std::string(updateFeed), std::string(updatePublicKey), App.Version());
}

base::Result<std::optional<Update>> checkUpdate(const base::Context& ctx, const std::string& feed,
                                                const std::string& key, const std::string& version) {
  auto failed = [](const base::Error& err) { return base::Errorf("qelo: checking for updates: %w", err); };
  // ResolveFeed is handed httpGet, so its requests also fall under the HTTPS rule.
  base::Result<std::string> manifestURL = update::ResolveFeed(ctx, feed, httpGet);
  if (!manifestURL.ok()) return failed(manifestURL.error());
  update::Manifest m;
  {
    base::Result<update::Body> body = httpGet(ctx, *manifestURL);
    if (!body.ok()) return failed(body.error());
    base::Result<std::string> text = update::ReadAtMost(**body, kMaxManifest);
    if (!text.ok()) return failed(text.error());
    base::json::DecodeOptions exact;
    exact.ExactKeys = true;
    if (base::Error err = base::json::DecodeFirst(*text, m, exact)) return failed(err);
  }
  // Only presence is tested here. Sizes and the signature are checked during the install, by
  // installUpdate and download.
  if (m.Version.empty() || m.URL.empty() || m.Signature.empty()) {
    return base::NewError("qelo: checking for updates: incomplete manifest");
  }
  // An equal or older version counts as up to date, so a feed cannot offer a downgrade.
  if (update::Compare(m.Version, version) <= 0) return std::optional<Update>();
  Update u;
  u.Version = m.Version;
  u.Notes = m.Notes;
  u.Date = base::ParseRFC3339(m.Date).value_or(base::Time());
  // The manifest is moved last, after the fields above have been copied out of it.
  u.manifest = std::move(m);
  u.key = key;
  u.current = version;
  return std::optional<Update>(std::move(u));
}

}  // namespace qelo
