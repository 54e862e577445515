/*
 * Drives the installation of an update against a local feed: the delta is tried first, the whole
 * archive is the fallback, and the new bundle then takes the installed one's place. The Install
 * fixture lays out an app of version 1.0.0 in a temporary folder, publishes signed files and
 * passes a manifest to installUpdate. Tests judge the outcome by the version on disk, the listing
 * of that folder and the feed's record of requests. Two further tests call download and swapBundle
 * directly. The UpdaterWhole pair shares one program: the parent copies it into a bundle and
 * starts it again, with environment variables telling the child what to do.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/fs.h"
#include "base/log.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/task.h"
#include "qelo/app.h"
#include "qelo/harness_test.h"
#include "qelo/updater.h"
#include "qelo/updater_internal.h"
#include "qelo/updater_test.h"

// POSIX leaves this declaration to the program. CheckInstallRelaunch walks the array to hand its
// own environment on to the child.
extern char** environ;

namespace qelo {
namespace {

using update::testkit::DeltaBuilder;
using update::testkit::TarEntry;

// The two texts must differ: the delta patches one into the other, and tests compare the installed
// executable with kNewExe to see that it was really replaced.
const std::string kOldExe = "old executable\n";
const std::string kNewExe = "new executable\n";

// The archive of bundle version v: a folder named name holding its Info.plist and executable.
std::string bundleArchive(const std::string& name, const std::string& version, const std::string& exe = kNewExe) {
  // The version goes into Info.plist exactly as given, so a case can ask for "v2.0.0" or "1.5.0"
  // while the manifest goes on announcing 2.0.0.
  return update::testkit::TarGz({
      {.name = name + "/Contents/", .kind = TarEntry::Dir},
      {.name = name + "/Contents/Info.plist", .body = update::testkit::InfoPlist(version)},
      {.name = name + "/Contents/MacOS/X", .body = exe, .mode = 0755},
  });
}

// The delta from the installed 1.0.0 to 2.0.0.
std::string goodDelta() {
  // Info.plist travels whole, but the executable is a patch against kOldExe. The delta therefore
  // fits just the bundle that SetUp writes; change the bytes on one side and the result no longer
  // matches.
  DeltaBuilder b("1.0.0", "2.0.0");
  b.NewFile("Contents/Info.plist", update::testkit::InfoPlist("2.0.0"));
  b.Patched("Contents/MacOS/X", "Contents/MacOS/X", kOldExe, kNewExe, 0755);
  return b.Build();
}

// Collects the lines of the process-wide logger.
class LogLines {
 public:
  // Registration happens in the constructor's body, when mu_ and lines_ already exist, because the
  // sink may be called as soon as it is added. It holds this, so the object has to stay where it
  // is until the destructor runs.
  LogLines() {
    id_ = base::StdLogger().AddSink([this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
      // An empty error tells the logger that the line was taken.
      return base::Error();
    });
  }
  // The sink must go before the members do, as its lambda writes to lines_ under mu_.
  ~LogLines() { base::StdLogger().RemoveSink(id_); }
  std::string All() {
    std::lock_guard lock(mu_);
    // Nothing is put between the lines, so a search sees the text just as the sink received it.
    return base::Join(lines_, "");
  }

 private:
  base::Logger::SinkId id_;
  // Guards lines_, which the sink fills on whichever thread logs while All reads it from the
  // test's thread.
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// An installed X.app of version 1.0.0 in a folder of its own, and a feed.
class Install : public ::testing::Test {
 public:
  // Besides gtest, the table tests call this themselves, after TearDown, to start each case from a
  // fresh 1.0.0. The feed and the key are members built once per test, so they outlast such a
  // reset.
  void SetUp() override {
    base::Result<std::string> d = base::fs::MkdirTemp("", "updater-install-*");
    ASSERT_TRUE(d.ok());
    dir = *d;
    // The app gets a folder to itself, so that a listing of dir shows at once whether an
    // installation left anything behind.
    target = base::fs::Join(dir, "X.app");
    update::testkit::WriteTree(target, "Contents/Info.plist", update::testkit::InfoPlist("1.0.0"));
    update::testkit::WriteTree(target, "Contents/MacOS/X", kOldExe, 0755);
  }
  void TearDown() override { base::fs::RemoveAll(dir); }

  // Publishes a file on the feed; the manifest entry's size and signature.
  struct Published {
    std::string url;
    int64_t size;
    std::string signature;
  };
  // Size and signature are computed from the body, so an entry is consistent to begin with. Cases
  // that need a bad one alter a single field afterwards, which ties the failure to that field.
  // Publishing to a path again replaces what was there.
  Published publish(const std::string& path, const std::string& body) {
    feed.Put(path, {body});
    return {feed.URL(path), static_cast<int64_t>(body.size()), key.Sign(body)};
  }
  // The announced version is 2.0.0 whatever the archive holds; the "signed older build" case
  // relies on that to set manifest and bundle at odds.
  update::Manifest manifest(const Published& archive, std::vector<update::Delta> deltas = {}) {
    update::Manifest m;
    m.Version = "2.0.0";
    m.URL = archive.url;
    m.Size = archive.size;
    m.Signature = archive.signature;
    m.Deltas = std::move(deltas);
    return m;
  }
  // The default start version equals the running version that install passes on. A delta with
  // another one, even "v1.0.0", is not requested.
  update::Delta delta(const Published& p, std::string from = "1.0.0") { return {std::move(from), p.url, p.size, p.signature}; }

  base::Error install(const update::Manifest& m, const base::Context& ctx = base::Background(),
                      const ProgressFunc& progress = nullptr) {
    // The running version given here has to agree with the Info.plist from SetUp and with the
    // start version of goodDelta.
    return installUpdate(ctx, key.PublicText(), "1.0.0", target, progress, m);
  }
  std::string installedVersion() { return update::BundleVersion(target).value_or("<none>"); }
  // A failed read yields an empty list, which still fails a comparison with {"X.app"}.
  std::vector<std::string> beside() { return base::fs::ReadDir(dir).value_or({}); }

  std::string dir, target;
  FeedServer feed;
  update::testkit::SigningKey key = update::testkit::NewSigningKey();
};

// With a usable delta the archive is never fetched: it is published, yet the feed's record holds
// just the delta's path.
TEST_F(Install, FromTheDelta) {
  Published archive = publish("/X.tar.gz", bundleArchive("X.app", "2.0.0"));
  Published d = publish("/X.delta", goodDelta());
  std::vector<std::pair<int64_t, int64_t>> progress;
  // An error converts to true when it is set, so ASSERT_FALSE means the installation succeeded.
  ASSERT_FALSE(install(manifest(archive, {delta(d)}), base::Background(),
                       [&](int64_t n, int64_t total) { progress.push_back({n, total}); }));
  EXPECT_EQ(installedVersion(), "2.0.0");
  EXPECT_EQ(base::fs::ReadFile(base::fs::Join(target, "Contents/MacOS/X")).value_or(""), kNewExe);
  EXPECT_EQ(feed.Asked(), std::vector<std::string>{"/X.delta"});
  EXPECT_EQ(beside(), std::vector<std::string>{"X.app"});
  ASSERT_FALSE(progress.empty());
  // The total reported is the delta's own size, not the archive's, and the last report reaches it.
  EXPECT_EQ(progress.back(), std::make_pair(d.size, d.size));
}

// Installations that end with the whole archive, because there is no delta for the running version
// or because the delta fails. The fallback must be logged with its reason, and a delta that is
// merely passed over must leave no such line.
TEST_F(Install, WholeArchive) {
  const std::string bad = "the update is not signed with the app's key";
  struct Case {
    const char* name;
    // A function rather than a finished manifest, since publishing has to happen inside the loop,
    // on the fixture as it then stands.
    std::function<update::Manifest(Install&)> manifest;
    std::vector<std::string> asked;  // the requests, in order
    std::string logged;              // a delta failure in the log
    std::string declared = "2.0.0";  // the version the installed bundle then declares
  };
  const Case cases[] = {
      {"without a delta", [](Install& t) { return t.manifest(t.publish("/X.tar.gz", bundleArchive("X.app", "2.0.0"))); },
       {"/X.tar.gz"}, ""},
      {"after a delta with a bad signature",
       [](Install& t) {
         // The signature is well formed and made with the right key, but over other bytes. The
         // size is still correct, so it is the signature check that rejects the delta.
         Published d = t.publish("/X.delta", goodDelta());
         d.signature = t.key.Sign("something else");
         return t.manifest(t.publish("/X.tar.gz", bundleArchive("X.app", "2.0.0")), {t.delta(d)});
       },
       {"/X.delta", "/X.tar.gz"},
       "qelo: downloading the whole update, as its delta update failed: the update is not signed with the app's key"},
      {"after a delta that builds a wrong file",
       [](Install& t) {
         // Size and signature are right here, so the delta is downloaded and applied. Its patch
         // assumes an executable other than the installed one, and the check of the built file
         // catches the difference.
         DeltaBuilder b("1.0.0", "2.0.0");
         b.Patched("Contents/MacOS/X", "Contents/MacOS/X", "not the installed file", kNewExe, 0755);
         return t.manifest(t.publish("/X.tar.gz", bundleArchive("X.app", "2.0.0")), {t.delta(t.publish("/X.delta", b.Build()))});
       },
       {"/X.delta", "/X.tar.gz"},
       "qelo: downloading the whole update, as its delta update failed: the delta update made Contents/MacOS/X wrong"},
      {"when the delta starts from v1.0.0",
       [](Install& t) {
         // The start version is compared as text: "v1.0.0" does not match the running "1.0.0",
         // although a version check elsewhere may treat the two as equal.
         return t.manifest(t.publish("/X.tar.gz", bundleArchive("X.app", "2.0.0")),
                           {t.delta(t.publish("/X.delta", goodDelta()), "v1.0.0")});
       },
       {"/X.tar.gz"}, ""},
      {"whose bundle has another name",
       [](Install& t) { return t.manifest(t.publish("/X.tar.gz", bundleArchive("Renamed.app", "2.0.0"))); },
       {"/X.tar.gz"}, ""},
      {"whose bundle declares v2.0.0",
       [](Install& t) { return t.manifest(t.publish("/X.tar.gz", bundleArchive("X.app", "v2.0.0"))); },
       {"/X.tar.gz"}, "", "v2.0.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each successful case leaves the new bundle installed, so the folder is thrown away and
    // rebuilt. In the first round this discards the one gtest has just set up.
    TearDown();
    SetUp();
    // The feed's record grows over the whole test; remembering its length lets the case look at
    // its own requests alone.
    size_t before = feed.Asked().size();
    // Created before the installation starts and destroyed at the end of the round, so one case
    // cannot see another's log lines.
    LogLines log;
    base::Error err = install(c.manifest(*this));
    ASSERT_FALSE(err) << err.Text();
    // In the last case the bundle's "v2.0.0" is accepted for the announced 2.0.0 and stays in its
    // Info.plist unchanged.
    EXPECT_EQ(installedVersion(), c.declared);
    EXPECT_EQ(base::fs::ReadFile(base::fs::Join(target, "Contents/MacOS/X")).value_or(""), kNewExe);
    // This also covers the archive holding Renamed.app: the new bundle takes the installed name,
    // and the archive's own name does not appear.
    EXPECT_EQ(beside(), std::vector<std::string>{"X.app"});
    std::vector<std::string> asked = feed.Asked();
    EXPECT_EQ(std::vector<std::string>(asked.begin() + static_cast<ptrdiff_t>(before), asked.end()), c.asked);
    if (c.logged.empty()) {
      EXPECT_FALSE(base::Contains(log.All(), "delta update failed"));
    } else {
      EXPECT_TRUE(base::Contains(log.All(), c.logged)) << log.All();
    }
  }
}

// Every failure leaves the installed bundle as it was and nothing beside it.
TEST_F(Install, Failures) {
  struct Case {
    const char* name;
    std::function<update::Manifest(Install&)> manifest;
    std::string err;
  };
  // Alters nothing but the announced size of a good archive, so the error can come from the size
  // alone.
  auto sized = [](int64_t size) {
    return [size](Install& t) {
      update::Manifest m = t.manifest(t.publish("/X.tar.gz", bundleArchive("X.app", "2.0.0")));
      m.Size = size;
      return m;
    };
  };
  // The body is published with its true size and signature, so it passes the download and fails
  // later, at unpacking or at the checks on the bundle.
  auto archiveOf = [](std::string body) {
    return [body](Install& t) { return t.manifest(t.publish("/X.tar.gz", body)); };
  };
  // The limit of 1 GiB is inclusive: 1073741825 is refused outright, while 1073741824 passes the
  // range check and fails once the small body has ended. In the last row, b leads from X.app up to
  // the staging folder, so c, created through b, would lie there and point one level higher still.
  // The error names b/c, which shows that b by itself is let through.
  const Case cases[] = {
      {"a size of 0", sized(0), "invalid size 0"},
      {"a size over 1 GiB", sized(1073741825), "invalid size 1073741825"},
      {"a size of 1 GiB is accepted, but not met", sized(1073741824), "downloaded %d bytes, want 1073741824"},
      {"one byte more than announced",
       [](Install& t) {
         // The announced size is one less than the body, so the body runs one byte over.
         update::Manifest m = t.manifest(t.publish("/X.tar.gz", bundleArchive("X.app", "2.0.0")));
         m.Size--;
         return m;
       },
       "downloaded %d bytes, want %d"},
      {"a delta of size 0 falls back, then the archive's signature fails",
       [](Install& t) {
         // The delta's size of 0 is out of range, which makes the installer turn to the archive.
         // As that fails too, the error returned is the archive's, not the delta's.
         update::Manifest m = t.manifest(t.publish("/X.tar.gz", bundleArchive("X.app", "2.0.0")),
                                         {{"1.0.0", t.feed.URL("/X.delta"), 0, "s"}});
         m.Signature = t.key.Sign("other");
         return m;
       },
       "the update is not signed with the app's key"},
      {"an archive that is not there",
       [](Install& t) {
         // The entry was valid for the published file; pointing it at an unpublished path makes
         // the feed answer 404.
         update::Manifest m = t.manifest(t.publish("/X.tar.gz", "x"));
         m.URL = t.feed.URL("/none.tar.gz");
         return m;
       },
       "GET %s: 404 Not Found"},
      {"a bundle beside a second entry",
       archiveOf(update::testkit::TarGz({{.name = "X.app/Contents/Info.plist", .body = update::testkit::InfoPlist("2.0.0")},
                                        {.name = "README", .body = "x"}})),
       "the update holds no app bundle"},
      {"no bundle at all", archiveOf(update::testkit::TarGz({{.name = "X/Contents/Info.plist", .body = "x"}})),
       "the update holds no app bundle"},
      {"an empty archive", archiveOf(update::testkit::Gzip(update::testkit::TarEnd())),
       "open %s: no such file or directory"},
      {"a signed older build", archiveOf(bundleArchive("X.app", "1.5.0")),
       "the update's app bundle is version 1.5.0, not 2.0.0"},
      {"a bundle without a version",
       archiveOf(update::testkit::TarGz({{.name = "X.app/Contents/MacOS/X", .body = kNewExe, .mode = 0755}})),
       "the update's app bundle has no version: stat %s: no such file or directory"},
      {"links that chain out of the staging folder",
       archiveOf(update::testkit::TarGz({{.name = "X.app/", .kind = TarEntry::Dir},
                                        {.name = "X.app/b", .kind = TarEntry::Symlink, .body = ".."},
                                        {.name = "X.app/b/c", .kind = TarEntry::Symlink, .body = ".."},
                                        {.name = "X.app/b/c/x", .body = "escaped"}})),
       R"(update archive link "X.app/b/c" points outside the app)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    base::Error err = install(c.manifest(*this));
    ASSERT_TRUE(err);
    // Texts with %s or %d name temporary paths or sizes: compare around them.
    std::vector<std::string> parts = base::Split(base::ReplaceAll(c.err, "%d", "%s"), "%s");
    // The search moves forward, so the parts must appear in order. "downloaded %d bytes, want %d"
    // becomes "downloaded ", " bytes, want " and an empty part, which matches wherever the search
    // stands. A text without placeholders is one part that the error must contain.
    size_t at = 0;
    for (const std::string& part : parts) {
      size_t found = err.Text().find(part, at);
      ASSERT_NE(found, std::string::npos) << err.Text() << " lacks " << part;
      at = found + part.size();
    }
    EXPECT_EQ(installedVersion(), "1.0.0");
    EXPECT_EQ(beside(), std::vector<std::string>{"X.app"});
    // Looks for the file that the chained links could have dropped outside the staging folder.
    EXPECT_FALSE(base::fs::Exists(base::fs::Join(dir, "x")));
  }
}

// A cancelled delta must not be taken for a failed one: falling back to the archive would carry on
// with what the user stopped.
TEST_F(Install, CancelledDuringTheDelta) {
  Published archive = publish("/X.tar.gz", bundleArchive("X.app", "2.0.0"));
  std::string deltaBody(64 << 10, 'd');
  // The last field keeps the answer open after the body, so the transfer is still under way when
  // the cancellation arrives.
  feed.Put("/X.delta", {deltaBody, 200, "", true});
  // Announcing one byte more than is sent keeps the download from being complete after the 64 KiB.
  update::Delta d{"1.0.0", feed.URL("/X.delta"), static_cast<int64_t>(deltaBody.size()) + 1, "s"};
  base::ContextWithCancel cc = base::WithCancel(base::Background());
  base::Error err = install(manifest(archive, {d}), cc.ctx, [&](int64_t n, int64_t) {
    // Waiting for n above 0 makes sure that some of the delta has arrived before the cancellation.
    if (n > 0) cc.cancel();
  });
  ASSERT_TRUE(err);
  EXPECT_TRUE(base::Is(err, base::Canceled)) << err.Text();
  EXPECT_TRUE(base::HasPrefix(err.Text(), "downloading: ")) << err.Text();
  // The archive is published and valid, so its absence here proves that the fallback was not
  // tried.
  EXPECT_EQ(feed.Asked(), std::vector<std::string>{"/X.delta"});
  EXPECT_EQ(installedVersion(), "1.0.0");
  EXPECT_EQ(beside(), std::vector<std::string>{"X.app"});
}

TEST_F(Install, SetupFailures) {
  Published archive = publish("/X.tar.gz", bundleArchive("X.app", "2.0.0"));
  // The other arguments are good, so the unreadable key is the single cause.
  base::Error badKey = installUpdate(base::Background(), "not a key", "1.0.0", target, nullptr, manifest(archive));
  ASSERT_TRUE(badKey);
  EXPECT_EQ(badKey.Text(), "invalid update public key");
  // The folder "gone" does not exist, so nothing can be created next to the app. The wrapped error
  // keeps its cause, which lets Is still find ErrNotExist.
  base::Error noFolder = installUpdate(base::Background(), key.PublicText(), "1.0.0",
                                       base::fs::Join(dir, "gone", "X.app"), nullptr, manifest(archive));
  ASSERT_TRUE(noFolder);
  EXPECT_TRUE(base::HasPrefix(noFolder.Text(), "cannot write next to the app: ")) << noFolder.Text();
  EXPECT_TRUE(base::Is(noFolder, base::fs::ErrNotExist));
  // Both problems are found before anything is requested, so no download is spent on an
  // installation that cannot finish.
  EXPECT_TRUE(feed.Asked().empty());
}

TEST_F(Install, SwapFailureLeavesTheAppInPlace) {
  const std::string appDir = base::fs::Join(dir, "staged");
  // The staged bundle has a name of its own; the swap takes whichever single bundle it finds in
  // appDir and gives it the target's name.
  update::testkit::WriteTree(appDir, "New.app/Contents/Info.plist", update::testkit::InfoPlist("2.0.0"));
  // Nothing at the installed path to exchange with: reported, and nothing moved.
  base::Error err = swapBundle(appDir, base::fs::Join(dir, "Missing.app"), "2.0.0");
  ASSERT_TRUE(err);
  EXPECT_TRUE(base::Is(err, base::fs::ErrNotExist)) << err.Text();
  // The staged bundle must survive the failed swap, as the successful one below uses it again.
  EXPECT_TRUE(base::fs::Exists(base::fs::Join(appDir, "New.app/Contents/Info.plist")));

  ASSERT_FALSE(swapBundle(appDir, target, "2.0.0"));
  EXPECT_EQ(installedVersion(), "2.0.0");
  // The old bundle must not remain in the staging folder after the exchange. The fallback {"?"}
  // keeps a failed read from passing as an empty folder.
  EXPECT_EQ(base::fs::ReadDir(appDir).value_or({"?"}), std::vector<std::string>{});
}

TEST(UpdaterDownload, SizesAndSignatures) {
  FeedServer feed;
  update::testkit::SigningKey key = update::testkit::NewSigningKey();
  base::Result<std::string> dir = base::fs::MkdirTemp("", "updater-download-*");
  ASSERT_TRUE(dir.ok());
  const std::string body = "0123456789";
  feed.Put("/f", {body});
  struct Case {
    const char* name;
    int64_t size;
    std::string signature;
    std::string err;
  };
  // One published body of 10 bytes serves all rows; just the announced size or the signature
  // varies. Where the size is wrong the signature is valid, so the size error cannot be hidden by
  // the other check.
  const Case cases[] = {
      {"as announced", 10, key.Sign(body), ""},
      {"one byte more than announced", 9, key.Sign(body), "downloaded 10 bytes, want 9"},
      {"one byte less", 11, key.Sign(body), "downloaded 10 bytes, want 11"},
      {"signed over other bytes", 10, key.Sign("9876543210"), "the update is not signed with the app's key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The path is the same in each round, so the second case meets the file that the first one
    // left.
    std::string dest = base::fs::Join(*dir, "update.tar.gz");
    std::vector<std::pair<int64_t, int64_t>> progress;
    base::Error err = download(base::Background(), feed.URL("/f"), c.size, c.signature, dest, key.publicKey,
                               [&](int64_t n, int64_t total) { progress.push_back({n, total}); });
    if (c.err.empty()) {
      ASSERT_FALSE(err) << err.Text();
      EXPECT_EQ(base::fs::ReadFile(dest).value_or(""), body);
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Text(), c.err);
    }
    ASSERT_FALSE(progress.empty());
    // Reports carry the announced size as their total, even where the body turns out longer or
    // shorter.
    EXPECT_EQ(progress.front().second, c.size);
    // Reading may go one byte past the announced size, enough to notice an overlong body. For size
    // 9 that is min(10, 10), for 11 min(10, 12): 10 in both.
    EXPECT_EQ(progress.back().first, std::min<int64_t>(10, c.size + 1));
  }
  base::fs::RemoveAll(*dir);
}

// The whole road in a process of its own, run from inside an X.app: the
// check finds 2.0.0 on a loopback feed, the delta fails and the archive is
// installed, and the relaunch starts the new bundle's executable.
const char* const kChildFeed = "QELO_UPDATER_TEST_FEED";
const char* const kChildKey = "QELO_UPDATER_TEST_KEY";
// Path of the file the relaunched stub writes. The stub's script refers to this variable by name,
// so it must reach the stub through the child's environment.
const char* const kChildMarker = "QELO_UPDATER_TEST_MARKER";

// Does its work just when the parent has set the feed variable; in an ordinary run of the tests it
// is skipped.
TEST(UpdaterWhole, ChildInstallsAndRelaunches) {
  const char* feedURL = std::getenv(kChildFeed);
  if (!feedURL) GTEST_SKIP() << "runs as the child of UpdaterWhole.CheckInstallRelaunch";
  // Static, so the lambdas below can use the texts without capturing them. The key is read without
  // a null check, which holds because the parent sets it together with the feed.
  static std::string feedText = feedURL, keyText = std::getenv(kChildKey);
  App.SetName("X");
  App.SetVersion("1.0.0");
  App.WhenReady([] {
    base::Go([] {
      base::Result<std::optional<Update>> found = checkUpdate(base::Background(), feedText, keyText, App.Version());
      // A failed check and an absent update both end here. Quit is needed, or App.Run would go on
      // until the parent's time limit.
      if (!found.ok() || !*found) {
        std::fprintf(stderr, "child: no update: %s\n", found.ok() ? "none" : found.error().Text().c_str());
        App.Quit();
        return;
      }
      base::Error err = (*found)->Install(base::Background(), nullptr);
      // The parent looks for "child: installed" in the captured output, so this text is part of
      // the agreement between the two tests.
      std::fprintf(stderr, "child: %s\n", err ? err.Text().c_str() : "installed");
      if (err) {
        App.Quit();
      } else {
        App.Relaunch();
      }
    });
  });
  base::Error err = App.Run();
  std::fprintf(stderr, "child: run ended%s\n", err ? (": " + err.Text()).c_str() : "");
  // _Exit runs no exit handlers or static destructors and need not flush streams, hence the flush
  // first. The status is 0 even after a failed installation, so the parent has to judge by the
  // output.
  std::fflush(nullptr);
  std::_Exit(0);
}

TEST(UpdaterWhole, CheckInstallRelaunch) {
  base::Result<std::string> d = base::fs::MkdirTemp("", "updater-whole-*");
  ASSERT_TRUE(d.ok());
  const std::string dir = *d;
  // A folder of its own for the bundle keeps child.log and the marker, which lie in dir, out of
  // the listing checked at the end.
  const std::string apps = base::fs::Join(dir, "Applications");
  const std::string bundle = base::fs::Join(apps, "X.app");
  const std::string exe = base::fs::Join(bundle, "Contents/MacOS/X");
  const std::string marker = base::fs::Join(dir, "relaunched");
  const std::string output = base::fs::Join(dir, "child.log");

  // The installed 1.0.0: this test program, copied into the bundle.
  base::Result<std::string> self = base::fs::ReadFile("/proc/self/exe");
  ASSERT_TRUE(self.ok());
  update::testkit::WriteTree(bundle, "Contents/Info.plist", update::testkit::InfoPlist("1.0.0"));
  // The child finds the bundle to replace from the path of its own executable, so the program
  // really has to run from Contents/MacOS.
  update::testkit::WriteTree(bundle, "Contents/MacOS/X", *self, 0755);

  // 2.0.0: a stub that says it was started, where to and with what.
  const std::string stub = "#!/bin/sh\necho \"relaunched in $(pwd) with $*\" > \"$" + std::string(kChildMarker) + "\"\n";
  update::testkit::SigningKey key = update::testkit::NewSigningKey();
  FeedServer feed;
  std::string archive = bundleArchive("X.app", "2.0.0", stub);
  feed.Put("/X.tar.gz", {archive});
  // The patch names a base that is not the copied program, so building the file fails and the run
  // has to take the fallback as well.
  DeltaBuilder wrong("1.0.0", "2.0.0");
  wrong.Patched("Contents/MacOS/X", "Contents/MacOS/X", "not this program", stub, 0755);
  std::string delta = wrong.Build();
  feed.Put("/X.delta", {delta});
  // %q supplies the quotes around the addresses and signatures; the sizes stay plain numbers.
  feed.Put("/update.json",
           {base::Sprintf(R"({"version":"2.0.0","url":%q,"size":%d,"signature":%q,)"
                          R"("deltas":[{"from":"1.0.0","url":%q,"size":%d,"signature":%q}]})",
                          feed.URL("/X.tar.gz"), archive.size(), key.Sign(archive), feed.URL("/X.delta"),
                          delta.size(), key.Sign(delta))});

  std::vector<std::string> env;
  // The array ends with a null pointer. The child keeps the parent's variables and gets three
  // more.
  for (char** e = environ; *e; e++) env.emplace_back(*e);
  env.push_back(std::string(kChildFeed) + "=" + feed.URL("/update.json"));
  env.push_back(std::string(kChildKey) + "=" + key.PublicText());
  env.push_back(std::string(kChildMarker) + "=" + marker);
  // The filter picks the child test alone. Both the argument and the working directory come back
  // at the end, in the line the relaunched stub writes.
  base::Result<base::Process> child = base::Process::Start(
      {.Path = exe, .Args = {"--gtest_filter=UpdaterWhole.ChildInstallsAndRelaunches"}, .Env = env, .Dir = dir},
      base::Process::Output::File, output);
  ASSERT_TRUE(child.ok()) << child.error().Text();
  base::Error waited = child->WaitFor(60 * base::Second);
  // Past the 60 seconds the child is killed before its output is read, so a hanging run still ends
  // with a message that shows what it said.
  if (!child->Exited()) child->Kill();
  std::string said = base::fs::ReadFile(output).value_or("");
  ASSERT_FALSE(waited) << said;

  EXPECT_TRUE(base::Contains(said, "child: installed")) << said;
  EXPECT_TRUE(base::Contains(said, "qelo: downloading the whole update, as its delta update failed: "
                                   "the delta update made Contents/MacOS/X wrong"))
      << said;
  EXPECT_EQ(update::BundleVersion(bundle).value_or("<none>"), "2.0.0");
  EXPECT_EQ(base::fs::ReadDir(apps).value_or({}), std::vector<std::string>{"X.app"});
  // The order shows the whole path: manifest, delta, then the archive after the delta's failure.
  EXPECT_EQ(feed.Asked(), (std::vector<std::string>{"/update.json", "/X.delta", "/X.tar.gz"}));

  // The relaunched stub is not waited for by anyone: give it a bounded while.
  std::string relaunched;
  // At most 500 rounds of 20 ms, about 10 seconds. An empty file counts as not yet written, since
  // the shell creates it before echo fills it.
  for (int i = 0; i < 500 && relaunched.empty(); i++) {
    relaunched = base::fs::ReadFile(marker).value_or("");
    if (relaunched.empty()) base::Sleep(base::Background(), 20 * base::Millisecond);
  }
  // The new executable must be started with the old process's arguments and in its working
  // directory.
  EXPECT_EQ(relaunched,
            "relaunched in " + dir + " with --gtest_filter=UpdaterWhole.ChildInstallsAndRelaunches\n");
  base::fs::RemoveAll(dir);
}

}  // namespace
}  // namespace qelo
