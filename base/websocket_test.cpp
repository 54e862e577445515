/*
 * Runs real clients and servers against each other over loopback and checks the handshake,
 * messages, control frames, deadlines, closing and the choice of proxy. A typical test gives
 * WsServer a session function, which runs inside the HTTP handler once Upgrade succeeds, then
 * dials it with mustDial and drives the client end from the test body. What the server side sees
 * comes back over a Chan and is checked in the test body with RecvWithin. A Result is true on
 * success, but an Error is true on failure, so the two kinds of check read the opposite way round.
 */
#include "base/websocket.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/context.h"
#include "base/format.h"
#include "base/http_client.h"
#include "base/http_server.h"
#include "base/strings.h"
#include "base/task.h"
#include "base/testing_server.h"
#include "testsupport/scoped_env.h"

namespace base::websocket {
namespace {

using testserver::ConnectTo;
using testserver::kBound;
using testserver::RecvWithin;
using testserver::Served;

// A loopback server whose "/ws" route hands each upgraded connection to the
// test's session function, and whose "/status/N" route refuses with N.
class WsServer {
 public:
  using Session = std::function<void(Conn conn, http::Request& r)>;

  explicit WsServer(Session session) : served_(mux(std::move(session))) {}

  std::string url(std::string_view path) const { return served_.url(path, "ws"); }
  http::Server& server() { return served_.server(); }

 private:
  // Static because it runs while served_ is still being initialized. The route captures the
  // session by value, since the parameter is gone once this returns.
  static http::ServeMux mux(Session session) {
    http::ServeMux m;
    m.Handle("/ws", [session](http::ResponseWriter& w, http::Request& r) {
      // On failure Upgrade has already answered the request, so there is nothing left to write
      // here.
      auto conn = Upgrade(w, r);
      // The connection lasts as long as the session: when it returns, its copies of the Conn go,
      // and the last one closes the connection. A session that wants the peer to stay connected
      // has to block.
      if (conn) session(*conn, r);
    });
    m.Handle("/status/", [](http::ResponseWriter& w, http::Request& r) {
      // "/status/" is eight characters, so "/status/401" leaves "401". std::stoi throws when no
      // number follows the prefix.
      w.WriteHeader(std::stoi(r.URL.Path.substr(8)));
      (void)w.Write("refused");
    });
    return m;
  }

