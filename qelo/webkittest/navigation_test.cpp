// Which navigations of a window on the real engine are the window's own, and
// so asked of its OnWillNavigate listeners: WebKitGTK does not say which
// frame a navigation is for, and what cannot be told apart must count as the
// window's.
#include <gtest/gtest.h>

#include <memory>

#include "base/chan.h"
#include "base/context.h"
#include "base/http_server.h"
#include "base/strings.h"
#include "base/task.h"
#include "qelo/page.h"
#include "qelo/webkittest/pages.h"
#include "qelo/webkittest/services.h"

namespace webkittest {
namespace {

// A loopback server whose pages answer only once the test lets them: until
// then a frame that loads one still shows its first empty document. Each
// page tells its parent that it has loaded. /redirect redirects at once to
// /blocked.html.
class heldServer {
 public:
  heldServer() : server_([this](base::http::ResponseWriter& w, base::http::Request& r) { answer(w, r); }) {
    if (server_.Listen("127.0.0.3:0")) std::abort();
    base::Go([server = server_, ctx = serving_.ctx]() mutable { (void)server.Serve(ctx); });
  }
  ~heldServer() {
    release_.cancel();
    serving_.cancel();
  }
  heldServer(const heldServer&) = delete;
  heldServer& operator=(const heldServer&) = delete;

  std::string URL(const std::string& path) const { return "http://" + server_.Addr() + path; }
  void Release() { release_.cancel(); }

 private:
  void answer(base::http::ResponseWriter& w, base::http::Request& r) {
    if (r.URL.Path == "/redirect") {
      w.Header().Set("Location", "/blocked.html");
      w.WriteHeader(302);
      return;
    }
    (void)base::Select({base::Recv(release_.ctx.Done()), base::Recv(r.Ctx.Done()), base::After(kPageBound)});
    w.Header().Set("Content-Type", "text/html");
    (void)w.Write("<!doctype html><title>Held</title><script>parent.postMessage({ loaded: location.href }, '*');"
                  "</script>");
  }

  base::ContextWithCancel release_ = base::WithCancel(base::Background());
  base::ContextWithCancel serving_ = base::WithCancel(base::Background());
  base::http::Server server_;
};

// The page notes where each of its frames says it has loaded.
constexpr const char* kNoteArrivals = R"(
  window.arrived = [];
  window.addEventListener("message", (ev) => { if (ev.data && ev.data.loaded) arrived.push(ev.data.loaded); });
  return 1;
)";

bool arrived(const std::shared_ptr<qelo::Window>& w, const std::string& url) {
  return Eventually([&] { return Value(w, "arrived.includes(" + *base::json::Marshal(url) + ")") == "true"; });
}

// Appends a frame showing url and waits until it has loaded.
bool addFrame(const std::shared_ptr<qelo::Window>& w, const std::string& url) {
  std::string added = Value(w, "const f = document.createElement('iframe'); f.src = " + *base::json::Marshal(url) +
                                   "; document.body.append(f); return f.src");
  return added == *base::json::Marshal(url) && arrived(w, url);
}

// Tells the page's frame at index to leave for url, how mover.html says.
std::string tellFrame(int index, const std::string& url, const std::string& how) {
  return "frames[" + std::to_string(index) + "].postMessage({ go: " + *base::json::Marshal(url) + ", how: " +
         *base::json::Marshal(how) + " }, '*');";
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
    for (const std::string& how : {"straight", "through a redirect", "by a frame's link"}) {
      SCOPED_TRACE(page + ", " + how);
      heldServer held;
      std::string blocked = held.URL("/blocked.html"), send;
      if (how == "by a frame's link") {
        blocked = "app://localhost/blocked.html";
        send = tellFrame(0, blocked, "link-as-top");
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

// A frame that has loaded follows a link, or sets its location to an http
// address: it is not the window's navigation, for a frame of the
// application's scheme or of another origin. (A frame that sets its
// location to an address of the application's scheme fires no navigate
// event; that counts as the window's navigation.)
TEST(WebKitNavigation, AFramesLaterNavigationsAreNotTheWindows) {
  auto w = OpenPage("page.html");
  ASSERT_TRUE(w.ok()) << w.error().Text();
  std::shared_ptr<qelo::Window> win = *w;
  ASSERT_EQ(Value(win, kNoteArrivals), "1");
  std::string own = "qelo://localhost/mover.html", other = ServeOn("127.0.0.2") + "mover.html";
  ASSERT_TRUE(addFrame(win, own));
  ASSERT_TRUE(addFrame(win, other));
  base::Chan<std::string> asked = refuseAll(win);
  struct {
    int frame;
    std::string url, how;
  } rows[] = {{0, own, "link"}, {1, other, "link"}, {1, other, "location"}};
  for (const auto& row : rows) {
    std::string next = row.url + "?by-" + row.how;
    SCOPED_TRACE(next);
    ASSERT_EQ(Value(win, tellFrame(row.frame, next, row.how) + " return 1"), "1");
    EXPECT_TRUE(arrived(win, next));
    std::optional<std::string> reported = asked.TryRecv();
    EXPECT_FALSE(reported) << "reported as the window's: " << *reported;
  }
  win->Destroy();
}

}  // namespace
}  // namespace webkittest
