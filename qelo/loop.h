// The main-thread queue: the one door to the thread that runs the native loop.
//
// Any thread posts work; the backend drains the queue on the main thread
// whenever it is signalled. The synchronous forms run work on the main thread
// and wait for it; called on the main thread they run it at once.
//
//   if (!postMain([=] { tray->SetTitle(title); })) return errLoopStopped;
//   onMain([&] { backend()->App()->Unhide(); });
//   std::string title = onMainValue([&] { return native->Title(); });
//
// Native operations that answer later hand their result over through a slot
// of fixed capacity: the answering side delivers, the caller awaits.
//
//   base::Chan<result> slot(1);
//   postMain([=] { dialogs->ShowMessageBox(w, &o, [=](auto r, auto err) { deliver(slot, result{r, err}); }); });
//   result r = await(slot);   // on the main thread it keeps stepping the native loop
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <type_traits>
#include <utility>

#include "base/chan.h"
#include "qelo/backend.h"

namespace qelo {

using workItem = std::function<void()>;

// First-in, first-out work for the main thread.
class mainLoop {
 public:
  // Appends the item; false when the queue is closed (the item never runs).
  // Signals the backend only when the queue was empty.
  bool post(workItem item);
  // Main thread: runs queued work until the queue is empty, including work
  // that the items themselves post.
  void drain();
  // Main thread: runs everything still queued, then refuses new work for good.
  void shutdown();

 private:
  std::mutex mu_;
  std::deque<workItem> queue_;
  bool closed_ = false;
};

// The process's queue.
mainLoop& mainQueue();

// Whether the caller runs on the main thread, as the backend reports it.
bool isMainThread();

// Posts to the main-thread queue; false once the queue has closed.
bool postMain(workItem item);

// Runs the item on the main thread and returns when it has run. On the main
// thread it runs at once; elsewhere it waits, or returns at once without
// running the item when the queue has closed. A failure of the item is not
// caught, but a waiting caller is released all the same.
void onMain(workItem item);

// Runs the getter on the main thread and returns its value; the zero value,
// without running the getter, when the queue has closed.
template <class F>
auto onMainValue(F getter) -> std::invoke_result_t<F> {
  std::invoke_result_t<F> result{};
  onMain([&] { result = getter(); });
  return result;
}

// Waits for one result in the slot. Off the main thread it blocks; on the main
// thread it steps the native loop (at most 0.5 s per step) until a result is
// there, so native callbacks keep running meanwhile. No time limit of its own.
template <class T>
T await(const base::Chan<T>& slot) {
  if (!isMainThread()) return *slot.Recv();
  for (;;) {
    if (std::optional<T> r = slot.TryRecv()) return std::move(*r);
    backend()->Step();
  }
}

// Puts a result into the slot, which has room for every result that can be
// delivered into it, then wakes a main-thread await that is inside a step.
template <class T>
void deliver(const base::Chan<T>& slot, T value) {
  slot.Send(std::move(value));
  backend()->Wake();
}

}  // namespace qelo
