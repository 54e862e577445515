// The host side of a page channel, with its flow control.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/context.h"
#include "base/errors.h"
#include "qelo/channel.h"

namespace qelo {

class Window;

enum closeReason { closedByHost = 0, closedByPage = 1, callEnded = 2 };

struct channelAsk {
  int64_t seq = 0;
  int64_t sent = 0;
};

class channel {
 public:
  // Every kAskEvery-th value asks the page to acknowledge it; a sender waits
  // while kWindow values have not been acknowledged.
  static constexpr int64_t kAskEvery = 64;
  static constexpr int64_t kWindow = 256;

  channel(std::shared_ptr<Window> w, int64_t id, std::string token, base::Context ctx, std::function<void()> cancel,
          uint64_t page);

  base::Error send(std::string value);
  // The page consumed every value up to n that asked.
  void ack(int64_t n);
  void close(closeReason reason);
  bool isClosed();

  const int64_t id;
  const std::string token;
  const base::Context ctx;
  // The generation of the window's page that made the call: what the channel
  // sends is for that document alone.
  const uint64_t page;

 private:
  friend class Window;
  std::shared_ptr<Window> w;
  std::function<void()> cancel;
  std::string head;
  std::string ackHead;
  std::mutex mu;
  std::condition_variable cond;
  bool closed = false;
  std::function<bool()> stop;
  int64_t seq = 0;
  int64_t sent = 0;
  int64_t taken = 0;
  int64_t asked = 0;
  std::deque<channelAsk> asks;
};

}  // namespace qelo
