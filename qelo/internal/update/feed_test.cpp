/*
 * Tests how a feed address becomes a manifest address, and the version, signature and manifest
 * helpers an update rests on. Tables hold the input with the exact result or error text, so a
 * reworded error fails here too. The feed tests run ResolveFeed through a Fetch that
 * ReleasesService supplies: it sends GitHub API addresses to a loopback server, which serves
 * canned pages and records what was asked. The signature tests sign with a key made in the test
 * and try the result against a second one.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/format.h"
#include "base/http_client.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "qelo/internal/update/testkit/testkit.h"
#include "qelo/internal/update/update_internal.h"

namespace update {
namespace {

TEST(UpdateCompare, VersionOrder) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  // Build metadata after the plus sign does not count, a missing field ranks below a zero, and a
  // numeric pre-release field compares as a number, so rc.2 is below rc.10. Only one leading v is
  // dropped: vv1.0.0 keeps the other and ranks above a number.
  const Case cases[] = {
      {"v1.2.0", "1.2.0", 0},
      {"1.2.0+build.5", "1.2.0", 0},
      {"1.2.0+a", "1.2.0+b", 0},
      {"1.2", "1.2.0", -1},
      {"1.10.0", "1.9.0", 1},
      {"1.0.0-rc.1", "1.0.0", -1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-beta", "1.0.0-alpha", 1},
      {"1.0.0-rc.2", "1.0.0-rc.10", -1},
      {"V1.0.0", "2.0.0", 1},  // the capital stays, and a word ranks above a number
      {"vv1.0.0", "v1.0.0", 1},
      {"01.2.3", "1.2.3", 0},  // equal numbers go on to the next field
      {"1.2.3", "1.2.3-", 0},  // an empty pre-release part is no pre-release
      {"2.0.0-rc.1+meta", "2.0.0-rc.1", 0},
      {"0.1.58", "v0.1.58", 0},
      {"0.1.59", "0.1.58", 1},
      {"", "0", -1},
      {"1.a", "1.b", -1},
      {"9223372036854775808", "1", 1},  // too large for a number: compared as a word
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Compare(c.a, c.b), c.want) << c.a << " vs " << c.b;
    // Each pair is run the other way round as well, where the sign must flip; this catches a rule
    // that looks at one side only.
    EXPECT_EQ(Compare(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

TEST(UpdateFeed, TaggedFeedForms) {
  struct Case {
    std::string feed;
    std::string repository, prefix;  // when it parses
    std::string err;                 // otherwise
  };
  const std::string base = "https://github.com/";
  // The placeholder must end its segment and a file must follow it, so v{version}x and an address
  // that stops at v{version} are refused. An escaped prefix comes back decoded, agent%2Dv as
  // agent-v, and a bad escape such as %zz adds its own reason to the error.
  const Case cases[] = {
      {base + "o/r/releases/download/v{version}/update.json", "o/r", "v", ""},
      {base + "o/r/releases/download/{version}/dir/update.json", "o/r", "", ""},
      {base + "o/r/releases/download/agent%2Dv{version}/u.json", "o/r", "agent-v", ""},
      {base + "/r/releases/download/v{version}/u.json", "/r", "v", ""},
      {base + "o/r/releases/download/%zz{version}/u.json", "", "",
       base + "o/r/releases/download/%zz{version}/u.json is not a feed of GitHub releases: invalid URL escape \"%zz\""},
      {base + "o/r/releases/download/v{version}x/u.json", "", "",
       base + "o/r/releases/download/v{version}x/u.json is not a feed of GitHub releases"},
      {base + "o/r/releases/latest/{version}/u.json", "", "",
       base + "o/r/releases/latest/{version}/u.json is not a feed of GitHub releases"},
      {base + "o/r/releases/download/v{version}", "", "",
       base + "o/r/releases/download/v{version} is not a feed of GitHub releases"},
      {"http://github.com/o/r/releases/download/v{version}/u.json", "", "",
       "http://github.com/o/r/releases/download/v{version}/u.json is not a feed of GitHub releases"},
      {"https://example.test/o/r/releases/download/v{version}/u.json", "", "",
       "https://example.test/o/r/releases/download/v{version}/u.json is not a feed of GitHub releases"},
  };
  for (const Case& c : cases) {
    base::Result<taggedFeed> got = parseTaggedFeed(c.feed);
    if (!c.err.empty()) {
      ASSERT_FALSE(got.ok()) << c.feed;
      EXPECT_EQ(got.error().Text(), c.err);
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.feed << ": " << got.error().Text();
    EXPECT_EQ(got->repository, c.repository) << c.feed;
    EXPECT_EQ(got->prefix, c.prefix) << c.feed;
  }
}

// A releases service on loopback: pages of releases for one repository, and
// the request targets it was asked for.
class ReleasesService {
 public:
  explicit ReleasesService(std::vector<std::string> pages)
      : pages_(std::move(pages)), server_([this](base::http::ResponseWriter& w, base::http::Request& r) {
          serve(w, r);
        }) {}

  // Reaches the service wherever the package would ask GitHub's API.
  Fetch fetch() {
    // The returned function holds a pointer to this service and must not outlive it.
    return [this](const base::Context& ctx, const std::string& url) -> base::Result<Body> {
      std::string local = url;
      // Only the API's base address is swapped; an address elsewhere is requested as it stands.
      // The error below names url rather than local, so expected texts do not depend on the
      // loopback address.
      if (base::HasPrefix(url, kGitHubAPI)) local = server_.URL() + url.substr(kGitHubAPI.size());
      base::Result<base::http::Response> resp = base::http::DefaultClient().Get(ctx, local);
      if (!resp.ok()) return resp.error();
      if (resp->StatusCode != 200) return base::Errorf("GET %s: %s", url, resp->Status);
      return base::http::StringBody(std::move(resp->Body));
    };
  }
  std::vector<std::string> asked() {
    std::lock_guard lock(mu_);
    return asked_;
  }

 private:
  void serve(base::http::ResponseWriter& w, base::http::Request& r) {
    size_t page = 0;
    {
      // Recorded before the checks, so a request answered with 404 counts too. The block ends the
      // lock before the answer is written.
      std::lock_guard lock(mu_);
      asked_.push_back(r.RequestURI);
    }
    base::Result<base::Values> q = base::ParseQuery(r.URL.RawQuery);
    // A page that is missing or not a number becomes 0, which is refused below, since pages count
    // from 1.
    if (q.ok()) page = static_cast<size_t>(base::ParseInt(q->Get("page")).value_or(0));
    if (r.URL.Path != "/repos/o/r/releases" || page == 0) {
      w.WriteHeader(404);
      return;
    }
    // Page 1 is pages_[0], and a page past the end is an empty list rather than an error.
    [[maybe_unused]] auto n = w.Write(page <= pages_.size() ? pages_[page - 1] : "[]");
  }

  std::vector<std::string> pages_;
  std::mutex mu_;
  std::vector<std::string> asked_;
  // Declared last so that it is built after the members its handler uses and destroyed before
  // them.
  testkit::Server server_;
};

std::string releaseJSON(const std::string& tag, bool draft = false, bool pre = false) {
  return base::Sprintf(R"({"tag_name":%q,"draft":%t,"prerelease":%t,"name":"x"})", tag, draft, pre);
}

std::string page(const std::vector<std::string>& releases) {
  std::string out = "[";
  out += base::Join(releases, ",");
  out += "]";
  return out;
}

// A hundred entries match the per_page of the requests, so latestTagged takes the page as full and
// asks for the next.
std::string fullPage(const std::string& tag) { return page(std::vector<std::string>(100, releaseJSON(tag))); }

TEST(UpdateFeed, ResolvesAgainstTheReleasesService) {
  const std::string feed = "https://github.com/o/r/releases/download/v{version}/update.json";
  const std::string agentFeed = "https://github.com/o/r/releases/download/agent-v{version}/update.json";
  const std::string page1 = "/repos/o/r/releases?per_page=100&page=1";
  const std::string page2 = "/repos/o/r/releases?per_page=100&page=2";
  struct Case {
    const char* name;
    std::string feed;
    std::vector<std::string> pages;
    std::string want;       // the manifest address
    std::string err;        // or the error
    // Counts the requests, so a search that stops too early or too late fails even when its result
    // is right.
    size_t requests;
  };
  // The bounds are tried from both sides: 99 entries, one short of a page, end the search after
  // one request, while eleven full pages are offered and only ten are asked for. The prefix v does
  // not fit web-1, so those pages hold nothing to return.
  const Case cases[] = {
      {"a feed without the placeholder is the manifest", "https://example.test/latest/update.json", {},
       "https://example.test/latest/update.json", "", 0},
      {"drafts and pre-releases are passed over", feed,
       {page({releaseJSON("v2.0.0", true), releaseJSON("v2.0.0-rc.1", false, true), releaseJSON("v1.9.0")})},
       "https://github.com/o/r/releases/download/v1.9.0/update.json", "", 1},
      {"the prefix must start the tag", agentFeed, {page({releaseJSON("v1.0.0"), releaseJSON("agent-v1.0.0")})},
       "https://github.com/o/r/releases/download/agent-v1.0.0/update.json", "", 1},
      {"a full page asks for the next", feed, {fullPage("web-1"), page({releaseJSON("v3.1.0")})},
       "https://github.com/o/r/releases/download/v3.1.0/update.json", "", 2},
      {"a short page ends the search", feed, {page(std::vector<std::string>(99, releaseJSON("web-1")))}, "",
       "no release is published in o/r tagged v", 1},
      {"ten full pages end the search", feed, std::vector<std::string>(11, fullPage("web-1")), "",
       "no release is published in o/r tagged v", 10},
      {"a tag is escaped as a path segment", feed, {page({releaseJSON("v1.0 beta/2")})},
       "https://github.com/o/r/releases/download/v1.0%20beta%2F2/update.json", "", 1},
      {"a page that is not a list of releases", feed, {R"({"message":"rate limited"})"}, "",
       "reading the releases of https://api.github.com/repos/o/r/releases?per_page=100&page=1: json: cannot "
       "unmarshal object into Go value of type []release",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReleasesService svc(c.pages);
    base::Result<std::string> got = ResolveFeed(base::Background(), c.feed, svc.fetch());
    if (c.err.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().Text();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.ok()) << *got;
      EXPECT_EQ(got.error().Text(), c.err);
    }
    std::vector<std::string> asked = svc.asked();
    EXPECT_EQ(asked.size(), c.requests);
    if (!asked.empty()) {
      EXPECT_EQ(asked[0], page1);
    }
    if (asked.size() > 1) {
      EXPECT_EQ(asked[1], page2);
    }
  }
}

// The text names the repository and prefix, so callers have to match the error by identity;
// base::Is must find errNoRelease through the %w wrapping.
TEST(UpdateFeed, NoReleaseIsRecognisable) {
  ReleasesService svc({"[]"});
  base::Result<std::string> got =
      ResolveFeed(base::Background(), "https://github.com/o/r/releases/download/v{version}/u.json", svc.fetch());
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(base::Is(got.error(), errNoRelease));
}

// The expected text is the fetch's own, which shows that getReleases, latestTagged and ResolveFeed
// add nothing to it.
TEST(UpdateFeed, FetchFailuresPassThrough) {
  ReleasesService svc({});
  Fetch failing = [](const base::Context&, const std::string& url) -> base::Result<Body> {
    return base::Errorf("GET %s: 503 Service Unavailable", url);
  };
  base::Result<std::string> got =
      ResolveFeed(base::Background(), "https://github.com/o/r/releases/download/v{version}/u.json", failing);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text(),
            "GET https://api.github.com/repos/o/r/releases?per_page=100&page=1: 503 Service Unavailable");
}

TEST(UpdateFeed, BodiesAreCutAtTheirLimit) {
  // A releases page is read up to its limit and cut there, so that it no
  // longer decodes.
  struct Case {
    size_t size;
    int64_t limit;
    size_t want;
  };
  // A body of exactly the limit comes back whole, and one byte more is cut without an error: 5
  // bytes against 4 give 4.
  const Case cases[] = {{0, 4, 0}, {3, 4, 3}, {4, 4, 4}, {5, 4, 4}, {100000, 65536, 65536}};
  for (const Case& c : cases) {
    auto body = base::http::StringBody(std::string(c.size, 'x'));
    base::Result<std::string> got = ReadAtMost(*body, c.limit);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->size(), c.want) << c.size;
  }
  EXPECT_EQ(kReleasesPageLimit, 64 << 20);
}

TEST(UpdateSignature, KeysAndSignatures) {
  testkit::SigningKey key = testkit::NewSigningKey();
  testkit::SigningKey other = testkit::NewSigningKey();
  const std::string file = "the update archive";
  // Sign is given the file but Verify the digest, so a signature covers the SHA-256 sum of the
  // archive and not its bytes.
  const std::string digest = base::Sha256Sum(file);
  const std::string good = key.Sign(file);

  struct KeyCase {
    std::string text;
    bool ok;
  };
  // Blanks and a newline around the key are accepted. The 31 and 33 byte rows lie either side of
  // the accepted length, 32, so the check is on the decoded bytes rather than on the text alone.
  const KeyCase keys[] = {
      {key.PublicText(), true},
      {"  " + key.PublicText() + "\n", true},
      {key.PublicText().substr(0, 43), false},
      {base::Base64Encode(std::string(31, 'k')), false},
      {base::Base64Encode(std::string(33, 'k')), false},
      {"not base64 at all!", false},
      {"", false},
  };
  for (const KeyCase& c : keys) {
    base::Result<std::string> parsed = ParsePublicKey(c.text);
    EXPECT_EQ(parsed.ok(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*parsed, key.publicKey);
    } else {
      EXPECT_EQ(parsed.error().Text(), "invalid update public key");
    }
  }

  struct SigCase {
    const char* name;
    std::string publicKey, message, signature;
    bool ok;
  };
  // Each failing row changes one thing from the good one. Cutting four characters takes off a
  // whole Base64 group, so the rest can still decode and the signature itself has to be refused.
  const SigCase sigs[] = {
      {"the digest signed with the key", key.publicKey, digest, good, true},
      {"other bytes", key.publicKey, base::Sha256Sum("another archive"), good, false},
      {"the file itself rather than its digest", key.publicKey, file, good, false},
      {"another key", other.publicKey, digest, good, false},
      {"a truncated signature", key.publicKey, digest, good.substr(0, good.size() - 4), false},
      {"text that is not Base64", key.publicKey, digest, "%%%", false},
      {"no signature", key.publicKey, digest, "", false},
  };
  for (const SigCase& c : sigs) {
    base::Error err = Verify(c.publicKey, c.message, c.signature);
    EXPECT_EQ(!err, c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(err.Text(), "the update is not signed with the app's key") << c.name;
    }
  }
}

TEST(UpdateManifest, DeltaForTheRunningVersion) {
  Manifest m;
  base::json::DecodeOptions exact;
  exact.ExactKeys = true;
  ASSERT_FALSE(base::json::Unmarshal(R"({"version":"2.0.0","url":"u","size":5,"signature":"s",
      "deltas":[{"from":"v1.0.0","url":"a"},{"from":"1.0.0","url":"b"},{"from":"1.0.0","url":"c"}],
      "previous":[{"version":"1.0.0","url":"p","size":3,"signature":"t"}]})",
                                     m, exact));
  ASSERT_NE(m.Delta("1.0.0"), nullptr);
  // Two deltas start from 1.0.0 and the first one listed, b, is taken; v1.0.0 reaches its own
  // entry because the leading v is not stripped.
  EXPECT_EQ(m.Delta("1.0.0")->URL, "b");
  EXPECT_EQ(m.Delta("v1.0.0")->URL, "a");
  EXPECT_EQ(m.Delta("1.0"), nullptr);
  ASSERT_EQ(m.Previous.size(), 1u);
  EXPECT_EQ(m.Previous[0].Size, 3);
}

}  // namespace
}  // namespace update
