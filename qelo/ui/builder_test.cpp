/*
 * Drives the public Context through whole frames on a headless host with a manual clock. Each test
 * assigns a view to builderWindow, runs a frame, and checks results inside the view or on the
 * engine afterwards. State that lasts only for a pass, such as nodes and announcements, has to be
 * examined or copied within the view. A frame may run its view more than once, so several tests
 * guard on the pass, the frame or a flag of their own.
 */
#include <gtest/gtest.h>

#include "qelo/ui/builder.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/testkit/window.h"

namespace ui {
namespace {

using testkit::HeadlessHost;

// A window whose view is an application view function taking a Context.
struct builderWindow {
  // Member order matters: the engine's initialiser uses host, clk and content, so they are
  // declared before it and destroyed after it.
  std::shared_ptr<HeadlessHost> host = std::make_shared<HeadlessHost>();
  testkit::ManualClock clk;
  std::function<void(Context&)> app = [](Context&) {};
  // Captures this and looks up app at call time, so a test can replace app between frames. The
  // object must therefore stay where it was constructed.
  std::shared_ptr<Content> content = View([this](Context& c) { app(c); });
  // Goes through content->view, so these tests also cover the wrapper made by viewContent.
  std::unique_ptr<engine> rt = newRuntime([this](context& c) { content->view(c); }, host, &clk);
  void frame() { rt->runFrame(); }
};

TEST(Builder, ConstructorsBuildIntoThePass) {
  builderWindow w;
  w.app = [&](Context& c) {
    Element r = Row(c);
    node* n = r.resolve();
    // An ASSERT inside the view returns from the lambda alone; the frame and the code after it
    // still run.
    ASSERT_NE(n, nullptr);
    EXPECT_TRUE(n->row);
    EXPECT_EQ(n->align, AlignCenter);
    r.Children([&] {
      Element t = Textf(c, "%d of %s", 3, "five");
      EXPECT_EQ(t.resolve()->text, "3 of five");
      EXPECT_EQ(t.resolve()->kind, kindText);
    });
    // Textf ran inside Children, so it was attached to the row. The elements made after this point
    // are built outside that call.
    EXPECT_EQ(n->nchild, 1);
    EXPECT_EQ(Scroll(c).resolve()->flags & (flagScrollY | flagHover), flagScrollY | flagHover);
    EXPECT_FALSE(Column(c).resolve()->row);
    node* b = PrimaryButton(c, "Print").resolve();
    EXPECT_EQ(b->flags & (flagClicks | flagFocusable), flagClicks | flagFocusable);
    EXPECT_EQ(b->first->text, "Print");
    std::shared_ptr<const SVG> wide =
        MustParseSVG("<svg xmlns='http://www.w3.org/2000/svg' width='10' height='5'><rect width='10' height='5'/></svg>");
    node* icon = Icon(c, wide).resolve();
    EXPECT_EQ(icon->kind, kindIcon);
    EXPECT_EQ(icon->svg, wide);
    // Aspect is width over height: 10 / 5 = 2 for this drawing, and 30 / 10 = 3 for the bitmap
    // below.
    EXPECT_EQ(icon->aspect, 2);
    auto bitmap = std::make_shared<Bitmap>();
    bitmap->img = std::make_shared<scene::Image>(30, 10);
    bitmap->w = 30;
    bitmap->h = 10;
    node* image = Image(c, bitmap).resolve();
    EXPECT_EQ(image->kind, kindImage);
    EXPECT_EQ(image->image, bitmap);
    EXPECT_EQ(image->aspect, 3);
    EXPECT_EQ(Image(c, wide).resolve()->svg, wide) << "an SVG picture is an image source too";
  };
  w.frame();
}

// Keeps the Context pointer after its frame to show that a stale one reads as zero and changes
// nothing, first between frames and then on a closed engine.
TEST(Builder, ClosedOrBetweenFramesEverythingIsZero) {
  builderWindow w;
  Context* pub = nullptr;
  w.app = [&](Context& c) { pub = &c; };
  w.frame();
  // Written straight to the host, so a read or write that slipped through the stale Context would
  // show up against this text.
  w.host->writeClipboard("clip");
  auto check = [&](const char* when) {
    Context& c = *pub;
    EXPECT_FALSE(c.Valid()) << when;
    EXPECT_FALSE(Row(c).Valid()) << when;
    EXPECT_FALSE(Text(c, "x").Valid()) << when;
    EXPECT_FALSE(Textf(c, "%d", 1).Valid()) << when;
    EXPECT_FALSE(Icon(c, nullptr).Valid()) << when;
    EXPECT_FALSE(Image(c, ImageSource()).Valid()) << when;
    EXPECT_EQ(c.Theme(), nullptr) << when;
    EXPECT_EQ(c.Size().first, 0) << when;
    EXPECT_TRUE(c.Now().IsZero()) << when;
    EXPECT_FALSE(c.Root().Valid()) << when;
    EXPECT_EQ(c.ReadClipboard(), "") << when;
    EXPECT_FALSE(c.Shortcut(0, 50)) << when;
    EXPECT_EQ(c.Preferences().TextScale, 0) << when;
    c.WriteClipboard("changed");
    c.OpenURL("https://example.com/");
    c.Announce("hello");
    c.AnimationFrame();
    c.Key("k");
    EXPECT_EQ(c.Toast("Saved."), "") << when;
    EXPECT_EQ(c.AddToast({}), "") << when;
    c.CloseToast("");
    EXPECT_TRUE(w.rt->toasts.empty()) << when;
    EXPECT_EQ(w.host->clipboard(), "clip") << when;
    EXPECT_TRUE(w.host->urls().empty()) << when;
    EXPECT_TRUE(w.rt->announcements.empty()) << when;
    EXPECT_FALSE(w.rt->animating) << when;
    // Together with the lines above, this looks at the engine and the host themselves, since the
    // void calls have no result to test.
    EXPECT_FALSE(w.rt->c.keySet) << when;
  };
  check("between frames");
  // The first check fails resolve through inFrame; closing the engine makes its closed test the
  // reason.
  w.rt->close();
  check("closed");
}

TEST(ContextServices, ShortcutReportedOncePerPress) {
  builderWindow w;
  std::vector<std::vector<bool>> seen;  // per pass: answers of two calls
  w.app = [&](Context& c) { seen.push_back({c.Shortcut(ModCommand, 50), c.Shortcut(ModCommand, 50)}); };
  w.frame();
  // Both calls of the single pass register, even though they name the same shortcut.
  EXPECT_EQ(w.rt->regs.size(), 2u) << "the last pass's registrations are matched next frame";
  seen.clear();
  // As key routing leaves it for the next frame's first pass.
  w.app = [&](Context& c) {
    // Delivered in the first pass only; otherwise the second pass would see a fresh press and
    // report it again.
    if (c.rt->pass == 0) c.rt->delivered.push_back(shortcutReg{0, ModCommand, 50});
    seen.push_back({c.Shortcut(ModCommand, 50), c.Shortcut(ModCommand, 50)});
  };
  w.frame();
  ASSERT_EQ(seen.size(), 2u) << "the press makes another pass";
  // The first call uses up the press, so the second call of the same pass gets false, and so do
  // both calls of the next pass.
  EXPECT_EQ(seen[0], (std::vector<bool>{true, false}));
  EXPECT_EQ(seen[1], (std::vector<bool>{false, false}));
}

// While a modal is set, a shortcut counts only if its element lies in the modal or is linked to it
// through popover. Each row places the calling element differently.
TEST(ContextServices, ShortcutUnderAModal) {
  struct row {
    const char* name;
    bool insideModal, viaPopover, cycle;
    bool want;
  };
  for (row r : {row{"outside the modal", false, false, false, false},
                row{"inside the modal", true, false, false, true},
                row{"in a popover attached into the modal", false, true, false, true},
                row{"attached in a cycle", false, false, true, false}}) {
    builderWindow w;
    std::vector<bool> got;
    size_t regs = 0;
    w.app = [&](Context& c) {
      // The internal context is used directly because the test needs raw nodes whose popover links
      // it can set.
      context& bc = c.rt->c;
      node* modal = bc.newElement(kindBox);
      c.rt->modal = modal->id;
      node* target = modal;
      if (!r.insideModal) target = bc.newElement(kindBox);
      if (r.viaPopover) target->popover = modal;
      if (r.cycle) {
        // Two boxes that name each other as popover: following the links never arrives at the
        // modal, so the query has to end by itself and answer false.
        node* other = bc.newElement(kindBox);
        target->popover = other;
        other->popover = target;
      }
      c.rt->delivered.push_back(shortcutReg{0, 0, 5});
      target->Children([&] { got.push_back(c.Shortcut(0, 5)); });
      // Counted inside the view, while the pass's new registrations are still being collected.
      regs = c.rt->nextRegs.size();
    };
    w.frame();
    ASSERT_FALSE(got.empty()) << r.name;
    EXPECT_EQ(got[0], r.want) << r.name;
    // A refused shortcut must not be registered either, or it could be matched in the next frame.
    if (!r.want) EXPECT_EQ(regs, 0u) << r.name << ": nothing registered";
  }
}

// Of the three calls only the last counts: an empty text is ignored, and so is one made while the
// context is inert. The count is taken in the view because the list is emptied when the frame
// ends.
TEST(ContextServices, Announce) {
  builderWindow w;
  size_t n = 0;
  w.app = [&](Context& c) {
    c.Announce("");
    c.rt->c.inert = true;
    c.Announce("from a leaving page");
    c.rt->c.inert = false;
    c.Announce("Saved.");
    n = c.rt->announcements.size();
  };
  w.frame();
  EXPECT_EQ(n, 1u);
  EXPECT_TRUE(w.rt->announcements.empty()) << "dropped at the frame's end while accessibility is off";
}

TEST(ContextServices, ToastsAreReplacedByIdentifierAndClosedInOrder) {
  builderWindow w;
  std::vector<std::string> closed;
  std::vector<std::string> ids, announced;
  w.app = [&](Context& c) {
    // Toasts are added in the first frame only; later passes caused by them would otherwise add to
    // ids.
    if (w.rt->frame > 1) return;
    ids.push_back(c.Toast("Saved."));
    ids.push_back(c.Toast("Saved."));
    ids.push_back(c.ToastAction("Deleted.", "Undo", [] {}));
    Toast own;
    own.Title = "Printing";
    own.Description = "Page 1 of 3";
    own.OnClose = [&] { closed.push_back("own"); };
    ids.push_back(c.AddToast(own));
    Toast again;
    // Reuses the identifier that Toast derived from its title, so this replaces the first entry
    // instead of adding one.
    again.ID = "Saved.";
    again.Title = "Saved again.";
    again.OnClose = [&] { closed.push_back("saved"); };
    ids.push_back(c.AddToast(again));
    announced = w.rt->announcements;
  };
  w.frame();
  // Toast and ToastAction return their title as the identifier, while a toast without an ID gets a
  // numbered one. The number counts additions, not entries: the printing toast is the fourth call
  // but only the third in the list, hence toast-4 and key 4.
  EXPECT_EQ(ids, (std::vector<std::string>{"Saved.", "Saved.", "Deleted.", "toast-4", "Saved."}));
  EXPECT_EQ(announced, (std::vector<std::string>{"Saved.", "Saved.", "Deleted.", "Printing", "Page 1 of 3", "Saved again."}));
  auto& list = w.rt->toasts;
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]->t.Title, "Saved again.") << "replaced in place";
  EXPECT_EQ(list[0]->key, 1u) << "and keeps its key";
  EXPECT_EQ(list[1]->t.Timeout, 8 * base::Second);
  EXPECT_EQ(list[1]->t.Action, "Undo");
  EXPECT_EQ(list[2]->key, 4u);

