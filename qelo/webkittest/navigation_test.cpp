// Which navigations of a window on the real engine are the window's own, and
// so asked of its OnWillNavigate listeners: WebKitGTK does not say which
// frame a navigation is for, and what cannot be told apart must count as the
// window's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <vector>

#include "base/chan.h"
#include "base/context.h"
#include "base/strings.h"
#include "base/task.h"
#include "qelo/page.h"
#include "qelo/webkittest/pages.h"
#include "qelo/webkittest/services.h"
#include "standin/control/web.h"

namespace webkittest {
namespace {

// The page notes where each of its frames says it has loaded.
constexpr const char* kNoteArrivals = R"(
  window.arrived = [];
  window.addEventListener("message", (ev) => { if (ev.data && ev.data.loaded) arrived.push(ev.data.loaded); });
  return 1;
)";

bool hasArrived(const std::shared_ptr<qelo::Window>& w, const std::string& url) {
  return Value(w, "arrived.includes(" + *base::json::Marshal(url) + ")") == "true";
}

bool arrived(const std::shared_ptr<qelo::Window>& w, const std::string& url) {
  return Eventually([&] { return hasArrived(w, url); });
}

// Appends a frame showing url, named name, and waits until it has loaded.
bool addFrame(const std::shared_ptr<qelo::Window>& w, const std::string& url, const std::string& name = "") {
  std::string added = Value(w, "const f = document.createElement('iframe'); f.name = " + *base::json::Marshal(name) +
                                   "; f.src = " + *base::json::Marshal(url) +
                                   "; document.body.append(f); return f.src");
  return added == *base::json::Marshal(url) && arrived(w, url);
}

// Tells the page's frame at index to leave for url, how mover.html says.
std::string tellFrame(int index, const std::string& url, const std::string& how) {
  return "frames[" + std::to_string(index) + "].postMessage({ go: " + *base::json::Marshal(url) + ", how: " +
         *base::json::Marshal(how) + " }, '*');";
}

// The page's script that follows a link to url in its document, targeted
// where the script's expression target says.
std::string followLink(const std::string& url, const std::string& target) {
  return "const a = document.createElement('a'); a.href = " + *base::json::Marshal(url) + "; a.target = " + target +
         "; document.body.append(a); a.click();";
}

// The URLs the window's listener was asked about, each refused.
base::Chan<std::string> refuseAll(const std::shared_ptr<qelo::Window>& w) {
  base::Chan<std::string> asked(64);
  w->Page()->OnWillNavigate([asked](qelo::NavigateEvent& ev) {
    ev.PreventDefault();
    asked.TrySend(ev.URL);
  });
  return asked;
}

// A page adds a frame that loads the URL its window's listener refuses and,
// while that frame's server holds its answer, sends the window to that URL
// too: its script sets its location, or goes to an address that redirects
// there. Or a frame of the page's origin clicks a link to such a URL of the
// application's scheme, where no navigate event tells whose navigation it
// is, and its script turns the click into the window's navigation. Each time
// the window's navigation is asked about and refused; the frame's load is
// not asked about.
TEST(WebKitNavigation, TheWindowsNavigationIsNotTakenForAFramesOne) {
  for (const std::string& page : {std::string("page.html"), ServeOn("127.0.0.2") + "page.html"}) {
    auto w = OpenPage(page);
    ASSERT_TRUE(w.ok()) << w.error().Text();
    std::shared_ptr<qelo::Window> win = *w;
    std::string at = win->Page()->URL();
    ASSERT_EQ(Value(win, kNoteArrivals), "1");
    std::string mover = at.substr(0, at.rfind('/') + 1) + "mover.html";
    ASSERT_TRUE(addFrame(win, mover));
    base::Chan<std::string> asked(16);
    win->Page()->OnWillNavigate([asked](qelo::NavigateEvent& ev) {
      if (!base::HasSuffix(ev.URL, "/blocked.html")) return;
      ev.PreventDefault();
      asked.TrySend(ev.URL);
    });
    for (const std::string& how : {"straight", "through a redirect", "by a frame's link", "by a frame's form"}) {
      SCOPED_TRACE(page + ", " + how);
      HeldServer held;
      std::string blocked = held.URL("/blocked.html"), send;
      if (how == "by a frame's link" || how == "by a frame's form") {
        blocked = "app://localhost/blocked.html";
        send = tellFrame(0, blocked, how == "by a frame's link" ? "link-as-top" : "form-as-top");
      } else {
        std::string go = how == "straight" ? blocked : held.URL("/redirect");
        send = "const f = document.createElement('iframe'); f.src = " + *base::json::Marshal(blocked) +
               "; document.body.append(f); location.href = " + *base::json::Marshal(go) + ";";
      }
      ASSERT_EQ(Value(win, send + " return 1"), "1");
      std::optional<std::string> url;
      ASSERT_EQ(base::Select({base::Recv(asked, &url), base::After(kPageBound)}), 0);
      EXPECT_EQ(*url, blocked);
      held.Release();
      // The frame goes on loading, unless the window's load was under way
      // when it was refused, which stops its frames' loads too.
      if (how == "straight") EXPECT_TRUE(arrived(win, blocked)) << "the frame's own load was refused";
      // Once a frame added now has loaded, the window has done all it would
      // of the refused address.
      EXPECT_TRUE(addFrame(win, held.URL("/blocked.html?after")));
      EXPECT_EQ(win->Page()->URL(), at);
      EXPECT_EQ(Value(win, "location.href"), *base::json::Marshal(at));
      EXPECT_FALSE(asked.TryRecv());
    }
    win->Destroy();
  }
}

// A frame that has loaded navigates, or its page navigates it, in each way
// the engine tells apart from the window's navigation, for a frame of the
// application's scheme and one of another origin: it is not the window's
// navigation. (A frame whose script sets its location to an address of the
// application's scheme, or whose location a document of another origin
// sets, cannot be told from the window, and that counts as the window's.)
TEST(WebKitNavigation, AFramesLaterNavigationsAreNotTheWindows) {
  auto w = OpenPage("page.html");
  ASSERT_TRUE(w.ok()) << w.error().Text();
  std::shared_ptr<qelo::Window> win = *w;
  ASSERT_EQ(Value(win, kNoteArrivals), "1");
  std::string own = "qelo://localhost/mover.html", other = ServeOn("127.0.0.2") + "mover.html";
  ASSERT_TRUE(addFrame(win, own, "own"));
  ASSERT_TRUE(addFrame(win, other, "other"));
  base::Chan<std::string> asked = refuseAll(win);
  // Each row sends its frame from where the row before left it to arrive.
  struct {
    int frame;
    std::string how, arrive;
  } rows[] = {
      {0, "link", own + "?link"},
      {0, "link-named", own + "?named"},
      {0, "form", own + "?q=1+2%263"},
      {0, "reload", own + "?q=1+2%263"},
      {0, "form-post", own + "?posted"},
      {0, "the page's link to the frame's name", own + "?by-name"},
      {0, "the page setting the frame's source to where it is", own + "?by-name"},
      {1, "link", other + "?link"},
      {1, "location", other + "?location"},
      {1, "form", other + "?q=1+2%263"},
      {1, "the page's link to the frame's name", other + "?by-name"},
      {1, "the page setting the frame's source to where it is", other + "?by-name"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.how + " to " + row.arrive);
    // A form that is got replaces the query with its field.
    std::string to = row.how == "form" ? row.arrive.substr(0, row.arrive.find('?')) : row.arrive;
    std::string frame = "document.querySelectorAll('iframe')[" + std::to_string(row.frame) + "]";
    std::string send = tellFrame(row.frame, to, row.how);
    if (row.how == "the page's link to the frame's name") {
      send = followLink(to, frame + ".name");
    } else if (row.how == "the page setting the frame's source to where it is") {
      send = frame + ".src = " + *base::json::Marshal(to) + ";";
    }
    ASSERT_EQ(Value(win, "arrived.length = 0; " + send + " return 1"), "1");
    std::optional<std::string> reported;
    EXPECT_TRUE(Eventually([&] {
      reported = asked.TryRecv();
      return reported || hasArrived(win, row.arrive);
    }));
    EXPECT_FALSE(reported) << "reported as the window's: " << *reported;
  }
  win->Destroy();
}

// document.open() erases every listener of the window and its document while
// the window stays. Once the page has rewritten itself so, its link and its
// form that target a frame by name are still the frame's navigations, and its
// links to itself and to the top still the window's.
TEST(WebKitNavigation, APageThatRewritesItselfStillTellsItsFramesNavigationsApart) {
  auto w = OpenPage("page.html");
  ASSERT_TRUE(w.ok()) << w.error().Text();
  std::shared_ptr<qelo::Window> win = *w;
  std::string at = win->Page()->URL();
  ASSERT_EQ(Value(win, "document.open(); document.write('<p>rewritten</p>'); document.close(); return 1"), "1");
  ASSERT_EQ(Value(win, kNoteArrivals), "1");
  std::string frame = "qelo://localhost/frame.html", away = "qelo://localhost/elsewhere.html";
  ASSERT_TRUE(addFrame(win, frame, "named"));
  base::Chan<std::string> asked = refuseAll(win);
  struct {
    const char* how;
    std::string send;
    std::string to;
    bool window;
  } rows[] = {
      {"a link to the frame", followLink(frame + "?link", "'named'"), frame + "?link", false},
      {"a form to the frame",
       "const f = document.createElement('form'); f.action = " + *base::json::Marshal(frame) +
           "; f.target = 'named'; const q = document.createElement('input'); q.name = 'q'; q.value = '1';"
           " f.append(q); document.body.append(f); f.submit();",
       frame + "?q=1", false},
      {"a link to itself", followLink(away, "''"), away, true},
      {"a link to the top", followLink(away + "?top", "'_top'"), away + "?top", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.how);
    ASSERT_EQ(Value(win, row.send + " return 1"), "1");
    std::optional<std::string> reported;
    EXPECT_TRUE(Eventually([&] {
      reported = asked.TryRecv();
      return reported || (!row.window && hasArrived(win, row.to));
    }));
    EXPECT_EQ(reported, row.window ? std::optional<std::string>(row.to) : std::nullopt);
  }
  EXPECT_EQ(win->Page()->URL(), at);
  win->Destroy();
}

// The window's page sends it to another origin, whose server holds its
// answer: once the window's URL is already the new address, the page that
// still shows calls the application, and is answered. The answer then has
// no content, and the page goes on showing and calling.
TEST(WebKitNavigation, ThePageStillShownWhileTheWindowsNavigationWaitsIsAnswered) {
  auto w = OpenPage("page.html");
  ASSERT_TRUE(w.ok()) << w.error().Text();
  std::shared_ptr<qelo::Window> win = *w;
  std::string own = win->Page()->URL();
  HeldServer held;
  std::string away = held.URL("/held.html");
  ASSERT_EQ(Value(win, "location.href = " + *base::json::Marshal(away) + "; return 1"), "1");
  ASSERT_TRUE(held.WaitAsked());
  EXPECT_EQ(Value(win, "await qelo.call('Echo.Hello', 'meanwhile')"), "\"hello meanwhile\"");
  held.Release(204);
  ASSERT_TRUE(Eventually([&] { return win->Page()->URL() == own && !win->Page()->IsLoading(); }))
      << win->Page()->URL();
  EXPECT_EQ(Value(win, "location.href"), *base::json::Marshal(own));
  EXPECT_EQ(Value(win, "await qelo.call('Echo.Hello', 'after')"), "\"hello after\"");
  win->Destroy();
}

// A move of the window's document to a fragment is the window's navigation:
// its listener is asked before the move, and a move it refuses does not
// happen.
TEST(WebKitNavigation, AMoveWithinTheWindowsDocumentWaitsForItsListener) {
  auto w = OpenPage("page.html");
  ASSERT_TRUE(w.ok()) << w.error().Text();
  std::shared_ptr<qelo::Window> win = *w;
  std::string at = win->Page()->URL();
  base::Chan<std::string> asked = refuseAll(win);
  EXPECT_EQ(Value(win, "location.hash = 'refused'; return location.href"), *base::json::Marshal(at));
  EXPECT_EQ(asked.TryRecv(), std::optional<std::string>(at + "#refused"));
  win->Destroy();
}

// The application's page with a frame of its own, frame.html, in a window
// whose listener refuses every navigation it is asked about.
class WebKitFramedPage : public testing::Test {
 protected:
  static constexpr const char* kFrame = "qelo://localhost/frame.html";

