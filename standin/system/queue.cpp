// The system's worker thread: lives for the whole process and is never joined,
// like the dispatch queues whose place it takes.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "standin/objc/runtime.h"
#include "standin/system/services.h"

namespace standin {
namespace {

struct workQueue {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> items;
  bool running = false;  // an item is being run
  bool started = false;
};

workQueue& queue() {
  static auto* q = new workQueue;
  return *q;
}

void work() {
  workQueue& q = queue();
  std::unique_lock lock(q.mu);
  for (;;) {
    q.cv.wait(lock, [&] { return !q.items.empty(); });
    std::function<void()> fn = std::move(q.items.front());
    q.items.pop_front();
    q.running = true;
    lock.unlock();
    withPool(fn);
    lock.lock();
    q.running = false;
  }
}

}  // namespace

void onSystemQueue(std::function<void()> fn) {
  workQueue& q = queue();
  std::lock_guard lock(q.mu);
  q.items.push_back(std::move(fn));
  if (!q.started) {
    q.started = true;
    std::thread(work).detach();
  }
  q.cv.notify_one();
}

bool systemQueueBusy() {
  workQueue& q = queue();
  std::lock_guard lock(q.mu);
  return q.running || !q.items.empty();
}

}  // namespace standin