  Served served_;
};

// Aborts on failure because there is nothing to return: a Conn cannot be default-constructed from
// here, and ASSERT macros work only in functions returning void.
Conn mustDial(const std::string& url, const DialOptions& opts = {}) {
  auto conn = Dial(Background(), url, opts);
  EXPECT_TRUE(conn) << conn.error().Text();
  if (!conn) std::abort();
  return *conn;
}

// Runs until a read or write fails; the usual end is the client dropping its last Conn, which
// fails the pending read.
void echo(Conn conn, http::Request&) {
  for (;;) {
    auto m = conn.ReadMessage();
    if (!m) return;
    if (conn.WriteMessage(m->Type, m->Data)) return;
  }
}

TEST(WebSocketTest, Echo) {
  Chan<std::string> seenHeader(1);
  WsServer s([&](Conn conn, http::Request& r) {
    seenHeader.Send(r.Header.Get("X-Agent") + " host=" + r.Host);
    echo(conn, r);
  });
  DialOptions opts;
  opts.Header.Set("X-Agent", "test");
  Conn conn = mustDial(s.url("/ws?token=1"), opts);
  EXPECT_EQ(RecvWithin(seenHeader), "test host=" + s.url("").substr(5));

  // The explicit length 4 keeps the leading zero byte, where a plain C string would end at once.
  // The last payload is 1 << 20 = 1,048,576 bytes, more than a 16-bit frame length can express
  // (65,535).
  const std::vector<Message> messages = {
      {MessageType::Text, "hello"},
      {MessageType::Binary, std::string("\0\1\2\xff", 4)},
      {MessageType::Text, ""},
      {MessageType::Binary, std::string(1 << 20, 'b')},
  };
  for (const auto& m : messages) {
    ASSERT_FALSE(conn.WriteMessage(m.Type, m.Data));
    auto got = conn.ReadMessage();
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->Type, m.Type);
    EXPECT_EQ(got->Data, m.Data);
  }
  EXPECT_TRUE(HasPrefix(conn.LocalAddr(), "127.0.0.1:"));
  EXPECT_EQ(conn.RemoteAddr(), s.url("").substr(5, s.url("").size() - 5));
}

TEST(WebSocketTest, DialFailures) {
  WsServer s(echo);
  for (int status : {401, 403, 404}) {
    SCOPED_TRACE(status);
    auto conn = Dial(Background(), s.url(Sprintf("/status/%d", status)));
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().Text(), "websocket: bad handshake");
    auto* h = As<HandshakeError>(conn.error());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->StatusCode, status);
    EXPECT_EQ(h->Body, "refused");
  }

  // A plain HTTP route that answers 200 is no WebSocket either.
  auto notUpgraded = Dial(Background(), s.url("/status/200"));
  ASSERT_FALSE(notUpgraded);
  ASSERT_NE(As<HandshakeError>(notUpgraded.error()), nullptr);
  EXPECT_EQ(As<HandshakeError>(notUpgraded.error())->StatusCode, 200);

  // Host, port and path are well formed; the http scheme alone makes this fail.
  auto malformed = Dial(Background(), "http://127.0.0.1:1/ws");
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().Text(), "malformed ws or wss URL");

  {
    // A peer that hangs up without answering gave no HTTP status at all.
    Served hangUp([](http::ResponseWriter& w, http::Request&) {
      // Hijack takes the socket away from the HTTP server, so closing it ends the connection with
      // no response written.
      auto raw = http::Hijack(w);
      if (raw) ::close(raw->Fd);
    });
    auto silent = Dial(Background(), hangUp.url("/ws", "ws"));
    ASSERT_FALSE(silent);
    auto* none = As<HandshakeError>(silent.error());
    // Either shape is accepted: an error of another type, or a HandshakeError whose status is 0.
    EXPECT_TRUE(none == nullptr || none->StatusCode == 0) << silent.error().Text();
  }

  // Port 0 lets the system pick a free port. Once the server is closed nothing listens there, so
  // the dial is refused at the TCP level, before any HTTP answer that could make a HandshakeError.
  http::Server closedPort([](http::ResponseWriter&, http::Request&) {});
  ASSERT_FALSE(closedPort.Listen("127.0.0.1:0"));
  std::string addr = closedPort.Addr();
  closedPort.Close();
  auto refused = Dial(Background(), "ws://" + addr + "/ws");
  ASSERT_FALSE(refused);
  EXPECT_EQ(As<HandshakeError>(refused.error()), nullptr);
  EXPECT_EQ(refused.error().Text(), "dial tcp " + addr + ": connect: connection refused");
}

TEST(WebSocketTest, DialBoundedByHandshakeTimeout) {
  // A server that accepts the connection but never answers the handshake.
  Chan<bool> release(1);
  // The handler refers to release, which is declared first so that it outlives the server.
  Served silent([&](http::ResponseWriter&, http::Request&) { RecvWithin(release); });
  auto conn = Dial(Background(), silent.url("/ws", "ws"), {.HandshakeTimeout = 100 * Millisecond});
  // Sent before the assertions, because a failing ASSERT returns from the test and would leave the
  // handler waiting.
  release.Send(true);
  ASSERT_FALSE(conn);
  // The handshake timeout surfaces as the context's DeadlineExceeded, not as ErrTimeout, which
  // belongs to reads and writes.
  EXPECT_TRUE(Is(conn.error(), DeadlineExceeded)) << conn.error().Text();
}

TEST(WebSocketTest, UpgradeRefusesPlainRequests) {
  WsServer s(echo);
  http::Client client({.Timeout = kBound});
  // A plain GET without the upgrade headers. The method is right, so the answer is 400 and not
  // 405.
  auto resp = client.Get(Background(), "http://" + s.url("/ws").substr(5));
  ASSERT_TRUE(resp) << resp.error().Text();
  EXPECT_EQ(resp->StatusCode, 400);
  EXPECT_EQ(resp->Body, "Bad Request\n");
}

