// The system's worker thread, as a dispatch queue's: started when work
// arrives and ended once the queue is empty, so that a quiet system runs no
// thread of its own (a test process that forks must have only one thread).
#include <deque>
#include <mutex>
#include <thread>

#include "standin/objc/runtime.h"
#include "standin/system/services.h"

namespace standin {
namespace {

struct workQueue {
  std::mutex mu;
  std::deque<std::function<void()>> items;
  bool running = false;  // an item is being run
  bool started = false;  // a worker is taking items
  std::thread worker;    // the last worker started; joined once it has ended
};

workQueue& queue() {
  static auto* q = new workQueue;
  return *q;
}

void work() {
  workQueue& q = queue();
  std::unique_lock lock(q.mu);
  while (!q.items.empty()) {
    std::function<void()> fn = std::move(q.items.front());
    q.items.pop_front();
    q.running = true;
    lock.unlock();
    withPool(fn);
    lock.lock();
    q.running = false;
  }
  q.started = false;
}

// Joins a worker that has ended; the caller holds no lock.
void joinEnded() {
  workQueue& q = queue();
  std::thread ended;
  {
    std::lock_guard lock(q.mu);
    if (q.started || !q.worker.joinable()) return;
    ended = std::move(q.worker);
  }
  ended.join();
}

}  // namespace

void onSystemQueue(std::function<void()> fn) {
  workQueue& q = queue();
  std::thread ended;
  {
    std::lock_guard lock(q.mu);
    q.items.push_back(std::move(fn));
    if (!q.started) {
      q.started = true;
      ended = std::move(q.worker);
      q.worker = std::thread(work);
    }
  }
  if (ended.joinable()) ended.join();
}

bool systemQueueBusy() {
  workQueue& q = queue();
  {
    std::lock_guard lock(q.mu);
    if (q.started) return true;
  }
  joinEnded();
  return false;
}

}  // namespace standin
