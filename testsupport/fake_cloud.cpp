/*
 * Runs an HTTP server on a free loopback port and plays the cloud's side for a test: it logs a
 * request, then either takes the connection over as a WebSocket or picks an answer. The test's
 * calls and the server's handlers meet in one shared State, guarded by its mutex. Setters change
 * the script, handlers append to the request and frame logs, and the Wait methods sleep on one
 * condition variable until the logs or counters satisfy them. Destruction bars new handlers,
 * closes the live connections, stops the server and then waits for the handlers still running.
 */
#include "testsupport/fake_cloud.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "base/chan.h"
#include "base/encoding.h"
#include "base/http_server.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/task.h"
#include "base/timer.h"
#include "base/websocket.h"

namespace testsupport {

namespace {

constexpr std::string_view kConnectPath = "/v1/agents/connect";
constexpr int64_t kRequestBodyLimit = 64 << 20;

std::string jsonText(const base::json::Value& v) {
  auto text = base::json::Marshal(v);
  return text.ok() ? *text : "null";
}

}  // namespace

struct FakeCloud::State {
  mutable std::mutex mu;
  // Shared by every wait, for requests, frames, connections and leaving handlers alike. The
  // waiters have different conditions, so a change must use notify_all: notify_one could wake the
  // wrong waiter and leave the right one asleep.
  mutable std::condition_variable changed;

  std::string loginToken = "user-token";
  FakeRegistration registration;
  std::map<std::string, std::pair<std::string, std::string>> jobContent;
  // The keys of this map and the next two are compared with the path as it arrived, so an entry
  // for "/v1/agents/register" does not match a request for "/api/v1/agents/register".
  std::map<std::string, FakeCloudResponse> fixed;
  std::map<std::string, std::deque<FakeCloudResponse>> once;
  std::map<std::string, std::function<FakeCloudResponse(const FakeCloudRequest&)>> handlers;
  std::vector<FakeCloudRequest> requests;
  // Last number given to a reported printer; it keeps counting across reports.
  int printerCode = 0;

  // WebSocket side.
  int handshakeStatus = 0;
  base::Duration pingEvery;
  base::Duration pongEvery;
  bool dropAfterUpgrade = false;
  int connections = 0;
  // Like current, this describes only the newest connection; older ones may still be in live.
  bool open = false;
  std::vector<FakeFrame> frames;
  std::optional<base::websocket::Conn> current;

  // Every WebSocket connection still being read, by its number.
  std::map<int, base::websocket::Conn> live;
  // Handlers still running; once closing, no new one starts.
  int running = 0;
  bool closing = false;

  // Set in the constructor before serving starts and not changed after that, so it is read without
  // mu.
  std::string url;
  base::http::Server server{base::http::Handler()};
  base::CancelFunc stop;
  // The one slot lets the serving task report its end without waiting for close() to receive it.
  base::Chan<bool> served{1};

  // Serves one request unless the fake is going; false when it is.
  bool enter();
  void leave();
  // Ends every connection and waits for every handler, so that none outlives
  // the fake and what a test's handler uses.
  void close();

