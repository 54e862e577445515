// The window services a view uses while it builds: theme, clock, frame
// requests, clipboard, announcements, links and window-wide shortcuts.
#include "qelo/ui/engine.h"

namespace ui {

namespace {

// Application code sets popover links, so they may form a cycle; the walk
// gives up after this many steps as if it ran out of nodes.
constexpr int maxServiceLinkSteps = 1000;

bool insideModal(const node* from, uint64_t modal) {
  int steps = 0;
  for (const node* n = from; n && steps < maxServiceLinkSteps; ++steps) {
    if (n->id == modal) return true;
    n = n->popover ? n->popover : n->parent;
  }
  return false;
}

}  // namespace

void context::SetTheme(ui::Theme* t) {
  // A null theme has no colours to give the root: the call is ignored.
  if (!t) return;
  theme = t;
  if (!root) return;
  root->bg = t->Background;
  root->ts.color = t->Text;
  root->ts.size = t->FontSize;
  root->ts.family = t->Font;
}

void context::Invalidate() { rt->host->invalidate(); }
void context::AnimationFrame() { rt->animating = true; }
void context::DisableAnimations() { rt->instantFrame = rt->frame; }
void context::After(base::Duration d) { rt->scheduleAt(now.Add(d)); }
std::string context::ReadClipboard() { return rt->host->readClipboard(); }
void context::WriteClipboard(const std::string& text) { rt->host->writeClipboard(text); }

void context::Announce(const std::string& text) {
  if (text.empty() || inert) return;
  rt->announcements.push_back(text);
}

void context::OpenURL(const std::string& url) { rt->host->openURL(url, nullptr); }

void context::OpenURLThen(const std::string& url, std::function<void(base::Error)> done) {
  if (!done) {
    OpenURL(url);
    return;
  }
  // The outcome arrives later on the UI thread, when the engine may have
  // closed or gone; it reaches the engine only through the services link.
  std::weak_ptr<servicesLink> w = rt->link;
  rt->host->openURL(url, [w, done = std::move(done)](base::Error err) {
    done(err);
    if (auto l = w.lock(); l && l->rt && !l->rt->closed) l->rt->requestFrame();
  });
}

bool context::Shortcut(Modifiers m, ui::Key k) {
  engine& e = *rt;
  if (e.modal != 0 && !insideModal(parent, e.modal)) return false;
  if (inert) return false;
  e.nextRegs.push_back(shortcutReg{0, m, k, false, 0});
  return e.takeDelivered(0, m, k);
}

}  // namespace ui
