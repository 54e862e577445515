/*
 * Exercises the app's self-update and update check against a scripted updater and a local manifest
 * server, with one last test for the framework's own adapter. A test hands a script to the
 * fixture, which sets the updater up in the app; the app then calls its check and install, and the
 * events it emits are recorded and compared as short strings. An update runs beside the test's own
 * thread, so the tests wait for a final phase before they read results. Cases of one test share
 * the recorder and the server, so the loops clear or subtract earlier traffic where it would
 * count.
 */
#include "agent-client/selfupdate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent-client/app_test_util.h"
#include "agent-client/updates_test_util.h"
#include "base/chan.h"
#include "base/format.h"
#include "base/timer.h"
#include "qelo/updater.h"

namespace agentclient {
namespace {

// An updater that answers as the test scripts it: its check finds an update,
// none or an error; the update's install reports the given progress, may wait
// for the test's go-ahead, and ends with the given error.
class ScriptedUpdater : public clientUpdater {
 public:
  // Each field has a default, so a case names only what it changes. An untouched script is an
  // enabled updater that finds nothing.
  struct Script {
    bool enabled = true;
    base::Error checkErr;
    std::optional<clientUpdate> found;  // install is filled in by the updater
    std::vector<std::pair<int64_t, int64_t>> progress;
    base::Error installErr;
    bool holdInstall = false;  // install waits for release()
  };

  explicit ScriptedUpdater(Script script) : script_(std::move(script)) {}

  // The call is counted before anything else, so failed checks count too. A scripted error wins
  // over a scripted update.
  base::Result<std::optional<clientUpdate>> Check(const base::Context&) override {
    checks_++;
    if (script_.checkErr) return script_.checkErr;
    if (!script_.found) return std::optional<clientUpdate>();
    clientUpdate update = *script_.found;
    // The closure reads the script and counters through this, so the updater must outlive each
    // update it hands out. The shared pointer given to the app and kept by the fixture serves
    // that.
    update.install = [this](const base::Context& ctx, const updateProgressFunc& progress) -> base::Error {
      installs_++;
      // Progress is reported before the wait, so a test can see a download event and know that the
      // install is still being held.
      for (auto [written, total] : script_.progress) progress(written, total);
      if (script_.holdInstall) {
        // Whichever comes first ends the wait: the test's release, the context's end, or ten
        // seconds, which keeps a failing test from hanging. The install then returns its scripted
        // error in all three cases.
        base::Select({base::Recv(release_), base::Recv(ctx.Done()), base::After(10 * base::Second)});
      }
      return script_.installErr;
    };
    return std::optional<clientUpdate>(std::move(update));
  }
  bool Enabled() override {
    enabledAsked_++;
    return script_.enabled;
  }

  // Closing, unlike sending one value, also lets later installs through. OneUpdateAtATime relies
  // on this for its second run.
  void release() { release_.Close(); }
  int checks() const { return checks_; }
  int installs() const { return installs_; }
  int enabledAsked() const { return enabledAsked_; }

 private:
  Script script_;
  base::Chan<bool> release_{0};
  // The counters are atomic because a started update raises them while the test's thread goes on
  // and reads them.
  std::atomic<int> checks_{0};
  std::atomic<int> installs_{0};
  std::atomic<int> enabledAsked_{0};
};

// "self-update:<phase>", with " <written>/<total>" while downloading and
// " <message>" on error; other events as the recorder gives them.
std::string brief(const apptest::Event& e) {
  // The pointer form of any_cast gives null for another payload type instead of throwing, so log
  // events fall through to their own brief.
  if (const auto* u = std::any_cast<updateEvent>(&e.payload)) {
    std::string text = e.name + ":" + u->Phase;
    if (u->Phase == "downloading") text += base::Sprintf(" %d/%d", u->Written, u->Total);
    if (!u->Message.empty()) text += " " + u->Message;
    return text;
  }
  return e.brief();
}

class SelfUpdateTest : public apptest::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // The variable outranks the other sources of the manifest address, so the app's fallback check
    // reaches the local server. Version 99.0 differs from the versions the scripts offer, which
    // shows who answered.
    env_.Set("ORVANTA_AGENT_UPDATE_MANIFEST_URL", manifest_.url());
    manifest_.answer(200, R"({"version":"99.0","files":[{"name":"agent-client-darwin-amd64.dmg",)"
                          R"("url":"https://dl.example/o.dmg"}]})");
    makeApp();
  }

