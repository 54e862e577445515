#include "standin/webkitgtk/navigations.h"

#include <algorithm>
#include <utility>

#include "standin/webkitgtk/webprocess/protocol.h"

namespace standin::engine {
namespace {

const std::string& urlOf(const std::string& url) { return url; }
const std::string& urlOf(const Action& a) { return a.url; }

size_t bytesOf(const Action& a) { return a.url.size() + a.sourceURL.size(); }

// Keeps the newest entries, at most kept of them and, beyond the newest
// one, at most keptBytes of URLs: a page can make URLs of many megabytes.
template <typename T>
void keepNewest(std::deque<T>& list, size_t kept, size_t keptBytes) {
  size_t bytes = 0;
  for (const T& e : list) bytes += urlOf(e).size();
  while (list.size() > 1 && (list.size() > kept || bytes > keptBytes)) {
    bytes -= urlOf(list.front()).size();
    list.pop_front();
  }
}

}  // namespace

void NavigationSorter::noted(bool mainFrame, std::string url) {
  std::deque<std::string>& notes = mainFrame ? mainNotes_ : frameNotes_;
  notes.push_back(std::move(url));
  keepNewest(notes, kKept, kKeptBytes);
}

void NavigationSorter::movedWithin(std::string digest) {
  frameMoves_.push_back(std::move(digest));
  keepNewest(frameMoves_, webprocess::kMovesOnTheirWay, kKeptBytes);
}

bool NavigationSorter::tookMove(const std::string& url) {
  if (frameMoves_.empty()) return false;
  auto it = std::find(frameMoves_.begin(), frameMoves_.end(), webprocess::MoveDigest(url));
  if (it == frameMoves_.end()) return false;
  frameMoves_.erase(it);
  return true;
}

void NavigationSorter::mainLoadStarted() { mainNotes_.clear(); }

NavigationSorter::Target NavigationSorter::sort(const std::string& url, bool withinMain) {
  // A page can make both frames start a navigation to one URL, nested in its
  // listeners, in any order: while the main frame's word stands, every
  // navigation to the URL is the main frame's.
  bool main = std::find(mainNotes_.begin(), mainNotes_.end(), url) != mainNotes_.end();
  bool frame = std::find(frameNotes_.begin(), frameNotes_.end(), url) != frameNotes_.end() ||
               (!withinMain && tookMove(url));
  // A frame's navigation is asked about right after the frame's word, unless
  // the page's listeners started another before it or prevented it: the
  // word holds for the next question only.
  frameNotes_.clear();
  return main ? Target::Main : frame ? Target::Frame : Target::Unknown;
}

void NavigationSorter::decided(const Action& a) {
  if (a.mainFrame) {
    allowedMain_.push_back(a.url);
    keepNewest(allowedMain_, kKept, kKeptBytes);
  } else {
    credited_.push_back(a);
    keepNewest(credited_, kKept, kKeptBytes);
  }
}

bool NavigationSorter::decidedAsMain(const std::string& url) {
  // The newest: a main frame's later navigation stops the earlier ones.
  auto it = std::find(allowedMain_.rbegin(), allowedMain_.rend(), url);
  if (it == allowedMain_.rend()) return false;
  allowedMain_.erase(allowedMain_.begin(), it.base());
  return true;
}

std::optional<Action> NavigationSorter::creditedToFrame(const std::string& url) const {
  auto it = std::find_if(credited_.rbegin(), credited_.rend(), [&](const Action& a) { return a.url == url; });
  if (it == credited_.rend()) return std::nullopt;
  return *it;
}

bool NavigationSorter::mayProbe(const Action& a) {
  if (probing_ > 0 && (probing_ >= kProbing || probingBytes_ + bytesOf(a) > kKeptBytes)) return false;
  probing_++;
  probingBytes_ += bytesOf(a);
  return true;
}

void NavigationSorter::probed(const Action& a) {
  probing_--;
  probingBytes_ -= bytesOf(a);
}

}  // namespace standin::engine
