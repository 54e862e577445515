/*
 * Tests windows against a fake backend, from the options an application passes to the events it
 * gets back. Option translation is checked by printing the backend's options as words and
 * comparing them with a golden line in which a case replaces just the words it expects to differ.
 * The fixture tests create windows, act on them through the public calls or the fake's User
 * methods, and look at both sides. Creation before readiness and after the application has ended
 * is tested apart from the fixture.
 */
#include "qelo/window.h"

#include <gtest/gtest.h>

#include <atomic>

#include "base/format.h"
#include "base/strings.h"
#include "base/task.h"
#include "qelo/app.h"
#include "qelo/app_services.h"
#include "qelo/loop.h"
#include "qelo/scenario_test.h"
#include "qelo/startup.h"
#include "qelo/window_harness_test.h"
#include "testsupport/scoped_env.h"

namespace qelo {
namespace {

using wintest::WindowTest;

// Every field of the backend's options, in order, as "name=value" words.
std::string describe(const platform::WindowOptions& o) {
  // Optional fields print as "none" when unset, which keeps an unset colour apart from black.
  std::string bg = o.BackgroundColor ? base::Sprintf("%d,%d,%d,%d", o.BackgroundColor->R, o.BackgroundColor->G,
                                                     o.BackgroundColor->B, o.BackgroundColor->A)
                                     : "none";
  std::string lights =
      o.TrafficLightPosition ? base::Sprintf("%d,%d", o.TrafficLightPosition->X, o.TrafficLightPosition->Y) : "none";
  // The arguments must stay in the order of the words in the format. A field added here also needs
  // its word in golden().
  return base::Sprintf(
      "title=%s pos=%d,%d size=%dx%d center=%t contentSize=%t min=%dx%d max=%dx%d resizable=%t movable=%t "
      "minimizable=%t maximizable=%t closable=%t focusable=%t fullscreenable=%t top=%t full=%t maximized=%t "
      "skip=%t autohide=%t shadow=%t frameless=%t transparent=%t bg=%s style=%q barHeight=%d lights=%s "
      "vibrancy=%q opacity=%v parent=%t modal=%t flyout=%t scripts=%d schemes=%d devtools=%t ua=%q zoom=%v "
      "native=%d surface=%t",
      o.Title, o.X, o.Y, o.Width, o.Height, o.Center, o.UseContentSize, o.MinSize.Width, o.MinSize.Height,
      o.MaxSize.Width, o.MaxSize.Height, o.Resizable, o.Movable, o.Minimizable, o.Maximizable, o.Closable,
      o.Focusable, o.Fullscreenable, o.AlwaysOnTop, o.FullScreen, o.Maximized, o.SkipTaskbar, o.AutoHideMenu,
      o.HasShadow, o.Frameless, o.Transparent, bg, o.TitleBarStyle, o.TitleBarHeight, lights, o.Vibrancy, o.Opacity,
      o.Parent != nullptr, o.Modal, o.Flyout.has_value(), int(o.UserScripts.size()), int(o.Schemes.size()),
      o.DevTools, o.UserAgent, o.Zoom, o.Native, o.Surface);
}

// What empty options translate to. The title and the developer tools depend on the running
// program, so they are asked for here and not fixed in the text.
std::string golden() {
  return "title=" + App.Name() +
         " pos=0,0 size=800x600 center=true contentSize=false min=0x0 max=0x0 resizable=true movable=true "
         "minimizable=true maximizable=true closable=true focusable=true fullscreenable=true top=false full=false "
         "maximized=false skip=false autohide=false shadow=true frameless=false transparent=false bg=none style=\"\" "
         "barHeight=0 lights=none vibrancy=\"\" opacity=1 parent=false modal=false flyout=false scripts=0 schemes=1 "
         "devtools=" + (IsDev() ? "true" : "false") + " ua=\"\" zoom=1 native=0 surface=false";
}

// The golden description with some "name=value" words replaced.
std::string goldenWith(const std::vector<std::string>& changes) {
  std::vector<std::string> words = base::Split(golden(), " ");
  for (const std::string& change : changes) {
    // The key keeps its "=", so "max=" matches the size limit but neither "maximizable=" nor
    // "maximized=". A change works only under a name that describe prints.
    std::string key = change.substr(0, change.find('=') + 1);
    for (auto& w : words) {
      if (w.starts_with(key)) w = change;
    }
  }
  return base::Join(words, " ");
}

// Translates against a closed record, so no native window is created and only the translation
// itself is under test.
std::string translated(const WindowOptions& o) {
  return describe(windowAccess::platformOptions(*windowAccess::closedRecord(), o));
}

TEST(WindowOptions, ZeroOptionsGiveTheDefaults) {
  // A QELO_ENV set in the shell running the tests could change the developer tools setting, so it
  // is cleared for this test.
  testsupport::ScopedEnv env("QELO_ENV", nullptr);
  EXPECT_EQ(translated({}), golden());
}

// An empty want list means the result must equal the defaults, which is how out-of-range values
// such as an opacity of 1.5 are shown to fall back. Options missing from want must have no effect
// on the backend's options, as in the last case.
TEST(WindowOptions, Translation) {
  struct Case {
    const char* name;
    WindowOptions options;
    std::vector<std::string> want;
    const char* env = nullptr;  // QELO_ENV
  } cases[] = {
      {"a position other than 0,0 is kept and not centred", {.Y = 10}, {"pos=0,10", "center=false"}},
      {"x alone", {.X = 5}, {"pos=5,0", "center=false"}},
      {"size and limits", {.Width = 300, .Height = 200, .MinWidth = 100, .MinHeight = 50, .MaxWidth = 900},
       {"size=300x200", "min=100x50", "max=900x0"}},
      {"title", {.Title = "Orvanta"}, {"title=Orvanta"}},
      {"opacity 0 is 1", {.Opacity = 0}, {}},
      {"opacity -1 is 1", {.Opacity = -1}, {}},
      {"opacity 1.5 is 1", {.Opacity = 1.5}, {}},
      {"opacity 0.5 stays", {.Opacity = 0.5}, {"opacity=0.5"}},
      {"title-bar height -5 is 0", {.TitleBarHeight = -5}, {}},
      {"title-bar height 28 stays", {.TitleBarStyle = "hidden", .TitleBarHeight = 28},
       {"style=\"hidden\"", "barHeight=28"}},
      {"the chrome switches are negated",
       {.DisableResize = true, .DisableMove = true, .DisableMinimize = true, .DisableMaximize = true,
        .DisableClose = true, .DisableFullScreen = true, .DisableShadow = true},
       {"resizable=false", "movable=false", "minimizable=false", "maximizable=false", "closable=false",
        "fullscreenable=false", "shadow=false"}},
      {"switches passed on",
       {.Frameless = true, .AlwaysOnTop = true, .FullScreen = true, .Maximized = true, .SkipTaskbar = true,
        .AutoHideMenuBar = true, .Transparent = true, .Modal = true},
       {"frameless=true", "top=true", "full=true", "maximized=true", "skip=true", "autohide=true",
        "transparent=true", "modal=true"}},
      {"traffic lights and vibrancy", {.TrafficLightPosition = Point{12, 16}, .Vibrancy = "sidebar"},
       {"lights=12,16", "vibrancy=\"sidebar\""}},
      {"page settings", {.Page = {.ZoomFactor = 1.25, .UserAgent = "Orvanta/1"}}, {"zoom=1.25", "ua=\"Orvanta/1\""}},
      {"zoom 0 or less is 1", {.Page = {.ZoomFactor = -2}}, {}},
      // This program is built in production mode; a build without the marker follows QELO_ENV.
      {"developer tools 0 without QELO_ENV", {.Page = {.DevTools = 0}}, {}},
      {"developer tools 0 in production", {.Page = {.DevTools = 0}}, {"devtools=false"}, "production"},
      {"developer tools 1 in production", {.Page = {.DevTools = 1}}, {"devtools=true"}, "production"},
      {"developer tools 1 without QELO_ENV", {.Page = {.DevTools = 1}}, {"devtools=true"}},
      {"developer tools 2 without QELO_ENV", {.Page = {.DevTools = 2}}, {"devtools=false"}},
      {"developer tools 2 in production", {.Page = {.DevTools = 2}}, {"devtools=false"}, "production"},
      {"what does not reach the backend",
       {.URL = "https://example.com", .Hidden = true, .BackgroundColor = "#fff",
        .Page = {.TrustedOrigins = {"https://example.com"}}, .StateKey = "k"},
       {}},
  };
  for (const Case& c : cases) {
    // Set before both sides are worked out: golden() also asks IsDev(), so the translation and the
    // expected line must see the same environment.
    testsupport::ScopedEnv env("QELO_ENV", c.env);
    EXPECT_EQ(translated(c.options), goldenWith(c.want)) << c.name;
  }
}

using WindowCreation = WindowTest;

TEST_F(WindowCreation, WhatCreationAddsToTheOptions) {
  // A URL is given along with content to show which of the two wins.
  auto shown = makeWithContent({.URL = "https://ignored.example"}).first;
  EXPECT_EQ(describe(fakeOf(shown)->options), goldenWith({"surface=true"})) << "content asks for a surface";
  EXPECT_EQ(fakeOf(shown)->url, "") << "with content the URL is not loaded";

  auto parent = make({.Hidden = true});
  auto child = make({.Parent = parent, .Modal = true});
  EXPECT_TRUE(fakeOf(child)->options.Parent == fakeOf(parent)) << "the parent's native window";
  EXPECT_EQ(child->Parent(), parent);
  // The Window object outlives its native window while the test holds it, so it can still be
  // passed as a parent below.
  parent->Destroy();
  auto orphan = make({.Parent = parent});
  EXPECT_EQ(fakeOf(orphan)->options.Parent, nullptr) << "a closed parent has no native window";

  struct Case {
    const char* name;
    WindowOptions options;
    bool hidden;
  } styles[] = {
      {"hidden", {.TitleBarStyle = "hidden"}, true},
      {"hiddenInset", {.TitleBarStyle = "hiddenInset"}, true},
      {"hidden but frameless", {.Frameless = true, .TitleBarStyle = "hidden"}, false},
      {"Hidden in another case", {.TitleBarStyle = "Hidden"}, false},
      {"the default", {}, false},
  };
  // The style counts as hidden only in its exact spelling and when the window is not frameless. In
  // the other cases the content gets an empty title bar, whatever the native window reports.
  for (const Case& c : styles) {
    auto [w, ui] = makeWithContent(c.options);
    // Set after creation, so the content's connection has to report the current measures and not
    // ones taken when the window was made.
    fakeOf(w)->titleBar = {28, 70, 0};
    EXPECT_EQ(windowAccess::hiddenTitleBar(*w), c.hidden) << c.name;
    platform::TitleBar want = c.hidden ? platform::TitleBar{28, 70, 0} : platform::TitleBar{};
    EXPECT_EQ(ui->conn->TitleBar(), want) << c.name;
  }
}

TEST_F(WindowCreation, SecretsAndIdentifiers) {
  auto a = make();
  auto b = make();
  // The two windows are made one after the other with nothing between them, so their identifiers
  // are neighbours.
  EXPECT_EQ(b->ID(), a->ID() + 1);
  for (const auto& w : {a, b}) {
    const std::string& s = windowAccess::secret(*w);
    // The alphabet has 32 characters, five bits each, so 26 of them have room for 130 bits.
    EXPECT_EQ(s.size(), 26u);
    EXPECT_EQ(s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos) << s;
  }
  EXPECT_NE(windowAccess::secret(*a), windowAccess::secret(*b));
  // Destroying the older window frees its identifier; the next window must still be numbered above
  // the newer one.
  a->Destroy();
  EXPECT_GT(make()->ID(), b->ID()) << "identifiers are never reused";
}

TEST_F(WindowCreation, ShownAtOnceUnlessHidden) {
  int created = 0;
  std::vector<std::shared_ptr<Window>> listed;
  Remover remove = App.OnWindowCreated([&](std::shared_ptr<Window>) {
    created++;
    // The list is copied inside the listener, since looking at it after make() returns would not
    // show which came first.
    listed = Windows();
  });
  int shows = 0;
  auto w = make();
  EXPECT_TRUE(fakeOf(w)->visible);
  EXPECT_EQ(created, 1);
  EXPECT_EQ(listed.back(), w) << "registered before the created listeners run";
  auto hidden = make({.Hidden = true});
  // The listener is added after creation, so the count of 1 comes from the Show call alone.
  hidden->OnShow([&] { shows++; });
  EXPECT_FALSE(fakeOf(hidden)->visible);
  hidden->Show();
  EXPECT_EQ(shows, 1);
  // The listener refers to locals of this test, so it has to go before they do.
  remove();
}

// Runs without the window fixture because the first two cases need an application that is not
// ready. The colour case shows the order of the checks: its message is about the colour although
// readiness is missing too, and the value it quotes has lost its spaces.
TEST(WindowCreationStops, BeforeReadinessWithBadColoursAndWithoutABackendWindow) {
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string want;
  } cases[] = {
      {"NewWindow before readiness", [] { NewWindow({}); },
       "qelo: NewWindow called before the application is ready; create windows in App.WhenReady"},
      {"NewFlyout before readiness", [] { NewFlyout({}); },
       "qelo: NewFlyout called before the application is ready; create windows in App.WhenReady"},
      {"a colour of only spaces, before anything else", [] { NewWindow({.BackgroundColor = "  "}); },
       "qelo: invalid color \"\""},
      {"the backend refuses the window",
       [] {
         // The fake is told to refuse the next window. The inner newWindow is called because
         // NewWindow would stop at the readiness check and not reach the backend.
         fake()->FailNextWindow(base::NewError("no screen"));
         newWindow({}, nullptr, 0, nullptr);
       },
       "qelo: cannot create window: no screen"},
      {"a content window without a surface",
       [] {
         fake()->NoSurfaceForNextWindow();
         newWindow({.Content = std::make_shared<wintest::testContent>()}, nullptr, 0, nullptr);
       },
       "qelo: the backend fake created no surface for the window's Content"},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      // Reached only when the call returns normally, so a missing panic fails the case instead of
      // passing unnoticed.
      ADD_FAILURE() << c.name << ": no panic";
    } catch (const base::PanicError& e) {
      EXPECT_EQ(e.message(), c.want) << c.name;
    }
  }
  EXPECT_TRUE(Windows().empty()) << "nothing half made is listed";
}