  void SetUp() override {
    auto w = OpenPage("page.html");
    ASSERT_TRUE(w.ok()) << w.error().Text();
    win = *w;
    at = win->Page()->URL();
    ASSERT_EQ(Value(win, kNoteArrivals), "1");
    ASSERT_TRUE(addFrame(win, kFrame));
    asked = refuseAll(win);
  }
  void TearDown() override {
    if (win) win->Destroy();
  }

  // The window's own move to the fragment does not happen, and is the first
  // navigation its listener has been asked about since the last check.
  void ownMoveIsAskedFirst(const std::string& fragment) {
    EXPECT_EQ(Value(win, "location.hash = '" + fragment + "'; return location.href"), *base::json::Marshal(at));
    EXPECT_EQ(asked.TryRecv(), std::optional<std::string>(at + "#" + fragment));
    std::vector<std::string> more;
    while (std::optional<std::string> url = asked.TryRecv()) more.push_back(*url);
    EXPECT_TRUE(more.empty()) << "asked about " << more.size() << " more, the first " << more.front();
  }

  // The words of navigations the view gets from the page's script, which
  // gives value, counted once the window's own move after it is asked about
  // (the main frame's moves are told by no word).
  size_t wordsOf(const std::string& script, const std::string& value) {
    OnMain([] { (void)standin::web::TakeMessagePeaks(); });
    EXPECT_EQ(Value(win, script), value);
    ownMoveIsAskedFirst("after");
    standin::web::MessagePeaks seen;
    OnMain([&] { seen = standin::web::TakeMessagePeaks(); });
    return seen.navigations;
  }