TEST(WebSocketTest, PingAnsweredWithSamePayload) {
  // The server pings; its pong handler records what comes back until the
  // client's "end" message, which travels behind every pong the client sent.
  Chan<std::vector<std::string>> pongs(1);
  WsServer s([&](Conn conn, http::Request&) {
    std::vector<std::string> got;
    // The handler runs inside this session's own ReadMessage calls below, so got needs no lock.
    conn.SetPongHandler([&](std::string_view p) {
      got.emplace_back(p);
      return Error();
    });
    for (std::string p : {"ov", "", "third"}) {
      if (conn.WriteControl(MessageType::Ping, p, Now().Add(kBound))) return;
    }
    // This message follows the pings on the wire, so the client's single ReadMessage has handled
    // all three by the time it returns "pinged".
    if (conn.WriteMessage(MessageType::Text, "pinged")) return;
    for (;;) {
      auto m = conn.ReadMessage();
      if (!m) return;
      if (m->Data == "end") break;
    }
    pongs.Send(got);
  });

  struct Case {
    std::string name;
    bool handlerWritesPong;  // as handlers written for other libraries do
  };
  for (const Case& c : {Case{"default", false}, Case{"handler writes the pong too", true}}) {
    SCOPED_TRACE(c.name);
    Conn conn = mustDial(s.url("/ws"));
    std::vector<std::string> seen;
    conn.SetPingHandler([&](std::string_view p) {
      seen.emplace_back(p);
      if (c.handlerWritesPong) return conn.WriteControl(MessageType::Pong, p, Now().Add(kBound));
      return Error();
    });
    auto m = conn.ReadMessage();
    ASSERT_TRUE(m) << m.error().Text();
    EXPECT_EQ(m->Data, "pinged");
    EXPECT_EQ(seen, (std::vector<std::string>{"ov", "", "third"}));
    ASSERT_FALSE(conn.WriteMessage(MessageType::Text, "end"));
    // In the second case both the handler and the connection have reason to send a pong. Three
    // entries, not six, show that each ping is still answered once.
    EXPECT_EQ(RecvWithin(pongs), (std::vector<std::string>{"ov", "", "third"}));
  }
}

TEST(WebSocketTest, ReadDeadlineMovesOnlyWithPingOrPong) {
  // The server sends a message every few milliseconds; with pings between
  // them when the client asks for them.
  WsServer s([](Conn conn, http::Request& r) {
    bool withPings = r.URL.Query().Get("pings") == "1";
    // 2000 rounds at 5 ms or more last at least 10 seconds, far beyond the 300 ms window, so the
    // stream does not run dry before the deadline matters.
    for (int i = 0; i < 2000; ++i) {
      if (withPings && conn.WriteControl(MessageType::Ping, "p", Now().Add(kBound))) return;
      if (conn.WriteMessage(MessageType::Text, std::to_string(i))) return;
      // Sleep fails when the request's context ends, which lets the session stop early at server
      // shutdown.
      if (Sleep(r.Ctx, 5 * Millisecond)) return;
    }
  });
  const Duration window = 300 * Millisecond;

  // Messages alone do not keep the connection: the read fails once the window ends.
  {
    Conn conn = mustDial(s.url("/ws"));
    conn.SetReadDeadline(Now().Add(window));
    int messages = 0;
    Result<Message> m = Message{};
    // The time limit is a backstop: if the deadline never takes effect, m still holds a message
    // when the loop ends and the ASSERT_FALSE below reports it.
    for (auto start = Now(); Since(start) < kBound;) {
      m = conn.ReadMessage();
      if (!m) break;
      ++messages;
    }
    ASSERT_FALSE(m);
    EXPECT_TRUE(Is(m.error(), ErrTimeout)) << m.error().Text();
    // Shows that the deadline struck a stream that was flowing, not one that never started.
    EXPECT_GT(messages, 0);
    // The connection is gone for good.
    EXPECT_FALSE(conn.ReadMessage());
    // The write reports ErrClosed rather than ErrTimeout because the failed read has already
    // closed the connection.
    EXPECT_TRUE(Is(conn.WriteMessage(MessageType::Text, "x"), ErrClosed));
  }

  // A ping handler that moves the deadline keeps it going for many windows.
  {
    Conn conn = mustDial(s.url("/ws?pings=1"));
    conn.SetReadDeadline(Now().Add(window));
    conn.SetPingHandler([conn, window](std::string_view) {
      conn.SetReadDeadline(Now().Add(window));
      return Error();
    });
    for (int i = 0; i < 300; ++i) {  // about five windows of messages
      auto m = conn.ReadMessage();
      ASSERT_TRUE(m) << i << ": " << m.error().Text();
    }
  }
}

