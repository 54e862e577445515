// The page runtime in a real browser: node with playwright-core drives the
// system's headless Chromium over the exact text the host injects, with a fake
// message handler in place of the host (testdata/runtime_browser.js). Each test
// runs one case of that script in a browser of its own.
#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/process.h"
#include "qelo/internal/bridge/json.h"
#include "qelo/internal/bridge/script.h"
#include "qelo/internal/tsgen/types.h"

namespace bridge {
namespace {

// The same value is built into the page script and written to the setup file, so the driver and
// the injected text agree on it.
constexpr const char* kSecret = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Goes to the node script as a JSON file under the keys below, so a renamed key must be changed in
// that script too.
struct browserSetup {
  std::string Script;
  std::string Secret;
  std::string TitleBarScript;
  std::string Chromium;
};
QELO_RECORD(browserSetup, (Script, "script"), (Secret, "secret"), (TitleBarScript, "titleBarScript"),
            (Chromium, "chromium"));

// Writes the setup to a new temporary directory, runs the node script on it and judges the run by
// its error and its output. A failed ASSERT returns from this function only, not from the test
// that called it.
void runCase(const std::string& name) {
  base::Result<std::string> chromium = base::LookPath("chromium");
  ASSERT_TRUE(chromium.ok()) << "chromium is missing (scripts/setup installs it)";
  std::string here = base::fs::Dir(tsgen::sourceFile(__FILE__));
  // Three levels up from qelo/internal/bridge is the root, where node_modules is looked for.
  std::string root = base::fs::Clean(base::fs::Join(here, "../../.."));
  ASSERT_TRUE(base::fs::Exists(base::fs::Join(root, "node_modules/playwright-core")))
      << "playwright-core is missing (scripts/setup runs npm ci)";

  auto dir = base::fs::MkdirTemp("", "runtime-browser-*");
  ASSERT_TRUE(dir.ok()) << dir.error().Text();
  browserSetup setup{Script({"darwin", 7, "0.4.5", kSecret}), kSecret, TitleBarScript(28, 78, 0, 2), *chromium};
  std::string setupPath = base::fs::Join(*dir, "setup.json");
  ASSERT_FALSE(base::fs::WriteFile(setupPath, *Marshal(setup), 0600));

  // The run may take at most 180 seconds, so a hung browser becomes a failure here instead of
  // blocking the tests.
  base::CommandOutput out = base::RunCommand(
      base::Background(), {.Path = "node",
                           .Args = {base::fs::Join(here, "testdata/runtime_browser.js"), setupPath, name},
                           .Dir = root,
                           .Timeout = 180 * base::Second});
  (void)base::fs::RemoveAll(*dir);
  // The temporary directory is already removed at this point, so a failing check does not leave it
  // behind; the captured output is printed to explain the failure.
  EXPECT_FALSE(out.Err) << out.Err.Text() << "\n" << out.Output;
  // The output must also name the case. The newline counts: without it, "ok find" would also match
  // "ok findOneNode".
  EXPECT_NE(out.Output.find("ok " + name + "\n"), std::string::npos) << out.Output;
}

// The string selects the case in the script and comes back in its ok line, so it must be spelled
// alike in both.
TEST(BrowserRuntime, CallsAndRepliesByKey) { runCase("calls"); }
TEST(BrowserRuntime, CallWhosePostThrowsIsRejected) { runCase("callPostFails"); }
TEST(BrowserRuntime, PostIsTakenAtStart) { runCase("postTakenAtStart"); }
TEST(BrowserRuntime, ChannelsQueueAcknowledgeAndEnd) { runCase("channels"); }
TEST(BrowserRuntime, ChannelGoesWithOneCallOnly) { runCase("channelPassedTwice"); }
TEST(BrowserRuntime, ChannelIterationLeftEarlyCloses) { runCase("channelIteration"); }
TEST(BrowserRuntime, EventsSubscriptionsAndFailingListeners) { runCase("events"); }
TEST(BrowserRuntime, FindWithRealLayout) { runCase("find"); }
TEST(BrowserRuntime, FindStepsThroughOneTextNode) { runCase("findOneNode"); }
TEST(BrowserRuntime, DragRegions) { runCase("dragRegions"); }
TEST(BrowserRuntime, FileDropFromOutsideOnly) { runCase("fileDrop"); }
TEST(BrowserRuntime, EscapeUnlessThePageTakesIt) { runCase("escape"); }
TEST(BrowserRuntime, TitleBarCustomProperties) { runCase("titleBar"); }
TEST(BrowserRuntime, GlobalsAreLockedAndInstalledOnce) { runCase("lockedGlobals"); }
TEST(BrowserRuntime, NoHostNoGlobals) { runCase("noHost"); }
TEST(BrowserRuntime, DomReadyOnce) { runCase("domReady"); }

}  // namespace
}  // namespace bridge
