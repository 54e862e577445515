/*
 * Tests the agent's cloud-facing helpers: derived ids, command runs, status errors, registration
 * and the HTTP clients. Registration goes through a fake cloud that hands out prepared answers and
 * records requests, while the machine's identity comes from shell scripts put in place of the
 * ioreg tool. The ioreg path outlives the object that sets it, so a test that changes it must
 * reset it before it ends. The last test runs in a child process, because it checks what still
 * works during exit.
 */
#include "pkg/agentcore/cloud_api.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/fs.h"
#include "base/http.h"
#include "pkg/agentcore/job_worker.h"
#include "testsupport/death_tests.h"
#include "testsupport/fake_cloud.h"

namespace agentcore {
namespace {

// The call matters, not the value: as a namespace-scope initialiser it runs before the tests
// start. With gtest's threadsafe style the child of a death test runs the binary anew, so clients
// made by earlier tests don't exist in it yet.
const bool threadsafe = testsupport::UseThreadsafeDeathTests();

// The first id is checked against the well-known SHA-256 of "abc", which begins ba7816bf, so a
// change of hash, length or separator shows up here.
TEST(StableID, IsPrefixUnderscoreAnd24HexDigitsOfSha256) {
  EXPECT_EQ(stableID("comp", "abc"), "comp_ba7816bf8f01cfea414140de");
  std::string id = stableID("prnuid", "comp_x|Office Printer");
  ASSERT_EQ(id.size(), std::string("prnuid_").size() + 24);
  EXPECT_EQ(id.rfind("prnuid_", 0), 0u);
  // The search starts at 7, just past "prnuid_", whose own letters aren't all hex digits.
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 7), std::string::npos);
}

// Points detectMachineFingerprint at a script for the test's length.
class IoregScript {
 public:
  // Uses EXPECT rather than ASSERT, since gtest's fatal assertions return from the function and
  // can't be used in a constructor.
  explicit IoregScript(const std::string& body) {
    auto dir = base::fs::MkdirTemp("", "ioreg");
    EXPECT_TRUE(dir.ok());
    path_ = *dir + "/ioreg";
    EXPECT_FALSE(base::fs::WriteFile(path_, "#!/bin/sh\n" + body, 0755));
    setIoregPath(path_);
  }
  ~IoregScript() { setIoregPath(""); }

 private:
  std::string path_;
};

TEST(ComputerID, UsesTheHardwareUUIDAndFallsBackToTheHostName) {
  const std::string host = "studio.local";
  const std::string byHost = stableID("comp", "darwin|amd64|" + host);
  // The value is trimmed, so "  5C1A-77 " gives the same id as "5C1A-77". Output of a tool that
  // exits with 1 is ignored, even when it names a UUID.
  struct Case {
    const char* name;
    std::string script;
    std::string want;
  } cases[] = {
      {"uuid line",
       "echo '+-o Root'\necho '    \"IOPlatformUUID\" = \"  5C1A-77 \"'\necho '    \"IOPlatformSerialNumber\" = \"X\"'\n",
       stableID("comp", "darwin|amd64|5C1A-77")},
      {"spaces around equals", "echo '\"IOPlatformUUID\"=\"AB\"'\n", stableID("comp", "darwin|amd64|AB")},
      {"no uuid line", "echo '\"IOPlatformSerialNumber\" = \"X\"'\n", byHost},
      {"empty value", "echo '\"IOPlatformUUID\" = \"\"'\n", byHost},
      {"tool fails", "echo '\"IOPlatformUUID\" = \"AB\"'\nexit 1\n", byHost},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives for one pass only: its destructor resets the path before the next case installs its
    // own script.
    IoregScript script(c.script);
    EXPECT_EQ(DeriveComputerID(host), c.want);
  }
  // Here the tool can't be started at all, which must end in the host name's id just as a failing
  // script does.
  setIoregPath("/nonexistent/ioreg");
  EXPECT_EQ(detectMachineFingerprint(), "");
  EXPECT_EQ(DeriveComputerID(host), byHost);
  setIoregPath("");
}

