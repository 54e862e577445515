#include "base/http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "base/chan.h"
#include "base/context.h"
#include "base/format.h"
#include "base/http_client.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "base/task.h"
#include "base/testing_held_conns.h"
#include "base/testing_server.h"
#include "base/url.h"

namespace base::http {
namespace {

using testserver::ConnectTo;
using testserver::kBound;
using testserver::RecvWithin;
using testserver::Served;

// A loopback client that speaks raw bytes, for what a library client hides:
// half-sent requests, pipelining, chunked uploads, seeing the server hang up.
class RawClient {
 public:
  struct Response {
    int status = 0;
    std::map<std::string, std::string> header;  // lower-case names
    std::string body;
    bool has(const std::string& name) const { return header.count(name) > 0; }
    std::string get(const std::string& name) const {
      auto it = header.find(name);
      return it == header.end() ? "" : it->second;
    }
  };

  explicit RawClient(const std::string& addr) : fd_(ConnectTo(addr)), connected_(fd_ >= 0) {}
  ~RawClient() { Close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }

  bool Send(std::string_view data) {
    while (!data.empty()) {
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, static_cast<int>(kBound.Milliseconds())) != 1) return false;
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // The next response; nullopt when none came within the bound.
  std::optional<Response> Read(bool head = false) {
    size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return std::nullopt;
    }
    Response r;
    auto lines = Split(std::string_view(buf_).substr(0, end), "\r\n");
    buf_.erase(0, end + 4);
    auto statusLine = Split(lines[0], " ");
    if (statusLine.size() < 2) return std::nullopt;
    r.status = std::stoi(statusLine[1]);
    for (size_t i = 1; i < lines.size(); ++i) {
      auto kv = Cut(lines[i], ":");
      r.header[ToLower(kv.before)] = TrimSpace(kv.after);
    }
    if (head || r.status < 200 || r.status == 204 || r.status == 304) return r;
    if (r.get("transfer-encoding") == "chunked") {
      for (;;) {
        size_t eol;
        while ((eol = buf_.find("\r\n")) == std::string::npos) {
          if (!fill()) return std::nullopt;
        }
        auto size = ParseUint(buf_.substr(0, eol), 16);
        if (!size) return std::nullopt;
        while (buf_.size() < eol + 2 + *size + 2) {
          if (!fill()) return std::nullopt;
        }
        r.body += buf_.substr(eol + 2, *size);
        buf_.erase(0, eol + 2 + *size + 2);
        if (*size == 0) return r;
      }
    }
    if (r.has("content-length")) {
      size_t n = std::stoul(r.get("content-length"));
      while (buf_.size() < n) {
        if (!fill()) return std::nullopt;
      }
      r.body = buf_.substr(0, n);
      buf_.erase(0, n);
      return r;
    }
    while (fill()) {
    }
    if (!eof_) return std::nullopt;
    r.body = std::move(buf_);
    buf_.clear();
    return r;
  }

  // True when the server hung up within the bound (whatever else it sent).
  bool WaitClosed() { return WaitClosedWithin(kBound); }
  bool WaitClosedWithin(Duration bound) {
    while (fill(bound)) {
    }
    return eof_;
  }

  // True when the server reset the connection within the bound, seen without
  // reading any of what it sent.
  bool WaitResetWithin(Duration bound) {
    pollfd p{fd_, 0, 0};  // only hang-ups and errors
    return ::poll(&p, 1, static_cast<int>(bound.Milliseconds())) == 1 && (p.revents & (POLLHUP | POLLERR)) != 0;
  }

  // From now on each read takes at most bytes and is followed by a pause:
  // a client that reads, but slowly.
  void PaceReads(size_t bytes, Duration pause) {
    readMax_ = bytes;
    readPause_ = pause;
  }

 private:
  // Reads more; false at the end of the stream or when the bound passed.
  bool fill(Duration bound = kBound) {
    if (eof_ || fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(bound.Milliseconds())) != 1) return false;
    char tmp[64 << 10];
    ssize_t n = ::recv(fd_, tmp, std::min(sizeof tmp, readMax_), 0);
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    buf_.append(tmp, static_cast<size_t>(n));
    if (readPause_ > Duration()) (void)Sleep(Background(), readPause_);
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  bool eof_ = false;
  std::string buf_;
  size_t readMax_ = SIZE_MAX;
  Duration readPause_;
};

std::string get(std::string_view path, std::string_view extra = "") {
  return Sprintf("GET %s HTTP/1.1\r\nHost: test\r\n%s\r\n", path, extra);
}

// One handler per path for the framing cases.
void framingHandler(ResponseWriter& w, Request& r) {
  const std::string& p = r.URL.Path;
  if (p == "/small") {
    (void)w.Write("hello");
  } else if (p == "/large") {
    std::string chunk(1000, 'x');
    for (int i = 0; i < 10; ++i) (void)w.Write(chunk);
  } else if (p == "/nocontent") {
    w.WriteHeader(204);
    auto n = w.Write("x");
    w.Header().Set("X-Ignored", "late");
    if (!n && base::Is(n.error(), ErrBodyNotAllowed)) (void)0;
  } else if (p == "/declared") {
    w.Header().Set("Content-Length", "3");
    auto over = w.Write("abcdef");
    (void)w.Write(over ? "bad" : "abc");
  } else if (p == "/close") {
    w.Header().Set("Connection", "close");
    (void)w.Write("bye");
  } else if (p == "/inject") {
    w.Header().Set("X-Bad", "a\r\nSet-Cookie: evil=1");
    (void)w.Write("ok");
  }
}

TEST(HttpServerTest, ResponseFraming) {
  struct Case {
    std::string name;
    std::string request;
    bool head;
    int status;
    std::string contentLength;  // "-" when absent
    bool chunked;
    std::string body;
    bool keepAlive;
  };
  const std::string large(10000, 'x');
  const std::vector<Case> cases = {
      {"small body has a length", get("/small"), false, 200, "5", false, "hello", true},
      {"large body is chunked", get("/large"), false, 200, "-", true, large, true},
      {"HTTP/1.0 large body ends with the connection", "GET /large HTTP/1.0\r\n\r\n", false, 200, "-",
       false, large, false},
      {"HTTP/1.0 keep-alive small body", "GET /small HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", false,
       200, "5", false, "hello", true},
      {"204 carries no body", get("/nocontent"), false, 204, "-", false, "", true},
      {"HEAD small answers the length without the body", "HEAD /small HTTP/1.1\r\nHost: t\r\n\r\n", true,
       200, "5", false, "", true},
      {"HEAD large answers without a body", "HEAD /large HTTP/1.1\r\nHost: t\r\n\r\n", true, 200, "-",
       false, "", true},
      {"a write past the declared length fails", get("/declared"), false, 200, "3", false, "abc", true},
      {"client asks to close", get("/small", "Connection: close\r\n"), false, 200, "5", false, "hello",
       false},
      {"handler asks to close", get("/close"), false, 200, "3", false, "bye", false},
      {"line breaks in a value stay inside it", get("/inject"), false, 200, "2", false, "ok", true},
  };
  Served s(framingHandler);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(s.addr());
    ASSERT_TRUE(client.Send(c.request));
    auto r = client.Read(c.head);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->has("content-length") ? r->get("content-length") : "-", c.contentLength);
    EXPECT_EQ(r->get("transfer-encoding") == "chunked", c.chunked);
    EXPECT_EQ(r->body, c.body);
    EXPECT_FALSE(r->has("set-cookie"));
    EXPECT_FALSE(r->has("x-ignored"));
    if (c.keepAlive) {
      // The connection carries a second request, so no stray body bytes were left.
      ASSERT_TRUE(client.Send(get("/small")));
      auto again = client.Read();
      ASSERT_TRUE(again);
      EXPECT_EQ(again->body, "hello");
    } else {
      EXPECT_EQ(r->get("connection"), "close");
      EXPECT_TRUE(client.WaitClosed());
    }
  }
}

