#include "base/task.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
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

}  // namespace

void startTask(std::unique_ptr<TaskBody> body) {
  try {
    std::thread(runTask, std::move(body)).detach();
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
