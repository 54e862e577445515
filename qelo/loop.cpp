#include "qelo/loop.h"

#include "qelo/backend.h"

namespace qelo {

mainLoop& mainQueue() {
  static mainLoop* const q = new mainLoop;  // never destroyed: posts may come while the process exits
  return *q;
}

bool mainLoop::post(workItem item) {
  size_t n;
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    queue_.push_back(std::move(item));
    n = queue_.size();
  }
  if (n == 1) backend()->Signal();
  return true;
}

void mainLoop::drain() {
  for (;;) {
    workItem item;
    size_t left;
    {
      std::lock_guard lock(mu_);
      if (queue_.empty()) return;
      item = std::move(queue_.front());
      queue_.pop_front();
      left = queue_.size();
    }
    // An item that runs a nested native loop lets the ones behind it run there.
    if (left > 0) backend()->Signal();
    item();
  }
}

void mainLoop::shutdown() {
  for (;;) {
    drain();
    std::lock_guard lock(mu_);
    if (queue_.empty()) {
      closed_ = true;
      return;
    }
  }
}

bool isMainThread() { return backend()->IsMainThread(); }

bool postMain(workItem item) { return mainQueue().post(std::move(item)); }

void onMain(workItem item) {
  if (isMainThread()) {
    item();
    return;
  }
  base::Signal done;
  bool accepted = postMain([done, item = std::move(item)] {
    struct onLeave {
      const base::Signal& s;
      ~onLeave() { s.Notify(); }
    } guard{done};
    item();
  });
  if (accepted) done.Wait();
}

}  // namespace qelo