TEST(HttpServerTest, RequestFieldsAndPipelining) {
  Chan<std::string> seen(8);
  Served s([&](ResponseWriter& w, Request& r) {
    seen.Send(Sprintf("%s %s %s host=%s uri=%s q=%s len=%d accept=%s", r.Method, r.URL.Path, r.Proto,
                      r.Host, r.RequestURI, r.URL.Query().Get("a"), r.ContentLength,
                      r.Header.Get("accept")));
    EXPECT_TRUE(HasPrefix(r.RemoteAddr, "127.0.0.1:"));
    EXPECT_FALSE(r.Header.Has("Host"));
    auto body = ReadAll(*r.Body, -1);
    (void)w.Write(body ? *body : "read failed");
  });
  RawClient client(s.addr());
  // Two requests in one write: the second waits in the buffer while the first is served.
  ASSERT_TRUE(client.Send("POST /p%20q?a=1 HTTP/1.1\r\nHost: h:1\r\nAccept: x/y\r\nContent-Length: 3\r\n\r\nabc" +
                          get("/second?a=2")));
  auto first = client.Read();
  auto second = client.Read();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->body, "abc");
  EXPECT_EQ(second->body, "");
  EXPECT_EQ(RecvWithin(seen), "POST /p q HTTP/1.1 host=h:1 uri=/p%20q?a=1 q=1 len=3 accept=x/y");
  EXPECT_EQ(RecvWithin(seen), "GET /second HTTP/1.1 host=test uri=/second?a=2 q=2 len=0 accept=");
}

TEST(HttpServerTest, ChunkedRequestBody) {
  Chan<int64_t> lengths(4);
  Served s([&](ResponseWriter& w, Request& r) {
    lengths.Send(r.ContentLength);
    auto body = ReadAll(*r.Body, -1);
    if (!body) {
      w.WriteHeader(400);
      (void)w.Write(body.error().Text());
      return;
    }
    (void)w.Write("[" + *body + "]" + (r.Header.Has("Transfer-Encoding") ? "te" : ""));
  });
  RawClient client(s.addr());
  ASSERT_TRUE(client.Send("POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\n\r\n"));
  auto r = client.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "[hello world]");
  EXPECT_EQ(RecvWithin(lengths), -1);

  // A broken chunk fails the handler's read and ends the connection.
  ASSERT_TRUE(client.Send("POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "zz\r\nhello\r\n0\r\n\r\n"));
  r = client.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_TRUE(client.WaitClosed());
}

// The threads of this process now.
int threadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (HasPrefix(line, "Threads:")) return std::stoi(line.substr(8));
  }
  return -1;
}

TEST(HttpServerTest, AnIncompleteRequestHoldsNoThread) {
  constexpr int kWaiting = 64;
  std::atomic<int> calls{0};
  Served s([&](ResponseWriter& w, Request& r) {
    ++calls;
    auto body = ReadAll(*r.Body, -1);
    (void)w.Write(body ? *body : body.error().Text());
  });
  auto ask = [&] {
    RawClient probe(s.addr());
    return probe.Send(get("/")) && probe.Read().has_value();
  };
  ASSERT_TRUE(ask());  // the task that serves requests exists
  const int before = threadCount();
  std::vector<std::unique_ptr<RawClient>> waiting;
  for (int i = 0; i < kWaiting; ++i) {
    waiting.push_back(std::make_unique<RawClient>(s.addr()));
    ASSERT_TRUE(waiting.back()->Send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\nhello"));
  }
  // Requests on new connections, answered after the server has taken in
  // what the waiting ones sent (each I/O thread gets some).
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(ask());
  EXPECT_LE(threadCount() - before, 2) << "threads wait for bodies that have not arrived";
  EXPECT_EQ(calls.load(), 5);
  // Each handler gets its body whole once it is in.
  for (auto& c : waiting) ASSERT_TRUE(c->Send("world"));
  for (auto& c : waiting) {
    auto r = c->Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "helloworld");
  }
}

TEST(HttpServerTest, ABodyOverTheLimitIsNotRead) {
  constexpr int64_t kLimit = 64 << 10;
  struct Case {
    std::string name;
    std::string request;  // the start of it: the rest is never needed
    bool tooLarge;
  };
  const std::string chunk = Sprintf("%x\r\n%s\r\n", 48 << 10, std::string(48 << 10, 'c'));
  const std::vector<Case> cases = {
      {"announced one byte over",
       Sprintf("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: %d\r\n\r\n", kLimit + 1), true},
      {"announced far over, with the client waiting to be told to go on",
       "POST / HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 67108864\r\n\r\n", true},
      {"chunked, running past the limit",
       "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk + chunk, true},
      {"exactly at the limit",
       Sprintf("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: %d\r\n\r\n%s", kLimit, std::string(kLimit, 'a')),
       false},
  };
  Chan<std::string> seen(4);
  Served s(
      [&](ResponseWriter& w, Request& r) {
        auto body = ReadAll(*r.Body, -1);
        seen.Send(body ? std::to_string(body->size()) : body.error().Text());
        w.WriteHeader(body ? 200 : 413);
      },
      {.MaxBodyBytes = kLimit});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(s.addr());
    ASSERT_TRUE(client.Send(c.request));
    EXPECT_EQ(RecvWithin(seen), c.tooLarge ? ErrBodyTooLarge.Text() : std::to_string(kLimit));
    auto r = client.Read();
    ASSERT_TRUE(r);  // the answer, not a 100 Continue for a body that is not wanted
    EXPECT_EQ(r->status, c.tooLarge ? 413 : 200);
    if (c.tooLarge) {
      // The rest of the body may still be on its way: the connection cannot carry on.
      EXPECT_EQ(r->get("connection"), "close");
      EXPECT_TRUE(client.WaitClosed());
    }
  }
}

