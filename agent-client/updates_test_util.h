// A loopback server for release manifests: answers every request with the
// status and body the test sets, and remembers the requests' headers.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/context.h"
#include "base/http.h"
#include "base/http_server.h"
#include "base/task.h"
#include "base/time.h"

namespace agentclient::apptest {

// One mutex guards the answer and the request log, as the handler runs on server threads while the
// test calls the public methods.
class ManifestServer {
 public:
  ManifestServer() : srv_([this](base::http::ResponseWriter& w, base::http::Request& r) { serve(w, r); }) {
    // Port 0 lets the system pick a free port; url() reads the chosen one back from Addr().
    base::Error err = srv_.Listen("127.0.0.1:0");
    EXPECT_FALSE(err) << err.Text();
    auto [ctx, cancel] = base::WithCancel(base::Background());
    cancel_ = cancel;
    base::Go([srv = srv_, ctx = ctx, done = done_]() mutable { done.Send(srv.Serve(ctx)); });
  }
  ~ManifestServer() {
    // Cancelling must come before the wait, since Serve reports on done_ only when it returns. The
    // handler captures this, so the members should outlive it; ten seconds bounds the wait.
    cancel_();
    (void)base::Select({base::Recv(done_), base::After(10 * base::Second)});
  }
  ManifestServer(const ManifestServer&) = delete;
  ManifestServer& operator=(const ManifestServer&) = delete;

  // "http://127.0.0.1:port" followed by path.
  std::string url(const std::string& path = "/agent-release/latest/manifest.json") const {
    return "http://" + srv_.Addr() + path;
  }

  void answer(int status, std::string body) {
    std::lock_guard lock(mu_);
    status_ = status;
    body_ = std::move(body);
  }

  std::vector<base::http::Header> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void serve(base::http::ResponseWriter& w, base::http::Request& r) {
    int status;
    std::string body;
    {
      // Status and body are copied as a pair under the lock, so a concurrent answer() cannot mix
      // old with new, and the response is written without holding mu_.
      std::lock_guard lock(mu_);
      requests_.push_back(r.Header);
      status = status_;
      body = body_;
    }
    w.Header().Set("Content-Type", "application/json");
    w.WriteHeader(status);
    (void)w.Write(body);
  }

  mutable std::mutex mu_;
  int status_ = 200;
  std::string body_;
  std::vector<base::http::Header> requests_;
  base::http::Server srv_;
  base::CancelFunc cancel_;
  base::Chan<base::Error> done_{1};
};

}  // namespace agentclient::apptest
