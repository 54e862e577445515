/*
 * Drives windows on a fake backend through the close flow: refusable closes, forced destroys,
 * closes by the user and closes the backend makes on its own. The parameterized tests run once
 * with Closed reported at once and once with it reported later, so drain() comes before the checks
 * that a late report could change. Counters and ordered name lists record which listeners ran, how
 * often and in what order. The quit test stands outside the fixture because it runs a whole app
 * and ends its process.
 */
#include <gtest/gtest.h>

#include "base/strings.h"
#include "qelo/app.h"
#include "qelo/loop.h"
#include "qelo/window.h"
#include "qelo/window_harness_test.h"

namespace qelo {
namespace {

// Every close flow holds whether the backend reports Closed inside Close (false)
// or on a later turn of the loop (true).
class WindowClose : public wintest::WindowTest, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    fake()->SetClosedLater(GetParam());
  }
};

INSTANTIATE_TEST_SUITE_P(ClosedReported, WindowClose, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "Later" : "AtOnce"; });

TEST_P(WindowClose, ARefusalKeepsTheWindowAndDestroyAsksNobody) {
  auto w = make();
  int asked = 0;
  int closed = 0;
  w->OnClose([&](CloseEvent& ev) {
    asked++;
    EXPECT_EQ(ev.Window, w);
    ev.PreventDefault();
  });
  w->OnClose([&](CloseEvent&) { asked++; });  // still asked after the refusal
  w->OnClosed([&] { closed++; });

  EXPECT_FALSE(windowAccess::close(*w));
  w->Close();
  fakeOf(w)->UserClose();
  drain();
  // Three attempts (close, Close, UserClose) ask two listeners each, 3 * 2 = 6; Destroy below must
  // leave the count there.
  EXPECT_EQ(asked, 6);
  EXPECT_FALSE(w->IsDestroyed());
  EXPECT_FALSE(fakeOf(w)->closed);

  w->Destroy();
  EXPECT_TRUE(w->IsDestroyed()) << "at once, whenever the backend reports";
  drain();
  EXPECT_EQ(asked, 6);
  EXPECT_EQ(closed, 1);
  EXPECT_TRUE(fakeOf(w)->closed);
  EXPECT_TRUE(windowAccess::close(*w)) << "a closed window closes";
  // A second Destroy finds no native window and returns, so neither count moves.
  w->Destroy();
  drain();
  EXPECT_EQ(asked, 6);
  EXPECT_EQ(closed, 1);
}

TEST_P(WindowClose, TheUserClosesUnlessRefused) {
  auto w = make();
  int closed = 0;
  w->OnClosed([&] { closed++; });
  fakeOf(w)->UserClose();
  drain();
  EXPECT_TRUE(w->IsDestroyed());
  EXPECT_EQ(closed, 1);
  EXPECT_TRUE(Windows().empty());
  EXPECT_EQ(allClosed, 1);
}

TEST_P(WindowClose, AParentClosesItsChildrenFirstAndTheLastWindowOnce) {
  std::vector<std::string> order;
  auto parent = make();
  auto one = make({.Parent = parent});
  auto other = make();
  auto two = make({.Parent = parent});
  flyoutOptions fly{std::make_shared<platform::Flyout>(), nullptr};
  auto flyout = newWindow({.Parent = parent}, nullptr, 0, &fly);
  auto grandchild = make({.Parent = one});
  for (auto [w, name] : {std::pair{parent, "parent"}, {one, "one"}, {two, "two"}, {flyout, "flyout"},
                         {grandchild, "grandchild"}}) {
    // A name gets a plus sign if the last-window handling has already run, so an expected string
    // without one also shows that no listener came after it.
    w->OnClosed([&order, name, this] { order.push_back(name + std::string(allClosed ? "+" : "")); });
  }
  other->Destroy();
  EXPECT_EQ(allClosed, 0) << "other windows are still open";
  parent->Close();
  drain();
  // Children go in list order, and each takes its own children down before it reports: one waits
  // for grandchild, then two and flyout follow, and parent is last.
  EXPECT_EQ(base::Join(order, " "), "grandchild one two flyout parent");
  EXPECT_EQ(allClosed, 1) << "after the parent's listeners, once";
  for (const auto& w : {one, two, flyout, grandchild}) EXPECT_TRUE(w->IsDestroyed());
}