TEST(HttpServerTest, ExpectContinueAnsweredBeforeTheBody) {
  Served s([](ResponseWriter& w, Request& r) {
    auto body = ReadAll(*r.Body, -1);
    (void)w.Write(body ? *body : "");
  });
  RawClient client(s.addr());
  ASSERT_TRUE(client.Send("PUT / HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n"));
  auto interim = client.Read();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->status, 100);
  ASSERT_TRUE(client.Send("data"));
  auto r = client.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "data");
}

TEST(HttpServerTest, LargeUploadThroughTheHttpClient) {
  Served s([](ResponseWriter& w, Request& r) {
    auto body = ReadAll(*r.Body, 8 << 20);
    (void)w.Write(body ? std::to_string(body->size()) + " " + r.Header.Get("Content-Type") : body.error().Text());
  });
  Client client({.Timeout = kBound});
  auto resp = client.Post(Background(), s.url("/upload"), "application/octet-stream",
                          std::string(3 << 20, 'z'));
  ASSERT_TRUE(resp) << resp.error().Text();
  EXPECT_EQ(resp->StatusCode, 200);
  EXPECT_EQ(resp->Body, std::to_string(3 << 20) + " application/octet-stream");
}

TEST(HttpServerTest, MalformedRequests) {
  struct Case {
    std::string name;
    std::string request;
    int status;
  };
  const std::vector<Case> cases = {
      {"not HTTP", "hello there\r\n\r\n", 400},
      {"HTTP/1.1 without Host", "GET / HTTP/1.1\r\n\r\n", 400},
      {"two Host fields", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"bad content length", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: x\r\n\r\n", 400},
      {"header over the limit", "GET / HTTP/1.1\r\nHost: a\r\nX-Big: " + std::string(2048, 'b') + "\r\n\r\n",
       431},
  };
  std::atomic<int> calls{0};
  Served s([&](ResponseWriter&, Request&) { ++calls; }, {.MaxHeaderBytes = 1024});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(s.addr());
    ASSERT_TRUE(client.Send(c.request));
    auto r = client.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_TRUE(client.WaitClosed());
  }
  EXPECT_EQ(calls.load(), 0);
}

TEST(HttpServerTest, HeaderTimeoutDropsSlowClients) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"sends nothing", ""},
      {"half a request line", "GET /he"},
      {"headers without their end", "GET / HTTP/1.1\r\nHost: t\r\n"},
  };
  Served s([](ResponseWriter& w, Request&) { (void)w.Write("ok"); },
           {.ReadHeaderTimeout = 100 * Millisecond});
  for (const auto& [name, partial] : cases) {
    SCOPED_TRACE(name);
    RawClient slow(s.addr());
    ASSERT_TRUE(slow.Send(partial));
    EXPECT_TRUE(slow.WaitClosed());
  }
  // A prompt client is served as usual.
  RawClient prompt(s.addr());
  ASSERT_TRUE(prompt.Send(get("/")));
  auto r = prompt.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "ok");
}

TEST(HttpServerTest, IdleTimeoutEndsKeepAlive) {
  Served s([](ResponseWriter& w, Request&) { (void)w.Write("ok"); }, {.IdleTimeout = 100 * Millisecond});
  RawClient client(s.addr());
  ASSERT_TRUE(client.Send(get("/")));
  ASSERT_TRUE(client.Read());
  EXPECT_TRUE(client.WaitClosed());
}

// A body of the largest size is taken in and one byte more is not, and a
// budget asked for below one such request still takes one.
TEST(HttpServerTest, TheLargestBodyIsTakenInAndNothingLonger) {
  Chan<std::string> seen(4);
  auto counting = [&](ResponseWriter& w, Request& r) {
    char piece[64 << 10];
    int64_t total = 0;
    Error err;
    for (;;) {
      auto n = r.Body->Read(piece, sizeof piece);
      if (!n) err = n.error();
      if (!n || *n == 0) break;
      total += static_cast<int64_t>(*n);
    }
    seen.Send(err ? err.Text() : std::to_string(total));
    w.WriteHeader(err ? 413 : 200);
  };
  auto announce = [](int64_t length) {
    return Sprintf("POST / HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: %d\r\n\r\n", length);
  };
  {
    // At the defaults: the server asks for the largest body, and leaves a
    // longer one unread for its handler to refuse.
    const ServerOptions defaults;
    Served s(counting);
    RawClient fits(s.addr()), over(s.addr());
    ASSERT_TRUE(fits.Send(announce(defaults.MaxBodyBytes)));
    auto go = fits.Read();
    ASSERT_TRUE(go);
    EXPECT_EQ(go->status, 100);
    ASSERT_TRUE(over.Send(announce(defaults.MaxBodyBytes + 1)));
    EXPECT_EQ(RecvWithin(seen), ErrBodyTooLarge.Text());
    auto r = over.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
  }
  {
    constexpr int64_t kLargest = 256 << 10;
    Served s(counting, {.MaxBodyBytes = kLargest, .MemoryBudget = 1});
    RawClient client(s.addr());
    ASSERT_TRUE(client.Send(announce(kLargest)));
    auto go = client.Read();
    ASSERT_TRUE(go);
    ASSERT_TRUE(client.Send(std::string(kLargest, 'j')));
    auto r = client.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(RecvWithin(seen), std::to_string(kLargest));
  }
}

