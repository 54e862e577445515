// The window's toasts: the queue (add, replace by identifier, close), the
// clocks and their pauses, the viewport built once per pass in the overlay
// layer, and the built-in look of the cards.
#include "qelo/ui/toasts.h"

#include <algorithm>
#include <memory>
#include <source_location>

#include "qelo/internal/platform/surface.h"
#include "qelo/ui/base.h"
#include "qelo/ui/context.h"
#include "qelo/ui/engine.h"

namespace ui {

namespace {

toast* queued(engine& e, const std::string& id) {
  for (auto& r : e.toasts) {
    if (r->t.ID == id) return r.get();
  }
  return nullptr;
}

base::Duration ageOf(const engine& e, const toast& r, base::Time now) {
  return e.toastsPaused ? r.spent : r.spent + now.Sub(r.at);
}

// Time left before r expires; 0 for a toast that never does.
base::Duration remainingOf(const engine& e, const toast& r, base::Time now) {
  base::Duration life = toastLife(r.t);
  return life > base::Duration() ? life - ageOf(e, r, now) : base::Duration();
}

// A box under the current parent whose identity is key, so that its state
// follows the key whatever the view built before it.
node* keyedBox(context& c, AnyKey key) {
  c.nextKey = std::move(key);
  c.keySet = true;
  c.keyWhere = std::source_location::current();
  return c.newElement(kindBox);
}

// Runs the OnClose callbacks of removed toasts in queue order, once the
// queue is settled: a callback may add toasts again.
void closed(std::vector<std::unique_ptr<toast>>& removed) {
  for (const auto& r : removed) {
    if (r->t.OnClose) r->t.OnClose();
  }
}

}  // namespace

base::Duration toastLife(const Toast& t) {
  if (t.Timeout == base::Duration()) return toastTimeout;
  return t.Timeout < base::Duration() ? base::Duration() : t.Timeout;
}

std::string context::AddToast(ui::Toast t) {
  engine& e = *rt;
  uint64_t key = ++e.nextToast;
  if (t.ID.empty()) t.ID = "toast-" + std::to_string(key);
  std::string id = t.ID;
  std::string title = t.Title, description = t.Description;
  if (toast* same = queued(e, id)) {
    // Replaced in place: the card keeps its place and element, its clock
    // and fade-in start again, and the old OnClose is dropped unheard.
    *same = toast{std::move(t), same->key, base::Duration(0), now};
  } else {
    e.toasts.push_back(std::make_unique<toast>(toast{std::move(t), key, base::Duration(0), now}));
  }
  Announce(title);
  Announce(description);
  e.requestFrame();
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
  // The cards of the closed toasts go in a further pass of this frame.
  e.consumed = true;
  e.requestFrame();
  closed(removed);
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
  t.Timeout = toastActionTimeout;
  t.Action = action;
  t.OnAction = std::move(onAction);
  return AddToast(std::move(t));
}

void Context::CloseToast(const std::string& id) const {
  if (context* c = resolve()) c->CloseToast(id);
}

void pauseToasts(engine& e, bool paused, base::Time now) {
  if (e.toastsPaused == paused) return;
  for (auto& r : e.toasts) {
    if (paused) {
      r->spent = r->spent + now.Sub(r->at);
    } else {
      r->at = now;
    }
  }
  e.toastsPaused = paused;
}

node* toastViewport(context& c, const Func<void(node*, const std::vector<Toast>&)>& render) {
  engine& e = *c.rt;
  if (e.toastFrame == e.frame && e.toastPass == e.pass) return nullptr;
  e.toastFrame = e.frame;
  e.toastPass = e.pass;
  base::Time now = c.now;

  std::vector<std::unique_ptr<toast>> expired;
  std::erase_if(e.toasts, [&](std::unique_ptr<toast>& r) {
    base::Duration life = toastLife(r->t);
    if (life <= base::Duration() || ageOf(e, *r, now) < life) return false;
    expired.push_back(std::move(r));
    return true;
  });
  closed(expired);
  if (e.toasts.empty()) {
    e.toastsPaused = false;
    return nullptr;
  }

  size_t from = e.toasts.size() > toastsShown ? e.toasts.size() - toastsShown : 0;
  e.toastList.resize(e.toasts.size() - from);
  for (size_t i = from; i < e.toasts.size(); ++i) e.toastList[i - from] = e.toasts[i]->t;

  node* vp = nullptr;
  coreOverlay(c, [&] {
    vp = keyedBox(c, "qelo.toasts");
    vp->Column()->Absolute()->Top(0)->Right(0)->Bottom(0)->Left(0)->Justify(AlignEnd);
    // Presses that miss every card reach the content beneath.
    vp->flags |= flagPassThrough;
    bool paused = vp->Hovered() || vp->FocusWithin() || !e.windowFocused;
    pauseToasts(e, paused, now);
    vp->Children([&] { render(vp, e.toastList); });
  });

  if (!e.toastsPaused) {
    base::Duration next{};
    for (const auto& r : e.toasts) {
      if (toastLife(r->t) <= base::Duration()) continue;
      base::Duration left = remainingOf(e, *r, now);
      if (next == base::Duration() || left < next) next = left;
    }
    if (next > base::Duration()) c.After(next);
  }
  return vp;
}

toastParts coreToastBase(context& c, const Toast& t) {
  engine& e = *c.rt;
  toastParts p{.c = &c, .id = t.ID};
  toast* r = queued(e, t.ID);
  node* card = r ? keyedBox(c, r->key) : keyedBox(c, t.ID);
  if (r) {
    p.age = ageOf(e, *r, c.now);
    p.remaining = remainingOf(e, *r, c.now);
  }
  card->role = 22;
  card->flags |= flagHover;
  if (card->Shortcut(0, platform::KeyEscape)) c.CloseToast(t.ID);
  p.card = card;
  return p;
}

node* toastParts::ActionButton() const {
  node* b = coreButtonBase(*c);
  if (b->Clicked()) {
    // Copied first: the action may add or close toasts.
    std::function<void()> action;
    if (toast* r = queued(*c->rt, id)) action = r->t.OnAction;
    if (action) action();
    c->CloseToast(id);
  }
  return b;
}

namespace {


// The card's opacity: a linear fade over the first and the last 200 ms of
// running time; while it stands still, or in between, it is opaque.
float fade(context& c, const toastParts& p) {
  engine& e = *c.rt;
  if (e.toastsPaused) return 1;
  float k = 1;
  if (p.age < toastFade) {
    k = float(p.age.Seconds() / toastFade.Seconds());
    e.animating = true;
  } else if (p.remaining > base::Duration() && p.remaining <= toastFade) {
    // At exactly the fade's start the card is still opaque, but it fades
    // from here on: asking for a wake-up after no time would only cost one.
    k = float(p.remaining.Seconds() / toastFade.Seconds());
    e.animating = true;
  } else if (p.remaining > base::Duration()) {
    c.After(p.remaining - toastFade);
  }
  return std::clamp(k, 0.f, 1.f);
}

void card(context& c, const Toast& t, const Theme& th, Color bg, Color fg) {
  float s = th.Space(1);
  toastParts p = coreToastBase(c, t);
  node* n = p.card;
  n->Row()->Gap(4 * s);
  n->Padding({2.5f * s, 4 * s, 2.5f * s, 4 * s});
  n->Radius({2 * s});
  n->MaxWidth(c.w - 12 * s);
  n->Background(bg);
  n->TextColor(fg);
  n->Shadow(0, 6, 20, 0, Color{0, 0, 0, 64});
  n->Opacity(fade(c, p));
  n->Children([&] {
    if (t.Description.empty()) {
      c.newElement(kindText)->text = t.Title;
    } else {
      node* col = c.newElement(kindBox);
      col->Column()->Shrink(1)->Gap(0.5f * s);
      col->Children([&] {
        c.newElement(kindText)->FontWeight(600)->text = t.Title;
        c.newElement(kindText)->TextColor(fg.Alpha(0.75f))->text = t.Description;
      });
    }
    if (t.Action.empty()) return;
    node* b = p.ActionButton();
    b->Padding({s, 2.5f * s, s, 2.5f * s});
    b->Radius({th.Radius});
    b->FontWeight(600);
    b->TextColor(th.Accent.Mix(fg, 0.35f));
    Color hover = fg.Alpha(0.12f);
    b->styleFn = [hover](node* m) {
      if (m->Hovered()) m->Background(hover);
    };
    b->Children([&] { c.newElement(kindText)->text = t.Action; });
  });
}

}  // namespace

void engine::buildToasts(context& c) {
  toastViewport(c, [&](node* vp, const std::vector<Toast>& list) {
    const Theme* th = c.theme ? c.theme : defaultTheme();
    Theme look = *th;
    Color bg = isUnset(look.Inverse) ? look.Text : look.Inverse;
    Color fg = isUnset(look.InverseText) ? look.Background : look.InverseText;
    float s = look.Space(1);
    vp->Bottom(6 * s)->AlignItems(AlignCenter)->Gap(2 * s);
    for (const Toast& t : list) card(c, t, look, bg, fg);
  });
}

}  // namespace ui