// Runs in a child process because it takes the application from before readiness through to its
// end, which the other tests in this process could not share.
TEST(WindowCreationDeathTest, AWorkerWaitsForReadinessAndLaterGetsAClosedWindow) {
  auto body = [] {
    std::atomic<bool> readyFirst = false;
    // Starts at -1 because 0 is the identifier of a closed window; the loop below can then tell
    // "still waiting" from either result.
    std::atomic<int64_t> id = -1;
    App.OnWindowCreated([&](std::shared_ptr<Window>) { readyFirst = App.IsReady(); });
    // The worker starts before the application runs, so its NewWindow call has to wait until the
    // main thread can create the window.
    base::Go([&] { id = NewWindow({.Title = "early"})->ID(); });
    wintest::runInApp(
        [&] {
          // Each step gives the main thread a chance to serve the worker. The limit of 100 makes a
          // stuck worker fail the test instead of hanging it.
          for (int i = 0; i < 100 && id < 0; i++) fake()->Step();
          EXPECT_EQ(id.load(), 1);
          EXPECT_TRUE(readyFirst.load());
        },
        [] {
          std::shared_ptr<Window> late;
          // The body has finished, so no window can be made any more. The caller gets a closed
          // window instead of null and can go on calling its methods.
          scenario::offMain([&] { late = NewWindow({.Title = "late"}); });
          ASSERT_NE(late, nullptr);
          EXPECT_EQ(late->ID(), 0);
          EXPECT_TRUE(late->IsDestroyed());
          EXPECT_EQ(late->Title(), "");
          late->Show();
          late->Close();
          // The one window counted here and in the backend is "early"; the late call added to
          // neither list.
          EXPECT_EQ(Windows().size(), 1u) << "never listed";
          EXPECT_EQ(fake()->Windows().size(), 1u) << "no native window";
        });
  };
  EXPECT_EXIT(body(), testing::ExitedWithCode(0), "");
}

