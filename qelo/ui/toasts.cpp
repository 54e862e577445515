// The window's toast list: adding (or replacing by identifier) and closing.
// The overlay that shows the listed toasts is built separately each pass.
#include <algorithm>

#include "qelo/ui/context.h"
#include "qelo/ui/engine.h"

namespace ui {

std::string context::AddToast(ui::Toast t) {
  engine& e = *rt;
  uint64_t key = ++e.nextToast;
  if (t.ID.empty()) t.ID = "toast-" + std::to_string(key);
  std::string id = t.ID;
  std::string title = t.Title, description = t.Description;
  auto same = std::find_if(e.toasts.begin(), e.toasts.end(), [&](const auto& r) { return r->t.ID == id; });
  if (same != e.toasts.end()) {
    // Replaced in place: the overlay keeps the element of the shown toast.
    **same = toast{std::move(t), (*same)->key, base::Duration(0), now};
  } else {
    e.toasts.push_back(std::make_unique<toast>(toast{std::move(t), key, base::Duration(0), now}));
  }
  Announce(title);
  Announce(description);
  return id;
}

void context::CloseToast(const std::string& id) {
  engine& e = *rt;
  std::vector<std::unique_ptr<toast>> removed;
  std::erase_if(e.toasts, [&](std::unique_ptr<toast>& r) {
    if (!id.empty() && r->t.ID != id) return false;
    removed.push_back(std::move(r));
    return true;
  });
  // Callbacks run after the list is settled, so they may add toasts again.
  for (const auto& r : removed) {
    if (r->t.OnClose) r->t.OnClose();
  }
}

std::string Context::AddToast(ui::Toast t) const {
  context* c = resolve();
  return c ? c->AddToast(std::move(t)) : "";
}

std::string Context::Toast(const std::string& message) const {
  ui::Toast t;
  t.ID = t.Title = message;
  return AddToast(std::move(t));
}

std::string Context::ToastAction(const std::string& message, const std::string& action,
                                 std::function<void()> onAction) const {
  ui::Toast t;
  t.ID = t.Title = message;
  t.Timeout = 8 * base::Second;
  t.Action = action;
  t.OnAction = std::move(onAction);
  return AddToast(std::move(t));
}

void Context::CloseToast(const std::string& id) const {
  if (context* c = resolve()) c->CloseToast(id);
}

}  // namespace ui
