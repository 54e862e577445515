// A fake of the Orvanta cloud service on 127.0.0.1 for tests: HTTP API and
// the agents' WebSocket, scripted by the test and recording what it receives.
//
//   testsupport::FakeCloud cloud;                      // listens at once
//   cloud.SetRegistration({.ComputerID = "c1", .Token = "agent-token"});
//   cloud.SetJobContent("j1", "^XA^XZ", "raw");
//   ... run the agent with Server = cloud.URL() ...
//   ASSERT_TRUE(cloud.WaitForConnection(5 * base::Second));
//   cloud.Dispatch(R"({"job_id":"j1","printer_name":"Office","download_url":")" +
//                  cloud.URL() + R"(/v1/agents/jobs/j1/content"})");
//   ASSERT_TRUE(cloud.WaitForFrame([](auto& f) { return f.Text.find("completed") != std::string::npos; },
//                                  5 * base::Second));
//
// Built-in answers: POST "/v1/auth/login" gives {"token": LoginToken}; POST
// "/v1/agents/register" the registration (ws_url defaults to WSURL());
// POST "/v1/agents/printers/report" echoes the printers with "id" and
// "code" added; GET "/v1/agents/jobs/<id>/content" the content set for the
// job (404 otherwise); POST "/v1/print-jobs/local-records" and GET "/healthz"
// answer 200. A base path in front of these paths is accepted
// ("/api/v1/agents/register"). SetResponse replaces the answer of a path, PushResponse answers
// the next call of a path once. Every request is recorded.
//
// WebSocket ("/v1/agents/connect", any path under it too): the latest
// connection is the current one. The fake answers the agent's pings (always),
// sends pings of its own every PingEvery and unasked pongs every PongEvery
// when set, records every message and control frame it receives, and can
// refuse the handshake with a status.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/errors.h"
#include "base/http.h"
#include "base/time.h"

namespace testsupport {

// One request as the fake received it.
struct FakeCloudRequest {
  std::string Method;
  std::string Path;
  std::string RawQuery;
  base::http::Header Header;
  std::string Body;
};

// A scripted answer.
struct FakeCloudResponse {
  int Status = 200;
  std::string Body;
  std::string ContentType = "application/json";
};

// The registration answer; an empty WSURL means WSURL(), an empty ExpiresAt
// leaves "expires_at" out. ExpiresAt is written as given (RFC 3339 or not).
struct FakeRegistration {
  std::string ComputerID = "comp_fake";
  std::string Token = "agent-token";
  std::string WSURL;
  std::string ExpiresAt;
};

enum class FrameKind { Text, Ping, Pong, Close };

// One frame the fake received on a WebSocket connection.
struct FakeFrame {
  FrameKind Kind = FrameKind::Text;
  std::string Text;  // the message or the control frame's payload
  int Connection = 0;  // 1 for the first connection, 2 for the second, ...
};

class FakeCloud {
 public:
  FakeCloud();
  // Ends every WebSocket connection and waits until every request handler has
  // returned, so that none runs on once the test's objects are gone.
  ~FakeCloud();
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  // "http://127.0.0.1:<port>".
  std::string URL() const;
  // "ws://127.0.0.1:<port>/v1/agents/connect".
  std::string WSURL() const;

  // Scripting the HTTP API.
  void SetLoginToken(std::string token);
  void SetRegistration(FakeRegistration reg);
  void SetJobContent(const std::string& jobID, const std::string& content,
                     const std::string& contentType);
  void SetResponse(const std::string& path, FakeCloudResponse resp);
  void ClearResponse(const std::string& path);
  void PushResponse(const std::string& path, FakeCloudResponse resp);
  // Full control of a path (wins over everything above).
  void SetHandler(const std::string& path,
                  std::function<FakeCloudResponse(const FakeCloudRequest&)> handler);

  // What arrived.
  std::vector<FakeCloudRequest> Requests() const;
  std::vector<FakeCloudRequest> Requests(const std::string& path) const;
  // True once at least n requests of the path have arrived.
  bool WaitForRequests(const std::string& path, size_t n, base::Duration timeout) const;

  // WebSocket scripting.
  // 0 accepts handshakes; a status refuses them with it; -1 closes the
  // connection without an answer.
  void SetHandshakeStatus(int status);
  // Send a ping frame every d on each connection; zero (default) sends none.
  void SetPingEvery(base::Duration d);
  // Send a pong frame with an empty payload every d on each connection, a
  // heartbeat no ping asked for; zero (default) sends none.
  void SetPongEvery(base::Duration d);
  // On: every handshake is accepted and the connection closed at once, as a
  // broken service or proxy does.
  void SetDropAfterUpgrade(bool drop);
  // Connections accepted so far.
  int Connections() const;
  // True once at least n connections have been accepted.
  bool WaitForConnection(base::Duration timeout, int n = 1) const;
  // True once no connection is open.
  bool WaitForDisconnect(base::Duration timeout) const;
  // Sends a text message on the current connection.
  base::Error Send(const std::string& text);
  // Sends {"type":"job.dispatch","payload":<payloadJSON>}.
  base::Error Dispatch(const std::string& payloadJSON);
  base::Error SendPing(const std::string& payload);
  // Sends a pong frame no ping asked for.
  base::Error SendPong(const std::string& payload);
  // Ends the current connection without a close frame.
  void Drop();
  // Ends the current connection with a close frame (1000, normal closure).
  base::Error CloseNormally();

  std::vector<FakeFrame> Frames() const;
  bool WaitForFrame(const std::function<bool(const FakeFrame&)>& match,
                    base::Duration timeout) const;
  // True once at least n received frames match; match sees each frame once,
  // in order.
  bool WaitForFrames(const std::function<bool(const FakeFrame&)>& match, size_t n,
                     base::Duration timeout) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace testsupport