TEST(LocalHostname, IsNeverBlank) { EXPECT_FALSE(LocalHostname().empty()); }

TEST(RunCommand, TrimsOutputAndDescribesFailures) {
  auto ok = runCommand("/bin/sh", {"-c", "echo '  hello  '; echo err >&2"});
  ASSERT_TRUE(ok.ok()) << ok.error().Text();
  // Only the ends of the whole output are trimmed: the blanks after "hello" stay because the
  // stderr text follows them.
  EXPECT_EQ(*ok, "hello  \nerr");

  auto failed = runCommand("/bin/sh", {"-c", "echo ' out '; exit 3"});
  ASSERT_FALSE(failed.ok());
  // The error names the program without its directory, then its arguments, the exit status and the
  // trimmed output.
  EXPECT_EQ(failed.error().Text(), "sh [-c echo ' out '; exit 3] failed: exit status 3, output=out");

  auto missing = runCommand("/nonexistent/lpstat", {"-p"});
  ASSERT_FALSE(missing.ok());
  // Only the start is compared, as the rest is the system's reason for the failed start.
  EXPECT_EQ(missing.error().Text().rfind("lpstat [-p] failed: ", 0), 0u) << missing.error().Text();
}

// A message that is blank, missing or not a string leaves just the status text. 599 has no
// standard text, hence the two colons in a row.
TEST(StatusErrors, CarryTheCodeAndTheServiceMessage) {
  struct Case {
    int code;
    std::string body;
    std::string want;
  } cases[] = {
      {401, "", "unexpected status: Unauthorized"},
      {403, R"({"message":"  computer disabled \n"})", "unexpected status: Forbidden: computer disabled"},
      {500, R"({"message":"   "})", "unexpected status: Internal Server Error"},
      {500, R"({"error":"x"})", "unexpected status: Internal Server Error"},
      {502, "<html>bad gateway</html>", "unexpected status: Bad Gateway"},
      {404, R"({"message": 7})", "unexpected status: Not Found"},
      {599, R"({"message":"odd"})", "unexpected status: : odd"},
      // The message lies past the 16384 bytes that are read.
      {500, R"({"pad":")" + std::string(17000, 'x') + R"(","message":"late"})",
       "unexpected status: Internal Server Error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    base::http::Response resp{.StatusCode = c.code, .Body = c.body};
    base::Error err = errStatusResponse(resp);
    EXPECT_EQ(err.Text(), c.want);
    const statusErr* s = base::As<statusErr>(err);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Code, c.code);
    // Wrapping with %w keeps the status error reachable, so callers may add context without hiding
    // a 401 or 403.
    EXPECT_EQ(isAgentAuthFailure(base::Errorf("register failed: %w", err)),
              c.code == 401 || c.code == 403);
  }
  // The same words without the status type don't count: the decision rests on the error's type and
  // code, not its text.
  EXPECT_FALSE(isAgentAuthFailure(base::NewError("unexpected status: Unauthorized")));
  EXPECT_FALSE(isAgentAuthFailure(base::Error()));
}

TEST(RegisterAgent, PostsTheComputerAndReadsTheAnswer) {
  testsupport::FakeCloud cloud;
  cloud.SetRegistration({.ComputerID = "c-42", .Token = "tok", .WSURL = "wss://ws.example/v1/agents/connect?k=1",
                         .ExpiresAt = "2030-01-02T03:04:05Z"});
  // The base URL ends in two slashes, yet the request must arrive at /base/v1/agents/register.
  auto resp = registerAgent(base::Background(), cloud.URL() + "/base//", "api-key", "host-1", "comp_1", "1.2.3");
  ASSERT_TRUE(resp.ok()) << resp.error().Text();
  EXPECT_EQ(resp->ComputerID, "c-42");
  EXPECT_EQ(resp->Token, "tok");
  EXPECT_EQ(resp->WSURL, "wss://ws.example/v1/agents/connect?k=1");
  EXPECT_EQ(resp->ExpiresAt.Format(base::RFC3339), "2030-01-02T03:04:05Z");

  auto reqs = cloud.Requests("/base/v1/agents/register");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Method, "POST");
  EXPECT_EQ(reqs[0].Header.Get("Authorization"), "Bearer api-key");
  EXPECT_EQ(reqs[0].Header.Get("Content-Type"), "application/json");
  base::json::Value body;
  ASSERT_FALSE(base::json::Unmarshal(reqs[0].Body, body));
  // Comparing the whole body also catches a field that was added, not just one that is wrong.
  EXPECT_EQ(body, base::json::Value(base::json::Value::Object{
                      {"hostname", "host-1"}, {"computer_uid", "comp_1"}, {"version", "1.2.3"}}));
}

