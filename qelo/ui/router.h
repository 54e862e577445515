// ui::Router: a browser-like history of locations that a window shows as
// pages. The application keeps the router, navigates it with locations and
// in its view asks it to build the page of the current location; a page
// matches route patterns with named and rest parameters and may nest
// another level that routes the rest of the path.
//
//   ui::Router nav;                                   // a member of the model
//   nav.View(c, [&](ui::Route& r) {
//     if (r.Match("/printers/{id}")) { r.Title("Printer"); PrinterPage(c, r.Param("id")); }
//     else if (r.Match("/settings/{rest...}")) r.View(c, settingsPage);
//     else { r.Title("Printers"); PrinterList(c); }
//   });
//   nav.Push("/printers/7");                          // from an action
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/time.h"
#include "qelo/ui/element.h"
#include "qelo/ui/func.h"
#include "qelo/ui/handles.h"
#include "qelo/ui/neighbours.h"

namespace ui {

struct context;
struct engine;
struct node;
struct servicesLink;
class Route;

// How a page change is shown.
using Transition = uint8_t;
inline constexpr Transition TransitionSlide = 0, TransitionFade = 1, TransitionNone = 2;

// One history entry. Entries are shared: the display keeps the entry it
// shows and the one leaving even after the history dropped them.
struct routeEntry {
  std::string loc;               // canonical: cleaned, escaped path and the query
  std::vector<uint64_t> pages;   // page identifier per nesting level
  std::vector<int64_t> layouts;  // segments consumed up to each nested level; -1 unknown
  std::string title;
  uint64_t focus = 0;  // what had focus in the page when the router left it

  // The decoded path, its segments and the raw query of loc, kept so that
  // navigation and every build need not parse loc again.
  std::string path;
  std::vector<std::string> segments;
  std::string query;
};

// The display state of one router level.
struct routeView {
  std::shared_ptr<routeEntry> shown;
  std::shared_ptr<routeEntry> leaving;
  int64_t dir = 0;  // +1 deeper, -1 shallower, 0 fade
  base::Time start;
  bool focusing = false;
  bool announcing = false;
  channel progress;
};

using routeParam = std::pair<std::string, std::string>;
using PageFunc = Func<void(Route&)>;

class Router : public Handle {
 public:
  ui::Transition Transition = TransitionSlide;
  // The timing of page changes; null: 150 ms fades and 250 ms slides.
  std::shared_ptr<ui::Animation> Animation;

  // Resolves the location against the current one; a new location becomes
  // the current entry and the entries ahead of the old one go.
  void Push(std::string_view location);
  // Resolves the location and puts it in place of the current entry.
  void Replace(std::string_view location);
  // Moves by step entries, clamped to the history.
  void Go(int64_t step);
  void Back() { Go(-1); }
  void Forward() { Go(1); }
  bool CanGoBack() const { return at > 0; }
  bool CanGoForward() const { return at < int64_t(entries.size()) - 1; }
  std::string Location();
  // The decoded path of the current location.
  std::string Path();
  // The first value of key in the current location's query.
  std::string Query(std::string_view key);
  std::string Title();

  // Builds the page of the current location into the view.
  Element View(Context& c, PageFunc page);

  std::vector<std::shared_ptr<routeEntry>> entries;
  int64_t at = 0;
  int64_t base = 0;    // entries dropped from the front since the router was made
  uint64_t pages = 0;  // the last page identifier handed out
  engine* rt = nullptr;
  routeView view;

  // The canonical location and decoded path of a location resolved against
  // the current one; false when it does not parse.
  bool resolve(std::string_view location, std::string& loc, std::string& path) const;
  // Asks the window that showed the router last for a new build.
  void changed();
  // The page identifier of e at level, made when missing.
  uint64_t pageOf(routeEntry& e, int64_t level);
  // The engine of rt while its window is still open, else null.
  engine* liveEngine() const;

  // Display (router_display.cpp).
  node* coreView(context& c, const PageFunc& page);
  void keys(context& c, node* container);
  void build(context& c, node* container, routeView& v, const Route* outer, const PageFunc& page);
  void show(context& c, node* container, routeView& v, const Route* outer, const std::shared_ptr<routeEntry>& e);
  node* page(context& c, const Route* outer, const std::shared_ptr<routeEntry>& e, const PageFunc& fn,
             bool leaving);
  void keep(context& c, node* container, routeView& v, int64_t level, const routeEntry& e);
  void focusPage(context& c, node* page, const routeEntry& e);

 private:
  void ensure();
  std::shared_ptr<routeEntry> entryFor(std::string loc, std::string path);

  // How rt is reached safely: the engine may close, or be freed, while the
  // application still holds the router.
  std::weak_ptr<servicesLink> link_;
};

// One level of a displayed page, handed to the page callback.
class Route {
 public:
  // Matches the pattern against this level's segments; on success the
  // bindings replace Param's and the rest position is kept for View.
  bool Match(std::string_view pattern);
  // The value bound to name here or in an enclosing level, "" when unbound.
  std::string Param(std::string_view name) const;
  std::string Query(std::string_view key) const;
  // "/" and this level's segments.
  std::string Path() const;
  void Title(const std::string& title);
  // Nests a router level that routes the segments of the last rest match.
  Element View(Context& c, PageFunc page);
  // The page element, during the pass that built it only.
  Element Page() const;

  Router* router = nullptr;
  std::shared_ptr<routeEntry> entry;
  node* page = nullptr;
  uint64_t pageEpoch = 0;
  int64_t level = 0;
  std::vector<std::string> segments;
  int64_t offset = 0;
  std::vector<routeParam> params;
  std::vector<routeParam> base;
  int64_t rest = -1;

  node* coreView(context& c, const PageFunc& page);
};

// The pages and layouts of e that a location with path newPath keeps.
std::pair<std::vector<uint64_t>, std::vector<int64_t>> shared(const routeEntry& e, std::string_view newPath);
// The parts of a path between slashes, without leading and trailing ones.
std::vector<std::string> pathParts(std::string_view path);
// The decoded path segments of a location; none when it does not parse.
std::vector<std::string> segmentsOf(std::string_view location);
// The first form-decoded value of key in a location's query.
std::string queryOf(std::string_view location, std::string_view key);

}  // namespace ui