TEST(WebSocketTest, HandlerErrorFailsTheRead) {
  // The closing read keeps the session, and with it the connection, open while the client handles
  // the ping.
  WsServer s([](Conn conn, http::Request&) {
    (void)conn.WriteControl(MessageType::Ping, "x", Now().Add(kBound));
    (void)conn.ReadMessage();
  });
  Conn conn = mustDial(s.url("/ws"));
  const Error refused = NewError("refused by the handler");
  conn.SetPingHandler([&](std::string_view) { return refused; });
  auto m = conn.ReadMessage();
  ASSERT_FALSE(m);
  EXPECT_TRUE(Is(m.error(), refused));
}

TEST(WebSocketTest, CloseFromAnotherTaskUnblocksRead) {
  WsServer s([](Conn conn, http::Request&) { (void)conn.ReadMessage(); });
  Conn conn = mustDial(s.url("/ws"));
  Chan<Error> readErr(1);
  Go([conn, readErr] {
    auto m = conn.ReadMessage();
    readErr.Send(m ? Error() : m.error());
  });
  (void)Sleep(Background(), 20 * Millisecond);
  // The pause gives the reader time to block in ReadMessage. If it is late, its read starts on a
  // closed connection and yields ErrClosed just the same.
  conn.Close();
  conn.Close();  // a second close does nothing
  auto err = RecvWithin(readErr);
  // The outer check asks whether a result arrived in time, the inner one which error it was. A
  // read that succeeded would have sent an empty Error and fail the Is check.
  ASSERT_TRUE(err);
  EXPECT_TRUE(Is(*err, ErrClosed)) << err->Text();
}

TEST(WebSocketTest, LastCopyClosesTheConnection) {
  Chan<bool> peerReadFailed(1);
  WsServer s([&](Conn conn, http::Request&) { peerReadFailed.Send(!conn.ReadMessage()); });
  {
    Conn conn = mustDial(s.url("/ws"));
    // Close is not called: leaving the block destroys both handles, and that alone has to fail the
    // peer's read.
    Conn copy = conn;
  }
  EXPECT_EQ(RecvWithin(peerReadFailed), true);
}

TEST(WebSocketTest, ConcurrentWritersNeverInterleave) {
  constexpr int kWriters = 8;
  constexpr int kEach = 20;
  constexpr size_t kSize = 100 << 10;
  Chan<std::string> verdict(1);
  // The session sends exactly one verdict, either the first problem found or the number of
  // distinct writers, after reading 8 * 20 = 160 messages.
  WsServer s([&](Conn conn, http::Request&) {
    std::map<char, int> counts;
    for (int i = 0; i < kWriters * kEach; ++i) {
      auto m = conn.ReadMessage();
      if (!m) {
        verdict.Send("read: " + m.error().Text());
        return;
      }
      // Each writer fills its messages with one letter, so a byte unlike the first means two
      // messages were mixed. The size is compared first, so Data[0] is not reached for an empty
      // message.
      if (m->Data.size() != kSize || m->Data.find_first_not_of(m->Data[0]) != std::string::npos) {
        verdict.Send(Sprintf("message %d is mixed", i));
        return;
      }
      ++counts[m->Data[0]];
    }
    for (const auto& [id, n] : counts) {
      if (n != kEach) {
        verdict.Send(Sprintf("writer %c: %d messages", std::string(1, id), n));
        return;
      }
    }
    verdict.Send(Sprintf("%d writers", static_cast<int>(counts.size())));
  });
  Conn conn = mustDial(s.url("/ws"));
  WaitGroup wg;
  std::atomic<int> failures{0};
  for (int w = 0; w < kWriters; ++w) {
    // w is captured by value because the loop changes it while the tasks run. Writer 3 sends only
    // 'd', and odd writers send binary messages.
    wg.Go([&, w] {
      std::string data(kSize, static_cast<char>('a' + w));
      for (int i = 0; i < kEach; ++i) {
        if (conn.WriteMessage(w % 2 ? MessageType::Binary : MessageType::Text, data)) ++failures;
      }
    });
  }
  // Control frames go out between the messages meanwhile.
  wg.Go([&] {
    for (int i = 0; i < 50; ++i) {
      if (conn.WriteControl(MessageType::Ping, "ov", Now().Add(kBound))) ++failures;
    }
  });
  ASSERT_TRUE(wg.WaitFor(kBound));
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(RecvWithin(verdict), Sprintf("%d writers", kWriters));
}

