// The router's history: resolving locations, pushing, replacing and moving,
// which pages an entry carries over, and matching route patterns.
#include "qelo/ui/router.h"

#include <algorithm>

#include "base/errors.h"
#include "base/fs.h"
#include "base/url.h"
#include "qelo/ui/engine.h"

namespace ui {

namespace {

// The most entries kept; Push drops the oldest beyond it.
constexpr size_t maxEntries = 100;

// Splits at the first question mark, so a later one belongs to the query: "/a?x=1?2" gives
// "x=1?2". The result is a view into loc.
std::string_view queryOfLoc(std::string_view loc) {
  size_t q = loc.find('?');
  return q == std::string_view::npos ? std::string_view() : loc.substr(q + 1);
}

}  // namespace

// Slashes at either end are ignored, but a doubled one inside leaves an empty part: "/a//b/" gives
// "a", "" and "b", and "/" gives none.
std::vector<std::string> pathParts(std::string_view path) {
  std::vector<std::string> parts;
  size_t b = path.find_first_not_of('/');
  if (b == std::string_view::npos) return parts;
  size_t e = path.find_last_not_of('/');
  path = path.substr(b, e - b + 1);
  for (;;) {
    size_t slash = path.find('/');
    parts.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

std::vector<std::string> segmentsOf(std::string_view location) {
  auto u = base::ParseUrl(location);
  if (!u.ok()) return {};
  // Split before decoding, so an escaped slash stays inside its part: "/a%2Fb/c" gives "a/b" and
  // "c".
  std::vector<std::string> parts = pathParts(u->EscapedPath());
  for (std::string& p : parts) {
    // A part whose escape does not decode stays as written.
    if (auto d = base::PathUnescape(p); d.ok()) p = std::move(*d);
  }
  return parts;
}

std::string queryOf(std::string_view location, std::string_view key) {
  auto u = base::ParseUrl(location);
  if (!u.ok()) return "";
  return u->Query().Get(key);
}

// Finds the leading pages that survive a move to newPath. A level is kept while the first
// layouts[level] parts of both paths agree. With layouts 0, 1, 2, going from "/a/b" to "/a/c"
// keeps two levels: the third compares b with c and stops.
std::pair<std::vector<uint64_t>, std::vector<int64_t>> shared(const routeEntry& e, std::string_view newPath) {
  if (e.path == newPath) return {e.pages, e.layouts};
  if (e.pages.empty() || e.layouts.empty()) return {};
  std::vector<std::string> was = pathParts(e.path), now = pathParts(newPath);
  size_t keep = 0;
  for (; keep < e.pages.size() && keep < e.layouts.size(); ++keep) {
    int64_t n = e.layouts[keep];
    // Besides ending at a negative count, this keeps the comparison below inside both lists.
    if (n < 0 || int64_t(was.size()) < n || int64_t(now.size()) < n) break;
    if (!std::equal(was.begin(), was.begin() + n, now.begin())) break;
  }
  return {std::vector<uint64_t>(e.pages.begin(), e.pages.begin() + keep),
          std::vector<int64_t>(e.layouts.begin(), e.layouts.begin() + keep)};
}

std::shared_ptr<routeEntry> Router::entryFor(std::string loc, std::string path) {
  auto e = std::make_shared<routeEntry>();
  // Copied out before loc is moved away on the next line.
  e->query = std::string(queryOfLoc(loc));
  e->loc = std::move(loc);
  e->segments = pathParts(path);
  e->path = std::move(path);
  return e;
}

// Gives an empty history its first entry, "/", so that entries[at] is valid for the callers. It
// does not report a change.
void Router::ensure() {
  if (!entries.empty()) return;
  entries.push_back(entryFor("/", "/"));
  at = 0;
}

bool Router::resolve(std::string_view location, std::string& loc, std::string& path) const {
  auto ref = base::ParseUrl(location);
  if (!ref.ok()) return false;
  // The current entry's path and query are what parsing its location gives:
  // the location was written from them with the default escaping.
  base::Url from;
  from.Path = "/";
  if (!entries.empty()) {
    const routeEntry& cur = *entries[size_t(at)];
    from.Path = cur.path;
    from.RawQuery = cur.query;
  }
  base::Url to = from.ResolveReference(*ref);
  // The leading slash makes the path rooted before cleaning, and turns an empty one into "/".
  std::string decoded = "/";
  decoded += to.Path;
  path = base::fs::Clean(decoded);
  base::Url out;
  // Just the path and query go into the new location, so a scheme, host or fragment in the
  // reference is dropped.
  out.Path = path;
  loc = out.EscapedPath();
  if (!to.RawQuery.empty()) {
    loc += '?';
    loc += to.RawQuery;
  }
  return true;
}

// Gives the page number at a level, first filling the missing levels up to it with new numbers.
// Numbers count upwards, so a new page differs from those handed out before.
uint64_t Router::pageOf(routeEntry& e, int64_t level) {
  while (int64_t(e.pages.size()) <= level) e.pages.push_back(++pages);
  return e.pages[size_t(level)];
}

void Router::Push(std::string_view location) {
  ensure();
  std::string loc, path;
  if (!resolve(location, loc, path)) return;
  const routeEntry& cur = *entries[size_t(at)];
  // Pushing the current location does nothing, and so leaves the forward entries in place.
  if (loc == cur.loc) return;
  // Must come before entryFor, which takes path away by moving it.
  auto [keptPages, keptLayouts] = shared(cur, path);
  auto e = entryFor(std::move(loc), std::move(path));
  e->pages = std::move(keptPages);
  e->layouts = std::move(keptLayouts);
  // A push drops the entries ahead of the current one.
  entries.resize(size_t(at) + 1);
  entries.push_back(std::move(e));
  if (entries.size() > maxEntries) {
    size_t drop = entries.size() - maxEntries;
    entries.erase(entries.begin(), entries.begin() + int64_t(drop));
    // base counts the dropped entries, so base plus index still names the same entry: index 5 with
    // base 0 becomes index 4 with base 1.
    base += int64_t(drop);
  }
  at = int64_t(entries.size()) - 1;
  changed();
}

// Does not call ensure: on an empty history the new location becomes the first entry, with no "/"
// beneath it.
void Router::Replace(std::string_view location) {
  std::string loc, path;
  if (!resolve(location, loc, path)) return;
  if (!entries.empty() && entries[size_t(at)]->loc == loc) return;
  auto e = entryFor(std::move(loc), std::move(path));
  if (entries.empty()) {
    entries.push_back(std::move(e));
    at = 0;
  } else {
    const routeEntry& cur = *entries[size_t(at)];
    std::tie(e->pages, e->layouts) = shared(cur, e->path);
    // A change of query alone keeps the title; another path starts without one.
    if (cur.path == e->path) e->title = cur.title;
    // The old entry may be freed here, so everything taken from cur has to be copied first.
    entries[size_t(at)] = std::move(e);
  }
  changed();
}

// Moves are clamped to the history. With five entries and at 2, step -5 gives 0 and step 10 gives
// 4.
void Router::Go(int64_t step) {
  ensure();
  int64_t last = int64_t(entries.size()) - 1;
  // Compared before adding, so that no step overflows the sum.
  int64_t target = step < -at ? 0 : step > last - at ? last : at + step;
  if (target == at) return;
  at = target;
  changed();
}

std::string Router::Location() {
  ensure();
  return entries[size_t(at)]->loc;
}

std::string Router::Path() {
  ensure();
  return entries[size_t(at)]->path;
}

std::string Router::Query(std::string_view key) {
  ensure();
  return queryOf(entries[size_t(at)]->loc, key);
}

std::string Router::Title() {
  ensure();
  return entries[size_t(at)]->title;
}

// The link is checked before rt is dereferenced, because rt may point to an engine that no longer
// exists.
engine* Router::liveEngine() const {
  auto l = link_.lock();
  if (!l || l->closed.load() || !l->rt || l->rt != rt || rt->closed) return nullptr;
  return rt;
}

void Router::changed() {
  if (!rt) return;
  // A window closed since it showed the router has no frame to give; its
  // engine may be gone altogether.
  engine* e = liveEngine();
  if (!e) return;
  if (e->inFrame) {
    e->consumed = true;
  } else {
    e->requestFrame();
  }
}

bool Route::Match(std::string_view pattern) {
  // The parts are walked in place: matching runs for every pattern an
  // application tries, in every build.
  std::string_view left;
  if (size_t b = pattern.find_first_not_of('/'); b != std::string_view::npos) {
    left = pattern.substr(b, pattern.find_last_not_of('/') - b + 1);
  }
  // Tracked apart from left, since an empty remainder can still be a part, while the pattern "/"
  // has none.
  bool more = !left.empty();
  auto nextPart = [&](std::string_view& part) {
    if (!more) return false;
    size_t slash = left.find('/');
    part = left.substr(0, slash);
    more = slash != std::string_view::npos;
    if (more) left.remove_prefix(slash + 1);
    return true;
  };
  // Collected aside, so a failed match leaves params and rest as they were.
  std::vector<routeParam> bound;
  const size_t n = segments.size();
  size_t i = 0;
  std::string_view p;
  for (; nextPart(p); ++i) {
    bool param = p.size() >= 2 && p.front() == '{' && p.back() == '}';
    std::string_view name = param ? p.substr(1, p.size() - 2) : std::string_view();
    if (param && name.size() >= 3 && name.ends_with("...")) {
      // Reached only if the parts before it matched; an earlier mismatch returns false without the
      // panic.
      if (more) {
        base::Panic("ui: {" + std::string(name) + "} does not end the pattern " + std::string(pattern));
      }
      // The tail may be empty. "/files/{p...}" against files, a, b binds p to "a/b" with rest 1;
      // against files alone it binds "" with rest 1.
      size_t from = std::min(i, n);
      std::string value;
      for (size_t j = from; j < n; ++j) {
        if (j > from) value += '/';
        value += segments[j];
      }
      bound.emplace_back(std::string(name.substr(0, name.size() - 3)), std::move(value));
      params = std::move(bound);
      rest = int64_t(from);
      return true;
    }
    if (i >= n) return false;
    if (param) {
      bound.emplace_back(std::string(name), segments[i]);
    } else if (p != segments[i]) {
      return false;
    }
  }
  // Segments left over mean the pattern was too short.
  if (i != n) return false;
  params = std::move(bound);
  rest = -1;
  return true;
}

std::string Route::Param(std::string_view name) const {
  // Searched from the back, so the latest binding of a repeated name wins, and this route's own
  // parameters hide those in base.
  for (auto it = params.rbegin(); it != params.rend(); ++it) {
    if (it->first == name) return it->second;
  }
  for (auto it = base.rbegin(); it != base.rend(); ++it) {
    if (it->first == name) return it->second;
  }
  return "";
}

std::string Route::Query(std::string_view key) const {
  if (!entry) return "";
  return queryOf(entry->loc, key);
}

std::string Route::Path() const {
  std::string p = "/";
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i) p += '/';
    p += segments[i];
  }
  return p;
}

// Stored on the history entry, so the title is found again when the user goes back to it.
void Route::Title(const std::string& title) {
  if (entry) entry->title = title;
}

}  // namespace ui