TEST_P(WindowClose, TheTeardownReleasesContentPageWorkAndQueuedTasks) {
  auto [w, ui] = makeWithContent();
  std::vector<std::string> order;
  windowAccess::setPageCancel(*w, [&] { order.push_back("page"); });
  ui->conn->Detach = [&] {
    order.push_back("detach");
    EXPECT_EQ(windowAccess::conn(*w), nullptr) << "the window lets go first";
  };
  w->OnClosed([&] { order.push_back("closed"); });
  bool ran = false;
  // The task is queued while the window is open but its turn comes in drain(), after the close, so
  // it must be dropped.
  ui->conn->Post([&] { ran = true; });
  w->Destroy();
  drain();
  EXPECT_EQ(base::Join(order, " "), "detach page closed");
  EXPECT_FALSE(ran) << "posted before the close, run after it";
  ui->conn->Post([&] { ran = true; });
  drain();
  EXPECT_FALSE(ran);
}

TEST_P(WindowClose, TheBackendClosingByItselfEndsTheWindowOnce) {
  auto w = make();
  int closed = 0;
  w->OnClosed([&] { closed++; });
  w->OnClose([&](CloseEvent& ev) { ev.PreventDefault(); });
  // Closing the backend's window directly skips the question, so the refusing listener has no say.
  fakeOf(w)->Close();
  drain();
  EXPECT_TRUE(w->IsDestroyed());
  w->Destroy();
  w->Close();
  drain();
  EXPECT_EQ(closed, 1);
}

TEST_P(WindowClose, AListenerMayCloseTheWindowItIsAskedAbout) {
  auto w = make();
  int closed = 0;
  // The listener destroys the window in the middle of being asked. The event is not refused, so
  // close() goes on to its own destroy(), which finds no native window; the closed listener still
  // runs once.
  w->OnClose([&](CloseEvent& ev) { ev.Window->Destroy(); });
  w->OnClosed([&] { closed++; });
  EXPECT_TRUE(windowAccess::close(*w));
  drain();
  EXPECT_EQ(closed, 1);
}

TEST(WindowQuitDeathTest, AQuitClosesEveryWindowAndOneRefusalCancelsIt) {
  auto body = [] {
    wintest::runInApp([] {
      int allClosed = 0;
      App.OnWindowAllClosed([&] { allClosed++; });
      auto a = NewWindow({});
      auto b = NewWindow({});
      auto c = NewWindow({});
      b->OnClose([](CloseEvent& ev) { ev.PreventDefault(); });
      App.Quit();
      // The quit needs turns of the loop; the limit of 100 makes a quit that never comes fail the
      // checks below instead of hanging.
      for (int i = 0; i < 100 && !a->IsDestroyed(); i++) fake()->Step();
      EXPECT_TRUE(a->IsDestroyed()) << "closed in order until the refusal";
      EXPECT_FALSE(b->IsDestroyed());
      EXPECT_FALSE(c->IsDestroyed());
      // Destroy asks no listener, so the refusal that stopped the quit does not hold b open.
      b->Destroy();
      c->Destroy();
      EXPECT_EQ(allClosed, 1) << "the refused quit is over: the last window is handled again";

      auto d = NewWindow({});
      auto e = NewWindow({});
      App.Quit();
      for (int i = 0; i < 100 && !e->IsDestroyed(); i++) fake()->Step();
      EXPECT_TRUE(d->IsDestroyed());
      EXPECT_TRUE(e->IsDestroyed());
      EXPECT_EQ(allClosed, 1) << "no last-window handling while quitting";
    });
  };
  EXPECT_EXIT(body(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qelo