// Each bound alone, the others an hour away: the connection is closed by the
// one that the client's way of holding it runs into, and no handler sees a
// request that did not arrive whole.
TEST(HttpServerTest, HeldConnectionsAreClosedByTheirBounds) {
  constexpr Duration kHour = 3600 * Second;
  constexpr Duration kShort = 100 * Millisecond;
  constexpr Duration kRequest = 300 * Millisecond;
  auto bounds = [](Duration header, Duration idle, Duration body, Duration request) {
    return ServerOptions{
        .ReadHeaderTimeout = header, .ReadTimeout = request, .IdleTimeout = idle, .BodyStallTimeout = body};
  };
  const std::string post40 = "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 40\r\n\r\n";
  const std::string trickled(40, 'x');  // a byte every 30 ms: 1.2 s in all
  struct Case {
    std::string name;
    ServerOptions opts;
    std::string send;
    std::string trickle;  // then sent a byte at a time, each well within every bound but the request's
    int answers;          // answers read before the server hangs up
    bool hangsUp = true;
  };
  const std::vector<Case> cases = {
      {"a kept-alive connection left idle", bounds(kHour, kShort, kHour, kHour), get("/"), "", 1},
      {"a new connection that sends nothing", bounds(kShort, kHour, kHour, kHour), "", "", 0},
      {"headers that never finish", bounds(kShort, kHour, kHour, kHour), "GET / HTTP/1.1\r\nHost: t\r\n", "", 0},
      {"headers of a second request that never finish", bounds(kShort, kHour, kHour, kHour),
       get("/") + "GET / HTTP/1.1\r\nHost: t\r\n", "", 1},
      {"a body that stops arriving", bounds(kHour, kHour, kShort, kHour), post40 + "hello", "", 0},
      {"a body that keeps arriving, past the request bound", bounds(kHour, kHour, kHour, kRequest), post40,
       trickled, 0},
      {"headers that keep arriving, past the request bound", bounds(kHour, kHour, kHour, kRequest), "GET / ",
       "HTTP/1.1\r\nHost: t\r\nX-Slow: " + trickled, 0},
      {"the same body with no bound near is served", bounds(kHour, kHour, kHour, kHour), post40, trickled, 1,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> calls{0};
    Served s(
        [&](ResponseWriter& w, Request& r) {
          ++calls;
          auto body = ReadAll(*r.Body, -1);
          (void)w.Write(body ? "ok" : body.error().Text());
        },
        c.opts);
    RawClient client(s.addr());
    ASSERT_TRUE(client.Send(c.send));
    for (char ch : c.trickle) {
      (void)Sleep(Background(), 30 * Millisecond);
      if (!client.Send(std::string(1, ch))) break;  // hung up on
    }
    for (int i = 0; i < c.answers; ++i) {
      auto r = client.Read();
      ASSERT_TRUE(r);
      EXPECT_EQ(r->body, "ok");
    }
    if (!c.hangsUp) continue;
    EXPECT_TRUE(client.WaitClosed());
    EXPECT_EQ(calls.load(), c.answers);
  }
}

// An answer that more than fills loopback's socket buffers, in pieces as a
// file server sends it.
constexpr int64_t kLargeAnswer = 16 << 20;
constexpr size_t kLargePiece = 64 << 10;

// An answer its handler has all written when it returns: a short body under
// a long header, so that a hundred or so fill loopback's socket buffers.
void shortAnswer(ResponseWriter& w) {
  w.Header().Set("X-Fill", std::string(60 << 10, 'f'));
  (void)w.Write("short");
}

// "/large" answers kLargeAnswer bytes ("/large?mib=n": n MiB) and sends what
// became of its writes to ended; any other path gets a short answer.
Handler answering(Chan<std::string> ended) {
  return [ended](ResponseWriter& w, Request& r) {
    if (r.URL.Path != "/large") {
      shortAnswer(w);
      return;
    }
    auto mib = ParseInt(r.URL.Query().Get("mib"), 10, 64);
    const int64_t size = mib ? *mib << 20 : kLargeAnswer;
    const std::string piece(kLargePiece, 'L');
    Error err;
    for (int64_t sent = 0; sent < size && !err; sent += static_cast<int64_t>(piece.size())) {
      auto n = w.Write(piece);
      if (!n) err = n.error();
    }
    ended.Send(!err ? "wrote all" : err.Text() + (r.Ctx.Err() ? ", context ended" : ""));
  };
}

// Requests for short answers, pipelined: their answers fill loopback's
// socket buffers several times over.
std::string pipelinedShort() {
  std::string out;
  for (int i = 0; i < 300; ++i) out += get("/short");
  return out;
}

// A client that does not read fills the socket's buffers, and then the
// server's writes stall: once one has taken nothing for the stall bound, the
// connection is reset, and a handler blocked in a write gets its error back.
TEST(HttpServerTest, AnswersNobodyReadsEndTheConnectionOnceTheWritesStall) {
  constexpr Duration kHour = 3600 * Second;
  constexpr int kConns = 8;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"one request for a large answer", get("/large")},
      {"pipelined requests for short answers", pipelinedShort()},
  };
  for (const auto& [name, request] : cases) {
    SCOPED_TRACE(name);
    Chan<std::string> ended(kConns);
    Served s(answering(ended), {.ReadHeaderTimeout = kHour, .ReadTimeout = kHour, .IdleTimeout = kHour,
                                .WriteStallTimeout = 200 * Millisecond});
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < kConns; ++i) {
      clients.push_back(std::make_unique<RawClient>(s.addr()));
      ASSERT_TRUE(clients.back()->Send(request));
    }
    const Time giveUp = Now().Add(kBound);
    for (auto& c : clients) EXPECT_TRUE(c->WaitResetWithin(Until(giveUp)));
    if (request == get("/large")) {
      // Every handler has its thread back, with the error of the stalled write.
      for (int i = 0; i < kConns; ++i) {
        auto e = RecvWithin(ended);
        ASSERT_TRUE(e);
        EXPECT_TRUE(HasSuffix(*e, ": i/o timeout, context ended")) << *e;
      }
    }
    RawClient fresh(s.addr());
    ASSERT_TRUE(fresh.Send(get("/short")));
    auto r = fresh.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "short");
  }
}

// Waits until calls has stopped moving: the server has filled the buffers of
// a client that does not read. False when it still moves after the bound.
bool settled(const std::atomic<int>& calls) {
  int last = -1;
  for (auto giveUp = Now().Add(kBound); Now().Before(giveUp);) {
    int now = calls.load();
    if (now == last) return true;
    last = now;
    (void)Sleep(Background(), 100 * Millisecond);
  }
  return false;
}

