/*
 * Gives pages something real to call and load. Calls from pages run on one process-wide Echo
 * object, and the tests read what those calls left there through ChannelSent and Marks, from
 * outside the page. Serve binds that object and sets up the handlers for the application's own
 * pages, while ServeDir and HeldServer answer over loopback HTTP. ServeDir's servers last as long
 * as the process, but a HeldServer stops with its object.
 */
#include "qelo/webkittest/services.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "base/chan.h"
#include "base/context.h"
#include "base/http_fs.h"
#include "base/http_server.h"
#include "base/task.h"
#include "qelo/protocol.h"
#include "qelo/service.h"
#include "qelo/webkittest/pages.h"

namespace webkittest {

// A service for the pages to call: a reply, an error, a stream over a channel.
struct Echo {
  std::string Hello(std::string name) { return "hello " + name; }
  base::Error Fail(std::string why) { return base::NewError(why); }
  int Add(int a, int b) { return a + b; }
  // Sends 0 .. n-1 to the page, each send waiting while the page lags.
  base::Error Count(const base::Context&, int n, qelo::Channel<int>& out) {
    sent = 0;
    for (int i = 0; i < n; i++) {
      if (base::Error err = out.Send(i)) return err;
      // Counted only once Send has succeeded: if the send of 3 fails, sent stays at 3, for the
      // values 0, 1 and 2.
      sent++;
    }
    return {};
  }
  // A call that takes a while.
  int Nap(const base::Context& ctx, int millis) {
    (void)base::Sleep(ctx, millis * base::Millisecond);
    return millis;
  }
  // How long a text the page sent, read whole.
  int Length(std::string text) { return static_cast<int>(text.size()); }
  // Notes that it ran, and for whom.
  std::string Mark(std::string tag) {
    std::lock_guard lock(mu);
    marks.push_back(tag);
    return tag;
  }
  std::atomic<int> sent = 0;
  std::mutex mu;
  std::vector<std::string> marks;
};

Echo echo;

}  // namespace webkittest
QELO_SERVICE(webkittest::Echo, Hello, Fail, Add, Count, Nap, Mark, Length);

namespace webkittest {

int ChannelSent() { return echo.sent.load(); }

// Returns a copy made under the lock, so a test can search it while further calls add tags.
std::vector<std::string> Marks() {
  std::lock_guard lock(echo.mu);
  return echo.marks;
}

std::string DownloadBody() {
  std::string body;
  // The values run 0, 7, 14 and so on, wrapping at 251 (i = 36 gives 252 % 251 = 1). The pattern
  // repeats every 251 bytes, out of step with power-of-two blocks, so a lost or swapped block
  // shows in a comparison.
  for (int i = 0; i < 4096; i++) body += static_cast<char>(i * 7 % 251);
  return body;
}

void Serve() {
  if (base::Error err = qelo::Bind(&echo)) std::abort();
  qelo::SetFrontend(base::http::Dir(PagesDir()));
  // ?sandboxed: the page in an origin of its own, whose scripts run.
  base::http::Handler files = qelo::FileServer(base::http::Dir(PagesDir()));
  qelo::Protocol.Handle("app", [files](base::http::ResponseWriter& w, base::http::Request& r) {
    // Only the exact query matches. The header has to be set before files writes the response.
    if (r.URL.RawQuery == "sandboxed") w.Header().Set("Content-Security-Policy", "sandbox allow-scripts");
    files(w, r);
  });
}

std::string ServeDir(const std::string& host, const std::string& dir) {
  static std::mutex mu;
  static std::map<std::string, std::string> served;
  std::lock_guard lock(mu);
  std::string key = host + " " + dir;
  // A second server would get another port and so be another origin; repeated calls must give the
  // same base URL.
  if (auto it = served.find(key); it != served.end()) return it->second;
  // Serves for the rest of the process, as the frontend does; /download.bin
  // is an attachment, which a page cannot show.
  base::http::Handler files = qelo::FileServer(base::http::Dir(dir));
  auto* server = new base::http::Server([files](base::http::ResponseWriter& w, base::http::Request& r) {
    if (r.URL.Path != "/download.bin") return files(w, r);
    w.Header().Set("Content-Type", "application/octet-stream");
    w.Header().Set("Content-Disposition", "attachment; filename=\"labels.bin\"");
    (void)w.Write(DownloadBody());
  });
  // Port 0 lets the system choose a free port. A failure returns an empty string and is not
  // stored, so a later call tries again.
  if (base::Error err = server->Listen(host + ":0")) return "";
  base::Go([server] { (void)server->Serve(base::Background()); });
  std::string base = "http://" + server->Addr() + "/";
  served[key] = base;
  return base;
}

std::string ServeOn(const std::string& host) { return ServeDir(host, PagesDir()); }

// Shared with the request handler, which keeps its own reference, so a request still running after
// the HeldServer is gone has valid state.
struct HeldServer::state {
  base::ContextWithCancel release = base::WithCancel(base::Background());
  base::ContextWithCancel serving = base::WithCancel(base::Background());
  std::atomic<int> status = 200;
  base::Signal asked;
  std::string addr;
};

HeldServer::HeldServer() : s_(std::make_shared<state>()) {
  base::http::Server server([s = s_](base::http::ResponseWriter& w, base::http::Request& r) {
    // Answers without signalling asked, so WaitAsked reports the request for /blocked.html that
    // follows, which is held like any other.
    if (r.URL.Path == "/redirect") {
      w.Header().Set("Location", "/blocked.html");
      w.WriteHeader(302);
      return;
    }
    // Signalled before the wait, so a test knows the request is pending. Once cancelled, release
    // stays done, and later requests pass straight through.
    s->asked.Notify();
    (void)base::Select({base::Recv(s->release.ctx.Done()), base::Recv(r.Ctx.Done()), base::After(kPageBound)});
    if (s->status == 204) {
      w.WriteHeader(204);
      return;
    }
    w.Header().Set("Content-Type", "text/html");
    (void)w.Write("<!doctype html><title>Held</title><script>parent.postMessage({ loaded: location.href }, '*');"
                  "</script>");
  });
  if (server.Listen("127.0.0.3:0")) std::abort();
  s_->addr = server.Addr();
  base::Go([server, ctx = s_->serving.ctx]() mutable { (void)server.Serve(ctx); });
}

HeldServer::~HeldServer() {
  s_->release.cancel();
  s_->serving.cancel();
}

std::string HeldServer::URL(const std::string& path) const { return "http://" + s_->addr + path; }

bool HeldServer::WaitAsked() const { return s_->asked.WaitFor(kPageBound); }

void HeldServer::Release(int status) {
  // Stored before the cancel, since a handler woken by it reads the status next.
  s_->status = status;
  s_->release.cancel();
}

}  // namespace webkittest