  // Records and answers one request.
  void handle(base::http::ResponseWriter& w, base::http::Request& r);
  FakeCloudResponse answer(const FakeCloudRequest& req);
  FakeCloudResponse builtIn(const FakeCloudRequest& req);
  // Takes the WebSocket request over and reads it until it ends.
  void upgrade(base::http::ResponseWriter& w, base::http::Request& r);
  void record(FrameKind kind, std::string text, int connection);
  // The open WebSocket connection, if any.
  std::optional<base::websocket::Conn> currentConn() const {
    std::lock_guard lock(mu);
    return current;
  }
  // Writes a control frame on the open connection.
  base::Error sendControl(base::websocket::MessageType type, const std::string& payload);
};

// Answers by path alone; the method is not looked at. The path is cut down on a copy, and mu is
// held to the end because the branches read scripted values and advance the printer counter.
FakeCloudResponse FakeCloud::State::builtIn(const FakeCloudRequest& request) {
  // Any base path in front of the API is accepted: "/api/v1/agents/register".
  FakeCloudRequest req = request;
  // "/api/v1/agents/register" has "/v1/" at index 4 and becomes "/v1/agents/register".
  if (auto at = req.Path.find("/v1/"); at != std::string::npos) {
    req.Path = req.Path.substr(at);
  } else if (base::HasSuffix(req.Path, "/healthz")) {
    req.Path = "/healthz";
  }
  std::lock_guard lock(mu);
  if (req.Path == "/v1/auth/login") {
    return {.Body = jsonText(base::json::Value::Object{{"token", loginToken}}) + "\n"};
  }
  if (req.Path == "/v1/agents/register") {
    base::json::Value::Object o{{"computer_id", registration.ComputerID},
                                {"token", registration.Token}};
    o["ws_url"] = registration.WSURL.empty()
                      ? "ws" + url.substr(4) + std::string(kConnectPath)
                      : registration.WSURL;
    if (!registration.ExpiresAt.empty()) o["expires_at"] = registration.ExpiresAt;
    return {.Body = jsonText(o) + "\n"};
  }
  if (req.Path == "/v1/agents/printers/report") {
    base::json::Value body;
    if (base::json::Unmarshal(req.Body, body)) return {.Status = 400, .Body = R"({"message":"bad json"})"};
    base::json::Value::Array out;
    if (const auto* printers = body.Find("printers")) {
      // Each printer is copied, so its other fields come back as reported. On a new fake two
      // printers get "prn_1" with code 1 and "prn_2" with code 2; reporting them again gives 3 and
      // 4. A body without "printers" gets an empty list.
      for (base::json::Value p : printers->AsArray()) {
        ++printerCode;
        p["id"] = "prn_" + std::to_string(printerCode);
        p["code"] = printerCode;
        out.push_back(p);
      }
    }
    return {.Body = jsonText(base::json::Value::Object{{"printers", out}}) + "\n"};
  }
  if (base::HasPrefix(req.Path, "/v1/agents/jobs/") && base::HasSuffix(req.Path, "/content")) {
    // The prefix has 16 characters and the suffix 8, so "/v1/agents/jobs/j1/content", 26 long,
    // leaves 2 characters from index 16: "j1".
    std::string id = req.Path.substr(16, req.Path.size() - 16 - 8);
    auto it = jobContent.find(id);
    if (it == jobContent.end()) return {.Status = 404, .Body = R"({"message":"job not found"})"};
    return {.Body = jsonText(base::json::Value::Object{
                        {"content", base::Base64Encode(it->second.first)},
                        {"content_type", it->second.second}})};
  }
  if (req.Path == "/v1/print-jobs/local-records") return {.Body = "{}\n"};
  if (req.Path == "/healthz") return {.Body = "ok\n", .ContentType = "text/plain"};
  return {.Status = 404, .Body = R"({"message":"not found"})"};
}

// Looks for a handler, then a queued answer, then the fixed one, and ends at builtIn(). An empty
// queue falls through: with one pushed and one fixed answer, the first call gets the pushed one
// and later calls the fixed one.
FakeCloudResponse FakeCloud::State::answer(const FakeCloudRequest& req) {
  std::function<FakeCloudResponse(const FakeCloudRequest&)> handler;
  {
    std::lock_guard lock(mu);
    if (auto h = handlers.find(req.Path); h != handlers.end()) {
      handler = h->second;
    } else if (auto q = once.find(req.Path); q != once.end() && !q->second.empty()) {
      FakeCloudResponse resp = q->second.front();
      q->second.pop_front();
      return resp;
    } else if (auto f = fixed.find(req.Path); f != fixed.end()) {
      return f->second;
    }
  }
  // Runs with mu released, because a test's handler may call back into the fake, for instance
  // Requests(), which locks the same non-recursive mutex. An empty function set for a path ends up
  // in builtIn(), past the queued and fixed answers.
  if (handler) return handler(req);
  return builtIn(req);
}

void FakeCloud::State::record(FrameKind kind, std::string text, int connection) {
  {
    std::lock_guard lock(mu);
    frames.push_back({.Kind = kind, .Text = std::move(text), .Connection = connection});
  }
  changed.notify_all();
}

// Occupies its request handler for the whole life of the connection, so running counts it until
// the read loop ends. The ping and pong intervals are copied once here; later setter calls affect
// only later connections.
void FakeCloud::State::upgrade(base::http::ResponseWriter& w, base::http::Request& r) {
  int refuse;
  {
    std::lock_guard lock(mu);
    refuse = handshakeStatus;
  }
  if (refuse < 0) {
    // Hijacking takes the socket away from the server, so closing it ends the connection with no
    // HTTP response at all.
    if (auto h = base::http::Hijack(w); h.ok()) ::close(h->Fd);
    return;
  }
  if (refuse != 0) {
    w.Header().Set("Content-Type", "application/json");
    w.WriteHeader(refuse);
    (void)w.Write(R"({"message":"handshake refused"})");
    return;
  }
  auto conn = base::websocket::Upgrade(w, r, {.CheckOrigin = [](const base::http::Request&) { return true; }});
  if (!conn.ok()) return;
  int id;
  base::Duration pings, pongs;
  bool going;
  {
    // close() sets closing and copies live under this same mutex, so a connection is either in
    // that copy or sees closing here; none slips between the two.
    std::lock_guard lock(mu);
    id = ++connections;
    current = *conn;
    live.emplace(id, *conn);
    open = true;
    pings = pingEvery;
    pongs = pongEvery;
    going = closing || dropAfterUpgrade;
  }
  changed.notify_all();
  // Upgraded after close() took the live connections, or dropped on purpose:
  // it ends at once.
  if (going) conn->Close();
  // Control frames reach the log through these two handlers and not through the messages
  // ReadMessage() returns, so they are set before the read loop starts.
  conn->SetPingHandler([this, id](std::string_view payload) {
    record(FrameKind::Ping, std::string(payload), id);
    return base::Error();
  });
  conn->SetPongHandler([this, id](std::string_view payload) {
    record(FrameKind::Pong, std::string(payload), id);
    return base::Error();
  });
  // Nothing is sent on it; closing it wakes the ping and pong tasks out of their Select.
  base::Chan<bool> ended(0);
  base::WaitGroup pinging;
  auto sendEvery = [&](base::Duration every, base::websocket::MessageType type, std::string payload) {
    if (every <= base::Duration()) return;
    pinging.Go([c = *conn, every, type, payload, ended] {
      for (;;) {
        // Index 0 is the ended channel; otherwise the interval has passed. The first frame goes
        // out one interval after the upgrade, not at once.
        if (base::Select({base::Recv(ended), base::After(every)}) == 0) return;
        if (c.WriteControl(type, payload, base::Now().Add(5 * base::Second))) return;
      }
    });
  };
  sendEvery(pings, base::websocket::MessageType::Ping, "fake");
  sendEvery(pongs, base::websocket::MessageType::Pong, "");
  for (;;) {
    auto msg = conn->ReadMessage();
    if (!msg.ok()) {
      // Any other read error ends the loop without adding a Close frame to the log.
      if (auto* closed = base::As<base::websocket::CloseError>(msg.error())) {
        record(FrameKind::Close, closed->Reason, id);
      }
      break;
    }
    record(FrameKind::Text, msg->Data, id);
  }
  // The signal has to come before the wait: without it the tasks would go on as long as their
  // writes succeed, and this handler would not return.
  ended.Close();
  conn->Close();
  pinging.Wait();
  {
    std::lock_guard lock(mu);
    live.erase(id);
    // Only the newest connection may clear these. If the agent reconnects as 2 before 1 has wound
    // down, 1 finds connections at 2 and leaves the new current alone.
    if (connections == id) {
      open = false;
      current.reset();
    }
  }
  changed.notify_all();
}

// Check and count share one lock, so once close() has set closing, running can only fall.
bool FakeCloud::State::enter() {
  std::lock_guard lock(mu);
  if (closing) return false;
  ++running;
  return true;
}

void FakeCloud::State::leave() {
  {
    std::lock_guard lock(mu);
    --running;
  }
  changed.notify_all();
}

// The order matters: closing the live connections ends the read loops in upgrade(), which would
// otherwise keep their handlers running. They are closed from a copy with mu free, because those
// handlers need mu to take themselves out of live.
void FakeCloud::State::close() {
  std::map<int, base::websocket::Conn> conns;
  {
    std::lock_guard lock(mu);
    closing = true;
    conns = live;
  }
  for (auto& [id, conn] : conns) conn.Close();
  stop();
  served.Recv();
  // The server has closed every connection; a handler still running after
  // this bound is stuck in a test's own handler.
  std::unique_lock lock(mu);
  if (!changed.wait_for(lock, (30 * base::Second).chrono(), [&] { return running == 0; })) {
    // Returning would leave the handler with the test's objects gone.
    std::fprintf(stderr, "fake cloud: a request handler is still running 30s after the fake went\n");
    std::abort();
  }
}

void FakeCloud::State::handle(base::http::ResponseWriter& w, base::http::Request& r) {
  FakeCloudRequest req{.Method = r.Method, .Path = r.URL.Path, .RawQuery = r.URL.RawQuery,
                       .Header = r.Header};
  auto body = base::http::ReadAll(*r.Body, kRequestBodyLimit);
  // When the read fails, the request is still logged and answered, with an empty Body.
  if (body.ok()) req.Body = *body;
  {
    std::lock_guard lock(mu);
    // Logged before it is answered, so a client that has its response can count on Requests()
    // containing the request.
    requests.push_back(req);
  }
  changed.notify_all();
  if (req.Path == kConnectPath || base::HasPrefix(req.Path, std::string(kConnectPath) + "/")) {
    upgrade(w, r);
    return;
  }
  FakeCloudResponse resp = answer(req);
  w.Header().Set("Content-Type", resp.ContentType);
  w.WriteHeader(resp.Status);
  (void)w.Write(resp.Body);
}

FakeCloud::FakeCloud() : state_(std::make_shared<State>()) {
  // The server lives inside the State, so a handler owning the State would form a cycle that is
  // never freed. Each request holds a shared_ptr only while it runs.
  std::weak_ptr<State> weak = state_;
  state_->server = base::http::Server(
      [weak](base::http::ResponseWriter& w, base::http::Request& r) {
        auto st = weak.lock();
        if (!st || !st->enter()) {
          w.WriteHeader(503);
          return;
        }
        // Declared after st, so leave() runs on every way out and before the shared_ptr is
        // released.
        struct leaveOnReturn {
          State* st;
          ~leaveOnReturn() { st->leave(); }
        } entered{st.get()};
        st->handle(w, r);
      },
      {.ShutdownTimeout = base::Second});
  // Port 0 lets the system pick a free port, so the address is known only after Listen.
  if (base::Error err = state_->server.Listen("127.0.0.1:0")) {
    base::Panic("fake cloud: " + err.Text());
  }
  state_->url = "http://" + state_->server.Addr();
  auto [ctx, cancel] = base::WithCancel(base::Background());
  state_->stop = cancel;
  base::Go([server = state_->server, ctx, served = state_->served]() mutable {
    server.Serve(ctx);
    served.Send(true);
  });
}

void FakeCloud::SetHandshakeStatus(int status) {
  std::lock_guard lock(state_->mu);
  state_->handshakeStatus = status;
}

void FakeCloud::SetPingEvery(base::Duration d) {
  std::lock_guard lock(state_->mu);
  state_->pingEvery = d;
}

void FakeCloud::SetPongEvery(base::Duration d) {
  std::lock_guard lock(state_->mu);
  state_->pongEvery = d;
}

void FakeCloud::SetDropAfterUpgrade(bool drop) {
  std::lock_guard lock(state_->mu);
  state_->dropAfterUpgrade = drop;
}

int FakeCloud::Connections() const {
  std::lock_guard lock(state_->mu);
  return state_->connections;
}

// The counter never falls, so n = 2 waits for a reconnect even when the first connection is long
// gone. Refused handshakes do not count.
bool FakeCloud::WaitForConnection(base::Duration timeout, int n) const {
  std::unique_lock lock(state_->mu);
  return state_->changed.wait_for(lock, timeout.chrono(), [&] { return state_->connections >= n; });
}

// With no connection made yet this returns true at once, so call WaitForConnection first.
bool FakeCloud::WaitForDisconnect(base::Duration timeout) const {
  std::unique_lock lock(state_->mu);
  return state_->changed.wait_for(lock, timeout.chrono(), [&] { return !state_->open; });
}

// Fails at once when no connection is open; it does not wait for one. The write happens with mu
// released, so it does not hold up the handlers.
base::Error FakeCloud::Send(const std::string& text) {
  std::optional<base::websocket::Conn> conn = state_->currentConn();
  if (!conn) return base::NewError("fake cloud: no open connection");
  return conn->WriteMessage(base::websocket::MessageType::Text, text);
}

// The payload is pasted in as it stands and must be valid JSON itself: {"job_id":"j1"} gives
// {"type":"job.dispatch","payload":{"job_id":"j1"}}.
base::Error FakeCloud::Dispatch(const std::string& payloadJSON) {
  return Send(R"({"type":"job.dispatch","payload":)" + payloadJSON + "}");
}

base::Error FakeCloud::State::sendControl(base::websocket::MessageType type, const std::string& payload) {
  std::optional<base::websocket::Conn> conn = currentConn();
  if (!conn) return base::NewError("fake cloud: no open connection");
  return conn->WriteControl(type, payload, base::Now().Add(5 * base::Second));
}

base::Error FakeCloud::SendPing(const std::string& payload) {
  return state_->sendControl(base::websocket::MessageType::Ping, payload);
}

base::Error FakeCloud::SendPong(const std::string& payload) {
  return state_->sendControl(base::websocket::MessageType::Pong, payload);
}

void FakeCloud::Drop() {
  std::optional<base::websocket::Conn> conn = state_->currentConn();
  if (conn) conn->Close();
}

// Only writes the close frame. The connection counts as open until the read loop in upgrade()
// ends, so follow with WaitForDisconnect.
base::Error FakeCloud::CloseNormally() {
  return state_->sendControl(base::websocket::MessageType::Close,
                             base::websocket::FormatCloseMessage(1000, "bye"));
}

std::vector<FakeFrame> FakeCloud::Frames() const {
  std::lock_guard lock(state_->mu);
  return state_->frames;
}

bool FakeCloud::WaitForFrame(const std::function<bool(const FakeFrame&)>& match,
                             base::Duration timeout) const {
  return WaitForFrames(match, 1, timeout);
}

// match runs with mu held and must not call the fake's methods. Frames logged before the call
// count too. With n = 2 and one match in the first three frames, the wait sleeps at seen = 3,
// matched = 1 and resumes at the fourth.
bool FakeCloud::WaitForFrames(const std::function<bool(const FakeFrame&)>& match, size_t n,
                              base::Duration timeout) const {
  // Frames are only ever added: each is looked at once, however many arrive.
  size_t seen = 0, matched = 0;
  std::unique_lock lock(state_->mu);
  return state_->changed.wait_for(lock, timeout.chrono(), [&] {
    for (; seen < state_->frames.size() && matched < n; ++seen) matched += match(state_->frames[seen]);
    return matched >= n;
  });
}

FakeCloud::~FakeCloud() { state_->close(); }

std::string FakeCloud::URL() const { return state_->url; }
std::string FakeCloud::WSURL() const { return "ws" + state_->url.substr(4) + std::string(kConnectPath); }

void FakeCloud::SetLoginToken(std::string token) {
  std::lock_guard lock(state_->mu);
  state_->loginToken = std::move(token);
}

void FakeCloud::SetRegistration(FakeRegistration reg) {
  std::lock_guard lock(state_->mu);
  state_->registration = std::move(reg);
}

void FakeCloud::SetJobContent(const std::string& jobID, const std::string& content,
                              const std::string& contentType) {
  std::lock_guard lock(state_->mu);
  state_->jobContent[jobID] = {content, contentType};
}

void FakeCloud::SetResponse(const std::string& path, FakeCloudResponse resp) {
  std::lock_guard lock(state_->mu);
  state_->fixed[path] = std::move(resp);
}

// Drops all three kinds of scripted answer, so the path goes back to builtIn(); logged requests
// stay.
void FakeCloud::ClearResponse(const std::string& path) {
  std::lock_guard lock(state_->mu);
  state_->fixed.erase(path);
  state_->once.erase(path);
  state_->handlers.erase(path);
}

void FakeCloud::PushResponse(const std::string& path, FakeCloudResponse resp) {
  std::lock_guard lock(state_->mu);
  state_->once[path].push_back(std::move(resp));
}

void FakeCloud::SetHandler(const std::string& path,
                           std::function<FakeCloudResponse(const FakeCloudRequest&)> handler) {
  std::lock_guard lock(state_->mu);
  state_->handlers[path] = std::move(handler);
}

std::vector<FakeCloudRequest> FakeCloud::Requests() const {
  std::lock_guard lock(state_->mu);
  return state_->requests;
}

std::vector<FakeCloudRequest> FakeCloud::Requests(const std::string& path) const {
  std::lock_guard lock(state_->mu);
  std::vector<FakeCloudRequest> out;
  for (const auto& r : state_->requests) {
    if (r.Path == path) out.push_back(r);
  }
  return out;
}

// Requests logged before the call count too: to wait for one more, pass the present count plus
// one.
bool FakeCloud::WaitForRequests(const std::string& path, size_t n, base::Duration timeout) const {
  std::unique_lock lock(state_->mu);
  return state_->changed.wait_for(lock, timeout.chrono(), [&] {
    size_t count = 0;
    for (const auto& r : state_->requests) count += r.Path == path;
    return count >= n;
  });
}

}  // namespace testsupport