  std::shared_ptr<qelo::Window> win;
  std::string at;
  base::Chan<std::string> asked{1};
};

// The script that moves window to the fragments prefix0, prefix1 ... in one task.
std::string movesInOneTask(const std::string& window, int n, const std::string& prefix) {
  return "for (let i = 0; i < " + std::to_string(n) + "; i++) " + window + ".location.hash = '" + prefix + "' + i;";
}

// A frame's moves within its document are the frame's, whichever document
// makes them and however many it makes at once.
TEST_F(WebKitFramedPage, AFramesMoveWithinItsDocumentIsNotTheWindows) {
  struct {
    const char* how;
    std::string moves;
    std::string arrive;
  } rows[] = {
      {"the page moves its frame", "frames[0].location.hash = 'inner';", "#inner"},
      {"the frame moves itself", "frames[0].eval(\"location.hash = 'own'\");", "#own"},
      {"the page moves its frame twice at once", "frames[0].location.hash = 'a'; frames[0].location.hash = 'b';", "#b"},
      {"the page moves its frame 64 times at once", movesInOneTask("frames[0]", 64, "m"), "#m63"},
      {"the page moves its frame 100 times at once", movesInOneTask("frames[0]", 100, "n"), "#n99"},
      {"the page moves its frame 1,000 times at once", movesInOneTask("frames[0]", 1000, "k"), "#k999"},
      {"the frame moves itself 100 times at once",
       "frames[0].eval(" + *base::json::Marshal(movesInOneTask("window", 100, "s")) + ");", "#s99"},
      // 100 URLs of 8 KiB: within what the view holds of the moves' URLs.
      {"the page moves its frame 100 times at once to long fragments",
       movesInOneTask("frames[0]", 100, std::string(8000, 'l')), "#" + std::string(8000, 'l') + "99"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.how);
    EXPECT_EQ(Value(win, row.moves + " return frames[0].location.href"), *base::json::Marshal(kFrame + row.arrive));
    ownMoveIsAskedFirst("refused");
  }
}

// A frame that shows an empty document (its first one, or the one its
// source "about:blank" makes), or one of an opaque origin, moves within it:
// the engine fires no navigate event there, and the moves are still the
// frame's, however many it makes at once.
TEST_F(WebKitFramedPage, AFramesMoveWithinAnEmptyDocumentIsNotTheWindows) {
  const std::string added = "const f = document.createElement('iframe'); document.body.append(f);";
  const std::string fromBlank = "const f = document.createElement('iframe'); f.src = 'about:blank';"
                                " document.body.append(f);";
  struct {
    const char* how;
    std::string moves;
    std::string arrive;
  } rows[] = {
      {"its first, empty document", added + " f.contentWindow.location.hash = 'inner';", "about:blank#inner"},
      {"the document its source about:blank made", fromBlank + " f.contentWindow.location.hash = 'inner';",
       "about:blank#inner"},
      {"its first, empty document, 100 times at once", added + movesInOneTask("f.contentWindow", 100, "m"),
       "about:blank#m99"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.how);
    EXPECT_EQ(Value(win, row.moves + " return f.contentWindow.location.href"), *base::json::Marshal(row.arrive));
    ownMoveIsAskedFirst("refused");
  }
  // A sandboxed frame's document, of an opaque origin, moves itself as it loads.
  std::string sandboxed = "<script>location.hash = 'own'; parent.postMessage({ loaded: location.href }, '*');</script>";
  ASSERT_EQ(Value(win, "const f = document.createElement('iframe'); f.sandbox = 'allow-scripts'; f.srcdoc = " +
                           *base::json::Marshal(sandboxed) + "; document.body.append(f); return 1"),
            "1");
  EXPECT_TRUE(arrived(win, "about:srcdoc#own"));
  ownMoveIsAskedFirst("refused-after-sandboxed");
}

// A frame whose document is at the window's own URL tells the view of its
// moves as any frame does, stopped or not; a move of the window's document
// to the same URL cannot be told from the frame's, and stays the window's:
// its listener is asked, and what it refuses does not happen.
TEST_F(WebKitFramedPage, AFramesWordOfAURLOfTheWindowsDocumentLeavesItsMoveAsked) {
  ASSERT_EQ(Value(win, "const f = document.createElement('iframe'); f.src = location.href; f.id = 'twin';"
                       " document.body.append(f); return 1"),
            "1");
  ASSERT_TRUE(Eventually([&] {
    return Value(win, "twin.contentDocument && twin.contentDocument.URL === location.href &&"
                      " twin.contentDocument.readyState === 'complete'") == "true";
  }));
  EXPECT_EQ(Value(win, "const w = twin.contentWindow; w.navigation.addEventListener('navigate', (e) => e.preventDefault());"
                       " w.location.hash = 'same'; return w.location.href"),
            *base::json::Marshal(at));
  ownMoveIsAskedFirst("same");
}

// A frame's document moves to a fragment 3,000 times in one go, and its own
// listener stops each move, so that WebKit asks nothing about them: the
// view is told of no more of them than a task's moves can be told of (the
// stand-in's bound, 1,024).
TEST_F(WebKitFramedPage, AFramesStoppedMovesReachTheViewAsBoundedWords) {
  size_t words = wordsOf("frames[0].navigation.addEventListener('navigate', (e) => e.preventDefault());" +
                             movesInOneTask("frames[0]", 3000, "m") + " return frames[0].location.hash",
                         "\"\"");
  EXPECT_GE(words, 1u);
  EXPECT_LE(words, 1024u);
}

// The frame's document replaced its first, empty one and kept that one's
// window: a click on a link of it (whose navigation the page prevents) and a
// move within it are each told to the view once.
TEST_F(WebKitFramedPage, EachNavigationOfAFramesDocumentIsToldOnce) {
  EXPECT_EQ(wordsOf("const a = frames[0].document.createElement('a'); a.href = 'qelo://localhost/elsewhere.html';"
                    " a.onclick = (e) => e.preventDefault(); frames[0].document.body.append(a); a.click();"
                    " frames[0].location.hash = 'once'; return frames[0].location.hash",
                    "\"#once\""),
            2u);
}

// The application's resident memory, in bytes.
size_t resident() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, residentPages = 0;
  statm >> pages >> residentPages;
  return residentPages * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// A page of another site moves a document to a fragment 600 times, each
// time to a URL of 60 KiB, from a timer task it sets while the application's
// main thread is busy; WebKit asks the view about each move. Whether the document is the
// window's or a frame's, what the application's process holds for the moves
// stays well below what the page made of their URLs, and goes with the
// window.
TEST(WebKitNavigation, MovesWithinADocumentLeaveTheApplicationsMemoryBounded) {
  constexpr int kMoves = 600;
  constexpr size_t kURL = size_t{60} << 10, kMade = kMoves * kURL;
  for (const std::string whose : {"location", "frames[0].location"}) {
    SCOPED_TRACE(whose);
    std::string site = ServeOn("127.0.0.2");
    auto w = OpenPage(site + "page.html");
    ASSERT_TRUE(w.ok()) << w.error().Text();
    std::shared_ptr<qelo::Window> win = *w;
    ASSERT_EQ(Value(win, kNoteArrivals), "1");
    ASSERT_TRUE(addFrame(win, site + "frame.html"));
    size_t before = resident();
    // The page sets its timer once the held server answers it, which the
    // test lets it do from the main thread, and tells the server just before
    // its first move; the main thread is busy until the server hears it.
    HeldServer held;
    std::string moves = "fetch(" + *base::json::Marshal(held.URL("/begun")) + ", { mode: 'no-cors' });" +
                        " const tail = 'y'.repeat(" + std::to_string(kURL) + "); for (let i = 0; i < " +
                        std::to_string(kMoves) + "; i++) " + whose + ".hash = i + tail; window.moved = true;";
    std::string start = "fetch(" + *base::json::Marshal(held.URL("/start")) + ", { mode: 'no-cors' })" +
                        ".then(() => setTimeout(() => { " + moves + " })); return 1";
    ASSERT_EQ(Value(win, start), "1");
    ASSERT_TRUE(held.WaitAsked());
    bool begun = false;
    OnMain([&] {
      held.Release();
      begun = held.WaitAsked();
    });
    ASSERT_TRUE(begun);
    ASSERT_TRUE(Eventually([&] { return Value(win, "window.moved === true") == "true"; }, 4 * kPageBound));
    size_t moved = resident();
    EXPECT_LE(moved, before + 2 * kMade) << (moved - before) / 1024 << " KiB more than before the moves";
    win->Destroy();
    size_t after = 0;
    EXPECT_TRUE(Eventually([&] { return (after = resident()) <= before + kMade / 4; }))
        << (after - before) / 1024 << " KiB more once the window has gone";
  }
}

}  // namespace
}  // namespace webkittest
