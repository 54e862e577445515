/*
 * Checks saved window places at three levels: the table and its file, the choice of a frame for
 * given displays, and whole windows opened and closed in an application. The file tests build
 * their own tables over a temporary folder. The restore test calls applySavedWindow directly with
 * made-up displays. The last group needs the process's one table, which reads its file once, so
 * each of those tests runs its body in a child process.
 */
#include "qelo/window_state.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "base/format.h"
#include "base/fs.h"
#include "qelo/app.h"
#include "qelo/window_harness_test.h"

namespace qelo {
namespace {

class WindowStateFile : public testing::Test {
 protected:
  void SetUp() override { dir = *base::fs::MkdirTemp("", "window-state-"); }
  void TearDown() override { base::fs::RemoveAll(dir); }

  std::string file() const { return base::fs::Join(dir, "window-state.json"); }
  // The folder is copied into the function, so the table does not depend on the caller's string.
  windowStates in(const std::string& folder) {
    return windowStates([folder]() -> base::Result<std::string> { return folder; });
  }

  std::string dir;
};

TEST_F(WindowStateFile, WrittenIndentedThroughATemporaryFile) {
  windowStates s = in(dir);
  // Encoding does not load the file; an untouched table is an empty object.
  EXPECT_EQ(*s.encode(), "{}");
  s.record("main", {10, 20, 800, 600});
  EXPECT_TRUE(s.dirty());
  s.save();
  EXPECT_FALSE(s.dirty());
  // The two flags are false here and are left out of the text, as their fields are marked
  // OmitEmpty.
  EXPECT_EQ(*base::fs::ReadFile(file()),
            "{\n"
            "  \"main\": {\n"
            "    \"x\": 10,\n"
            "    \"y\": 20,\n"
            "    \"width\": 800,\n"
            "    \"height\": 600\n"
            "  }\n"
            "}");
  EXPECT_FALSE(base::fs::Exists(file() + ".tmp"));
  EXPECT_EQ(base::fs::Stat(file())->mode & 0777, 0644u);

  // The table is a sorted map, so "b" comes before "main" although it was recorded later. Its
  // flags are true and therefore written.
  s.record("b", {1, 2, 3, 4, true, true});
  s.save();
  EXPECT_NE(base::fs::ReadFile(file())->find("  \"b\": {\n    \"x\": 1,\n    \"y\": 2,\n    \"width\": 3,\n"
                                              "    \"height\": 4,\n    \"maximized\": true,\n"
                                              "    \"fullScreen\": true\n  },\n  \"main\""),
            std::string::npos)
      << *base::fs::ReadFile(file());
}

TEST_F(WindowStateFile, ReadOnceAndQuietlyEmptyWhenUnreadable) {
  // The capital "Y" is deliberate: the lookup below expects 6, so field names match whatever their
  // case. Entry "m" has no position and gets 0,0 from the defaults.
  ASSERT_FALSE(base::fs::WriteFile(file(), R"({"main": {"x": 5, "Y": 6, "width": 70, "height": 80}, "m": {"width": 9,
      "height": 9, "maximized": true}})", 0644));
  windowStates s = in(dir);
  EXPECT_EQ(s.find("main"), (savedWindow{5, 6, 70, 80}));
  EXPECT_EQ(s.find("m"), (savedWindow{0, 0, 9, 9, true}));
  // The file loses its entries after the first lookup; finding "main" again shows that the answer
  // comes from memory.
  ASSERT_FALSE(base::fs::WriteFile(file(), "{}", 0644));
  EXPECT_TRUE(s.find("main").has_value()) << "read once per process";

