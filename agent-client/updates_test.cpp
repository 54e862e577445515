/*
 * Checks the manifest logic from its small parts up to the app's logged check. Tables cover
 * version parsing and comparison, package names and choice, address resolution and the HTTPS rule
 * without any network. The environment tests then set the variables that select the manifest, and
 * the check itself runs against a local server whose answer each case sets before the call. Whole
 * results are compared, so a field filled in by mistake fails a case just as a missing one does.
 * The last test goes through the app and also compares its log events.
 */
#include "agent-client/updates.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "agent-client/app_test_util.h"
#include "agent-client/updates_test_util.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/url.h"

namespace agentclient {
namespace {

using Parts = std::vector<int64_t>;

// Covers what is skipped and what voids a version. "release 007 build 12" gives 7 and 12, so words
// are passed over and leading zeros vanish. The largest int64 is still accepted, while one more
// gives none.
TEST(UpdateVersions, ParseVersionParts) {
  const struct {
    std::string text;
    std::optional<Parts> want;
  } cases[] = {
      {"0.1.58", Parts{0, 1, 58}},
      {" V0.1.60\n", Parts{0, 1, 60}},
      {"agent-v0.1.60", Parts{0, 1, 60}},
      {"AGENT-V2", Parts{2}},
      {"agent-vv3", Parts{3}},
      {"1.2.3-beta4", Parts{1, 2, 3, 4}},
      {"release 007 build 12", Parts{7, 12}},
      {"9223372036854775807", Parts{9223372036854775807}},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"dev", std::nullopt},
      {" DEV ", std::nullopt},
      {"latest", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Compares the optionals themselves, so none and an empty list would be different answers.
    EXPECT_EQ(parseVersionParts(c.text), c.want);
  }
}

TEST(UpdateVersions, CompareVersions) {
  const struct {
    std::string a, b;
    // None stands for versions that cannot be compared, which differs from 0 for equal ones.
    std::optional<int> want;
  } cases[] = {
      {"0.1.58", "agent-v0.1.60", -1},
      {"0.1.58", "v0.1.60", -1},
      {"0.1.60", "0.1.58", 1},
      {"0.1.58.0", "0.1.58", 0},
      {"1.2", "1.2.0", 0},
      {"1.0.0-beta2", "1.0.0", 1},
      {"1.10", "1.9", 1},
      {"0.1.58", "0.1.58.1", -1},
      {"dev", "0.1.58", std::nullopt},
      {"0.1.58", "latest", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    EXPECT_EQ(compareVersions(c.a, c.b), c.want);
  }
}

// The order within each list matters, since the choice of a package tries the names from first to
// last.
TEST(UpdatePackages, DesktopPackageCandidates) {
  const struct {
    std::string goos, goarch;
    std::vector<std::string> want;
  } cases[] = {
      {"darwin", "amd64", {"agent-client-darwin-amd64.dmg", "agent-client-darwin-amd64.zip"}},
      {"linux", "arm64", {"agent-client-linux-arm64.tar.gz", "agent-client-linux-arm64.zip"}},
      {"windows", "amd64", {"agent-client-windows-amd64.zip"}},
      {"freebsd", "amd64", {"agent-client-freebsd-amd64.zip", "agent-client-freebsd-amd64.tar.gz"}},
      // The system name picks the list untrimmed, but the stem is trimmed.
      {" darwin ", " amd64", {"agent-client-darwin-amd64.zip", "agent-client-darwin-amd64.tar.gz"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.goos);
    EXPECT_EQ(desktopPackageCandidates(c.goos, c.goarch), c.want);
  }
}

TEST(UpdatePackages, ChooseDesktopUpdateFile) {
  // Upper case here and the spaces in the next record show that names match without regard to case
  // or outer blanks.
  const updateManifestFile zipUpper{.Name = "AGENT-CLIENT-DARWIN-AMD64.ZIP", .URL = "https://cdn.example/a.zip"};
  const updateManifestFile dmgSpaced{.Name = " agent-client-darwin-amd64.dmg ", .Size = 7};
  // Has the same name as the record above once trimmed, so only the order in the list decides
  // between them. The address and size let the comparison see which was returned.
  const updateManifestFile dmgSecond{.Name = "agent-client-darwin-amd64.dmg", .URL = "https://cdn.example/2.dmg"};
  const updateManifestFile linux{.Name = "agent-client-linux-amd64.tar.gz"};
  const struct {
    std::string name;
    std::vector<updateManifestFile> files;
    updateManifestFile want;
  } cases[] = {
      {"the preferred candidate wins over an earlier file", {zipUpper, dmgSpaced}, dmgSpaced},
      {"the first file matching a candidate wins", {dmgSpaced, dmgSecond}, dmgSpaced},
      {"a later candidate when no file matches the first", {linux, zipUpper}, zipUpper},
      {"nothing for another system", {linux}, {}},
      {"nothing from no files", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The chosen record comes back unchanged, with the spaces still in its name, and no match
    // gives a record equal to an empty one.
    EXPECT_EQ(chooseDesktopUpdateFile(c.files, "darwin", "amd64"), c.want);
  }
}

TEST(UpdatePackages, ResolveManifestFileURL) {
  // Carries a query and a fragment so that the cases can show both being dropped when a name is
  // placed beside the manifest.
  const std::string manifest = "https://dl.example/agent-release/latest/manifest.json?x=1#top";
  const struct {
    std::string name;
    std::string manifestURL;
    updateManifestFile file;
    std::string want;
  } cases[] = {
      {"an absolute address as it is", manifest,
       {.Name = "a.dmg", .URL = " https://cdn.example/a b.dmg "}, "https://cdn.example/a%20b.dmg"},
      {"the name beside the manifest, query and fragment dropped", manifest,
       {.Name = " agent-client-darwin-amd64.dmg "},
       "https://dl.example/agent-release/latest/agent-client-darwin-amd64.dmg"},
      {"a relative address is not resolved; the name is", manifest,
       {.Name = "x.dmg", .URL = "downloads/y.dmg"}, "https://dl.example/agent-release/latest/x.dmg"},
      {"a manifest at the root", "https://dl.example/manifest.json", {.Name = "x.dmg"},
       "https://dl.example/x.dmg"},
      {"a manifest without a path", "https://dl.example", {.Name = "x.dmg"}, "https://dl.example/x.dmg"},
      {"no name and no address", manifest, {.Name = "  "}, ""},
      {"a manifest address that does not parse", "https://dl.example:port/manifest.json", {.Name = "x.dmg"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resolveManifestFileURL(c.manifestURL, c.file), c.want);
  }
}

TEST(UpdatePackages, OnlyHTTPSDownloadsAreOffered) {
  const struct {
    std::string address;
    bool offered;
  } cases[] = {
      {"https://dl.example/a.dmg", true},
      {"HTTPS://dl.example/a.dmg", true},
      {"http://dl.example/a.dmg", false},
      {"http://127.0.0.1:8080/a.dmg", false},
      {"file:///Applications/Orvanta.app", false},
      {"javascript:alert(1)", false},
      {"https:///a.dmg", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(isHTTPSDownloadURL(c.address), c.offered);
  }
}

class UpdateManifestURLTest : public apptest::TempHomeTest {};

TEST_F(UpdateManifestURLTest, FromEnvironment) {
  const struct {
    std::string name;
    // The three sources in order of precedence; the first that is not blank decides.
    std::string manifest, cdn, release;
    std::string want;
  } cases[] = {
      {"the built-in release location", "", "", "",
       "https://downloads.orvanta.io/agent-release/latest/manifest.json"},
      {"blanks count as unset", " ", " ", "\t",
       "https://downloads.orvanta.io/agent-release/latest/manifest.json"},
      {"the release base without its trailing slashes", "", "", " https://r.example/base/// ",
       "https://r.example/base/manifest.json"},
      {"the CDN base wins over the release base", "", "https://cdn.example/x", "https://r.example/base",
       "https://cdn.example/x/manifest.json"},
      {"the manifest address wins and is used as it is", " https://m.example/latest.json ",
       "https://cdn.example/x", "https://r.example/base", "https://m.example/latest.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All three are set in each case, empty ones too, so no value from the previous case can leak
    // into this one.
    env_.Set("ORVANTA_AGENT_UPDATE_MANIFEST_URL", c.manifest);
    env_.Set("ORVANTA_AGENT_CDN_RELEASE_BASE_URL", c.cdn);
    env_.Set("ORVANTA_AGENT_RELEASE_BASE_URL", c.release);
    EXPECT_EQ(agentUpdateManifestURL(), c.want);
  }
}

// A manifest publishing version with one file of the given name and address.
std::string manifestWith(const std::string& version, const std::string& name, const std::string& url = "") {
  // The Linux package comes first, so a check for darwin has to pass over it. The blanks around
  // published_at make each result show that the date is trimmed.
  return base::Sprintf(
      R"({"version":%q,"published_at":" 2024-05-01T10:00:00Z ","files":[)"
      R"({"name":"agent-client-linux-amd64.tar.gz","url":"https://dl.example/l.tar.gz"},)"
      R"({"name":%q,"url":%q,"sha256":"ab","size":12}]})",
      version, name, url);
}

// The first candidate for darwin on amd64, so it is the file chosen from the manifests built
// above.
const std::string kDmg = "agent-client-darwin-amd64.dmg";

// With err set, want is not looked at. The running version defaults to 0.1.58, which most cases
// compare with 0.1.60.
struct manifestCase {
  std::string name;
  std::string current = "0.1.58";
  int status = 200;
  std::string body;
  UpdateCheckResult want;  // {server} in ManifestURL and DownloadURL is the server's address
  std::string err;         // expected error text; a trailing "*" matches any rest
};

class UpdateManifestCheckTest : public apptest::TempHomeTest {
 protected:
  apptest::ManifestServer server_;
};

// Each case runs the full path from request to message. A package with a withheld address still
// leaves FileName set, whereas no matching package leaves it empty, and the two messages differ
// accordingly.
TEST_F(UpdateManifestCheckTest, VersionsAndCandidates) {
  // The notes string alone has 1048576 characters, so the text before it pushes the closing quote
  // past the limit. The cut leaves an unfinished JSON value, which must fail to decode.
  const std::string cut = R"({"version":"0.1.60","notes":")" + std::string(1 << 20, 'x') + R"("})";
  // Here the JSON value is complete long before the limit, and the filler after it is longer than
  // the limit by itself. The transfer is ended early and the check must still succeed.
  const std::string trailing = manifestWith("0.1.60", kDmg, "https://dl.example/a.dmg") + "\n" +
                               std::string((1 << 20) + 10, '#');
  const std::vector<manifestCase> cases = {
      {.name = "a newer version with an HTTPS package",
       .body = manifestWith("agent-v0.1.60", kDmg, "https://dl.example/o.dmg"),
       .want = {.CurrentVersion = "0.1.58", .LatestVersion = "agent-v0.1.60", .UpdateAvailable = true,
                .PublishedAt = "2024-05-01T10:00:00Z", .DownloadURL = "https://dl.example/o.dmg",
                .ManifestURL = "{server}", .FileName = kDmg, .Message = "Update available: agent-v0.1.60."}},
      {.name = "a package named only is beside the manifest, which is not HTTPS here",
       .body = manifestWith("v0.1.60", kDmg),
       .want = {.CurrentVersion = "0.1.58", .LatestVersion = "v0.1.60", .UpdateAvailable = true,
                .PublishedAt = "2024-05-01T10:00:00Z", .ManifestURL = "{server}", .FileName = kDmg,
                .Message = "Update available: v0.1.60. The desktop package for darwin/amd64 is not published "
                           "over HTTPS."}},
      {.name = "a package over plain HTTP is not offered, and the message says why",
       .body = manifestWith("0.1.60", kDmg, "http://dl.example/o.dmg"),
       .want = {.CurrentVersion = "0.1.58", .LatestVersion = "0.1.60", .UpdateAvailable = true,
                .PublishedAt = "2024-05-01T10:00:00Z", .ManifestURL = "{server}", .FileName = kDmg,
                .Message = "Update available: 0.1.60. The desktop package for darwin/amd64 is not published "
                           "over HTTPS."}},
      {.name = "a package on the local disk is not offered either",
       .body = manifestWith("0.1.60", kDmg, "file:///Users/Shared/o.dmg"),
       .want = {.CurrentVersion = "0.1.58", .LatestVersion = "0.1.60", .UpdateAvailable = true,
                .PublishedAt = "2024-05-01T10:00:00Z", .ManifestURL = "{server}", .FileName = kDmg,
                .Message = "Update available: 0.1.60. The desktop package for darwin/amd64 is not published "
                           "over HTTPS."}},
      {.name = "no package for this system",
       .body = R"({"version":"0.1.60","files":[{"name":"agent-client-windows-amd64.zip"}]})",
       .want = {.CurrentVersion = "0.1.58", .LatestVersion = "0.1.60", .UpdateAvailable = true,
                .ManifestURL = "{server}",
                .Message = "Update available: 0.1.60. No desktop package is published for darwin/amd64."}},
      {.name = "equal versions",
       .body = manifestWith(" 0.1.58.0 ", kDmg, "https://dl.example/o.dmg"),
       .want = {.CurrentVersion = "0.1.58", .LatestVersion = "0.1.58.0", .PublishedAt = "2024-05-01T10:00:00Z",
                .DownloadURL = "https://dl.example/o.dmg", .ManifestURL = "{server}", .FileName = kDmg,
                .Message = "You are using the latest version: 0.1.58.0."}},
      {.name = "the running version is newer",
       .current = "1.0.0-beta2",
       .body = R"({"version":"1.0.0"})",
       .want = {.CurrentVersion = "1.0.0-beta2", .LatestVersion = "1.0.0", .ManifestURL = "{server}",
                .Message = "Current version 1.0.0-beta2 is newer than the latest published version 1.0.0."}},
      {.name = "a blank running version is a development build",
       .current = "  ",
       .body = R"({"version":"0.1.60"})",
       .want = {.CurrentVersion = "dev", .LatestVersion = "0.1.60", .ManifestURL = "{server}",
                .Message = "Development build; latest published version is 0.1.60."}},
      {.name = "a published version without digits",
       .body = R"({"version":"latest"})",
       .want = {.CurrentVersion = "0.1.58", .LatestVersion = "latest", .ManifestURL = "{server}",
                .Message = "Development build; latest published version is latest."}},
      {.name = "text after the manifest is ignored, however long",
       .body = trailing,
       .want = {.CurrentVersion = "0.1.58", .LatestVersion = "0.1.60", .UpdateAvailable = true,
                .PublishedAt = "2024-05-01T10:00:00Z", .DownloadURL = "https://dl.example/a.dmg",
                .ManifestURL = "{server}", .FileName = kDmg, .Message = "Update available: 0.1.60."}},
      {.name = "a manifest cut off at the limit", .body = cut, .err = "decode update manifest: *"},
      {.name = "not JSON", .body = "<html>", .err = "decode update manifest: *"},
      {.name = "a file list of the wrong shape", .body = R"({"version":"1","files":{}})",
       .err = "decode update manifest: *"},
      {.name = "no version", .body = R"({"version":"  ","files":[]})", .err = "update manifest missing version"},
      {.name = "not modified", .status = 304, .err = "update manifest returned HTTP 304"},
      {.name = "not found", .status = 404, .body = "{}", .err = "update manifest returned HTTP 404"},
  };
  for (const manifestCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the call, because the one server is shared by all cases and would otherwise
    // repeat the previous answer.
    server_.answer(c.status, c.body);
    // The blanks around the address must be trimmed for the request and in the result, whose
    // ManifestURL is compared with the bare address.
    auto got = checkForUpdatesForPlatform(base::Background(), c.current, " " + server_.url() + " ", nullptr,
                                          "darwin", "amd64");
    if (!c.err.empty()) {
      ASSERT_FALSE(got.ok());
      // For decoding failures only the prefix is fixed, so the cases do not depend on the
      // decoder's own wording.
      if (base::HasSuffix(c.err, "*")) {
        EXPECT_TRUE(base::HasPrefix(got.error().Text(), base::TrimSuffix(c.err, "*"))) << got.error().Text();
      } else {
        EXPECT_EQ(got.error().Text(), c.err);
      }
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().Text();
    // A copy, since the table is const and the server's address is known only at run time.
    UpdateCheckResult want = c.want;
    want.ManifestURL = base::ReplaceAll(want.ManifestURL, "{server}", server_.url());
    EXPECT_EQ(*got, want);
  }
}

// The manifest address is passed as blanks, so the check must take it from the environment, and
// the result must report the address really used.
TEST_F(UpdateManifestCheckTest, RequestHeadersAndAddress) {
  server_.answer(200, R"({"version":"0.1.58"})");
  env_.Set("ORVANTA_AGENT_UPDATE_MANIFEST_URL", server_.url("/custom.json"));
  auto got = checkForUpdatesForPlatform(base::Background(), " 0.1.58 ", "  ", nullptr, "darwin", "amd64");
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(got->ManifestURL, server_.url("/custom.json"));
  auto requests = server_.requests();
  // Guards the index below and shows that one check makes exactly one request.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Get("Accept"), "application/json");
  EXPECT_EQ(requests[0].Get("Cache-Control"), "no-cache");
  // The version was passed with blanks around it; the header must carry the trimmed form.
  EXPECT_EQ(requests[0].Get("User-Agent"), "Orvanta-Agent/0.1.58");
}

TEST_F(UpdateManifestCheckTest, TransportFailures) {
  // The bracket of the IPv6 host is never closed, so the request cannot be built. The error must
  // match the parser's own text, which shows that nothing is wrapped around it.
  auto unparsable = checkForUpdatesForPlatform(base::Background(), "1", "http://[::1", nullptr, "darwin", "amd64");
  ASSERT_FALSE(unparsable.ok());
  EXPECT_EQ(unparsable.error().Text(), base::ParseUrl("http://[::1").error().Text());

  auto [ctx, cancel] = base::WithCancel(base::Background());
  // Cancelled before the call, so the outcome does not depend on timing.
  cancel();
  auto cancelled = checkForUpdatesForPlatform(ctx, "1", server_.url(), nullptr, "darwin", "amd64");
  ASSERT_FALSE(cancelled.ok());
  // Tested by identity and not by text, so the client may add its own words around the cause.
  EXPECT_TRUE(base::Is(cancelled.error(), base::Canceled)) << cancelled.error().Text();
}

class LegacyUpdateCheckTest : public apptest::AppTest {
 protected:
  apptest::ManifestServer server_;
};

TEST_F(LegacyUpdateCheckTest, LogsTheCheckAndItsOutcome) {
  // Points the app's check at the local server, since checkLegacyUpdates takes no address and asks
  // the environment on each call.
  env_.Set("ORVANTA_AGENT_UPDATE_MANIFEST_URL", server_.url());
  makeApp();
  // The version is far above the running one, so the outcome does not change as the app's own
  // version moves on.
  server_.answer(200, manifestWith("999.0", kDmg, "https://dl.example/o.dmg"));
  auto got = app_->checkLegacyUpdates();
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(got->CurrentVersion, appVersion);
  // A result from the manifest leaves this false, even though an update is available.
  EXPECT_FALSE(got->CanSelfUpdate);
  EXPECT_EQ(server_.requests().at(0).Get("User-Agent"), "Orvanta-Agent/" + std::string(appVersion));

  // The same app checks again with a failing server, so the log below also shows that the first
  // outcome has no effect on the second.
  server_.answer(500, "");
  auto failed = app_->checkLegacyUpdates();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Text(), "update manifest returned HTTP 500");

  // Each check logs its start and then one outcome: the result's message at info level, or the
  // failure at error level. The error returned to the caller lacks the "update check failed"
  // prefix that the log adds.
  std::vector<std::string> want = {
      "log:info:checking for agent updates",
      "log:info:Update available: 999.0.",
      "log:info:checking for agent updates",
      "log:error:update check failed: update manifest returned HTTP 500",
  };
  EXPECT_EQ(events_.briefs(), want);
}

}  // namespace
}  // namespace agentclient