// An answer nobody reads waits in the buffers, not on a thread: clients
// that pipeline requests and never read, one after another, leave the server
// the threads it had.
TEST(HttpServerTest, AnswersNobodyReadsHoldNoThread) {
  constexpr Duration kHour = 3600 * Second;
  constexpr int kConns = 8;
  std::atomic<int> calls{0};
  Served s(
      [&](ResponseWriter& w, Request&) {
        ++calls;
        shortAnswer(w);
      },
      {.WriteStallTimeout = kHour});
  RawClient first(s.addr());
  ASSERT_TRUE(first.Send(get("/")));
  ASSERT_TRUE(first.Read());  // the task that serves requests exists
  const int before = threadCount();
  const std::string pipelined = pipelinedShort();
  std::vector<std::unique_ptr<RawClient>> deaf;
  for (int i = 0; i < kConns; ++i) {
    deaf.push_back(std::make_unique<RawClient>(s.addr()));
    ASSERT_TRUE(deaf.back()->Send(pipelined));
    ASSERT_TRUE(settled(calls));
  }
  EXPECT_LE(threadCount() - before, 2) << "threads wait for clients that do not read";
  ASSERT_TRUE(first.Send(get("/")));
  auto r = first.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "short");
}

// What is left of an answer when its handler returns counts against the
// budget; when the budget has no room for it, the handler's task sends it.
TEST(HttpServerTest, AnAnswerTheBudgetHasNoRoomForIsSentAllTheSame) {
  const std::string big(150 << 10, 'h');
  Chan<bool> entered(1), release(1);
  // The budget is the least that takes the largest request: a little more
  // than the big answer alone.
  Served s(
      [&](ResponseWriter& w, Request& r) {
        if (r.URL.Path == "/hold") {
          (void)ReadAll(*r.Body, -1);
          entered.Send(true);
          RecvWithin(release);
          return;
        }
        w.Header().Set("X-Big", big);
        (void)w.Write("ok");
      },
      {.MaxHeaderBytes = 64 << 10, .MaxBodyBytes = 64 << 10, .MemoryBudget = 0});
  RawClient holder(s.addr());
  ASSERT_TRUE(holder.Send(Sprintf("POST /hold HTTP/1.1\r\nHost: t\r\nContent-Length: %d\r\n\r\n%s", 60 << 10,
                                  std::string(60 << 10, 'p'))));
  ASSERT_TRUE(RecvWithin(entered));
  RawClient client(s.addr());
  ASSERT_TRUE(client.Send(get("/")));
  auto r = client.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get("x-big"), big);
  EXPECT_EQ(r->body, "ok");
  release.Send(true);
  EXPECT_TRUE(holder.Read());
}

// The stall bound is not a bound on the whole answer: a client that keeps
// reading, however slowly, gets all of it. This one takes 64 KiB every 20 ms,
// and the socket, which wakes its writer only once a good part of its buffer
// is free, sits full for longer than the bound time after time.
TEST(HttpServerTest, AClientThatReadsSlowlyGetsALargeAnswerWhole) {
  constexpr Duration kStall = 400 * Millisecond;
  Chan<std::string> ended(1);
  Served s(answering(ended), {.WriteStallTimeout = kStall});
  RawClient client(s.addr());
  ASSERT_TRUE(client.Send(get("/large?mib=6")));
  client.PaceReads(64 << 10, 20 * Millisecond);
  const Time start = Now();
  auto r = client.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body.size(), size_t{6} << 20);
  EXPECT_EQ(RecvWithin(ended), "wrote all");
  EXPECT_GT(Since(start), 2 * kStall);
}

TEST(HttpServerTest, AtTheCapTheLongestIdleConnectionGivesWay) {
  constexpr Duration kHour = 3600 * Second;
  Served s([](ResponseWriter& w, Request&) { (void)w.Write("ok"); },
           {.ReadHeaderTimeout = kHour, .ReadTimeout = kHour, .IdleTimeout = kHour, .MaxConns = 3});
  auto served = [](RawClient& c) { return c.Send(get("/")) && c.Read().has_value(); };
  auto stall = [](RawClient& c) { return c.Send("GET / HTTP/1.1\r\n") && !c.WaitClosedWithin(100 * Millisecond); };
  // A connection counts as idle once its answer is out and the server waits
  // again; until then a new one may still be refused, so each tries again.
  auto admitted = [&](std::optional<RawClient>& c, auto use) {
    for (auto giveUp = Now().Add(kBound); Now().Before(giveUp);) {
      c.emplace(s.addr());
      if (use(*c)) return true;
    }
    return false;
  };
  RawClient longest(s.addr()), shorter(s.addr());
  ASSERT_TRUE(served(longest));
  // Time for the server to wait again on the first before the second is
  // answered, so that the first has waited longer.
  (void)Sleep(Background(), 200 * Millisecond);
  ASSERT_TRUE(served(shorter));
  RawClient stalled(s.addr());
  ASSERT_TRUE(stall(stalled));

  // The cap is reached; a new client is served all the same, in the place of
  // the connection idle the longest.
  std::optional<RawClient> fresh;
  ASSERT_TRUE(admitted(fresh, served));
  EXPECT_TRUE(longest.WaitClosed());
  ASSERT_TRUE(served(shorter));
  // A request under way, however stalled, goes only after the idle ones.
  EXPECT_FALSE(stalled.WaitClosedWithin(100 * Millisecond));
}

