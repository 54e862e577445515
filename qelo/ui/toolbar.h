// Toolbars: a row of controls that hides its trailing controls when it is
// too narrow and offers them again from an overflow button at its end.
//
//   ui::Toolbar(c, [&] {
//     if (ui::Button(c, "Print").Clicked()) print();
//     ui::Row(c).Children([&] { ui::Button(c, "Left"); ui::Button(c, "Right"); });  // one group
//   });
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qelo/ui/element.h"
#include "qelo/ui/func.h"

namespace ui {

struct node;
struct context;

// One control hidden by the toolbar's latest layout.
struct toolbarItem {
  uint64_t id = 0;
  std::string label;  // accessibility label, else the text inside
  bool toggle = false;
  bool checked = false;
  bool menu = false;  // opens a button menu
  bool disabled = false;
  bool startsGroup = false;  // a separator belongs before it
};

// Appends what the subtree of n offers: one entry per clickable element or
// menu, whose own children are not visited.
void appendToolbarItems(std::vector<toolbarItem>& list, node* n);

// Hides the controls of toolbar n that do not fit its content width w and
// refills its overflow list; called by layout before the row's flow.
void layoutToolbar(node* n, float w);

// A toolbar whose controls build builds; its overflow button comes last.
node* coreToolbar(context& c, const Func<void()>& build);
Element Toolbar(Context& c, const Func<void()>& build);

}  // namespace ui
