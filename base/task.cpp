#include "base/task.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "base/chan.h"
#include "base/errors.h"

namespace base {
namespace detail {
namespace {

[[noreturn]] void die(const std::string& message, const std::string& stack) {
  std::fprintf(stderr, "panic: %s\n\n%s\n", message.c_str(), stack.c_str());
  std::fflush(stderr);
  std::abort();
}

void runTask(std::unique_ptr<TaskBody> body) {
  try {
    body->run();
  } catch (const PanicError& e) {
    die(e.message(), e.stack());
  } catch (const std::exception& e) {
    die(e.what(), CurrentStack());
  } catch (...) {
    die("unknown exception", CurrentStack());
  }
}

// Threads that finished their task wait a while for the next one, so that a
// burst of short tasks does not pay for a new thread each. There is no bound:
// a task that blocks never keeps another from starting.
constexpr auto kIdleWait = std::chrono::seconds(10);

struct idleThreads {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::unique_ptr<TaskBody>> handed;  // never more than idle
  size_t idle = 0;
};

idleThreads& threads() {
  // Never destroyed: idle threads may still wait on it while the process exits.
  static auto* t = new idleThreads;
  return *t;
}

void worker(std::unique_ptr<TaskBody> body) {
  idleThreads& t = threads();
  for (;;) {
    runTask(std::move(body));
    std::unique_lock lk(t.mu);
    t.idle++;
    bool got = t.cv.wait_for(lk, kIdleWait, [&t] { return !t.handed.empty(); });
    t.idle--;
    if (!got) return;
    body = std::move(t.handed.front());
    t.handed.pop_front();
  }
}

}  // namespace

void startTask(std::unique_ptr<TaskBody> body) {
  idleThreads& t = threads();
  {
    std::lock_guard lk(t.mu);
    if (t.handed.size() < t.idle) {
      t.handed.push_back(std::move(body));
      t.cv.notify_one();
      return;
    }
  }
  try {
    std::thread(worker, std::move(body)).detach();
  } catch (const std::system_error& e) {
    Panic(std::string("cannot start a task: ") + e.what());
  }
}

}  // namespace detail

void WaitGroup::Add(int delta) {
  std::lock_guard lk(mu_);
  count_ += delta;
  if (count_ < 0) Panic("sync: negative WaitGroup counter");
  // Notified under the lock: a waiter may destroy the group once it sees zero.
  if (count_ == 0) cv_.notify_all();
}

void WaitGroup::Wait() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [this] { return count_ == 0; });
}

bool WaitGroup::WaitFor(Duration d) {
  auto deadline = detail::deadlineAfter(d);
  std::unique_lock lk(mu_);
  return cv_.wait_until(lk, deadline, [this] { return count_ == 0; });
}

}  // namespace base