  bool reAdded = false, ran = false;
  w.app = [&](Context& c) {
    // A close starts a further pass, which must not close again.
    if (ran) return;
    ran = true;
    c.CloseToast("Deleted.");
    EXPECT_EQ(w.rt->toasts.size(), 2u);
    EXPECT_TRUE(closed.empty()) << "the removed toast had no OnClose";
    // An empty identifier closes the remaining toasts, and their OnClose callbacks have run by the
    // time the call returns.
    c.CloseToast("");
    EXPECT_EQ(closed, (std::vector<std::string>{"saved", "own"})) << "list order";
    EXPECT_TRUE(w.rt->toasts.empty());
    // Added after the closing in the same pass, this toast must survive it; the count after the
    // frame confirms that.
    reAdded = !c.Toast("Again.").empty();
  };
  w.frame();
  EXPECT_TRUE(reAdded);
  EXPECT_EQ(w.rt->toasts.size(), 1u);
}

TEST(ContextServices, OpenURLThen) {
  builderWindow w;
  std::vector<std::string> outcomes;
  w.app = [&](Context& c) {
    c.OpenURLThen("https://example.com/a", [&](base::Error err) { outcomes.push_back(err ? err.Text() : "ok"); });
    // A null callback is allowed: the address still reaches the host, and outcomes gets a single
    // entry.
    c.OpenURLThen("https://example.com/b", nullptr);
  };
  w.frame();
  EXPECT_EQ(w.host->urls(), (std::vector<std::string>{"https://example.com/a", "https://example.com/b"}));
  EXPECT_EQ(outcomes, std::vector<std::string>{"ok"});
  // The headless host completes at once, inside the frame: no extra request.
  EXPECT_EQ(w.host->calls(HeadlessHost::RequestFrame), 0);
}

