// Which frame of a view a navigation is for. WebKitGTK asks its view to
// decide on every navigation of every frame without saying which frame it
// is (macOS WebKit names the target frame); only the response of a load
// says whether it is the main frame's. What the view has to go by, in the
// order it is weighed (page.cpp):
//   1. the web process's word that a document started a navigation of the
//      main frame to the URL (webprocess/protocol.h, kNavigateMessage): the
//      main frame's, for every question about that URL until the main frame
//      begins its next load;
//   2. its word that a document started one of a frame below the main one,
//      just before the question: that frame's (a word holds for the next
//      question only); or its word that a document of a frame below the
//      main one moved within itself to the URL (kMoveMessage), unless the
//      URL is one of 3: that frame's (the word holds until a question about
//      its URL takes it);
//   3. a navigation to the URL the view shows, but for its fragment: the
//      main frame's, moving within its document;
//   4. a redirect while the main frame loads nothing: a frame's, as a
//      redirect belongs to a navigation under way;
//   5. the frame probe (page.cpp): a frame element about to show the URL
//      (first, or as its source was set), each load it is about to make
//      counted once; or a move's word come by the probe's answer, since
//      WebKit may ask about a move before the view has its word (the web
//      process answers the probe only after what it sent before); while the
//      view holds few enough questions for it;
//   6. nothing: the main frame's, so that the application is asked.
// A main-frame response whose navigation was not let go as the main frame's
// (one of the above credited it to a frame, wrongly) is asked about then,
// before its document can show. Main thread only.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>

#include "standin/webkit/engine.h"
#include "standin/webkitgtk/webprocess/protocol.h"

namespace standin::engine {

class NavigationSorter {
 public:
  enum class Target { Main, Frame, Unknown };

  // The web process's word that a document started a navigation to url.
  void noted(bool mainFrame, std::string url);
  // The web process's word that a document of a frame below the main one
  // moved within itself to the URL of the digest (webprocess::MoveDigest).
  void movedWithin(std::string digest);
  // Whether a word of a move to url has come, which is then used up.
  bool tookMove(const std::string& url);
  // The main frame began a load: the navigations its document started are
  // under way or over.
  void mainLoadStarted();
  // Whom the web process's word credits with a navigation to url; the
  // frames' words are used up. A frame's move to a URL the main frame's
  // document could move to (withinMain) cannot be told from the main
  // frame's, and its word credits no one.
  Target sort(const std::string& url, bool withinMain);

  // The host decided on a navigation: one let go as the main frame's, or
  // one credited to a frame.
  void decided(const Action& a);
  // A main-frame response for url: whether a navigation to url was let go as
  // the main frame's (used up, with every older one).
  bool decidedAsMain(const std::string& url);
  // The latest navigation to url credited to a frame, if one is remembered.
  std::optional<Action> creditedToFrame(const std::string& url) const;

  // Whether the frame probe may be asked about a, which is then held until
  // it answers (probed): a document busy in a loop answers nothing until the
  // loop ends, and may start a navigation on every turn of it, so the
  // questions held for the probe are bounded by their number and the bytes
  // of their URLs. One is always let through; a navigation that is not
  // counts as the main frame's.
  bool mayProbe(const Action& a);
  void probed(const Action& a);

 private:
  // Each list keeps its newest entries only: what falls out of them counts
  // as the main frame's or is asked about again. The words of moves are kept
  // as many as the web process may have unanswered, and as many questions
  // are held for the probe, so that each move of a task within that bound
  // finds its word, whether it comes before or after the question (a page
  // that adds a hundred frames at once has each of their first loads probed
  // too).
  static constexpr size_t kKept = 16;
  static constexpr size_t kKeptBytes = size_t{1} << 20;
  static constexpr size_t kProbing = webprocess::kMovesOnTheirWay;

  std::deque<std::string> mainNotes_, frameNotes_, frameMoves_;
  std::deque<std::string> allowedMain_;
  std::deque<Action> credited_;
  size_t probing_ = 0, probingBytes_ = 0;
};

}  // namespace standin::engine