using WindowRegistry = WindowTest;

TEST_F(WindowRegistry, ListsFocusAndCopies) {
  auto a = make();
  auto b = make();
  auto c = make();
  EXPECT_EQ(Windows(), (std::vector<std::shared_ptr<Window>>{a, b, c}));
  for (const auto& w : Windows()) w->Destroy();  // closing while going through the copy
  EXPECT_TRUE(Windows().empty());

  auto x = make();
  auto y = make();
  fakeOf(x)->UserFocus();
  EXPECT_EQ(FocusedWindow(), x);
  // x has the focus, so this blur comes from a window that does not. Clearing the focus on any
  // blur would lose x.
  fakeOf(y)->UserBlur();
  EXPECT_EQ(FocusedWindow(), x) << "the blur of another window leaves the focus";
  fakeOf(y)->UserFocus();
  EXPECT_EQ(FocusedWindow(), y);
  // No blur is sent before the close, so closing itself has to clear the focus.
  y->Close();
  EXPECT_EQ(FocusedWindow(), nullptr) << "closing the focused window clears it";
}

TEST_F(WindowRegistry, EventsReachTheirListeners) {
  auto [w, ui] = makeWithContent();
  auto n = fakeOf(w);
  std::vector<std::string> got;
  // Makes a listener that appends its own word, so the joined text shows both which events fired
  // and in what order.
  auto note = [&](const char* what) { return [&got, what] { got.push_back(what); }; };
  w->OnFocus(note("focus"));
  w->OnBlur(note("blur"));
  w->OnMove(note("move"));
  w->OnResize(note("resize"));
  w->OnMinimize(note("minimize"));
  w->OnRestore(note("restore"));
  w->OnMaximize(note("maximize"));
  w->OnUnmaximize(note("unmaximize"));
  w->OnEnterFullScreen(note("enter"));
  w->OnLeaveFullScreen(note("leave"));
  // Added and removed before any event. The move below would otherwise put "removed" into the
  // text.
  Remover removed = w->OnMove(note("removed"));
  removed();
  n->UserFocus();
  n->UserBlur();
  n->UserMove(10, 20);
  n->UserResize(640, 480);
  n->UserMinimize();
  n->UserRestore();
  n->UserMaximize();
  n->UserUnmaximize();
  n->UserEnterFullScreen();
  n->UserLeaveFullScreen();
  // Goes to the window's content and not to the listeners, so it is counted in titleBarChanges and
  // adds no word.
  n->ChangeTitleBar({30, 80, 0});
  EXPECT_EQ(base::Join(got, " "), "focus blur move resize minimize restore maximize unmaximize enter leave");
  EXPECT_EQ(ui->titleBarChanges, 1);
}

