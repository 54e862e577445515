// Accessibility of drawn content: one QeloAccessibilityElement per node of
// the snapshot that the content publishes (platform::AccessTree), kept in
// step with each new snapshot by node identifier, and the accessibility
// answers of the surface view.
//
//   surface->UpdateAccessibility(&tree);   // creates, updates, re-parents, removes; posts notifications
//
// An element stores its attributes through AppKit's public setters and
// answers from them, except where its class overrides a question (frame,
// focus, actions, text ranges); an action an assistive client performs goes
// back to the content as a kind-19 surface event, never while a snapshot is
// being applied. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "qelo/internal/darwin/objc.h"
#include "qelo/internal/platform/access.h"

namespace darwin {

struct surface;
struct window;

struct accessElement {
  objc::ID obj;  // the QeloAccessibilityElement; one reference, owned here
  surface* s = nullptr;
  platform::AccessNode node;  // the node last applied
  objc::ID parent;            // last given to setAccessibilityParent:
  std::vector<uint64_t> children;  // identifiers last given to setAccessibilityChildren:
  const window* webView = nullptr;  // the embedded web view put first among them; compared, never followed
  std::vector<uint64_t> chosen;     // lists, tables, trees: the rows last reported selected
  int count = 0;                    // lists, tables, trees: the row count last sent
  uint64_t pass = 0;                // the last update pass that saw the node

  // Stores n and sends the setters of what changed (everything with force);
  // true when it re-set the value because something changed, never with force.
  bool apply(const platform::AccessNode& n, bool force);
  // Sends an action to the content; false, sending nothing, while a snapshot is applied.
  bool act(platform::AccessActionKind kind, const std::string& text);
};

// AppKit's role and subrole of a node ("" for none).
std::pair<const char*, const char*> accessRoleOf(const platform::AccessNode& n);
// The accessibility value of a node: a number, a string or nil (autoreleased).
objc::ID accessValueOf(const platform::AccessNode& n);

// Binds the posting functions, once; before any element exists.
void loadAccess();
void postNote(objc::ID element, const char* name);
void announce(objc::ID target, const std::string& text);
// objc_msgSend taking and returning an NSPoint.
NSPoint msgPointGetPoint(objc::ID o, objc::SEL s, NSPoint p);

// The 19 methods of QeloAccessibilityElement, and the surface view's four.
std::vector<MethodDef> accessElementMethods();
std::vector<MethodDef> accessViewMethods();

}  // namespace darwin
