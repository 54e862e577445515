/*
 * Tests what comes before an installation: reading the manifest and comparing versions, deciding
 * whether this app can be updated at all, finding its bundle, and the download layer with its
 * HTTPS rule, cancellation and progress reports. Most tests are tables whose rows differ from a
 * working setup in one respect. The network tests talk to a FeedServer, which answers with the
 * files put on it and records the requests. Checks go through checkUpdate with an explicit feed
 * and key, because the build's own settings are empty.
 */
#include "qelo/updater.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/format.h"
#include "base/fs.h"
#include "base/strings.h"
#include "base/task.h"
#include "qelo/app.h"
#include "qelo/harness_test.h"
#include "qelo/updater_internal.h"
#include "qelo/updater_test.h"

namespace qelo {
namespace {

using update::testkit::NewSigningKey;

// The extra text lands right before the closing brace, so it has to begin with a comma. The
// address and signature are placeholders: a check reports an update without fetching the archive.
std::string manifestJSON(const std::string& version, const std::string& extra = "") {
  return base::Sprintf(R"({"version":%q,"url":"https://example.test/u.tar.gz","size":10,"signature":"c2ln"%s})",
                       version, extra);
}

// A check has three outcomes: an update, an empty optional when the manifest offers nothing newer,
// or an error. An equal or older version is not an error.
TEST(UpdaterCheck, Manifests) {
  FeedServer feed;
  const std::string key = NewSigningKey().PublicText();
  struct Case {
    const char* name;
    FeedServer::File manifest;
    std::string running = "1.0.0";
    std::string feedPath = "/update.json";  // "" for the whole feed given as is
    bool update = false;                    // an update comes back
    std::string err;                        // or this error
  };
  // The notes alone are 2 MiB, twice the manifest limit. Reading stops at the limit, so the JSON
  // is cut off inside a string, and the failure shows as an unexpected end instead of a message
  // about size.
  std::string big = manifestJSON("2.0.0", R"(,"notes":")" + std::string(2 << 20, 'n') + "\"");
  // A leading v makes no difference to the comparison, and 1.0.0-rc.1 ranks below 1.0.0, so
  // neither is offered. Key names are matched exactly: "Version" does not count as "version",
  // which leaves the manifest incomplete.
  const Case cases[] = {
      {"a newer version", {manifestJSON("2.0.0", R"(,"notes":"fixes","date":"2024-05-01T10:00:00Z")")}, "1.0.0",
       "/update.json", true},
      {"the same version", {manifestJSON("0.1.58")}, "0.1.58", "/update.json"},
      {"the same version with a v", {manifestJSON("v0.1.58")}, "0.1.58", "/update.json"},
      {"an older version", {manifestJSON("0.9.0")}, "1.0.0", "/update.json"},
      {"a pre-release of the running version", {manifestJSON("1.0.0-rc.1")}, "1.0.0", "/update.json"},
      {"no version", {R"({"url":"u","signature":"s"})"}, "1.0.0", "/update.json", false,
       "qelo: checking for updates: incomplete manifest"},
      {"no address", {R"({"version":"2.0.0","signature":"s"})"}, "1.0.0", "/update.json", false,
       "qelo: checking for updates: incomplete manifest"},
      {"no signature", {R"({"version":"2.0.0","url":"u"})"}, "1.0.0", "/update.json", false,
       "qelo: checking for updates: incomplete manifest"},
      {"keys in another letter case", {R"({"Version":"2.0.0","URL":"u","Signature":"s"})"}, "1.0.0", "/update.json",
       false, "qelo: checking for updates: incomplete manifest"},
      {"a manifest over 1 MiB", {big}, "1.0.0", "/update.json", false,
       "qelo: checking for updates: unexpected EOF"},
      {"not JSON", {"<html>"}, "1.0.0", "/update.json", false,
       "qelo: checking for updates: invalid character '<' looking for beginning of value"},
      {"not modified", {"", 304}, "1.0.0", "/update.json", false,
       "qelo: checking for updates: GET " + feed.URL("/update.json") + ": 304 Not Modified"},
      {"not found", {"", 404}, "1.0.0", "/missing.json", false,
       "qelo: checking for updates: GET " + feed.URL("/missing.json") + ": 404 Not Found"},
      {"a feed that is not HTTPS", {}, "1.0.0", "", false,
       "qelo: checking for updates: refusing to download ftp://127.0.0.1/update.json: updates need HTTPS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round replaces the manifest at the same path. The "not found" row asks for another
    // path, where nothing was put.
    feed.Put("/update.json", c.manifest);
    std::string feedURL = c.feedPath.empty() ? "ftp://127.0.0.1/update.json" : feed.URL(c.feedPath);
    base::Result<std::optional<Update>> got = checkUpdate(base::Background(), feedURL, key, c.running);
    // An empty err in a row means that the check must succeed, with or without an update.
    if (!c.err.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Text(), c.err);
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().Text();
    EXPECT_EQ(got->has_value(), c.update);
  }
  // The last row is refused before it reaches the feed, so this is the header of the request for
  // /missing.json.
  EXPECT_EQ(feed.LastUserAgent(), "Qelo/0.4.5 " + App.Name() + "/" + App.Version());
}

TEST(UpdaterCheck, UpdateRecord) {
  FeedServer feed;
  struct Case {
    std::string extra;
    std::string notes;
    int64_t unix;  // 0: the zero time
  };
  // 18:00 at +08:00 is 10:00 UTC, hence the same Unix time as the first row. A date without a time
  // of day is not accepted; it leaves Date at zero and the update is still offered.
  const Case cases[] = {
      {R"(,"notes":"fixes","date":"2024-05-01T10:00:00Z")", "fixes", 1714557600},
      {R"(,"date":"2024-05-01T18:00:00+08:00")", "", 1714557600},
      {"", "", 0},
      {R"(,"date":"2024-05-01")", "", 0},
  };
  for (const Case& c : cases) {
    feed.Put("/update.json", {manifestJSON("2.0.0", c.extra)});
    // The key "k" is no real key, and the check succeeds all the same: the key is not examined at
    // this stage but when installing, where a bad one gives "invalid update public key".
    base::Result<std::optional<Update>> got = checkUpdate(base::Background(), feed.URL("/update.json"), "k", "1.0.0");
    ASSERT_TRUE(got.ok() && got->has_value()) << c.extra;
    // The first star opens the Result, the second the optional; the assertion above has made sure
    // of both.
    const Update& u = **got;
    EXPECT_EQ(u.Version, "2.0.0");
    EXPECT_EQ(u.Notes, c.notes);
    if (c.unix == 0) {
      EXPECT_TRUE(u.Date.IsZero()) << c.extra;
    } else {
      EXPECT_EQ(u.Date.Unix(), c.unix) << c.extra;
    }
  }
}

TEST(UpdaterCheck, NotEnabledInThisBuild) {
  // This test program is built without a feed and key.
  EXPECT_EQ(updateFeed, "");
  EXPECT_EQ(updatePublicKey, "");
  EXPECT_FALSE(Updater.Enabled());
  // With updates switched off the check returns an error, not an empty result, so a caller can
  // tell it from being up to date.
  base::Result<std::optional<Update>> got = Updater.Check(base::Background());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text(), "qelo: updates are not enabled for this build");
}

TEST(UpdaterCheck, WhenUpdatesArePossible) {
  base::Result<std::string> dir = base::fs::MkdirTemp("", "updater-enabled-*");
  ASSERT_TRUE(dir.ok());
  const std::string bundle = base::fs::Join(*dir, "X.app");
  ASSERT_FALSE(base::fs::MkdirAll(bundle, 0755));
  // Builds a target function that succeeds with a fixed path; notBundle stands for an executable
  // outside an app bundle.
  auto at = [](std::string path) { return [path]() -> base::Result<std::string> { return path; }; };
  auto notBundle = []() -> base::Result<std::string> { return base::NewError("qelo: only app bundles can update themselves"); };
  struct Case {
    const char* name;
    std::string feed, key;
    bool production;
    std::function<base::Result<std::string>()> target;
    bool want;
  };
  // The first row meets all conditions, and each later row breaks one of them. In the last, the
  // bundle's parent folder does not exist, so the attempt to write beside the bundle fails.
  const Case cases[] = {
      {"everything in place", "https://f.test/u.json", "k", true, at(bundle), true},
      {"no feed", "", "k", true, at(bundle), false},
      {"no key", "https://f.test/u.json", "", true, at(bundle), false},
      {"a development build", "https://f.test/u.json", "k", false, at(bundle), false},
      {"not in a bundle", "https://f.test/u.json", "k", true, notBundle, false},
      {"nowhere to write beside the bundle", "https://f.test/u.json", "k", true,
       at(base::fs::Join(*dir, "gone", "X.app")), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(updatesPossible(c.feed, c.key, c.production, c.target), c.want) << c.name;
  }
  EXPECT_EQ(base::fs::ReadDir(*dir).value_or({}), std::vector<std::string>{"X.app"});  // the probe is gone
  base::fs::RemoveAll(*dir);
}

TEST(UpdaterCheck, InstallTarget) {
  base::Result<std::string> dir = base::fs::MkdirTemp("", "updater-target-*");
  ASSERT_TRUE(dir.ok());
  update::testkit::WriteTree(*dir, "X.app/Contents/MacOS/x", "exe", 0755);
  // The link lies outside the bundle. Counting folders from the link's own path would not lead to
  // X.app, so the second row passes only if the link is resolved first.
  ASSERT_FALSE(base::fs::Symlink(base::fs::Join(*dir, "X.app/Contents/MacOS/x"), base::fs::Join(*dir, "launcher")));
  const std::string notBundle = "qelo: only app bundles can update themselves";
  struct Case {
    base::Result<std::string> exe;
    std::string want;  // or notBundle
  };
  // Both the depth and the name matter: three folders above /opt/y/bin/y there is no "*.app", and
  // /Y.app/y lies too close to its bundle. A failure to find the executable gives the same message
  // as these.
  const Case cases[] = {
      {base::fs::Join(*dir, "X.app/Contents/MacOS/x"), base::fs::Join(*dir, "X.app")},
      {base::fs::Join(*dir, "launcher"), base::fs::Join(*dir, "X.app")},  // links are resolved first
      {std::string("/Applications/Y.app/Contents/MacOS/y"), "/Applications/Y.app"},   // an unresolvable path is taken as it is
      {std::string("/opt/y/bin/y"), notBundle},
      {std::string("/Y.app/y"), notBundle},
      {base::NewError("cannot find executable path"), notBundle},
  };
  for (const Case& c : cases) {
    base::Result<std::string> got = installTargetOf(c.exe);
    // Path and error text are compared through one field, as an error text cannot be mistaken for
    // one of the paths.
    EXPECT_EQ(got.ok() ? *got : got.error().Text(), c.want) << (c.exe.ok() ? *c.exe : "no path");
  }
  base::fs::RemoveAll(*dir);
}

TEST(UpdaterHTTP, OnlyHTTPSOrLoopback) {
  struct Case {
    const char* url;
    bool ok;
  };
  const Case cases[] = {
      {"https://updates.example.test/u.json", true},
      {"https://192.168.1.5/u.json", true},
      {"http://127.0.0.1:8080/u.json", true},
      {"http://127.1.2.3/u.json", true},
      {"http://localhost/u.json", true},
      {"http://[::1]:9/u.json", true},
      {"http://[::ffff:127.0.0.1]/u.json", true},
      {"http://192.168.1.5/u.json", false},
      {"http://10.0.0.1/u.json", false},
      {"http://128.0.0.1/u.json", false},
      {"http://localhost.example.test/u.json", false},
      {"http://127.0.0.1.example.test/u.json", false},
      {"http://[::2]/u.json", false},
      {"ftp://127.0.0.1/u.json", false},
      {"file:///etc/passwd", false},
  };
  for (const Case& c : cases) {
    base::Result<base::Url> u = base::ParseUrl(c.url);
    ASSERT_TRUE(u.ok()) << c.url;
    base::Error err = requireHTTPS(*u, c.url);
    EXPECT_EQ(!err, c.ok) << c.url;
    if (err) {
      EXPECT_EQ(err.Text(), base::Sprintf("refusing to download %s: updates need HTTPS", c.url));
    }
  }
}

// Reads the whole body, as errors can come from the request itself or later from reading; both
// come back as the same kind of result.
base::Result<std::string> getAll(const std::string& url) {
  base::Result<update::Body> body = httpGet(base::Background(), url);
  if (!body.ok()) return body.error();
  return update::ReadAtMost(**body, 1 << 30);
}

TEST(UpdaterHTTP, RedirectsKeepToTheRule) {
  FeedServer feed;
  feed.Put("/file", {"content"});
  // Status 302 with the target as the third field; the body stays empty.
  feed.Put("/to-loopback", {"", 302, feed.URL("/file")});
  feed.Put("/to-ftp", {"", 302, "ftp://127.0.0.1:1/file"});
  base::Result<std::string> ok = getAll(feed.URL("/to-loopback"));
  ASSERT_TRUE(ok.ok()) << ok.error().Text();
  EXPECT_EQ(*ok, "content");
  base::Result<std::string> refused = getAll(feed.URL("/to-ftp"));
  ASSERT_FALSE(refused.ok());
  // The message names the address redirected to, not the one asked for, so it shows which hop
  // broke the rule.
  EXPECT_EQ(refused.error().Text(),
            R"(Get "ftp://127.0.0.1:1/file": refusing to download ftp://127.0.0.1:1/file: updates need HTTPS)");
  EXPECT_EQ(feed.Asked(), (std::vector<std::string>{"/to-loopback", "/file", "/to-ftp"}));
}

TEST(UpdaterHTTP, ClosingAnUnreadBodyEndsTheTransfer) {
  FeedServer feed;
  // The final true keeps the answer unfinished after its 64 KiB.
  feed.Put("/slow", {std::string(64 << 10, 's'), 200, "", true});
  base::ContextWithCancel cc = base::WithTimeout(base::Background(), 20 * base::Second);
  {
    base::Result<update::Body> body = httpGet(cc.ctx, feed.URL("/slow"));
    ASSERT_TRUE(body.ok());
    // Ten bytes of 64 KiB: most of the body is still unread when it is closed at the end of the
    // block.
    char buf[10];
    ASSERT_TRUE((*body)->Read(buf, sizeof buf).ok());
  }  // closed long before the server would give up
  // Had closing waited for the server, the 20 seconds would have run out and the context would
  // hold an error here.
  EXPECT_FALSE(cc.ctx.Err());
  cc.cancel();
}

TEST(UpdaterHTTP, CancellingEndsTheRead) {
  FeedServer feed;
  feed.Put("/slow", {std::string(64 << 10, 's'), 200, "", true});
  base::ContextWithCancel cc = base::WithCancel(base::Background());
  base::Result<update::Body> body = httpGet(cc.ctx, feed.URL("/slow"));
  ASSERT_TRUE(body.ok());
  std::string got;
  char buf[4096];
  base::Error err;
  for (;;) {
    base::Result<size_t> n = (*body)->Read(buf, sizeof buf);
    if (!n.ok()) {
      err = n.error();
      break;
    }
    // A read of 0 bytes would mean the end of the body, and the loop could then never see the
    // cancellation.
    ASSERT_NE(*n, 0u);  // the server never finishes
    got.append(buf, *n);
    // Cancels once all 65536 bytes are in. The next read has nothing left to receive, so it can
    // end only through the cancellation.
    if (got.size() == 64 << 10) cc.cancel();
  }
  EXPECT_TRUE(base::Is(err, base::Canceled)) << err.Text();
}

TEST(UpdaterProgress, ReportsAfterReads) {
  // Reads of 3 bytes from 10, each at the given time in milliseconds.
  struct Step {
    int64_t atMs;
    bool reports;
  };
  // The interval runs from the last report, not the last read: 50 ms is too soon after 0, while
  // 101 is past the 100 ms. At 150 only 49 ms have gone by, but the total is reached, which
  // reports regardless.
  const Step steps[] = {
      {0, true},     // the first read
      {50, false},   // 6 of 10, 50 ms after the last report
      {101, true},   // 9 of 10, more than 100 ms after it
      {150, true},   // 10 of 10: the total
      {160, true},   // the end of the input, reported again
  };
  // Shared with the clock passed to the reader: during a read, now returns the time of the current
  // step.
  size_t step = 0;
  std::vector<std::pair<int64_t, int64_t>> reports;
  // The reader keeps a reference to the source, so src has to outlive it.
  auto src = base::http::StringBody("0123456789");
  progressReader r(
      *src, 10, [&](int64_t n, int64_t total) { reports.push_back({n, total}); },
      [&] { return base::UnixMilli(1700000000000 + steps[step].atMs); });
  std::vector<std::pair<int64_t, int64_t>> want;
  int64_t n = 0;
  // The step advances after the read and its check, so the clock does not run ahead of the row
  // being tested.
  for (; step < std::size(steps); step++) {
    // Three bytes at a time split the 10 into 3, 3, 3 and 1, and the fifth read returns 0. The
    // expected reports are thus 3, 9, 10 and 10.
    char buf[3];
    base::Result<size_t> got = r.Read(buf, sizeof buf);
    ASSERT_TRUE(got.ok());
    n += static_cast<int64_t>(*got);
    if (steps[step].reports) want.push_back({n, 10});
  }
  EXPECT_EQ(reports, want);
}

}  // namespace
}  // namespace qelo
