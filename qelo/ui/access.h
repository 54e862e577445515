// The accessibility snapshot of a window: which elements are exposed and
// with which role, and the text content that names an element.
#pragma once

#include <string>
#include <utility>

#include "qelo/internal/platform/access.h"

namespace ui {

struct node;

// The platform role of n and whether n is exposed at all.
std::pair<platform::AccessRole, bool> accessRole(const node* n);
// The texts of the visible text elements under n, joined with one space.
std::string innerText(const node* n);
// Roles whose children are walked into the tree.
bool containerRole(platform::AccessRole r);

// The identifier of the node that carries an element's web content: the
// element's own identifier mixed so that the two never meet.
inline constexpr uint64_t webNodeMix = 0x9e3779b97f4a7c15ull;

}  // namespace ui