  struct Case {
    const char* name;
    std::string contents;  // empty: no file
    bool folder = true;
  } cases[] = {
      {"no file", ""},
      {"not JSON", "{\"main\": "},
      {"no user-data folder", R"({"main": {"width": 9, "height": 9}})", false},
  };
  for (const Case& c : cases) {
    // Clears what the case before left behind, so "no file" really has none.
    base::fs::Remove(file());
    if (!c.contents.empty()) {
      ASSERT_FALSE(base::fs::WriteFile(file(), c.contents, 0644));
    }
    // A new table for each case, since one that has tried to load does not try again.
    windowStates t(c.folder ? windowStates::folderFn([this] { return base::Result<std::string>(dir); })
                            : windowStates::folderFn([] { return base::Result<std::string>(base::NewError("no home")); }));
    EXPECT_FALSE(t.find("main").has_value()) << c.name;
    EXPECT_FALSE(t.dirty()) << c.name;
  }
}

TEST_F(WindowStateFile, UnchangedPlacesStayCleanAndAFailedSaveStaysDirty) {
  windowStates s = in(dir);
  s.record("main", {10, 20, 800, 600});
  s.save();
  s.record("main", {10, 20, 800, 600});
  // A width of 0 is turned away before the comparison, so it neither replaces the good entry nor
  // marks the table dirty.
  s.record("main", {10, 20, 0, 600});
  EXPECT_FALSE(s.dirty()) << "the same place, and a place without a size, change nothing";

  std::string later = base::fs::Join(dir, "later");
  windowStates t = in(later);
  t.record("main", {1, 2, 3, 4});
  // Writing the temporary file fails in a folder that is not there. The entry stays in memory, and
  // the second save succeeds without another record.
  t.save();
  EXPECT_TRUE(t.dirty()) << "the folder does not exist";
  ASSERT_FALSE(base::fs::MkdirAll(later, 0755));
  t.save();
  EXPECT_FALSE(t.dirty());
  EXPECT_TRUE(base::fs::Exists(base::fs::Join(later, "window-state.json")));
}

std::string described(const platform::WindowOptions& o) {
  return base::Sprintf("%d,%d %dx%d center=%t max=%t full=%t content=%t", o.X, o.Y, o.Width, o.Height, o.Center,
                       o.Maximized, o.FullScreen, o.UseContentSize);
}

TEST(WindowStateRestore, OnADisplayOrCentredWithinThePrimaryOne) {
  // The work area runs from 0 to 1440 across and from 25 to 900 down.
  const std::vector<platform::Display> one = testsupport::FakeBackendOptions{}.displays;
  std::vector<platform::Display> two = one;
  // The second display begins at 1440, where the first one ends, so a window at 2000 fails on the
  // first and is found on the second.
  two.push_back({2, "Side", {1440, 0, 1920, 1080}, {1440, 0, 1920, 1080}, 1, 0, false, false});
  struct Case {
    const char* name;
    savedWindow entry;
    std::vector<platform::Display> displays;
    std::string want;
  } cases[] = {
      {"80 wide, all of it inside", {1360, 100, 80, 300}, one, "1360,100 80x300 center=false max=false full=false content=false"},
      {"80 wide, 79 inside", {1361, 100, 80, 300}, one, "7,9 80x300 center=true max=false full=false content=false"},
      {"800 wide, 100 inside", {1340, 100, 800, 300}, one, "1340,100 800x300 center=false max=false full=false content=false"},
      {"800 wide, 99 inside", {1341, 100, 800, 300}, one, "7,9 800x300 center=true max=false full=false content=false"},
      {"30 high, all of it inside", {100, 870, 300, 30}, one, "100,870 300x30 center=false max=false full=false content=false"},
      {"30 high, 29 inside", {100, 871, 300, 30}, one, "7,9 300x30 center=true max=false full=false content=false"},
      {"600 high, 50 inside", {100, 850, 300, 600}, one, "100,850 300x600 center=false max=false full=false content=false"},
      {"600 high, 49 inside", {100, 851, 300, 600}, one, "7,9 300x600 center=true max=false full=false content=false"},
      {"exactly 100 by 50 at a corner", {1340, 850, 800, 600}, one, "1340,850 800x600 center=false max=false full=false content=false"},
      {"on the second display", {2000, 100, 800, 600}, two, "2000,100 800x600 center=false max=false full=false content=false"},
      {"nowhere: shrunk to the primary work area", {5000, 5000, 2000, 1000}, two, "7,9 1440x875 center=true max=false full=false content=false"},
      {"nowhere and no displays: full size", {5000, 5000, 2000, 1000}, {}, "7,9 2000x1000 center=true max=false full=false content=false"},
      {"maximized keeps its frame", {100, 100, 800, 600, true}, one, "100,100 800x600 center=false max=true full=false content=false"},
      {"full screen, off screen", {-4000, 100, 800, 600, false, true}, one, "7,9 800x600 center=true max=false full=true content=false"},
      // The file may hold anything; what no frame can be is passed over.
      {"a position past the integers", {INT64_MAX - 50, 100, 100, 600}, one, "7,9 640x480 center=false max=true full=false content=true"},
      {"a size past the integers", {0, 100, int64_t(1) << 40, 600}, one, "7,9 640x480 center=false max=true full=false content=true"},
      {"the least position", {INT64_MIN, INT64_MIN, 800, 600}, one, "7,9 640x480 center=false max=true full=false content=true"},
  };
  // The options start with values no case would produce by itself. "7,9" in a result means the
  // position was left alone for centring, and "640x480" with content=true means the entry was
  // passed over before anything was set. In the shrunk case 2000x1000 becomes 1440x875, the height
  // being 900 - 25.
  for (const Case& c : cases) {
    platform::WindowOptions o;
    o.X = 7;
    o.Y = 9;
    o.Width = 640;
    o.Height = 480;
    o.Center = false;
    o.UseContentSize = true;
    o.Maximized = true;
    applySavedWindow(c.entry, o, c.displays);
    EXPECT_EQ(described(o), c.want) << c.name;
  }
}

TEST(WindowStateTimings, Defaults) { EXPECT_EQ(windowTimings{}.stateCapture, 300 * base::Millisecond); }

// The process's table in a fresh process whose user-data folder holds the file.
class WindowStateDeathTest : public WindowStateFile {
 protected:
  void inApp(const std::string& contents, const std::function<void()>& body,
             const std::function<void()>& after = nullptr) {
    auto run = [&] {
      if (!contents.empty()) {
        ASSERT_FALSE(base::fs::WriteFile(file(), contents, 0644));
      }
      // Must come before the first window with a state key: the table asks for the folder at that
      // first lookup and does not load again.
      App.SetPath("userData", dir);
      windowStateTimings().stateCapture = 250 * base::Millisecond;
      wintest::runInApp(body, [&] {
        if (after) after();
        base::fs::RemoveAll(dir);  // the child's own folder: it ends without TearDown
      });
    };
    // EXPECT_EXIT runs the statement in a child process, so the path, the delay and the table set
    // there do not reach other tests.
    EXPECT_EXIT(run(), testing::ExitedWithCode(0), "");
  }
  std::string saved() { return base::fs::ReadFile(file()).value_or("(none)"); }
};

TEST_F(WindowStateDeathTest, ABurstOfMovesGivesOneCaptureAndClosingWritesIt) {
  inApp("", [this] {
    auto w = NewWindow({.StateKey = "main"});
    auto n = fake()->Windows().back();
    // Capturing a normal window reads its bounds once, so this counter counts captures. Creation
    // has already made its own reads, hence the starting value.
    int reads = n->boundsReads;
    for (int i = 0; i < 20; i++) n->UserMove(100 + i, 50);
    EXPECT_TRUE(wintest::stepUntil([&] { return n->boundsReads > reads; }));
    // The condition is never true, so this steps for the full 600 ms, more than twice the 250 ms
    // delay.
    wintest::stepUntil([] { return false; }, 600 * base::Millisecond);  // time for a second capture, if one came
    EXPECT_EQ(n->boundsReads, reads + 1) << "one capture for the burst";
    EXPECT_EQ(saved(), "(none)") << "a capture only updates the table";
    // Closing follows at once, before the delay can pass, so the new size reaches the file only
    // through the capture made on closing. The x of 119 is the last of the twenty moves, 100 + 19.
    n->UserResize(640, 480);
    w->Close();
    EXPECT_NE(saved().find("\"x\": 119,\n    \"y\": 50,\n    \"width\": 640,\n    \"height\": 480"),
              std::string::npos)
        << saved();
    EXPECT_FALSE(base::fs::Exists(file() + ".tmp"));
  });
}

TEST_F(WindowStateDeathTest, AMaximizedEntryReopensMaximizedOverItsFrameAndKeepsIt) {
  const std::string entry = R"({"main": {"x": 100, "y": 80, "width": 700, "height": 500, "maximized": true}})";
  inApp(entry, [this, entry] {
    auto w = NewWindow({.StateKey = "main"});
    auto n = fake()->Windows().back();
    EXPECT_TRUE(n->options.Maximized);
    EXPECT_EQ(n->bounds, (platform::Rect{100, 80, 700, 500})) << "the frame it returns to";
    // Gives the window the bounds of a maximized one. Were they captured, closing would replace
    // the saved 700x500 frame.
    n->bounds = {0, 25, 1440, 875};
    n->UserResize(1440, 875);
    w->Close();
    // The entry is on one line, unlike the indented text save writes, so even a rewrite with equal
    // values would show.
    EXPECT_EQ(saved(), entry) << "the maximized frame is not captured: nothing changed";
  });
}

TEST_F(WindowStateDeathTest, TheSamePlaceWritesNothingAndANewMaximizedWindowStartsCentred) {
  const std::string entry = R"({"same": {"x": 30, "y": 40, "width": 500, "height": 400}})";
  inApp(
      entry,
      [this, entry] {
        auto same = NewWindow({.StateKey = "same"});
        // Without a state key, neither the change handler nor closing touches the table.
        auto keyless = NewWindow({});
        // Moves the window to the place it already has, so the captured entry equals the saved one
        // and the table stays clean.
        fake()->Windows()[0]->UserMove(30, 40);
        same->Close();
        keyless->Close();
        EXPECT_EQ(saved(), entry) << "nothing written";
        // A maximized window with no entry gets its frame worked out from the options: x is (1440
        // - 400) / 2 = 520, and y is 25 + (875 - 300) / 2 = 312 in whole numbers.
        NewWindow({.Width = 400, .Height = 300, .Maximized = true, .StateKey = "new"});
        EXPECT_EQ(saved(), entry) << "not saved at creation";
      },
      [this] {
        // Termination writes the entry that the new window's first state made.
        EXPECT_NE(saved().find("\"new\": {\n    \"x\": 520,\n    \"y\": 312,\n    \"width\": 400,\n"
                               "    \"height\": 300,\n    \"maximized\": true"),
                  std::string::npos)
            << saved();
      });
}

}  // namespace
}  // namespace qelo
