// The WebSocket connection as the session uses it: whole messages in, text
// messages and control frames out with deadlines, handlers for received ping
// and pong frames (called on the reading thread during a read; an error they
// return ends that read), and a close that any thread may call, any number of
// times, which makes a pending read fail.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/errors.h"
#include "base/time.h"

namespace agentcore {

class agentConn {
 public:
  using controlHandler = std::function<base::Error(std::string_view payload)>;

  virtual ~agentConn() = default;
  // The next whole message (text or binary).
  virtual base::Result<std::string> readMessage() = 0;
  virtual base::Error setReadDeadline(base::Time deadline) = 0;
  virtual base::Error writeText(std::string_view text, base::Time deadline) = 0;
  virtual base::Error writePing(std::string_view payload, base::Time deadline) = 0;
  // May be called while another thread writes a message.
  virtual base::Error writePong(std::string_view payload, base::Time deadline) = 0;
  virtual void setPingHandler(controlHandler handler) = 0;
  virtual void setPongHandler(controlHandler handler) = 0;
  virtual void close() = 0;
};

// The outcome of one handshake: the connection, or the error with the HTTP
// status of the refusal (0 when no HTTP answer came).
struct agentDial {
  std::shared_ptr<agentConn> conn;
  int httpStatus = 0;
  base::Error err;
};

// Opens a WebSocket to url within ctx: no extra header, no subprotocol, no
// compression; through the HTTP proxy that the environment names for it
// (HTTP_PROXY for ws, HTTPS_PROXY for wss, unless NO_PROXY covers the host).
agentDial dialWebSocket(const base::Context& ctx, const std::string& url);

}  // namespace agentcore