TEST(WebSocketTest, CloseFrameEndsThePeersRead) {
  Chan<Error> closeResult(1);
  WsServer s([&](Conn conn, http::Request&) {
    // Sending Close also waits for the peer's close, so an empty Error here depends on the client
    // reading below.
    closeResult.Send(conn.WriteControl(MessageType::Close, FormatCloseMessage(1000, "bye"), Now().Add(kBound)));
  });
  Conn conn = mustDial(s.url("/ws"));
  auto m = conn.ReadMessage();
  ASSERT_FALSE(m);
  auto* ce = As<CloseError>(m.error());
  ASSERT_NE(ce, nullptr) << m.error().Text();
  EXPECT_EQ(ce->Code, 1000);
  EXPECT_EQ(m.error().Text(), "websocket: close 1000 (normal): bye");
  auto err = RecvWithin(closeResult);
  ASSERT_TRUE(err);
  EXPECT_FALSE(*err) << err->Text();
}

TEST(WebSocketTest, WriteDeadlineWhenThePeerStopsReading) {
  Chan<bool> release(1);
  // The unnamed Conn still keeps the connection open while the session waits without reading.
  WsServer s([&](Conn, http::Request&) { RecvWithin(release); });
  Conn conn = mustDial(s.url("/ws"));
  conn.SetWriteDeadline(Now().Add(200 * Millisecond));
  // 64 << 20 is 67,108,864 bytes, meant to be more than the socket buffers take in. A message that
  // fitted in them would be written in full and never meet the deadline.
  Error err = conn.WriteMessage(MessageType::Binary, std::string(64 << 20, 'x'));
  EXPECT_TRUE(Is(err, ErrTimeout)) << err.Text();
  release.Send(true);
}

TEST(WebSocketTest, ServerShutdownEndsUpgradedSessions) {
  // The session ends with its request's context, which ends as the server shuts down.
  Chan<bool> started(1);
  WsServer s([&](Conn conn, http::Request& r) {
    started.Send(true);
    // The session has to notice the end of its context and return by itself; Shutdown's success
    // below relies on that.
    r.Ctx.Done().WaitFor(kBound);
    conn.Close();
  });
  Conn conn = mustDial(s.url("/ws"));
  ASSERT_TRUE(RecvWithin(started));
  auto [ctx, cancel] = WithTimeout(Background(), kBound);
  // False means no error: the shutdown finished within the context's limit.
  EXPECT_FALSE(s.server().Shutdown(ctx));
  cancel();
  EXPECT_FALSE(conn.ReadMessage());
}

// Proxies.

// Clears the proxy variables for one test; set() with "" clears one again.
struct ProxyEnv : testsupport::ScopedEnv {
  ProxyEnv() {
    // Both spellings are cleared because the tests set only one of each, and a value inherited
    // from the shell under the other could change the outcome.
    for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"}) {
      Unset(name);
    }
  }
  void set(const char* name, const std::string& value) {
    if (value.empty()) {
      Unset(name);
    } else {
      Set(name, value);
    }
  }
};