// With no idle connection at the cap, the request that has come least far
// for the time it has been under way gives way to a new connection: one that
// trickles in cannot keep newcomers out, nor one that sent a burst at its
// start and then stalled. A request that keeps pace, or whose handler runs,
// stays; with only those left, the new connection is closed at once.
TEST(HttpServerTest, AtTheCapTheRequestFurthestBehindGivesWay) {
  constexpr Duration kHour = 3600 * Second;
  // All but the last byte of the body sent at once: at the pace, 8 s ahead of its start.
  constexpr size_t kSentAhead = 8 << 20;
  constexpr int64_t kLargeBody = kSentAhead + 1;
  Chan<bool> entered(3), release(3);
  // The body has arrived whole when the handler runs: its length tells so,
  // without a copy of megabytes that would slow the test.
  Served s(
      [&](ResponseWriter& w, Request& r) {
        if (r.URL.Path == "/hold") {
          entered.Send(true);
          RecvWithin(release);
        }
        (void)w.Write(std::to_string(r.ContentLength));
      },
      {.ReadHeaderTimeout = kHour, .ReadTimeout = kHour, .IdleTimeout = kHour, .BodyStallTimeout = kHour,
       .MaxConns = 4});
  // A new client that is answered, and then closed as it asked: its place is free again.
  auto newcomer = [&] {
    RawClient c(s.addr());
    if (!c.Send(get("/", "Connection: close\r\n"))) return false;
    auto r = c.Read();
    return r && r->status == 200 && c.WaitClosed();
  };
  auto held = [&](RawClient& c) { return c.Send(get("/hold")) && RecvWithin(entered).has_value(); };

  RawClient burst(s.addr());
  ASSERT_TRUE(burst.Send("GET / HTTP/1.1\r\nHost: t\r\nX-Pad: " + std::string(64 << 10, 'p')));
  (void)Sleep(Background(), 300 * Millisecond);
  RawClient trickle(s.addr());
  ASSERT_TRUE(trickle.Send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\nx"));
  ASSERT_TRUE(trickle.Send("x"));
  RawClient ahead(s.addr());
  ASSERT_TRUE(ahead.Send(Sprintf("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: %d\r\n\r\n", kLargeBody) +
                         std::string(kSentAhead, 'a')));
  RawClient running(s.addr());
  ASSERT_TRUE(held(running));

  // The burst bought its request a few milliseconds: it is the furthest behind.
  ASSERT_TRUE(newcomer());
  EXPECT_TRUE(burst.WaitClosed());
  EXPECT_FALSE(trickle.WaitClosedWithin(100 * Millisecond));

  RawClient running2(s.addr());
  ASSERT_TRUE(held(running2));
  ASSERT_TRUE(newcomer());
  EXPECT_TRUE(trickle.WaitClosed());

  // Nothing left that may give way.
  RawClient running3(s.addr());
  ASSERT_TRUE(held(running3));
  RawClient over(s.addr());
  ASSERT_TRUE(over.connected());
  EXPECT_FALSE(over.Read().has_value());
  EXPECT_TRUE(over.WaitClosed());

  // Those that stayed are served whole.
  ASSERT_TRUE(ahead.Send("a"));
  auto r = ahead.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, std::to_string(kLargeBody));
  for (int i = 0; i < 3; ++i) release.Send(true);
  for (RawClient* c : {&running, &running2, &running3}) {
    auto answer = c->Read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "0");
  }
}

// Big unfinished headers hold the budget until a small request needs it:
// then the largest of them goes, and the small request is served.
TEST(HttpServerTest, UnfinishedHeadersGiveWayToSmallRequests) {
  constexpr Duration kHour = 3600 * Second;
  constexpr size_t kBig = 150 << 10;
  constexpr int kFlood = 6;
  // Their first bytes take 512 each: more than a big header leaves free.
  constexpr int kSmall = 300;
  // The budget is the least that takes the largest request: one big header fits.
  const ServerOptions opts{.ReadHeaderTimeout = kHour, .ReadTimeout = kHour, .MaxHeaderBytes = 200 << 10,
                           .MaxBodyBytes = 0, .MemoryBudget = 0};
  Served s([](ResponseWriter& w, Request&) { (void)w.Write("ok"); }, opts);
  std::vector<std::unique_ptr<RawClient>> flood;
  for (int i = 0; i < kFlood; ++i) {
    flood.push_back(std::make_unique<RawClient>(s.addr()));
    ASSERT_TRUE(flood.back()->Send("GET / HTTP/1.1\r\nHost: t\r\nX-Big: " + std::string(kBig, 'b')));
  }
  auto refused = [&] {
    int n = 0;
    for (auto& c : flood) {
      if (c->WaitClosedWithin(500 * Millisecond)) ++n;
    }
    return n;
  };
  // All but one are refused: the server holds no more than its budget.
  EXPECT_EQ(refused(), kFlood - 1);
  // Small requests under way take what the big header left of the budget,
  // and then the big header's place.
  std::vector<std::unique_ptr<RawClient>> small;
  for (int i = 0; i < kSmall; ++i) {
    small.push_back(std::make_unique<RawClient>(s.addr()));
    ASSERT_TRUE(small.back()->Send("GET / HTTP/1.1\r\nHost: t\r\n"));
  }
  RawClient last(s.addr());
  ASSERT_TRUE(last.Send(get("/")));
  auto r = last.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(refused(), kFlood);
  int smallRefused = 0;
  for (auto& c : small) smallRefused += c->WaitClosedWithin(Duration()) ? 1 : 0;
  EXPECT_EQ(smallRefused, 0);
}

// Unfinished headers may hold a quarter of the budget: a flood of them
// leaves the rest to bodies.
TEST(HttpServerTest, UnfinishedHeadersHoldAQuarterOfTheBudget) {
  constexpr Duration kHour = 3600 * Second;
  constexpr size_t kBig = 150 << 10;
  constexpr int kFlood = 10;
  Served s([](ResponseWriter& w, Request&) { (void)w.Write("ok"); },
           {.ReadHeaderTimeout = kHour, .ReadTimeout = kHour, .MaxHeaderBytes = 200 << 10,
            .MaxBodyBytes = 64 << 10, .MemoryBudget = 2 << 20});
  std::vector<std::unique_ptr<RawClient>> flood;
  for (int i = 0; i < kFlood; ++i) {
    flood.push_back(std::make_unique<RawClient>(s.addr()));
    ASSERT_TRUE(flood.back()->Send("GET / HTTP/1.1\r\nHost: t\r\nX-Big: " + std::string(kBig, 'b')));
  }
  int held = 0;
  for (auto& c : flood) held += c->WaitClosedWithin(500 * Millisecond) ? 0 : 1;
  // 512 KiB take three of them; the whole budget would take thirteen.
  EXPECT_GE(held, 1);
  EXPECT_LE(held, 3);
}