TEST_F(WindowRegistry, FilesDroppedOnAPageReachTheListeners) {
  auto w = make();
  std::vector<std::string> drops;
  w->OnFileDrop([&](const FileDropEvent& d) { drops.push_back(base::Join(d.Paths, ",") + base::Sprintf("@%d,%d", d.X, d.Y)); });
  // The drop without paths comes first; had it fired, the list would hold two entries.
  windowAccess::filesDropped(*w, {}, 1, 2);
  windowAccess::filesDropped(*w, {"/a", "/b"}, 3, -4);
  EXPECT_EQ(drops, std::vector<std::string>{"/a,/b@3,-4"}) << "a drop without paths fires nothing";
}

TEST_F(WindowRegistry, MenuClicksReachOnlyOpenWindows) {
  std::vector<std::shared_ptr<Window>> clicked;
  auto item = NewMenuItem({.Label = "Act", .Click = [&](auto, const std::shared_ptr<Window>& w) { clicked.push_back(w); }});
  auto menu = NewMenu({item});
  // The backend reports a click by number, so the test takes the item's identifier from the
  // snapshot of the menu.
  int id = menuSnapshot(menu)->Items[0]->ID;
  auto w = make();
  // Taken before the window is destroyed, so that a click can still be sent from the native side
  // afterwards.
  auto n = fakeOf(w);
  n->handler->MenuItemClicked(id);
  ASSERT_EQ(clicked.size(), 1u);
  EXPECT_EQ(clicked[0], w);
  w->Destroy();
  // A click that arrives after the window has closed must be dropped, so the count stays at 1.
  n->handler->MenuItemClicked(id);
  EXPECT_EQ(clicked.size(), 1u);
}

}  // namespace
}  // namespace qelo
