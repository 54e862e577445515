// Toasts: short notices stacked at the bottom centre of a window that go away
// by themselves. The window's engine queues them; each build pass shows the
// newest three in the overlay layer, expires the ones whose time is up and
// stops every clock while the user deals with the toasts (pointer over a
// card, focus inside them, window in the background).
//
//   c.Toast("Saved.");
//   c.ToastAction("Printer removed.", "Undo", [&] { restore(); });
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/time.h"
#include "qelo/ui/func.h"
#include "qelo/ui/neighbours.h"

namespace ui {

struct context;
struct engine;
struct node;

inline constexpr base::Duration toastTimeout = 4 * base::Second;
inline constexpr base::Duration toastActionTimeout = 8 * base::Second;
inline constexpr base::Duration toastFade = 200 * base::Millisecond;
inline constexpr size_t toastsShown = 3;

// What a card hands its action button: the card, and the toast's age and
// time left when the card was built (both 0 for a toast no longer queued).
struct toastParts {
  node* card = nullptr;
  context* c = nullptr;
  std::string id;
  base::Duration age{}, remaining{};

  // A button that runs the toast's OnAction and then closes it.
  node* ActionButton() const;
};

// The time a toast lives; 0 when it never expires.
base::Duration toastLife(const Toast& t);

// Stops (paused) or restarts the clocks of every queued toast at now.
void pauseToasts(engine& e, bool paused, base::Time now);

// Expires toasts, then builds the viewport of the visible ones in the
// overlay layer and hands it with their records to render; null when no
// toast is queued, or when this pass already built it.
node* toastViewport(context& c, const Func<void(node*, const std::vector<Toast>&)>& render);

// A card for t, keyed so that it keeps its element for the toast's life;
// Escape with the focus inside it closes the toast.
toastParts coreToastBase(context& c, const Toast& t);

}  // namespace ui
