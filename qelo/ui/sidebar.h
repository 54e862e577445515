// The sidebar: a scrolling source list for navigation whose items each show
// an optional icon and a label. The caller owns the selected identifier; a
// click, Up, Down, Home, End or the typed beginning of a label writes another
// one into it and fires the sidebar's change action. Sections group items
// under a header, and a section given an open flag folds away on a click.
//
//   ui::Sidebar(c, &page, [&] {
//     ui::SidebarItem(c, "dashboard", icons.dashboard, tr("Overview", "概览"));
//     ui::SidebarSection(c, tr("Devices", "设备"), &devicesOpen, [&] {
//       ui::SidebarItem(c, "printers", icons.printers, tr("Printers", "打印机"));
//     });
//   }).OnChange([&] { message.clear(); });
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qelo/ui/context.h"
#include "qelo/ui/element.h"
#include "qelo/ui/func.h"
#include "qelo/ui/svg.h"

namespace ui {

// One item as keyboard navigation sees it.
struct sidebarEntry {
  std::string id;
  std::string label;
};

// One sidebar while its items are built: what this build records for the
// next one, and what the previous build recorded for the keys of this one.
struct sidebarBuild {
  node* e = nullptr;
  std::string* selected = nullptr;
  std::vector<sidebarEntry> items;
  std::vector<sidebarEntry> last;
  size_t used = 0;    // entries of items written by this pass
  int64_t depth = 0;  // open sections around the point of the build
  node* chosen = nullptr;

  // The sidebar's keys and type-ahead, run after the pass's input.
  void keys();
  // Writes the entry's identifier into the selection and tells the
  // application, unless it is selected already.
  bool choose(const std::string& id);
};

node* coreSidebar(context& c, std::string* selected, const Func<void()>& build);
node* coreSidebarSection(context& c, const std::string& title, bool* open, const Func<void()>& build);
node* coreSidebarItem(context& c, const std::string& id, std::shared_ptr<const SVG> icon, const std::string& label);

Element Sidebar(Context& c, std::string* selected, const Func<void()>& build);
// open null: always open, and the header does nothing.
Element SidebarSection(Context& c, const std::string& title, bool* open, const Func<void()>& build);
// icon null: no icon.
Element SidebarItem(Context& c, const std::string& id, std::shared_ptr<const SVG> icon, const std::string& label);

}  // namespace ui