TEST(WebSocketTest, ProxyFromEnvironment) {
  struct Case {
    std::string target;
    std::string httpProxy;   // HTTP_PROXY
    std::string httpsProxy;  // https_proxy
    std::string noProxy;     // NO_PROXY
    std::string want;        // the proxy, "none", or the error
  };
  const std::vector<Case> cases = {
      {"ws://ws.test/x", "proxy.test:3128", "", "", "http://proxy.test:3128"},
      {"ws://ws.test/x", "http://u:p@proxy.test:3128", "", "", "http://u:p@proxy.test:3128"},
      {"wss://ws.test/x", "proxy.test:3128", "", "", "none"},
      {"wss://ws.test/x", "", "http://secure.test:8080", "", "http://secure.test:8080"},
      {"ws://localhost:9/x", "proxy.test:3128", "", "", "none"},
      {"ws://127.0.0.1:9/x", "proxy.test:3128", "", "", "none"},
      {"ws://[::1]:9/x", "proxy.test:3128", "", "", "none"},
      {"ws://ws.test/x", "proxy.test:3128", "", "*", "none"},
      {"ws://a.ws.test/x", "proxy.test:3128", "", "other.test, ws.test", "none"},
      {"ws://ws.test/x", "proxy.test:3128", "", "ws.test", "none"},
      {"ws://notws.test/x", "proxy.test:3128", "", "ws.test", "http://proxy.test:3128"},
      {"ws://ws.test/x", "proxy.test:3128", "", ".ws.test", "http://proxy.test:3128"},
      {"ws://a.ws.test/x", "proxy.test:3128", "", ".WS.test", "none"},
      {"ws://ws.test:8080/x", "proxy.test:3128", "", "ws.test:8080", "none"},
      {"ws://ws.test:9090/x", "proxy.test:3128", "", "ws.test:8080", "http://proxy.test:3128"},
      {"ws://10.1.2.3/x", "proxy.test:3128", "", "10.0.0.0/8", "none"},
      {"ws://11.1.2.3/x", "proxy.test:3128", "", "10.0.0.0/8", "http://proxy.test:3128"},
      {"ws://[fd00::5]/x", "proxy.test:3128", "", "fd00::/8", "none"},
      {"ws://ws.test/x", "socks5://proxy.test:1080", "", "", "websocket: proxy scheme \"socks5\" is not supported"},
  };
  ProxyEnv env;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " NO_PROXY=" + c.noProxy);
    // One env serves all the cases, so every variable is set each time; an empty column removes
    // what the previous case left.
    env.set("HTTP_PROXY", c.httpProxy);
    env.set("https_proxy", c.httpsProxy);
    env.set("NO_PROXY", c.noProxy);
    auto target = ParseUrl(c.target);
    ASSERT_TRUE(target);
    auto proxy = ProxyFromEnvironment(*target);
    // Three outcomes in order: an error gives its text, a proxy its URL, and a success holding an
    // empty optional gives "none".
    std::string got = !proxy ? proxy.error().Text() : *proxy ? (*proxy)->String() : "none";
    EXPECT_EQ(got, c.want);
  }
}

TEST(WebSocketTest, DialThroughProxyTunnel) {
  WsServer s(echo);
  const std::string upstream = s.url("").substr(5);
  testserver::TunnelProxy proxy;
  const Chan<std::string>& asked = proxy.Asked();

  ProxyEnv env;
  env.set("HTTP_PROXY", "http://user:pw@" + proxy.addr());
  const std::string port = SplitHostPort(upstream)->second;
  {
    // The loopback address would bypass the proxy, so the URL uses a made-up host name with the
    // echo server's real port. The name travels unresolved in the CONNECT request, and the user
    // and password of the proxy URL go along as Basic credentials.
    Conn conn = mustDial("ws://ws.test:" + port + "/ws", {.ProxyFromEnvironment = true});
    EXPECT_EQ(RecvWithin(asked), "CONNECT ws.test:" + port + " Basic dXNlcjpwdw==");
    ASSERT_FALSE(conn.WriteMessage(MessageType::Text, "through the tunnel"));
    auto m = conn.ReadMessage();
    ASSERT_TRUE(m) << m.error().Text();
    EXPECT_EQ(m->Data, "through the tunnel");
  }
  auto refused = Dial(Background(), "ws://denied.test:1/ws", {.ProxyFromEnvironment = true});
  ASSERT_FALSE(refused);
  // A refusal by the proxy itself carries the proxy's status line instead of "websocket: bad
  // handshake", since the WebSocket handshake has not begun.
  EXPECT_EQ(refused.error().Text(), "proxyconnect tcp: 407 Proxy Authentication Required");
}

}  // namespace
}  // namespace base::websocket
