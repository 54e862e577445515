#include "base/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/context.h"
#include "base/format.h"
#include "base/task.h"
#include "base/testing_server.h"
#include "testsupport/scoped_env.h"

namespace base::http {
namespace {

// A request as the test server read it off the wire.
struct Seen {
  std::string method;
  std::string target;
  Header header;
  std::string body;
  int conn = 0;  // which accepted connection carried it, from 1
};

class TestServer;

// The server side of one connection, as a script writes its answer.
class Conn {
 public:
  Conn(int fd, TestServer& server) : fd_(fd), server_(server) {}
  bool Write(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // Holds the connection open, writing nothing, until the server stops.
  void Stall();

 private:
  int fd_;
  TestServer& server_;
};

// Writes the answer to a request; false closes the connection afterwards.
using Script = std::function<bool(const Seen&, Conn&)>;

std::string Answer(int code, std::string_view body,
                   const std::vector<std::pair<std::string, std::string>>& header = {}) {
  std::string out = Sprintf("HTTP/1.1 %d %s\r\nContent-Length: %d\r\n", code, StatusText(code),
                            body.size());
  for (const auto& [k, v] : header) out += k + ": " + v + "\r\n";
  return out + "\r\n" + std::string(body);
}

// A scripted HTTP/1.1 server on 127.0.0.1 with keep-alive, which records
// every request and counts the connections it accepts.
class TestServer {
 public:
  explicit TestServer(Script script) : script_(std::move(script)) {
    ContextWithCancel cc = WithCancel(Background());
    stopped_ = cc.ctx;
    stop_ = cc.cancel;
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_, 64) != 0) {
      ADD_FAILURE() << "test server cannot listen";
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    tasks_.Go([this] { acceptLoop(); });
  }

  ~TestServer() {
    stop_();
    ::shutdown(listen_, SHUT_RDWR);
    {
      std::lock_guard lk(mu_);
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    EXPECT_TRUE(tasks_.WaitFor(10 * Second)) << "test server tasks did not end";
    ::close(listen_);
  }

  int Port() const { return port_; }
  std::string URL(std::string_view path) const { return Sprintf("http://127.0.0.1:%d%s", port_, path); }
  int Accepted() const { return accepted_.load(); }
  std::vector<Seen> Requests() const {
    std::lock_guard lk(mu_);
    return seen_;
  }
  // The requests whose target starts with prefix.
  std::vector<Seen> RequestsTo(std::string_view prefix) const {
    std::vector<Seen> out;
    for (Seen& s : Requests()) {
      if (s.target.starts_with(prefix)) out.push_back(std::move(s));
    }
    return out;
  }
  const Context& Stopped() const { return stopped_; }

 private:
  void acceptLoop() {
    for (;;) {
      int fd = ::accept(listen_, nullptr, nullptr);
      if (fd < 0) return;
      int index = ++accepted_;
      {
        std::lock_guard lk(mu_);
        if (stopped_.Err()) {
          ::close(fd);
          return;
        }
        open_.push_back(fd);
      }
      tasks_.Go([this, fd, index] { serve(fd, index); });
    }
  }

  // Reads requests off one connection until it closes or the script ends it.
  void serve(int fd, int index) {
    Conn conn(fd, *this);
    std::string buf;
    for (;;) {
      std::optional<Seen> req = readRequest(fd, buf);
      if (!req) break;
      req->conn = index;
      {
        std::lock_guard lk(mu_);
        seen_.push_back(*req);
      }
      if (!script_(*req, conn)) break;
    }
    {
      std::lock_guard lk(mu_);
      std::erase(open_, fd);
    }
    ::close(fd);
  }

  static bool fill(int fd, std::string& buf) {
    char chunk[64 * 1024];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf.append(chunk, static_cast<size_t>(n));
    return true;
  }

  static std::optional<Seen> readRequest(int fd, std::string& buf) {
    size_t end;
    while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
      if (!fill(fd, buf)) return std::nullopt;
    }
    std::string head = buf.substr(0, end);
    buf.erase(0, end + 4);
    Seen s;
    size_t lineEnd = head.find("\r\n");
    std::string requestLine = head.substr(0, lineEnd);
    size_t sp1 = requestLine.find(' ');
    size_t sp2 = requestLine.rfind(' ');
    s.method = requestLine.substr(0, sp1);
    s.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    while (lineEnd != std::string::npos) {
      size_t next = head.find("\r\n", lineEnd + 2);
      std::string line = head.substr(lineEnd + 2, next == std::string::npos ? std::string::npos
                                                                              : next - lineEnd - 2);
      size_t colon = line.find(':');
      if (colon != std::string::npos) {
        size_t v = line.find_first_not_of(' ', colon + 1);
        s.header.Add(line.substr(0, colon), v == std::string::npos ? "" : line.substr(v));
      }
      lineEnd = next;
    }
    size_t length = s.header.Has("Content-Length") ? std::stoul(s.header.Get("Content-Length")) : 0;
    while (buf.size() < length) {
      if (!fill(fd, buf)) return std::nullopt;
    }
    s.body = buf.substr(0, length);
    buf.erase(0, length);
    return s;
  }