  // Replaces the app's updater and keeps a second reference in updater_ for reading the counters.
  // With withRelaunch false the app gets an empty function, which is the state that RefusedStarts
  // needs.
  ScriptedUpdater& useUpdater(ScriptedUpdater::Script script, bool withRelaunch = true) {
    updater_ = std::make_shared<ScriptedUpdater>(std::move(script));
    std::function<void()> relaunch;
    if (withRelaunch) relaunch = [this] { relaunches_++; };
    app_->initSelfUpdater(updater_, relaunch);
    return *updater_;
  }

  std::vector<std::string> briefs() const {
    std::vector<std::string> out;
    for (const apptest::Event& e : events_.events()) out.push_back(brief(e));
    return out;
  }

  // True once n self-update events of the final phases have arrived.
  bool waitForEnds(size_t n) {
    // Counts over the whole recording each time, so n is a total since the last clear and not the
    // number of new endings. The phases "checking" and "downloading" do not count.
    auto ends = [&] {
      size_t count = 0;
      for (const apptest::Event& e : events_.events()) {
        const auto* u = std::any_cast<updateEvent>(&e.payload);
        if (u && (u->Phase == "current" || u->Phase == "ready" || u->Phase == "error")) count++;
      }
      return count;
    };
    // One timer covers the entire wait, while the 5 ms pause below is made anew on each pass.
    // Creating the timer inside the loop would keep pushing the deadline back.
    base::Timer deadline = base::NewTimer(10 * base::Second);
    while (ends() < n) {
      // Index 0 is the deadline, the first entry in the list; the other index only means that it
      // is time to count again.
      if (base::Select({base::Recv(deadline), base::After(5 * base::Millisecond)}) == 0) return false;
    }
    return true;
  }

  // Starts a self-update, retrying while the previous one is winding down.
  base::Error startWhenIdle() {
    base::Error err;
    // At 10 ms a try, 1000 tries make about ten seconds of pauses. Only the refusal for a running
    // update is retried; success and other errors return at once, and the last refusal is returned
    // when the tries run out.
    for (int i = 0; i < 1000; i++) {
      err = app_->StartSelfUpdate();
      if (!err || err.Text() != "an update is already in progress") return err;
      base::Select({base::After(10 * base::Millisecond)});
    }
    return err;
  }

