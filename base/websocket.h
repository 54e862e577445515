// WebSocket connections (RFC 6455): the agent's session with the cloud
// service, and the service's side in tests.
//
//   auto conn = base::websocket::Dial(ctx, "wss://api.example.com/v1/agents/connect",
//                                     {.HandshakeTimeout = 10 * base::Second});
//   if (!conn) {
//     if (auto* h = base::As<base::websocket::HandshakeError>(conn.error()))
//       if (h->StatusCode == 401 || h->StatusCode == 403) ...  // refused
//     return conn.error();                                     // "websocket: bad handshake"
//   }
//   conn->SetReadDeadline(base::Now().Add(75 * base::Second));
//   conn->SetPongHandler([&](std::string_view) {
//     conn->SetReadDeadline(base::Now().Add(75 * base::Second));
//     return base::Error();
//   });
//   auto msg = conn->ReadMessage();  // fails once the deadline passes
//
// A server takes a request of base::http::Server over with Upgrade inside its
// handler; it refuses one by answering it as usual (401, 403).
//
// A Conn is a handle; copies share the connection, and the last copy to go
// closes it. Reads come from one task at a time; writes and Close may come
// from any number of tasks at once: whole messages never interleave, and a
// control frame may go out while another task writes a message. A received
// ping is always answered with a pong carrying its payload. The ping and pong
// handlers run on the reading task during ReadMessage; an error they return
// fails that read. Any failed read closes the connection. Closing releases
// the handlers, so they may hold copies of the Conn.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/errors.h"
#include "base/http.h"
#include "base/time.h"
#include "base/url.h"

namespace base::websocket {

enum class MessageType { Text = 1, Binary = 2, Close = 8, Ping = 9, Pong = 10 };

struct Message {
  MessageType Type = MessageType::Text;
  std::string Data;
};

// A read or write whose deadline passed: "i/o timeout".
extern const Error& ErrTimeout;
// An operation on a closed connection: "use of closed network connection".
extern const Error& ErrClosed;

// A handshake the server refused (any answer but 101): "websocket: bad handshake".
class HandshakeError : public ErrorImpl {
 public:
  HandshakeError(int status, http::Header header, std::string body)
      : StatusCode(status), Header(std::move(header)), Body(std::move(body)) {}
  std::string Text() const override { return "websocket: bad handshake"; }
  int StatusCode;
  http::Header Header;
  std::string Body;
};

// The peer's close frame: "websocket: close 1000 (normal): bye".
class CloseError : public ErrorImpl {
 public:
  CloseError(int code, std::string text) : Code(code), Reason(std::move(text)) {}
  std::string Text() const override;
  int Code;
  std::string Reason;
};

// The payload of a close frame: the code, big-endian, then the text.
std::string FormatCloseMessage(int code, std::string_view text);

class Conn {
 public:
  // The next text or binary message.
  Result<Message> ReadMessage() const;
  Error WriteMessage(MessageType type, std::string_view data) const;
  // Ping, Pong or Close (payload from FormatCloseMessage); a zero deadline
  // means none. A Close frame also waits for the peer's close.
  Error WriteControl(MessageType type, std::string_view data, Time deadline) const;

  // Reads fail with ErrTimeout once t has passed, also when messages keep
  // arriving; the zero Time means no deadline. Callable from the handlers.
  void SetReadDeadline(Time t) const;
  // Message writes fail with ErrTimeout when not done by t.
  void SetWriteDeadline(Time t) const;
  // Run for every ping or pong received; null restores the default (nothing).
  void SetPingHandler(std::function<Error(std::string_view payload)> h) const;
  void SetPongHandler(std::function<Error(std::string_view payload)> h) const;

  // Drops the connection without a close frame; a pending read fails at once.
  // Closing again does nothing.
  void Close() const;

  std::string LocalAddr() const;
  std::string RemoteAddr() const;

 private:
  friend struct ConnAccess;
  Conn() = default;
  struct Owner;
  std::shared_ptr<Owner> owner_;
};

struct DialOptions {
  // Bounds connecting and the handshake, within ctx. Zero: only ctx.
  Duration HandshakeTimeout;
  // Extra request header fields of the handshake.
  http::Header Header;
  // For wss: a PEM file of extra trusted certificates (tests); the system's always count.
  std::string CAFile;
  // Tunnel through the HTTP proxy that ProxyFromEnvironment names.
  bool ProxyFromEnvironment = false;
};

// The proxy for a ws or wss URL: base::http::ProxyFromEnvironment, the rule
// of the HTTP client too; a proxy other than an http one is an error.
Result<std::optional<Url>> ProxyFromEnvironment(const Url& target);

// Opens a connection to a "ws://" or "wss://" URL.
Result<Conn> Dial(const Context& ctx, std::string_view url, const DialOptions& opts = {});

struct UpgradeOptions {
  // Extra header fields of the 101 answer.
  http::Header Header;
  // Decides whether a request with an Origin header may connect; the default
  // allows only an Origin whose host equals the request's Host.
  std::function<bool(const http::Request&)> CheckOrigin;
  Duration HandshakeTimeout = 10 * Second;
};

// Takes a request of base::http::Server over as a WebSocket connection. A
// request that is no WebSocket handshake is answered with 400 (405 for a
// method other than GET, 403 for a refused origin) and an error returned.
Result<Conn> Upgrade(http::ResponseWriter& w, http::Request& r, const UpgradeOptions& opts = {});

}  // namespace base::websocket