// A request's header and body count against the budget until its handler
// returns, since the handler holds them: requests past the budget are refused
// with 503 while the others wait, and served again once the budget is free.
TEST(HttpServerTest, RequestsHeldByHandlersCountAgainstTheBudget) {
  constexpr size_t kHeld = 48 << 10;
  constexpr int kRequests = 12;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"bodies", Sprintf("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: %d\r\n\r\n%s", kHeld, std::string(kHeld, 'p'))},
      {"headers", Sprintf("GET / HTTP/1.1\r\nHost: t\r\nX-Pad: %s\r\n\r\n", std::string(kHeld, 'h'))},
  };
  for (const auto& [name, request] : cases) {
    SCOPED_TRACE(name);
    Chan<bool> entered(kRequests);
    Chan<bool> release(kRequests);
    Served s(
        [&](ResponseWriter& w, Request& r) {
          auto body = ReadAll(*r.Body, -1);
          entered.Send(true);
          RecvWithin(release);
          (void)w.Write(body ? "ok" : body.error().Text());
        },
        {.MaxHeaderBytes = 64 << 10, .MaxBodyBytes = 64 << 10, .MemoryBudget = 256 << 10});
    std::vector<std::unique_ptr<RawClient>> waiting;
    int refused = 0;
    for (int i = 0; i < kRequests; ++i) {
      auto c = std::make_unique<RawClient>(s.addr());
      ASSERT_TRUE(c->Send(request));
      // Either its handler runs, or it is answered at once.
      bool in = false, out = false;
      for (auto giveUp = Now().Add(kBound); !in && !out && Now().Before(giveUp);) {
        in = Select({Recv(entered), After(10 * Millisecond)}) == 0;
        out = !in && c->WaitClosedWithin(Duration());
      }
      ASSERT_TRUE(in || out);
      if (in) {
        waiting.push_back(std::move(c));
        continue;
      }
      auto r = c->Read();
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 503);
      EXPECT_TRUE(c->WaitClosed());
      ++refused;
    }
    // 256 KiB hold at most five of 48 KiB.
    EXPECT_GE(waiting.size(), 3u);
    EXPECT_LE(waiting.size(), 5u);
    EXPECT_EQ(refused + static_cast<int>(waiting.size()), kRequests);
    for (size_t i = 0; i < waiting.size(); ++i) release.Send(true);
    for (auto& c : waiting) {
      auto r = c->Read();
      ASSERT_TRUE(r);
      EXPECT_EQ(r->body, "ok");
    }
    // The budget is free again.
    RawClient again(s.addr());
    ASSERT_TRUE(again.Send(request));
    ASSERT_TRUE(RecvWithin(entered));
    release.Send(true);
    auto r = again.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "ok");
  }
}

TEST(HttpServerTest, RequestContextEndsWhenClientGoes) {
  Chan<bool> ended(1);
  Served s([&](ResponseWriter&, Request& r) { ended.Send(r.Ctx.Done().WaitFor(kBound)); });
  RawClient client(s.addr());
  ASSERT_TRUE(client.Send(get("/")));
  client.Close();
  EXPECT_EQ(RecvWithin(ended), true);
}

TEST(HttpServerTest, ServeMuxRoutes) {
  ServeMux mux;
  auto named = [](std::string name) {
    return [name](ResponseWriter& w, Request&) { (void)w.Write(name); };
  };
  mux.Handle("/health", named("health"));
  mux.Handle("/v1/", named("v1 tree"));
  mux.Handle("/v1/print-jobs", named("print jobs"));
  mux.Handle("/v1/print-jobs/deep/", named("deep tree"));
  struct Case {
    std::string path;
    int status;
    std::string body;
    std::string location;
  };
  const std::vector<Case> cases = {
      {"/health", 200, "health", ""},
      {"/health?x=1", 200, "health", ""},
      {"/health/", 404, "404 page not found\n", ""},
      {"/v1/print-jobs", 200, "print jobs", ""},
      {"/v1/print-jobs/", 200, "v1 tree", ""},
      {"/v1/print-jobs/deep/x", 200, "deep tree", ""},
      {"/v1/anything/else", 200, "v1 tree", ""},
      {"/v1", 301, "<a href=\"/v1/\">Moved Permanently</a>.\n\n", "/v1/"},
      {"/v1?a=b", 301, "<a href=\"/v1/?a=b\">Moved Permanently</a>.\n\n", "/v1/?a=b"},
      {"/", 404, "404 page not found\n", ""},
      {"/other", 404, "404 page not found\n", ""},
  };
  Served s(mux);
  RawClient client(s.addr());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(client.Send(get(c.path)));
    auto r = client.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, c.body);
    EXPECT_EQ(r->get("location"), c.location);
    if (c.status == 404) {
      EXPECT_EQ(r->get("content-type"), "text/plain; charset=utf-8");
    }
  }
}

// Shutting down and closing.

TEST(HttpServerTest, ShutdownClosesIdleConnectionsAtOnce) {
  Served s([](ResponseWriter& w, Request&) { (void)w.Write("ok"); });
  RawClient idle(s.addr());
  ASSERT_TRUE(idle.Send(get("/")));
  ASSERT_TRUE(idle.Read());
  RawClient fresh(s.addr());  // connected, no request yet
  auto [ctx, cancel] = WithTimeout(Background(), 60 * Second);
  // Done long before the bound: waiting for the idle clients would end in DeadlineExceeded.
  EXPECT_FALSE(s.server().Shutdown(ctx));
  cancel();
  EXPECT_TRUE(idle.WaitClosed());
  EXPECT_TRUE(fresh.WaitClosed());
  auto served = s.served();
  ASSERT_TRUE(served);
  EXPECT_TRUE(Is(*served, ErrServerClosed));
  RawClient late(s.addr());
  EXPECT_FALSE(late.connected());
}

TEST(HttpServerTest, ShutdownWaitsForRunningHandler) {
  Chan<bool> started(1);
  Chan<bool> release(1);
  Served s([&](ResponseWriter& w, Request&) {
    started.Send(true);
    RecvWithin(release);
    (void)w.Write("finished");
  });
  RawClient client(s.addr());
  ASSERT_TRUE(client.Send(get("/")));
  ASSERT_TRUE(RecvWithin(started));
  Chan<Error> shut(1);
  Go([srv = s.server(), shut]() mutable {
    auto [ctx, cancel] = WithTimeout(Background(), 60 * Second);
    shut.Send(srv.Shutdown(ctx));
    cancel();
  });
  // Once the listener is gone the shutdown is under way.
  for (int i = 0; i < 1000 && RawClient(s.addr()).connected(); ++i) (void)Sleep(Background(), Millisecond);
  release.Send(true);
  auto r = client.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "finished");
  EXPECT_EQ(r->get("connection"), "close");
  auto err = RecvWithin(shut);
  ASSERT_TRUE(err);
  EXPECT_FALSE(*err) << err->Text();
  EXPECT_TRUE(client.WaitClosed());
}