  apptest::ManifestServer manifest_;
  std::shared_ptr<ScriptedUpdater> updater_;
  std::atomic<int> relaunches_{0};
};

// Date stays the zero time, which the check cases rely on, and install is left empty because the
// scripted updater fills it in on a copy.
const clientUpdate kUpdate{.Version = "0.1.60", .Notes = "Fixes.", .Date = {}};

// Compares the full event list of a run, log lines included. The "downloading 0/0" entry is in no
// script: the app emits it itself before the first reported progress.
TEST_F(SelfUpdateTest, EventSequences) {
  const struct {
    std::string name;
    ScriptedUpdater::Script script;
    std::vector<std::string> want;
    int relaunches;
  } cases[] = {
      {"nothing newer",
       {.found = std::nullopt},
       {"self-update:checking", "self-update:current"},
       0},
      {"the check fails",
       {.checkErr = base::NewError("qelo: checking for updates: GET x: Not Found")},
       {"self-update:checking", "log:error:self-update: qelo: checking for updates: GET x: Not Found",
        "self-update:error qelo: checking for updates: GET x: Not Found"},
       0},
      {"an update is downloaded, installed and relaunched",
       {.found = kUpdate, .progress = {{4096, 10000}, {10000, 10000}}},
       {"self-update:checking", "log:info:self-update: downloading signed version 0.1.60",
        "self-update:downloading 0/0", "self-update:downloading 4096/10000", "self-update:downloading 10000/10000",
        "self-update:ready"},
       1},
      {"the install fails",
       {.found = kUpdate,
        .progress = {{10, 10000}},
        .installErr = base::NewError("qelo: installing the update: bad signature")},
       {"self-update:checking", "log:info:self-update: downloading signed version 0.1.60",
        "self-update:downloading 0/0", "self-update:downloading 10/10000",
        "log:error:self-update: qelo: installing the update: bad signature",
        "self-update:error qelo: installing the update: bad signature"},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the endings of the previous case would satisfy waitForEnds at once, and its
    // events would show up in the comparison.
    events_.clear();
    relaunches_ = 0;
    useUpdater(c.script);
    // Twice: the busy flag goes last, so the second start is accepted only
    // once the first run has ended, and each run emits its sequence alone.
    ASSERT_FALSE(startWhenIdle());
    ASSERT_TRUE(waitForEnds(1));
    ASSERT_FALSE(startWhenIdle());
    ASSERT_TRUE(waitForEnds(2));
    // Two runs give the sequence twice, so the expectation is doubled and the relaunch count below
    // is multiplied by two.
    std::vector<std::string> want = c.want;
    want.insert(want.end(), c.want.begin(), c.want.end());
    EXPECT_EQ(briefs(), want);
    EXPECT_EQ(relaunches_.load(), 2 * c.relaunches);
  }
}

TEST_F(SelfUpdateTest, OneUpdateAtATime) {
  ScriptedUpdater& updater = useUpdater({.found = kUpdate, .progress = {{1, 2}}, .holdInstall = true});
  ASSERT_FALSE(app_->StartSelfUpdate());
  // Seeing 1/2 proves that the install has begun and is now held, so the second start below surely
  // meets a running update.
  ASSERT_TRUE(events_.waitFor([](const apptest::Event& e) { return brief(e) == "self-update:downloading 1/2"; }));

  base::Error second = app_->StartSelfUpdate();
  EXPECT_EQ(second.Text(), "an update is already in progress");
  // A check may run beside the update.
  auto check = app_->CheckForUpdates();
  ASSERT_TRUE(check.ok()) << check.error().Text();
  EXPECT_TRUE(check->UpdateAvailable);

  updater.release();
  ASSERT_TRUE(waitForEnds(1));
  EXPECT_FALSE(startWhenIdle()) << "a finished update frees the way for the next";
  ASSERT_TRUE(waitForEnds(2));
  // The refused start must not have reached the updater: only the held run and the one after it
  // installed.
  EXPECT_EQ(updater.installs(), 2);
  EXPECT_EQ(relaunches_.load(), 2);
}

// All three reasons give the same error text, and the refusal comes before any event or call to
// the updater's check.
TEST_F(SelfUpdateTest, RefusedStarts) {
  const struct {
    std::string name;
    std::optional<ScriptedUpdater::Script> script;  // none: no updater set up
    bool withRelaunch;
  } cases[] = {
      {"no updater", std::nullopt, true},
      {"a disabled updater", ScriptedUpdater::Script{.enabled = false}, true},
      {"no relaunch operation", ScriptedUpdater::Script{}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new app for each case, since an updater set up in the previous one would otherwise still
    // be in place.
    makeApp();
    if (c.script) useUpdater(*c.script, c.withRelaunch);
    base::Error err = app_->StartSelfUpdate();
    EXPECT_EQ(err.Text(), "self-update is unavailable; use the manual download for this installation");
    EXPECT_TRUE(briefs().empty());
    if (updater_) {
      EXPECT_EQ(updater_->checks(), 0);
    }
    // Dropped so that a later case without a script does not read the counters of an old updater.
    updater_.reset();
  }
}

// The expectation used depends on the case: err when it is not empty, otherwise the manifest's
// fixed answer when fromManifest is set, otherwise want.
struct checkCase {
  std::string name;
  std::optional<ScriptedUpdater::Script> script;  // none: no updater set up
  bool fromManifest = false;                      // the release manifest answered
  UpdateCheckResult want;                         // when the updater answered
  std::string err;
};

TEST_F(SelfUpdateTest, CheckForUpdates) {
  const std::string version(appVersion);
  // The dated case shows the format of PublishedAt: 12:30:00.25+02:00 loses its fraction but keeps
  // its offset, giving 12:30:00+02:00. A zero date is written out as year 1 and not left empty.
  const std::vector<checkCase> cases = {
      {.name = "no updater uses the release manifest", .fromManifest = true},
      {.name = "a disabled updater uses the release manifest",
       .script = ScriptedUpdater::Script{.enabled = false},
       .fromManifest = true},
      {.name = "nothing newer",
       .script = ScriptedUpdater::Script{},
       .want = {.CanSelfUpdate = true, .CurrentVersion = version, .LatestVersion = version}},
      {.name = "an update without a date",
       .script = ScriptedUpdater::Script{.found = kUpdate},
       .want = {.CanSelfUpdate = true, .Notes = "Fixes.", .CurrentVersion = version, .LatestVersion = "0.1.60",
                .UpdateAvailable = true, .PublishedAt = "0001-01-01T00:00:00Z"}},
      {.name = "an update with a date",
       .script = ScriptedUpdater::Script{.found = clientUpdate{
                     .Version = "0.2.0", .Date = *base::ParseRFC3339("2024-05-01T12:30:00.25+02:00")}},
       .want = {.CanSelfUpdate = true, .CurrentVersion = version, .LatestVersion = "0.2.0",
                .UpdateAvailable = true, .PublishedAt = "2024-05-01T12:30:00+02:00"}},
      {.name = "a failed check is not covered by the manifest",
       .script = ScriptedUpdater::Script{.checkErr = base::NewError("qelo: checking for updates: timeout")},
       .err = "qelo: checking for updates: timeout"},
  };
  for (const checkCase& c : cases) {
    SCOPED_TRACE(c.name);
    makeApp();
    if (c.script) useUpdater(*c.script);
    // The server keeps its requests across cases, so only the growth during this call is compared:
    // one for the manifest, none when the updater answered or failed.
    size_t manifestRequests = manifest_.requests().size();
    auto got = app_->CheckForUpdates();
    EXPECT_EQ(manifest_.requests().size() - manifestRequests, c.fromManifest ? 1u : 0u);
    if (!c.err.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Text(), c.err);
      EXPECT_TRUE(briefs().empty()) << "nothing is logged";
    } else if (c.fromManifest) {
      ASSERT_TRUE(got.ok()) << got.error().Text();
      EXPECT_FALSE(got->CanSelfUpdate);
      EXPECT_EQ(got->LatestVersion, "99.0");
      EXPECT_EQ(got->DownloadURL, "https://dl.example/o.dmg");
      if (updater_) {
        EXPECT_EQ(updater_->checks(), 0);
      }
    } else {
      ASSERT_TRUE(got.ok()) << got.error().Text();
      EXPECT_EQ(*got, c.want);
    }
    events_.clear();
    updater_.reset();
  }
}

TEST_F(SelfUpdateTest, FrameworkAdapterFollowsTheUpdaterModule) {
  // The expectations below hold only for a disabled module, so a build with a feed skips them and
  // also makes no real check.
  if (qelo::Updater.Enabled()) GTEST_SKIP() << "this build carries an update feed";
  qeloClientUpdater adapter;
  EXPECT_FALSE(adapter.Enabled());
  auto found = adapter.Check(base::Background());
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error().Text(), "qelo: updates are not enabled for this build");

  // A relaunch operation is supplied, though it does nothing, so that the refusal below stems from
  // the disabled updater and not from a missing relaunch.
  app_->initSelfUpdater(std::make_shared<qeloClientUpdater>(), [] {});
  auto check = app_->CheckForUpdates();
  ASSERT_TRUE(check.ok()) << check.error().Text();
  EXPECT_FALSE(check->CanSelfUpdate) << "a disabled framework updater leaves the check to the manifest";
  EXPECT_EQ(app_->StartSelfUpdate().Text(),
            "self-update is unavailable; use the manual download for this installation");
}

}  // namespace
}  // namespace agentclient
