// Page channels: the host record of each channel a call was given, its table
// in the window, acknowledgements and closing from either side.
#include "qelo/channel.h"

#include <utility>

#include "base/format.h"
#include "qelo/channel_internal.h"
#include "qelo/window_internal.h"

namespace qelo {

const base::Error ErrChannelClosed = base::NewError("qelo: the page channel is closed");

namespace {

constexpr size_t kClosedEarlyLimit = 1024;

}  // namespace

// ---- the sending half

namespace detail {

base::Error channelEnd::sendJSON(std::string value) {
  if (!ch_) return ErrChannelClosed;
  return ch_->send(std::move(value));
}

void channelEnd::close() {
  if (ch_) ch_->close(closedByHost);
}

base::Context channelEnd::context() const { return ch_ ? ch_->ctx : base::Background(); }

}  // namespace detail

// ---- the host record

channel::channel(std::shared_ptr<Window> w, int64_t id, std::string token, base::Context ctx,
                 std::function<void()> cancel, uint64_t page)
    : id(id), token(std::move(token)), ctx(std::move(ctx)), page(page), w(std::move(w)), cancel(std::move(cancel)) {
  std::string prefix = "{\"t\":\"chan\",\"c\":" + std::to_string(id) + ",\"k\":" + *bridge::Marshal(this->token);
  head = prefix + ",\"p\":";
  ackHead = prefix + ",\"a\":1,\"p\":";
}

base::Error channel::send(std::string value) {
  std::unique_lock lock(mu);
  cond.wait(lock, [&] { return closed || sent - taken < kWindow; });
  if (closed) return ErrChannelClosed;
  ++seq;
  ++sent;
  bool ask = seq % kAskEvery == 0;
  if (ask) {
    asked = seq;
    asks.push_back({seq, sent});
  }
  // Queued under the lock, so that the values and the end reach the page in
  // the order they were made.
  if (w) w->enqueue(message{ask ? ackHead : head, std::move(value), "}", page}, false);
  return {};
}

void channel::ack(int64_t n) {
  {
    std::lock_guard lock(mu);
    while (!asks.empty() && asks.front().seq <= n) {
      taken = asks.front().sent;
      asks.pop_front();
    }
  }
  cond.notify_all();
}

bool channel::isClosed() {
  std::lock_guard lock(mu);
  return closed;
}

void channel::close(closeReason reason) {
  std::function<bool()> stopped;
  {
    std::lock_guard lock(mu);
    // A page that closes any channel of a call ends the whole call.
    if (reason == closedByPage && cancel) cancel();
    if (closed) return;
    closed = true;
    if (reason == closedByHost && w) {
      w->enqueue(message{head.substr(0, head.size() - 5) + ",\"end\":true}", {}, {}, page}, false);
    }
    stopped = std::exchange(stop, nullptr);
  }
  cond.notify_all();
  if (stopped) stopped();
  if (w) w->dropChannel(id, this);
}

// ---- the window's tables

std::shared_ptr<channel> Window::newChannel(uint64_t arrived, const base::Context& call,
                                            std::function<void()> cancel, int64_t cid, const std::string& key) {
  auto c = std::make_shared<channel>(shared_from_this(), cid, key, call, std::move(cancel), arrived);
  bool current = false;
  bool early = false;
  {
    std::lock_guard lock(mu);
    current = pageGen == arrived;
    if (current) {
      channels[cid] = c;
      if (auto it = closedEarly.find(cid); it != closedEarly.end() && it->second == key) {
        closedEarly.erase(it);
        early = true;
      }
    }
  }
  if (!current) {
    // The page navigated before the call got here: its channel is gone.
    std::lock_guard lock(c->mu);
    c->closed = true;
    return c;
  }
  std::function<bool()> stop = base::AfterFunc(call, [c] { c->close(callEnded); });
  {
    std::unique_lock lock(c->mu);
    if (!c->closed) {
      c->stop = std::move(stop);
    } else {
      lock.unlock();
      stop();
    }
  }
  if (early) c->close(closedByPage);
  return c;
}

std::shared_ptr<channel> Window::findChannel(int64_t cid, const std::string& key) {
  std::lock_guard lock(mu);
  auto it = channels.find(cid);
  if (it == channels.end() || it->second->token != key) return nullptr;
  return it->second;
}

void Window::pageClosedChannel(int64_t cid, const std::string& key) {
  std::shared_ptr<channel> c;
  {
    std::lock_guard lock(mu);
    if (auto it = channels.find(cid); it != channels.end()) {
      c = it->second;
    } else if (closedEarly.size() < kClosedEarlyLimit) {
      closedEarly[cid] = key;
    }
  }
  if (c && c->token == key) c->close(closedByPage);
}

void Window::dropChannel(int64_t cid, const channel* c) {
  std::lock_guard lock(mu);
  if (auto it = channels.find(cid); it != channels.end() && it->second.get() == c) channels.erase(it);
}

}  // namespace qelo
