// Listener lists and the prevent-default flag of vetoable events.
//
// Every event of the framework reaches application code through a listener
// list. Adding a listener returns the one function that removes it; firing
// takes a snapshot under the list's lock and calls the listeners in the order
// they were added, with no lock held, so listeners may add, remove or fire.
//
//   auto remove = App.OnBeforeQuit([](qelo::QuitEvent& ev) {
//     if (unsavedWork()) ev.PreventDefault();
//   });
//   ...
//   remove();   // any thread, any number of times
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace qelo {

// Removes one listener from its list; calling it again changes nothing.
using Remover = std::function<void()>;

// The prevent-default flag, embedded first in every vetoable event. A fresh
// event is made for each firing; nothing clears the flag once set.
struct Preventable {
  void PreventDefault() { prevented = true; }
  bool DefaultPrevented() const { return prevented; }

  bool prevented = false;
};

// A thread-safe list of listeners of one signature, e.g. listeners<void(bool)>.
// A default-made list is empty and ready for use. Removers hold the list weakly,
// so one that outlives its list does nothing.
template <class Sig>
class listeners {
 public:
  using Fn = std::function<Sig>;

  listeners() : state_(std::make_shared<state>()) {}
  listeners(const listeners&) = delete;
  listeners& operator=(const listeners&) = delete;

  // Appends fn; a listener added with once is dropped by the next snapshot.
  Remover add(Fn fn, bool once = false) {
    uint64_t id;
    {
      std::lock_guard lock(state_->mu);
      id = ++state_->next;
      state_->list.push_back(entry{id, std::move(fn), once});
    }
    return [weak = std::weak_ptr<state>(state_), id] {
      if (auto s = weak.lock()) s->remove(id);
    };
  }

  void remove(uint64_t id) { state_->remove(id); }

  // The listeners in the order added; the caller owns the copy.
  std::vector<Fn> snapshot() {
    std::lock_guard lock(state_->mu);
    std::vector<Fn> out;
    if (state_->list.empty()) return out;
    out.reserve(state_->list.size());
    bool anyOnce = false;
    for (const entry& e : state_->list) {
      out.push_back(e.fn);
      anyOnce = anyOnce || e.once;
    }
    if (anyOnce) std::erase_if(state_->list, [](const entry& e) { return e.once; });
    return out;
  }

  int len() {
    std::lock_guard lock(state_->mu);
    return static_cast<int>(state_->list.size());
  }

 private:
  struct entry {
    uint64_t id;
    Fn fn;
    bool once;
  };
  struct state {
    std::mutex mu;
    uint64_t next = 0;  // the identifier handed out last; never lowered
    std::vector<entry> list;

    void remove(uint64_t id) {
      std::lock_guard lock(mu);
      for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->id == id) {
          list.erase(it);
          return;
        }
      }
    }
  };

  std::shared_ptr<state> state_;
};

// Calls every listener of a snapshot, in order, on the caller's thread. A
// listener that throws ends the firing and the exception reaches the caller.
inline void fire(listeners<void()>& list) {
  for (auto& fn : list.snapshot()) fn();
}

// Like fire, with one argument given to every listener. It never stops early,
// also when an event was prevented: the caller reads the flag afterwards.
template <class A, class V>
void fire1(listeners<void(A)>& list, V&& value) {
  for (auto& fn : list.snapshot()) fn(value);
}

}  // namespace qelo
