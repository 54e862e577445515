// A loopback update feed for the updater's tests.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/http.h"
#include "qelo/internal/update/testkit/testkit.h"

namespace qelo {

// Serves files by path, each answered as set, and remembers what it was asked.
class FeedServer {
 public:
  struct File {
    std::string body;
    int status = 200;
    std::string location;  // for redirects
    bool stall = false;    // after the body, hold the answer open until the client leaves
  };

  FeedServer() : server_([this](base::http::ResponseWriter& w, base::http::Request& r) { serve(w, r); }) {}

  void Put(const std::string& path, File f) {
    std::lock_guard lock(mu_);
    files_[path] = std::move(f);
  }
  std::string URL(const std::string& path) const { return server_.URL() + path; }
  std::vector<std::string> Asked() {
    std::lock_guard lock(mu_);
    return asked_;
  }
  std::string LastUserAgent() {
    std::lock_guard lock(mu_);
    return userAgent_;
  }

 private:
  void serve(base::http::ResponseWriter& w, base::http::Request& r) {
    File f;
    {
      std::lock_guard lock(mu_);
      asked_.push_back(r.URL.Path);
      userAgent_ = r.Header.Get("User-Agent");
      auto it = files_.find(r.URL.Path);
      if (it == files_.end()) {
        w.WriteHeader(404);
        return;
      }
      f = it->second;
    }
    if (!f.location.empty()) w.Header().Set("Location", f.location);
    if (f.stall) w.Header().Set("Content-Length", std::to_string(f.body.size() + 1));
    w.WriteHeader(f.status);
    if (!f.body.empty()) [[maybe_unused]] auto n = w.Write(f.body);
    if (f.stall) base::Select({base::Recv(r.Ctx.Done()), base::After(20 * base::Second)});
  }

  std::mutex mu_;
  std::map<std::string, File> files_;
  std::vector<std::string> asked_;
  std::string userAgent_;
  update::testkit::Server server_;
};

}  // namespace qelo