TEST(HttpServerTest, ShutdownBoundForcesClose) {
  Chan<bool> started(1);
  Chan<bool> ctxEnded(1);
  Served s([&](ResponseWriter&, Request& r) {
    started.Send(true);
    ctxEnded.Send(r.Ctx.Done().WaitFor(kBound));
  });
  RawClient client(s.addr());
  ASSERT_TRUE(client.Send(get("/")));
  ASSERT_TRUE(RecvWithin(started));
  auto [ctx, cancel] = WithTimeout(Background(), 100 * Millisecond);
  EXPECT_TRUE(Is(s.server().Shutdown(ctx), DeadlineExceeded));
  cancel();
  EXPECT_EQ(RecvWithin(ctxEnded), true);
  EXPECT_TRUE(client.WaitClosed());
}

TEST(HttpServerTest, ServeReturnsOnceItsContextEnds) {
  Chan<bool> started(1);
  Server srv([&](ResponseWriter&, Request& r) {
    started.Send(true);
    r.Ctx.Done().WaitFor(kBound);
  }, {.ShutdownTimeout = 100 * Millisecond});
  ASSERT_FALSE(srv.Listen("127.0.0.1:0"));
  auto [ctx, cancel] = WithCancel(Background());
  Chan<Error> done(1);
  Go([srv, ctx = ctx, done]() mutable { done.Send(srv.Serve(ctx)); });
  RawClient client(srv.Addr());
  ASSERT_TRUE(client.Send(get("/")));
  ASSERT_TRUE(RecvWithin(started));
  cancel();
  auto err = RecvWithin(done);
  ASSERT_TRUE(err);
  EXPECT_FALSE(*err) << err->Text();
  EXPECT_TRUE(client.WaitClosed());
}

TEST(HttpServerTest, CloseEndsServe) {
  Served s([](ResponseWriter&, Request&) {});
  RawClient idle(s.addr());
  s.server().Close();
  auto served = s.served();
  ASSERT_TRUE(served);
  EXPECT_TRUE(Is(*served, ErrServerClosed));
  EXPECT_TRUE(idle.WaitClosed());
}

TEST(HttpServerTest, PortFreeAtOnceWhenServingContextEnds) {
  // A free port below the ephemeral range, so that no client connection of
  // a test running beside this one takes it as its own port meanwhile.
  std::string addr;
  for (int i = 0; i < 200 && addr.empty(); ++i) {
    std::string candidate = Sprintf("127.0.0.1:%d", 20000 + (::getpid() * 7 + i * 13) % 12000);
    Server probe([](ResponseWriter&, Request&) {});
    if (!probe.Listen(candidate)) addr = candidate;
  }
  ASSERT_FALSE(addr.empty());
  Client client({.Timeout = kBound, .KeepAlive = false});
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    Server srv([i](ResponseWriter& w, Request&) { (void)w.Write(std::to_string(i)); },
               {.ShutdownTimeout = Second});
    Error err = srv.Listen(addr);
    ASSERT_FALSE(err) << err.Text();
    auto [ctx, cancel] = WithCancel(Background());
    Go([srv, ctx = ctx]() mutable { (void)srv.Serve(ctx); });
    // A served request leaves a connection behind on the port.
    auto resp = client.Get(Background(), "http://" + addr + "/");
    ASSERT_TRUE(resp) << resp.error().Text();
    EXPECT_EQ(resp->Body, std::to_string(i));
    cancel();  // the next server binds right away, before Serve has returned
  }
}

TEST(HttpServerTest, ServesOnIPv6Loopback) {
  Server srv([](ResponseWriter& w, Request& r) { (void)w.Write(r.Host); });
  Error err = srv.Listen("[::1]:0");
  if (err && Contains(err.Text(), "cannot assign requested address")) GTEST_SKIP() << "no IPv6 loopback";
  ASSERT_FALSE(err) << err.Text();
  ASSERT_TRUE(HasPrefix(srv.Addr(), "[::1]:"));
  auto [ctx, cancel] = WithCancel(Background());
  Go([srv, ctx = ctx]() mutable { (void)srv.Serve(ctx); });
  Client client({.Timeout = kBound});
  auto resp = client.Get(Background(), "http://" + srv.Addr() + "/");
  ASSERT_TRUE(resp) << resp.error().Text();
  EXPECT_EQ(resp->Body, srv.Addr());
  cancel();
}

TEST(HttpServerTest, ListenErrors) {
  Server first([](ResponseWriter&, Request&) {});
  ASSERT_FALSE(first.Listen("127.0.0.1:0"));
  auto [ctx, cancel] = WithCancel(Background());
  Go([first, ctx = ctx]() mutable { (void)first.Serve(ctx); });
  const std::string busy = first.Addr();

  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  const std::string foreign = "127.0.0.1:" + std::to_string(ntohs(sa.sin_port));

  const std::vector<std::pair<std::string, std::string>> cases = {
      {busy, "listen tcp " + busy + ": bind: address already in use"},
      {foreign, "listen tcp " + foreign + ": bind: address already in use"},
      {"127.0.0.1", "listen tcp: address 127.0.0.1: missing port in address"},
      {"example.com:80", "listen tcp example.com:80: host is not an IP address"},
  };
  for (const auto& [addr, text] : cases) {
    Server srv([](ResponseWriter&, Request&) {});
    Error err = srv.Listen(addr);
    EXPECT_EQ(err.Text(), text);
  }
  ::close(fd);
  cancel();
}

TEST(SlowHttpServerTest, ANewRequestIsAnsweredWhileTenThousandIdleConnectionsAreOpen) {
  constexpr int kIdle = 10000;
  constexpr Duration kHour = 3600 * Second;
  rlim_t limit = testserver::RaiseOpenFileLimit();
  // The server's ends of the idle connections, within its share of the limit.
  if (limit < static_cast<rlim_t>(kIdle) * 4 / 3 + 100) {
    GTEST_SKIP() << "the open-file limit " << limit << " is too low for " << kIdle << " connections";
  }
  Served s([](ResponseWriter& w, Request&) { (void)w.Write("ok"); },
           {.IdleTimeout = kHour, .MaxConns = kIdle + 100});
  testserver::HeldConnections idle(s.addr(), kIdle, get("/"), "\r\n\r\nok");
  ASSERT_EQ(idle.Wait(300 * Second), kIdle);
  Client client({.Timeout = kBound, .KeepAlive = false});
  for (int i = 0; i < 20; ++i) {
    auto resp = client.Get(Background(), s.url("/"));
    ASSERT_TRUE(resp) << resp.error().Text();
    EXPECT_EQ(resp->StatusCode, 200);
    EXPECT_EQ(resp->Body, "ok");
  }
}

}  // namespace
}  // namespace base::http