  Script script_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  mutable std::mutex mu_;
  std::vector<Seen> seen_;
  std::vector<int> open_;
  Context stopped_;
  CancelFunc stop_;
  WaitGroup tasks_;
};

// Ample beside a loaded machine's scheduling: a stalled answer must outlast the
// client's own ending, which the tests wait for.
void Conn::Stall() { server_.Stopped().Done().WaitFor(60 * Second); }

// The query parameter of a request target.
std::string Param(const Seen& s, std::string_view key) {
  Result<Url> u = ParseRequestURI(s.target);
  return u ? u->Query().Get(key) : "";
}

// n bytes (up to 64 MiB) of a 23-byte cycle, so that a lost or repeated piece shows.
std::string_view Pattern(size_t n) {
  static const std::string all = [] {
    std::string s = "abcdefghijklmnopqrstuvw";
    while (s.size() < (64u << 20)) s += s;
    return s;
  }();
  return std::string_view(all).substr(0, n);
}

// The routes the tests below share:
//   /redirect?code=302&to=URL   a redirect (302 unless code says otherwise)
//   /bytes?n=N[&chunked=1]      N bytes of Pattern
//   /loop                       a redirect to itself
//   /stall-head                 nothing, until the server stops
//   /stall-body                 a header promising 1000 bytes, 100 of them, then nothing
//   /close                      closes the connection without an answer
//   anything else               200 with the target as body
Script Routes(Signal* partSent = nullptr) {
  return [partSent](const Seen& s, Conn& c) {
    if (s.target.starts_with("/redirect")) {
      std::string code = Param(s, "code");
      int status = code.empty() ? 302 : std::stoi(code);
      std::string body = Param(s, "body").empty() ? "moved" : std::string(Pattern(std::stoul(Param(s, "body"))));
      return c.Write(Answer(status, body, {{"Location", Param(s, "to")}}));
    }
    if (s.target.starts_with("/bytes")) {
      std::string_view data = Pattern(std::stoul(Param(s, "n")));
      if (Param(s, "chunked").empty()) {
        return c.Write(Sprintf("HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n", data.size())) &&
               c.Write(data);
      }
      c.Write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
      for (size_t at = 0; at < data.size(); at += 65536) {
        std::string_view piece = data.substr(at, 65536);
        c.Write(Sprintf("%x\r\n", piece.size()));
        c.Write(piece);
        c.Write("\r\n");
      }
      return c.Write("0\r\n\r\n");
    }
    if (s.target == "/stall-head") {
      c.Stall();
      return false;
    }
    if (s.target == "/stall-body") {
      c.Write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(Pattern(100)));
      if (partSent) partSent->Notify();
      c.Stall();
      return false;
    }
    if (s.target == "/loop") return c.Write(Answer(302, "again", {{"Location", "/loop"}}));
    if (s.target == "/close") return false;
    return c.Write(Answer(200, s.target));
  };
}

TEST(HttpClient, SendsTheRequestAndReadsTheAnswer) {
  TestServer srv([](const Seen& s, Conn& c) {
    return c.Write("HTTP/1.1 201 Made It\r\nContent-Length: " + std::to_string(s.body.size()) +
                   "\r\nx-reply: one\r\nX-REPLY: two\r\n\r\n" + s.body);
  });
  Client client;
  auto req = NewRequest("POST", srv.URL("/v1/agents/register?x=1#frag"), "{\"hostname\":\"h\"}");
  ASSERT_TRUE(req.ok()) << req.error().Text();
  req->Header.Set("Content-Type", "application/json");
  req->Header.Set("Authorization", "Bearer tok");
  req->Header.Add("X-Multi", "a");
  req->Header.Add("X-Multi", "b");

  Result<Response> resp = client.Do(Background(), *req);
  ASSERT_TRUE(resp.ok()) << resp.error().Text();
  EXPECT_EQ(resp->StatusCode, 201);
  EXPECT_EQ(resp->Status, "201 Made It");
  EXPECT_EQ(resp->Header.Values("X-Reply"), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(resp->ContentLength, 16);
  EXPECT_EQ(resp->Body, "{\"hostname\":\"h\"}");
  EXPECT_EQ(resp->URL.String(), srv.URL("/v1/agents/register?x=1#frag"));

  std::vector<Seen> seen = srv.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/v1/agents/register?x=1");
  EXPECT_EQ(seen[0].header.Get("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header.Get("Authorization"), "Bearer tok");
  EXPECT_EQ(seen[0].header.Values("X-Multi"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(seen[0].body, "{\"hostname\":\"h\"}");
  // Nothing the caller did not ask for.
  EXPECT_FALSE(seen[0].header.Has("Expect"));
  EXPECT_FALSE(seen[0].header.Has("Accept"));
}

TEST(HttpClient, PostWithoutBodyOrContentTypeSendsNeither) {
  TestServer srv(Routes());
  Client client;
  auto req = NewRequest("POST", srv.URL("/empty"));
  ASSERT_TRUE(req.ok());
  Result<Response> resp = client.Do(Background(), *req);
  ASSERT_TRUE(resp.ok()) << resp.error().Text();
  std::vector<Seen> seen = srv.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header.Get("Content-Length"), "0");
  EXPECT_FALSE(seen[0].header.Has("Content-Type"));
}

TEST(HttpClientRedirect, MethodAndBodyAfterEachCode) {
  struct Row {
    const char* method;
    int code;
    const char* wantMethod;
    bool wantBody;
  } rows[] = {
      {"POST", 301, "GET", false}, {"POST", 302, "GET", false}, {"POST", 303, "GET", false},
      {"PUT", 303, "GET", false},  {"DELETE", 302, "GET", false}, {"GET", 303, "GET", false},
      {"HEAD", 302, "HEAD", false}, {"POST", 307, "POST", true},  {"PUT", 308, "PUT", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(Sprintf("%s %d", r.method, r.code));
    TestServer srv(Routes());
    Client client;
    auto req = NewRequest(r.method, srv.URL(Sprintf("/redirect?code=%d&to=/landing", r.code)), "payload");
    ASSERT_TRUE(req.ok());
    req->Header.Set("Content-Type", "text/plain");
    Result<Response> resp = client.Do(Background(), *req);
    ASSERT_TRUE(resp.ok()) << resp.error().Text();
    EXPECT_EQ(resp->StatusCode, 200);
    EXPECT_EQ(resp->URL.String(), srv.URL("/landing"));

    std::vector<Seen> landing = srv.RequestsTo("/landing");
    ASSERT_EQ(landing.size(), 1u);
    EXPECT_EQ(landing[0].method, r.wantMethod);
    EXPECT_EQ(landing[0].body, r.wantBody ? "payload" : "");
    if (!r.wantBody) {
      EXPECT_FALSE(landing[0].header.Has("Content-Length"));
    }
  }
}

TEST(HttpClientRedirect, OffReturnsTheRedirectItself) {
  TestServer srv(Routes());
  Client client({.FollowRedirects = false});
  Result<Response> resp = client.Get(Background(), srv.URL("/redirect?code=301&to=/landing"));
  ASSERT_TRUE(resp.ok()) << resp.error().Text();
  EXPECT_EQ(resp->StatusCode, 301);
  EXPECT_EQ(resp->Status, "301 Moved Permanently");
  EXPECT_EQ(resp->Header.Get("Location"), "/landing");
  EXPECT_EQ(resp->Body, "moved");
  EXPECT_EQ(srv.Requests().size(), 1u);
}

TEST(HttpClientRedirect, LongRedirectBodyIsSkipped) {
  TestServer srv(Routes());
  Client client;
  Result<Response> resp =
      client.Get(Background(), srv.URL("/redirect?to=/landing&body=1000000"), {.Limit = 100});
  ASSERT_TRUE(resp.ok()) << resp.error().Text();
  EXPECT_EQ(resp->Body, "/landing");
}

TEST(HttpClientRedirect, StopsAfterTenRequests) {
  TestServer srv(Routes());
  Client client;
  Result<Response> resp = client.Get(Background(), srv.URL("/loop"));
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(resp.error().Text(), "Get \"/loop\": stopped after 10 redirects");
  EXPECT_EQ(srv.Requests().size(), 10u);
}

TEST(HttpClientRedirect, MissingLocationIsTheAnswer) {
  TestServer srv([](const Seen&, Conn& c) { return c.Write(Answer(302, "no location")); });
  Client client;
  Result<Response> resp = client.Get(Background(), srv.URL("/"));
  ASSERT_TRUE(resp.ok()) << resp.error().Text();
  EXPECT_EQ(resp->StatusCode, 302);
  EXPECT_EQ(resp->Body, "no location");
}

TEST(HttpClientRedirect, CredentialsStayWithTheirHost) {
  TestServer a(Routes());
  TestServer b(Routes());
  auto to = [](const std::string& url) { return "/redirect?to=" + QueryEscape(url); };
  struct Row {
    const char* name;
    std::string start;        // path on a
    const TestServer* lands;  // where /landing is asked for
    bool keepsCredentials;
  } rows[] = {
      {"same host", to("/landing"), &a, true},
      {"same host name, other port", to(b.URL("/landing")), &b, true},
      {"other host", to(Sprintf("http://localhost:%d/landing", b.Port())), &b, false},
      {"other host and back", to(Sprintf("http://localhost:%d", b.Port()) + to(a.URL("/landing"))),
       &a, false},
  };
  Client client;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    size_t before = r.lands->RequestsTo("/landing").size();
    auto req = NewRequest("GET", a.URL(r.start));
    ASSERT_TRUE(req.ok());
    req->Header.Set("Authorization", "Bearer secret-token");
    req->Header.Set("Cookie", "session=1");
    req->Header.Set("X-Trace", "t1");
    Result<Response> resp = client.Do(Background(), *req);
    ASSERT_TRUE(resp.ok()) << resp.error().Text();
    EXPECT_EQ(resp->Body, "/landing");

    std::vector<Seen> landing = r.lands->RequestsTo("/landing");
    ASSERT_EQ(landing.size(), before + 1);
    const Seen& got = landing.back();
    EXPECT_EQ(got.header.Has("Authorization"), r.keepsCredentials);
    EXPECT_EQ(got.header.Has("Cookie"), r.keepsCredentials);
    EXPECT_EQ(got.header.Get("X-Trace"), "t1");
  }
}

TEST(HttpClient, BodyLimitIsInclusive) {
  constexpr int64_t k50MiB = 50 << 20;
  struct Row {
    int64_t limit;
    int64_t size;
    bool chunked;
    bool stream;
    bool tooLarge;
  } rows[] = {
      {k50MiB, k50MiB, false, false, false},
      {k50MiB, k50MiB + 1, false, false, true},
      {1000, 1000, true, false, false},
      {1000, 1001, true, false, true},
      {0, 0, false, false, false},
      {0, 1, false, false, true},
      {200000, 200000, true, true, false},
      {200000, 200001, true, true, true},
      {-1, 300000, true, false, false},
  };
  TestServer srv(Routes());
  Client client;
  for (const Row& r : rows) {
    SCOPED_TRACE(Sprintf("limit %d size %d chunked %t stream %t", r.limit, r.size, r.chunked, r.stream));
    int64_t streamed = 0;
    BodyOptions opts{.Limit = r.limit};
    if (r.stream) {
      opts.OnData = [&](std::string_view b) {
        streamed += static_cast<int64_t>(b.size());
        return Error();
      };
    }
    std::string url = srv.URL(Sprintf("/bytes?n=%d%s", r.size, r.chunked ? "&chunked=1" : ""));
    Result<Response> resp = client.Get(Background(), url, opts);
    if (r.tooLarge) {
      ASSERT_FALSE(resp.ok());
      EXPECT_TRUE(Is(resp.error(), ErrResponseTooLarge));
      EXPECT_EQ(resp.error().Text(), Sprintf("Get %q: http: response body too large", url));
      EXPECT_LE(streamed, r.limit);
    } else {
      ASSERT_TRUE(resp.ok()) << resp.error().Text();
      if (r.stream) {
        EXPECT_EQ(streamed, r.size);
        EXPECT_TRUE(resp->Body.empty());
      } else {
        EXPECT_EQ(resp->Body, Pattern(static_cast<size_t>(r.size)));
      }
    }
  }
}

TEST(HttpClient, OnHeaderComesFirstAndMayRefuse) {
  TestServer srv([](const Seen& s, Conn& c) {
    if (s.target == "/missing") return c.Write(Answer(404, "{\"message\":\"gone\"}"));
    return c.Write("HTTP/1.1 204 No Content\r\nX-Id: 7\r\n\r\n");
  });
  Client client;

  // A refusal ends the call with the caller's own error, before any body byte.
  const Error refused = NewError("GET: 404 Not Found");
  bool gotData = false;
  Result<Response> resp = client.Get(Background(), srv.URL("/missing"),
                                     {.OnHeader = [&](const Response& r) {
                                        return r.StatusCode == 200 ? Error() : refused;
                                      },
                                      .OnData = [&](std::string_view) {
                                        gotData = true;
                                        return Error();
                                      }});
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(resp.error(), refused);
  EXPECT_FALSE(gotData);

  // An answer without a body still shows its header once.
  int calls = 0;
  resp = client.Get(Background(), srv.URL("/empty"), {.OnHeader = [&](const Response& r) {
                                                        ++calls;
                                                        EXPECT_EQ(r.Status, "204 No Content");
                                                        EXPECT_EQ(r.Header.Get("X-Id"), "7");
                                                        return Error();
                                                      }});
  ASSERT_TRUE(resp.ok()) << resp.error().Text();
  EXPECT_EQ(calls, 1);
}

TEST(HttpClient, OnDataErrorStopsTheTransfer) {
  TestServer srv(Routes());
  Client client;
  const Error diskFull = NewError("write update.tar.gz: no space left on device");
  int64_t taken = 0;
  Result<Response> resp =
      client.Get(Background(), srv.URL("/bytes?n=5000000&chunked=1"),
                 {.OnData = [&](std::string_view b) {
                   taken += static_cast<int64_t>(b.size());
                   return taken > 100000 ? diskFull : Error();
                 }});
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(resp.error(), diskFull);
  EXPECT_LT(taken, 5000000);
}

// How a call is made to end early.
enum class Ending { kCancelAfterPart, kContextTimeout, kClientTimeout, kCanceledBefore };

TEST(HttpClient, EndsWithTheContextOrTimeout) {
  struct Row {
    const char* name;
    const char* path;
    Ending ending;
    Error is;
    const char* cause;
  } rows[] = {
      {"cancel mid-body", "/stall-body", Ending::kCancelAfterPart, Canceled, "context canceled"},
      {"context deadline awaiting headers", "/stall-head", Ending::kContextTimeout, DeadlineExceeded,
       "context deadline exceeded"},
      {"context deadline mid-body", "/stall-body", Ending::kContextTimeout, DeadlineExceeded,
       "context deadline exceeded"},
      {"client timeout awaiting headers", "/stall-head", Ending::kClientTimeout, DeadlineExceeded,
       "context deadline exceeded (Client.Timeout exceeded while awaiting headers)"},
      {"client timeout mid-body", "/stall-body", Ending::kClientTimeout, DeadlineExceeded,
       "context deadline exceeded (Client.Timeout or context cancellation while reading body)"},
      {"canceled before", "/stall-head", Ending::kCanceledBefore, Canceled, "context canceled"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Signal partSent;
    TestServer srv(Routes(&partSent));
    ClientOptions opts;
    if (r.ending == Ending::kClientTimeout) opts.Timeout = 200 * Millisecond;
    Client client(opts);

    ContextWithCancel cc = r.ending == Ending::kContextTimeout
                               ? WithTimeout(Background(), 200 * Millisecond)
                               : WithCancel(Background());
    WaitGroup canceller;
    if (r.ending == Ending::kCancelAfterPart) {
      canceller.Go([&] {
        // As long as the server stalls: on a busy machine the first part
        // may take a while, and without the cancel the call ends with the
        // server instead.
        if (partSent.WaitFor(60 * Second)) cc.cancel();
      });
    }
    if (r.ending == Ending::kCanceledBefore) cc.cancel();

    Result<Response> resp = client.Post(cc.ctx, srv.URL(r.path), "application/json", "{}");
    cc.cancel();
    canceller.Wait();

    ASSERT_FALSE(resp.ok());
    EXPECT_TRUE(Is(resp.error(), r.is)) << resp.error().Text();
    EXPECT_EQ(resp.error().Text(), Sprintf("Post %q: %s", srv.URL(r.path), r.cause));
    if (r.ending == Ending::kCanceledBefore) {
      EXPECT_EQ(srv.Accepted(), 0);
    }
  }
}

TEST(HttpClient, StreamedDownloadEndsWhenCanceled) {
  TestServer srv(Routes());
  Client client;
  auto [ctx, cancel] = WithCancel(Background());
  int64_t taken = 0;
  Result<Response> resp = client.Get(ctx, srv.URL("/stall-body"), {.OnData = [&](std::string_view b) {
                                       taken += static_cast<int64_t>(b.size());
                                       Go([cancel = cancel] { cancel(); });
                                       return Error();
                                     }});
  cancel();
  ASSERT_FALSE(resp.ok());
  EXPECT_TRUE(Is(resp.error(), Canceled)) << resp.error().Text();
  EXPECT_EQ(taken, 100);
}

TEST(HttpClient, KeepAliveReusesOneConnection) {
  struct Row {
    bool keepAlive;
    int wantConnections;
  } rows[] = {{true, 1}, {false, 3}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.keepAlive ? "keep-alive" : "no keep-alive");
    TestServer srv(Routes());
    Client client({.KeepAlive = r.keepAlive});
    for (int i = 0; i < 3; ++i) {
      Result<Response> resp = client.Get(Background(), srv.URL(Sprintf("/n%d", i)));
      ASSERT_TRUE(resp.ok()) << resp.error().Text();
      EXPECT_EQ(resp->Body, Sprintf("/n%d", i));
    }
    EXPECT_EQ(srv.Accepted(), r.wantConnections);
    if (!r.keepAlive) {
      EXPECT_EQ(srv.Requests().back().header.Get("Connection"), "close");
    }
  }
}

TEST(HttpClient, CloseIdleConnectionsDropsKeptOnes) {
  TestServer srv(Routes());
  Client client;
  ASSERT_TRUE(client.Get(Background(), srv.URL("/one")).ok());
  client.CloseIdleConnections();
  ASSERT_TRUE(client.Get(Background(), srv.URL("/two")).ok());
  EXPECT_EQ(srv.Accepted(), 2);
}

TEST(HttpClient, ConcurrentCallsShareOneClient) {
  TestServer srv(Routes());
  Client client;
  constexpr int kTasks = 8;
  constexpr int kCalls = 20;
  std::atomic<int> good{0};
  std::mutex mu;
  std::vector<std::string> failures;
  WaitGroup wg;
  for (int t = 0; t < kTasks; ++t) {
    wg.Go([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        std::string path = Sprintf("/t%d/c%d", t, i);
        Result<Response> resp = client.Get(Background(), srv.URL(path));
        if (resp.ok() && resp->Body == path) {
          ++good;
        } else {
          std::lock_guard lk(mu);
          failures.push_back(resp.ok() ? resp->Body : resp.error().Text());
        }
      }
    });
  }
  ASSERT_TRUE(wg.WaitFor(60 * Second));
  EXPECT_EQ(good.load(), kTasks * kCalls);
  EXPECT_TRUE(failures.empty()) << failures.front();
  // Connections were reused rather than opened per call.
  EXPECT_LE(srv.Accepted(), kTasks * 2);
}

// A port where nothing listens.
int ClosedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

TEST(HttpClient, FailureTexts) {
  TestServer srv(Routes());
  int closed = ClosedPort();
  std::string refusedURL = Sprintf("http://127.0.0.1:%d/x", closed);
  Client client;
  auto withHeader = [](std::string url, std::string name, std::string value) {
    ClientRequest req = *NewRequest("GET", url);
    req.Header.Add(name, std::move(value));
    return req;
  };
  struct Row {
    const char* name;
    ClientRequest req;
    std::string want;
  } rows[] = {
      {"refused", *NewRequest("GET", refusedURL),
       Sprintf("Get %q: dial tcp 127.0.0.1:%d: connect: connection refused", refusedURL, closed)},
      {"refused post", *NewRequest("POST", refusedURL, "{}"),
       Sprintf("Post %q: dial tcp 127.0.0.1:%d: connect: connection refused", refusedURL, closed)},
      {"password hidden", *NewRequest("GET", Sprintf("http://bob:hunter2@127.0.0.1:%d/x", closed)),
       Sprintf("Get \"http://bob:xxxxx@127.0.0.1:%d/x\": dial tcp 127.0.0.1:%d: connect: connection refused",
               closed, closed)},
      {"no answer", *NewRequest("GET", srv.URL("/close")), Sprintf("Get %q: EOF", srv.URL("/close"))},
      {"scheme", *NewRequest("GET", "ftp://127.0.0.1/file"),
       "Get \"ftp://127.0.0.1/file\": unsupported protocol scheme \"ftp\""},
      {"no host", *NewRequest("GET", "http:///path"), "Get \"http:///path\": http: no Host in request URL"},
      {"header injection", withHeader(srv.URL("/"), "X-Note", "a\r\nX-Admin: 1"),
       Sprintf("Get %q: net/http: invalid header field value for \"X-Note\"", srv.URL("/"))},
      {"bad header name", withHeader(srv.URL("/"), "Bad Name", "v"),
       Sprintf("Get %q: net/http: invalid header field name \"Bad Name\"", srv.URL("/"))},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Result<Response> resp = client.Do(Background(), r.req);
    ASSERT_FALSE(resp.ok());
    EXPECT_EQ(resp.error().Text(), r.want);
    EXPECT_NE(As<UrlError>(resp.error()), nullptr);
  }
  // Only "no answer" reached the server.
  EXPECT_EQ(srv.Requests().size(), 1u);

  Result<ClientRequest> bad = NewRequest("BAD METHOD", srv.URL("/"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), "net/http: invalid method \"BAD METHOD\"");
  Result<Response> unparsable = client.Get(Background(), "http://[::1");
  ASSERT_FALSE(unparsable.ok());
  const UrlError* parse = As<UrlError>(unparsable.error());
  ASSERT_NE(parse, nullptr);
  EXPECT_EQ(parse->Op, "parse");
}

TEST(HttpClient, ProxyVariables) {
  TestServer target(Routes());
  std::string deadProxy = Sprintf("http://127.0.0.1:%d", ClosedPort());
  testsupport::ScopedEnv env;
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"}) env.Unset(name);

  // Ignored by default.
  env.Put("http_proxy", deadProxy);
  env.Put("HTTP_PROXY", deadProxy);
  env.Put("ALL_PROXY", deadProxy);
  Client plain;
  Result<Response> direct = plain.Get(Background(), target.URL("/direct"));
  ASSERT_TRUE(direct.ok()) << direct.error().Text();

  // Taken when asked for, except for loopback hosts.
  Client proxied({.ProxyFromEnvironment = true});
  Result<Response> loopback = proxied.Get(Background(), target.URL("/loopback"));
  ASSERT_TRUE(loopback.ok()) << loopback.error().Text();
  const std::string elsewhere = Sprintf("http://printers.invalid:%d", target.Port());
  Result<Response> dead = proxied.Get(Background(), elsewhere + "/v1/health");
  ASSERT_FALSE(dead.ok());
  EXPECT_EQ(dead.error().Text(),
            Sprintf(R"(Get "%s/v1/health": proxyconnect tcp: dial tcp %s: connect: connection refused)",
                    elsewhere, deadProxy.substr(7)));

  // The names and the rules of the WebSocket dial: the upper-case name wins,
  // and every host goes through the proxy's tunnel, plain http ones too.
  testserver::TunnelProxy proxy;
  env.Unset("http_proxy");
  env.Put("HTTP_PROXY", "http://user:pw@" + proxy.addr());
  Result<Response> viaProxy = proxied.Get(Background(), elsewhere + "/v1/health");
  ASSERT_TRUE(viaProxy.ok()) << viaProxy.error().Text();
  EXPECT_EQ(testserver::RecvWithin(proxy.Asked()),
            Sprintf("CONNECT printers.invalid:%d Basic dXNlcjpwdw==", target.Port()));
  ASSERT_EQ(target.RequestsTo("/v1/health").size(), 1u);
  EXPECT_FALSE(target.RequestsTo("/v1/health")[0].header.Has("Proxy-Authorization"))
      << "the proxy's credentials stay with the proxy";

  Result<Response> refused = proxied.Get(Background(), "http://denied.test:1/x");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Text(), R"(Get "http://denied.test:1/x": proxyconnect tcp: 407 Proxy Authentication Required)");
}

// The process-wide client (the framework's update downloads use it) goes
// through the environment's proxy as the agent's own clients do, so that one
// proxy setting carries all of a program's traffic.
TEST(HttpClient, TheProcessWideClientTakesTheEnvironmentsProxy) {
  TestServer target(Routes());
  testserver::TunnelProxy proxy;
  testsupport::ScopedEnv env;
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy", "http_proxy"}) env.Unset(name);
  env.Put("HTTP_PROXY", "http://" + proxy.addr());
  const std::string elsewhere = Sprintf("http://updates.invalid:%d/feed", target.Port());
  Result<Response> resp = DefaultClient().Get(Background(), elsewhere);
  ASSERT_TRUE(resp.ok()) << resp.error().Text();
  EXPECT_EQ(testserver::RecvWithin(proxy.Asked()), Sprintf("CONNECT updates.invalid:%d ", target.Port()));
  ASSERT_EQ(target.RequestsTo("/feed").size(), 1u);
}

}  // namespace
}  // namespace base::http