// Text after the first JSON value is tolerated, and so are absent fields and a null expiry, but a
// field of the wrong type or an unparsable time fails the registration.
TEST(RegisterAgent, BadAnswersAreErrors) {
  struct Case {
    const char* name;
    testsupport::FakeCloudResponse resp;
    std::string want;  // prefix of the error text; "" means success
    bool auth;
  } cases[] = {
      {"unreadable json", {.Body = "{not json"}, "invalid character", false},
      {"empty body", {.Body = ""}, "EOF", false},
      {"bad expires_at", {.Body = R"({"token":"t","expires_at":"tomorrow"})"}, "parsing time", false},
      {"token of wrong type", {.Body = R"({"token":5})"}, "json: cannot unmarshal number", false},
      {"no fields at all", {.Body = R"({"unknown":1} trailing)"}, "", false},
      {"null expiry", {.Body = R"({"TOKEN":"t","expires_at":null})"}, "", false},
      {"forbidden", {.Status = 403, .Body = R"({"message":"no"})"}, "unexpected status: Forbidden: no", true},
      {"server error", {.Status = 500}, "unexpected status: Internal Server Error", false},
  };
  testsupport::FakeCloud cloud;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the answer of the case before, as one fake cloud serves them all.
    cloud.SetResponse("/v1/agents/register", c.resp);
    auto resp = registerAgent(base::Background(), cloud.URL(), "k", "h", "u", "v");
    if (c.want.empty()) {
      ASSERT_TRUE(resp.ok()) << resp.error().Text();
      // None of the successful cases gives an expiry, so the time must stay zero.
      EXPECT_TRUE(resp->ExpiresAt.IsZero());
      continue;
    }
    ASSERT_FALSE(resp.ok());
    EXPECT_EQ(resp.error().Text().rfind(c.want, 0), 0u) << resp.error().Text();
    EXPECT_EQ(isAgentAuthFailure(resp.error()), c.auth);
  }
}

// Takes the memory that the allocator holds freed, in every small size, and
// fills it, as later allocations would: an object destroyed and freed before
// now no longer reads as it was left.
void scribbleOverFreedMemory() {
  // Kept where the leak checker finds them: the process ends with them.
  static auto& taken = *new std::vector<void*>;
  // 256 sizes with 16 blocks each, about 8 MB in all; the blocks are kept, so each malloc has to
  // find other memory.
  for (size_t size = 16; size <= 4096; size += 16) {
    for (int i = 0; i < 16; ++i) taken.push_back(std::memset(std::malloc(size), 0xA5, size));
  }
}

TEST(ProcessWideClients, OutliveTheStaticObjectsThatExitDestroys) {
  EXPECT_EXIT(
      {
        // Registered before the clients exist, the handler runs after exit()
        // has destroyed every static object made later, as a cancelled run
        // or a job's download does that still uses the clients while the
        // process exits.
        std::atexit([] {
          // Must come before the calls below, or a destroyed client might still read as intact and
          // the test would pass by luck.
          scribbleOverFreedMemory();
          // The calls are expected to fail to connect and their results are dropped; what counts
          // is that they return, so that the child still exits with 0.
          const std::string nowhere = "http://127.0.0.1:1";
          (void)registerAgent(base::Background(), nowhere, "key", "host", "uid", "1.0");
          (void)fetchJobContent(nowhere + "/v1/agents/jobs/j1/content", "");
        });
        (void)cloudAPIClient();
        (void)agentHTTPClient();
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace agentcore
