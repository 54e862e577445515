// Toasts on a headless window with a manual clock: how long they live, when
// their clocks stand still, how they leave and what frames they cost.
#include "qelo/ui/toasts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "qelo/ui/gpu_parity_test.h"
#include "qelo/ui/input_fixture_test.h"
#include "standin/control/access.h"
#include "testsupport/scene_file.h"
#include "testsupport/ui_window.h"

namespace ui {
namespace {

using inputtest::appWindow;
using inputtest::Box;
using testkit::HeadlessHost;

constexpr base::Duration kMs = base::Millisecond;
constexpr base::Duration sec = base::Second;

// A 400 × 300 window with one focusable box on the page at (10, 10); raise
// runs inside the next frame's view, once.
struct toastWindow : appWindow {
  std::function<void(Context&)> raise;
  std::vector<std::string> log;
  Theme theme = LightTheme();

  toastWindow() {
    host->w = 400;
    host->h = 300;
    // Space(1) is then 4, which the pixel numbers of the layout test build on.
    theme.Spacing = 4;
    app = [this](Context& c) {
      c.SetTheme(&theme);
      Box(c, 10, 10, 60, 30).Focusable();
      if (raise) {
        // Emptied before the call: the view can run more than once in a frame, and a moved-from
        // std::function need not be empty, so without the reset the callback might run again.
        auto fn = std::move(raise);
        raise = nullptr;
        fn(c);
      }
    };
    frame();
  }
  void add(std::function<void(Context&)> fn) {
    raise = std::move(fn);
    frame();
  }
  // A toast whose leaving is logged as "close <title>".
  void add(Toast t) {
    // The title is captured by copy, because t is gone by the time the toast closes.
    if (!t.OnClose) t.OnClose = [this, title = t.Title] { log.push_back("close " + title); };
    add([t](Context& c) { c.AddToast(t); });
  }
  // One frame sees the whole jump: wait(3900 ms) builds a single frame 3.9 s later, not the frames
  // in between.
  void wait(base::Duration d) {
    clk.Advance(d);
    frame();
  }
  // The cards of the last frame, oldest first.
  std::vector<node*> cards() {
    // The cards sit two levels below the overlay, inside the viewport, and are told apart by the
    // role that coreToastBase gives them. They come in queue order; a missing overlay gives an
    // empty list.
    std::vector<node*> out;
    for (node* v = rt->c.overlay ? rt->c.overlay->first : nullptr; v; v = v->next) {
      for (node* n = v->first; n; n = n->next) {
        if (n->role == 22) out.push_back(n);
      }
    }
    return out;
  }
  static std::string title(node* card) {
    // The card's first child is the title text itself, or a column starting with it when there is
    // a description.
    node* f = card->first;
    return f->kind == kindText ? f->text : f->first->text;
  }
  std::vector<std::string> titles() {
    std::vector<std::string> out;
    for (node* n : cards()) out.push_back(title(n));
    return out;
  }
  float opacity(size_t i = 0) { return cards().at(i)->opacity; }
  Rect box(size_t i = 0) { return cards().at(i)->Bounds(); }
  // Meaningful only for a toast with an action: without one the card's last child is its text.
  node* actionButton(size_t i = 0) { return cards().at(i)->last; }
  int wakeUps() { return host->calls(HeadlessHost::Invalidate); }
};

// The title doubles as the identifier, so adding the same name again replaces the toast. A zero
// timeout means the 4 s default, and a negative one never expires.
Toast named(const std::string& title, base::Duration timeout = base::Duration()) {
  Toast t;
  t.ID = t.Title = title;
  t.Timeout = timeout;
  return t;
}

TEST(Toasts, LiveTheirTimeoutOfRunningTime) {
  struct row {
    const char* name;
    std::function<void(Context&)> raise;
    base::Duration life;  // zero: never expires
  } rows[] = {
      {"default", [](Context& c) { c.Toast("Saved."); }, 4 * sec},
      {"with action", [](Context& c) { c.ToastAction("Saved.", "Undo", [] {}); }, 8 * sec},
      {"own timeout", [](Context& c) { c.AddToast(named("Saved.", 1500 * kMs)); }, 1500 * kMs},
      {"negative", [](Context& c) { c.AddToast(named("Saved.", -1 * kMs)); }, base::Duration()},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    toastWindow w;
    w.add(r.raise);
    ASSERT_EQ(w.titles(), (std::vector<std::string>{"Saved."}));
    EXPECT_EQ(w.opacity(), 0) << "fades in from nothing";
    w.wait(100 * kMs);
    // 100 ms into the 200 ms fade: 100 / 200 = 0.5.
    EXPECT_NEAR(w.opacity(), 0.5, 1e-6);
    if (r.life == base::Duration()) {
      int wakes = w.wakeUps();
      w.wait(1 * base::Hour);
      EXPECT_EQ(w.titles().size(), 1u);
      EXPECT_EQ(w.opacity(), 1) << "never fades out";
      // The clock moves without a frame, so a timer left armed would show up as an extra wake-up.
      w.clk.Advance(1 * base::Hour);
      EXPECT_EQ(w.wakeUps(), wakes) << "and never wakes the window";
      continue;
    }
    // The age becomes 100 + life - 150, which leaves 50 ms: 50 / 200 = 0.25. For the default toast
    // that is 3950 of 4000 ms.
    w.wait(r.life - 150 * kMs);
    EXPECT_NEAR(w.opacity(), 0.25, 1e-6) << "fading out";
    w.wait(49 * kMs);
    EXPECT_EQ(w.titles().size(), 1u);
    // The last millisecond makes the age equal to the life, and a toast goes at that very point,
    // not after it.
    w.wait(1 * kMs);
    EXPECT_TRUE(w.titles().empty());
  }
}

// The default toast is paused 3.9 s in, while it fades out with 100 ms left;
// paused, it shows opaque for 10 s and then goes on from where it was.
TEST(Toasts, PausesKeepTheTimeLeft) {
  enum how { hover, focus, window };
  for (how h : {hover, focus, window}) {
    SCOPED_TRACE(h);
    toastWindow w;
    Toast t = named("Printer removed.");
    t.Action = "Undo";
    w.add(t);
    w.wait(3900 * kMs);
    ASSERT_NEAR(w.opacity(), 0.5, 1e-6);
    Rect b = w.box();
    switch (h) {
      case hover: w.move(b.X + 4, b.Y + 4); break;
      case focus:
        // The first Tab reaches the page's box, the second the card's button.
        w.key(platform::KeyTab);
        w.key(platform::KeyTab);
        break;
      case window: w.send({.Kind = platform::EventFocusOut}); break;
    }
    // The viewport reads hover, focus and window state while it is built, so the pause starts with
    // this frame.
    w.frame();
    if (h == focus) {
      ASSERT_EQ(w.rt->focused, w.actionButton()->id);
    }
    EXPECT_EQ(w.opacity(), 1);
    w.wait(10 * sec);
    ASSERT_EQ(w.titles().size(), 1u) << "no clock ran";
    EXPECT_EQ(w.opacity(), 1);
    switch (h) {
      case hover: w.move(300, 20); break;
      case focus: w.key(platform::KeyTab); break;
      case window: w.send({.Kind = platform::EventFocusIn}); break;
    }
    // Resuming keeps the 3900 ms already spent and counts on from now, so 100 ms remain and the 10
    // s pause adds nothing.
    w.frame();
    EXPECT_NEAR(w.opacity(), 0.5, 1e-6) << "the fade goes on";
    w.wait(50 * kMs);
    EXPECT_NEAR(w.opacity(), 0.25, 1e-6);
    // The two waits of 50 ms use up the rest and bring the running time to 4000 ms.
    w.wait(50 * kMs);
    EXPECT_TRUE(w.titles().empty());
    EXPECT_EQ(w.log, (std::vector<std::string>{"close Printer removed."}));
  }
}

TEST(Toasts, OnlyTheNewestThreeShowAndTheFourthExpiresUnseen) {
  toastWindow w;
  w.add(named("First", 4 * sec));
  w.wait(1 * sec);
  for (const char* t : {"Second", "Third", "Fourth"}) w.add(named(t, -1 * kMs));
  EXPECT_EQ(w.titles(), (std::vector<std::string>{"Second", "Third", "Fourth"}));
  // 1000 + 2999 ms leaves First 1 ms short of its 4 s. Expiry goes through the whole queue before
  // the visible three are picked, so its callback runs although no card shows it.
  w.wait(2999 * kMs);
  EXPECT_TRUE(w.log.empty());
  w.wait(1 * kMs);
  EXPECT_EQ(w.log, (std::vector<std::string>{"close First"}));
  EXPECT_EQ(w.titles(), (std::vector<std::string>{"Second", "Third", "Fourth"}));

  w.add([](Context& c) { c.CloseToast("Fourth"); });
  EXPECT_EQ(w.titles(), (std::vector<std::string>{"Second", "Third"})) << "gone in the same frame";
  // An empty identifier closes every toast, and the callbacks run in queue order.
  w.add([](Context& c) { c.CloseToast(""); });
  EXPECT_EQ(w.log, (std::vector<std::string>{"close First", "close Fourth", "close Second", "close Third"}));
  EXPECT_EQ(w.rt->c.overlay, nullptr) << "no viewport once the last toast left";
}

TEST(Toasts, TheActionRunsBeforeTheCloseAndTheCardGoesAtOnce) {
  toastWindow w;
  Toast t = named("Printer removed.");
  t.Action = "Undo";
  t.OnAction = [&] { w.log.push_back("action"); };
  w.add(t);
  // A second toast shows that only the one whose button was clicked goes.
  w.add(named("Saved."));
  Rect b = w.actionButton()->Bounds();
  w.click(b.X + b.W / 2, b.Y + b.H / 2);
  w.frame();
  EXPECT_EQ(w.log, (std::vector<std::string>{"action", "close Printer removed."}));
  EXPECT_EQ(w.titles(), (std::vector<std::string>{"Saved."}));
}

TEST(Toasts, EscapeClosesOnlyTheToastHoldingTheFocus) {
  toastWindow w;
  for (const char* title : {"One", "Two"}) {
    Toast t = named(title);
    // The action gives each card a button, which can take the focus inside it.
    t.Action = "Undo";
    w.add(t);
  }
  w.key(platform::KeyTab);  // the page's box
  w.frame();
  w.key(platform::KeyEscape);
  w.frame();
  EXPECT_EQ(w.titles(), (std::vector<std::string>{"One", "Two"})) << "focus outside the toasts";
  w.key(platform::KeyTab);
  w.key(platform::KeyTab);  // Two's button
  w.frame();
  ASSERT_EQ(w.rt->focused, w.actionButton(1)->id);
  w.key(platform::KeyEscape);
  w.frame();
  EXPECT_EQ(w.titles(), (std::vector<std::string>{"One"}));
  EXPECT_EQ(w.log, (std::vector<std::string>{"close Two"}));
}

TEST(Toasts, TheSameMessageAgainRestartsItsCardInPlace) {
  toastWindow w;
  w.add(named("Saved."));
  w.add(named("Other", -1 * kMs));
  // "Saved." has 1 s left after this, while "Other" never expires.
  w.wait(3 * sec);
  uint64_t id = w.cards()[0]->id;
  std::vector<std::string> ids, said;
  w.add([&](Context& c) {
    ids.push_back(c.Toast("Saved."));
    // An empty toast is named after the counter, which the replacement advanced too: "Saved." took
    // 1, "Other" 2, "Saved." again 3 and this one 4.
    ids.push_back(c.AddToast(Toast{}));
    said = w.rt->announcements;
  });
  EXPECT_EQ(ids, (std::vector<std::string>{"Saved.", "toast-4"})) << "every add counts";
  std::vector<node*> cards = w.cards();
  ASSERT_EQ(cards.size(), 3u);
  EXPECT_EQ(w.title(cards[0]), "Saved.") << "the card keeps its place";
  EXPECT_EQ(cards[0]->id, id) << "and its element";
  EXPECT_EQ(cards[0]->opacity, 0) << "and fades in again";
  EXPECT_EQ(w.title(cards[1]), "Other");
  // Without a restart the age would be 3000 + 3999 ms, well past 4 s; counted from the replacement
  // it is 1 ms short. The empty toast was added in the same frame with the same default life, so
  // it is still there too.
  w.wait(3999 * kMs);
  EXPECT_EQ(w.titles().size(), 3u) << "its clock started again";
  EXPECT_TRUE(w.log.empty()) << "a replaced toast does not close";
  EXPECT_EQ(said, (std::vector<std::string>{"Saved."})) << "announced again; an empty title is not";
}

TEST(Toasts, CardsTakeTheInverseColoursOfTheTheme) {
  toastWindow w;
  Toast t = named("Printer removed.");
  t.Description = "Front desk";
  t.Action = "Undo";
  w.add(t);
  w.add(named("Saved."));
  std::vector<node*> cards = w.cards();
  ASSERT_EQ(cards.size(), 2u);
  const Theme& th = w.theme;
  for (node* c : cards) {
    // With no inverse colours to use, the card swaps the theme's text and background colours.
    EXPECT_TRUE(c->bg == th.Text) << "no inverse colour set";
    EXPECT_TRUE(c->ts.color == th.Background);
    // 2.5 × 4 = 10 and 4 × 4 = 16.
    EXPECT_EQ(c->pad, (std::array<float, 4>{10, 16, 10, 16}));
    EXPECT_EQ(c->radius, (std::array<float, 4>{8, 8, 8, 8}));
    // 12 × 4 = 48 of the window's width stays free, which caps a card at 352.
    EXPECT_EQ(c->maxW.v, 400 - 48);
    ASSERT_EQ(c->shadows.size(), 1u);
    EXPECT_TRUE(c->shadows[0].color == (Color{0, 0, 0, 64}));
  }
  node* column = cards[0]->first;
  EXPECT_EQ(column->first->ts.weight, 600) << "a title above a description is bold";
  EXPECT_TRUE(column->last->ts.color == th.Background.Alpha(0.75f));
  node* undo = cards[0]->last;
  EXPECT_TRUE(undo->ts.color == th.Accent.Mix(th.Background, 0.35f));
  EXPECT_EQ(undo->first->text, "Undo");
  EXPECT_EQ(cards[1]->first->kind, kindText);
  EXPECT_FALSE(cards[1]->first->ts.set & textStyle::bitWeight) << "a lone title has no weight of its own";
  Rect a = w.box(0), b = w.box(1);
  // Bottom(6 × 4) puts the newest card's lower edge at 300 - 24 = 276, and the gap of 2 × 4 = 8
  // separates it from the older one above.
  EXPECT_NEAR(b.Y + b.H, 300 - 24, 0.5) << "the newest card lowest, 24 points up";
  EXPECT_NEAR(a.Y + a.H + 8, b.Y, 0.5);
  EXPECT_NEAR(b.X + b.W / 2, 200, 0.5) << "centred";
}

// A running total of both calls that ask the host for a frame; callers compare it with an earlier
// total.
int asks(appWindow& w) { return w.host->calls(HeadlessHost::Invalidate) + w.host->calls(HeadlessHost::RequestFrame); }

// Frames the host is asked for while time passes in 10 ms steps, seen being
// the count of asks already answered; a frame runs whenever one was asked
// for. Returns the clock offsets of the frames.
std::vector<base::Duration> runFor(appWindow& w, base::Duration total, int seen) {
  std::vector<base::Duration> frames;
  for (base::Duration t = 10 * kMs; t <= total; t += 10 * kMs) {
    w.clk.Advance(10 * kMs);
    if (asks(w) == seen) continue;
    // Taken before the frame runs, so that a request made while building it counts as new in the
    // next step.
    seen = asks(w);
    w.frame();
    frames.push_back(t);
  }
  return frames;
}

TEST(ToastFrames, AnIdleWindowAsksForNothing) {
  toastWindow w;
  // Taken before the frame, so that anything it asks for shows up in runFor.
  int seen = asks(w);
  w.frame();
  EXPECT_TRUE(runFor(w, 10 * sec, seen).empty());
}

TEST(ToastFrames, AToastCostsItsTwoFadesAndAtMostTwoWakeUps) {
  toastWindow w;
  int seen = asks(w);
  w.add([](Context& c) { c.Toast("Saved."); });
  int wakes = w.wakeUps();
  std::vector<base::Duration> frames = runFor(w, 10 * sec, seen);
  ASSERT_FALSE(frames.empty());
  int fadeIn = 0, fadeOut = 0;
  for (base::Duration t : frames) {
    // Steps of 10 ms allow 20 frames in a 200 ms fade, and half of them is enough to pass. The 10
    // ms beyond 4000 leave room for the frame that removes the card.
    if (t <= 200 * kMs) {
      ++fadeIn;
    } else if (t >= 3800 * kMs && t <= 4010 * kMs) {
      ++fadeOut;
    } else {
      ADD_FAILURE() << "a frame at " << t.String();
    }
  }
  EXPECT_GE(fadeIn, 10);
  EXPECT_GE(fadeOut, 10);
  // The card sets a timer for the start of its fade-out, at 3.8 s, and the viewport one for the
  // expiry, at 4 s.
  EXPECT_LE(w.wakeUps() - wakes, 2);
  EXPECT_TRUE(w.cards().empty());
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

TEST(ToastAccess, ACardIsAnApplicationStatusAndItsTextsAreAnnounced) {
  bool raised = false;
  testsupport::UIWindow w([&](Context& c) {
    Column(c).Padding(10).Children([&] { Text(c, "Printers"); });
    // The view runs again in later passes, and a toast without an identifier would be queued anew
    // each time.
    if (!raised) {
      raised = true;
      Toast t;
      t.Title = "Printer removed.";
      t.Description = "Front desk";
      t.Timeout = -1 * base::Millisecond;
      c.AddToast(t);
    }
  });
  standin::access::Clear();
  std::string tree = w.Accessibility();
  // The tree read before this frame is discarded; the checks use the one read after it.
  ASSERT_TRUE(w.NextFrame());
  tree = w.Accessibility();
  SCOPED_TRACE(tree);
  EXPECT_NE(tree.find("AXGroup:AXApplicationStatus"), std::string::npos);
  EXPECT_NE(tree.find("Printer removed."), std::string::npos);
  std::vector<std::string> said;
  for (const standin::access::Note& n : standin::access::Notes()) {
    if (!n.announcement.empty()) said.push_back(n.announcement);
  }
  // The title comes first because AddToast announces it before the description.
  EXPECT_EQ(said, (std::vector<std::string>{"Printer removed.", "Front desk"}));
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

// Three toasts stacked over a page at scale 2: a plain one, one with a
// description and an action, and a newest plain one; checked against the
// golden and drawn again on the GPU.
void toastScreen(const std::vector<Toast>& toasts, const std::string& page, const std::string& golden) {
  appWindow w;
  w.host->w = 360;
  w.host->h = 240;
  w.host->scale = 2;
  Theme t = LightTheme();
  t.Spacing = 4;
  t.Radius = 8;
  bool raised = false;
  w.app = [&](Context& c) {
    c.SetTheme(&t);
    Column(c).Size(360, 240).Background(t.Background).Padding(16).Children([&] { Text(c, page).Bold(); });
    if (!raised) {
      raised = true;
      for (const Toast& x : toasts) c.AddToast(x);
    }
  };
  w.frame();
  // 300 ms is past the 200 ms fade-in, and toasts from screenToast never fade out, so the golden
  // shows opaque cards.
  w.clk.Advance(300 * base::Millisecond);
  w.frame();
  EXPECT_TRUE(testsupport::MatchesGolden(testsupport::FromBGRA(w.host->image), golden, {.MaxDiff = 2, .Pixels = 0}));
  EXPECT_TRUE(DrawsAlikeOnTheGPU(w.rt->scene, golden));
}

Toast screenToast(const std::string& title, const std::string& description = "", const std::string& action = "") {
  // ID stays empty, so each toast gets one of its own and none replaces another.
  Toast t;
  t.Title = title;
  t.Description = description;
  t.Action = action;
  t.Timeout = -1 * base::Millisecond;
  return t;
}

TEST(ToastScreens, ThreeStackedToasts) {
  // Both languages use the same stack, so the two goldens differ in their texts and not in the
  // kinds of card.
  toastScreen({screenToast("Settings saved."), screenToast("Printer removed.", "Front desk", "Undo"),
               screenToast("Copied to clipboard.")},
              "Overview", "toasts_english.png");
  toastScreen({screenToast("设置已保存。"), screenToast("已移除打印机。", "前台", "撤销"),
               screenToast("已复制到剪贴板。")},
              "概览", "toasts_chinese.png");
}

}  // namespace
}  // namespace ui