TEST(ContextServices, OpenURLThenCompletingBetweenFramesAsksForAFrame) {
  // Holds the completion back, so the test can deliver it after the frame has ended.
  struct laterHost : HeadlessHost {
    std::function<void(base::Error)> pending;
    void openURL(const std::string&, std::function<void(base::Error)> done) override { pending = std::move(done); }
  };
  for (bool closeFirst : {false, true}) {
    auto host = std::make_shared<laterHost>();
    testkit::ManualClock clk;
    bool called = false;
    auto content = View([&](Context& c) { c.OpenURLThen("https://example.com/", [&](base::Error) { called = true; }); });
    auto rt = newRuntime([&](context& c) { content->view(c); }, host, &clk);
    rt->runFrame();
    // With the engine closed the application's callback still runs, but no frame is requested, as
    // the two expectations below state.
    if (closeFirst) rt->close();
    host->pending(base::Error());
    EXPECT_TRUE(called);
    EXPECT_EQ(host->calls(HeadlessHost::RequestFrame), closeFirst ? 0 : 1);
  }
}

// Changes the theme after an element exists: the root's background and text colour must follow at
// once, and a null theme leaves the current one in place.
TEST(ContextServices, SetThemeMidPass) {
  builderWindow w;
  Theme custom = DarkTheme();
  node* early = nullptr;
  w.app = [&](Context& c) {
    early = Text(c, "before").resolve();
    c.SetTheme(nullptr);  // ignored
    EXPECT_EQ(c.Theme()->Dark, false);
    c.SetTheme(&custom);
    // The theme is held by pointer, not copied, so custom has to outlive the frame that uses it.
    EXPECT_EQ(c.Theme(), &custom);
    node* root = c.Root().resolve();
    EXPECT_EQ(root->bg, custom.Background);
    EXPECT_EQ(root->ts.color, custom.Text);
    EXPECT_EQ(root->ts.set, 0x0013);
  };
  w.frame();
  EXPECT_EQ(w.rt->c.theme, &custom) << "painting reads the last pass's theme";
  w.app = [&](Context& c) { EXPECT_FALSE(c.Theme()->Dark) << "every pass starts from the window's theme"; };
  w.frame();
}

TEST(ContextServices, FrameTimeAndAnimationRequests) {
  builderWindow w;
  std::vector<base::Time> times;
  w.app = [&](Context& c) {
    times.push_back(c.Now());
    // Moves the clock while the view runs. Both passes must still read the same time, so Now is
    // fixed for the frame.
    w.clk.Advance(base::Millisecond);
    // Marks input as consumed in the first pass, which brings about the second pass that times
    // expects.
    if (c.rt->pass == 0) c.rt->consumed = true;
    c.AnimationFrame();
    c.DisableAnimations();
  };
  w.frame();
  ASSERT_EQ(times.size(), 2u);
  EXPECT_TRUE(times[0].Equal(times[1]));
  EXPECT_EQ(w.rt->instantFrame, w.rt->frame);
  // Both passes ask for an animation frame, yet the host receives one request.
  EXPECT_EQ(w.host->calls(HeadlessHost::RequestFrame), 1);
}

}  // namespace
}  // namespace ui
