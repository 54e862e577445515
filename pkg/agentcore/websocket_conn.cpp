/*
 * Adapts base::websocket::Conn to the agentConn interface and opens such connections. A successful
 * dial is moved into a shared baseConn, which closes it when the last owner lets go; a failed one
 * becomes an error with an HTTP status. The adapter adds no lock of its own.
 */
#include "pkg/agentcore/websocket_conn.h"

#include "base/websocket.h"

namespace agentcore {

namespace {

class baseConn final : public agentConn {
 public:
  explicit baseConn(base::websocket::Conn conn) : conn_(std::move(conn)) {}
  // Also runs after an explicit close(), so conn_.Close() has to accept a second call.
  ~baseConn() override { conn_.Close(); }

  base::Result<std::string> readMessage() override {
    auto msg = conn_.ReadMessage();
    if (!msg.ok()) return msg.error();
    return std::move(msg->Data);
  }
  // Always returns the empty error, so a ping or pong handler that returns this result lets the
  // read go on.
  base::Error setReadDeadline(base::Time deadline) override {
    conn_.SetReadDeadline(deadline);
    return {};
  }
  base::Error writeText(std::string_view text, base::Time deadline) override {
    // This deadline is set on the connection rather than passed with the write, so two writeText
    // calls at once could replace each other's; callers must take turns. Control frames carry
    // theirs as an argument.
    conn_.SetWriteDeadline(deadline);
    return conn_.WriteMessage(base::websocket::MessageType::Text, text);
  }
  base::Error writePing(std::string_view payload, base::Time deadline) override {
    return conn_.WriteControl(base::websocket::MessageType::Ping, payload, deadline);
  }
  base::Error writePong(std::string_view payload, base::Time deadline) override {
    return conn_.WriteControl(base::websocket::MessageType::Pong, payload, deadline);
  }
  void setPingHandler(controlHandler handler) override { conn_.SetPingHandler(std::move(handler)); }
  void setPongHandler(controlHandler handler) override { conn_.SetPongHandler(std::move(handler)); }
  void close() override { conn_.Close(); }

 private:
  base::websocket::Conn conn_;
};

}  // namespace

agentDial dialWebSocket(const base::Context& ctx, const std::string& url) {
  // Behind a proxy that the network requires, as the content download and
  // the health probe go.
  auto conn = base::websocket::Dial(ctx, url, {.ProxyFromEnvironment = true});
  if (conn.ok()) return {.conn = std::make_shared<baseConn>(std::move(*conn))};
  // Stays 0 unless the error is a handshake refusal. connectLoop depends on the difference: 401 or
  // 403 asks for a new token, anything else waits and redials.
  int status = 0;
  if (auto* h = base::As<base::websocket::HandshakeError>(conn.error())) status = h->StatusCode;
  return {.httpStatus = status, .err = conn.error()};
}

}  // namespace agentcore
