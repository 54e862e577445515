/*
 * Checks the choice of credential, the sign-in exchange, and how the agent's cloud calls behave
 * when the service stalls. The first tests talk to a FakeCloud and compare requests and error
 * texts exactly. The later ones run each entry of kCloudCalls against a stallingService, which
 * sends the start of an answer and then goes silent. callWithin runs such a call on a task of its
 * own, so that a call that hangs fails the test instead of blocking it. Two ways to end are
 * covered: the time bound running out, and the error body reaching its size limit.
 */
#include "pkg/agentcore/auth.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

#include "base/chan.h"
#include "base/format.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/task.h"
#include "pkg/agentcore/cloud_api.h"
#include "pkg/agentcore/printer_reports.h"
#include "pkg/agentcore/timings.h"
#include "testsupport/fake_cloud.h"
#include "testsupport/tcp_listener.h"

namespace agentcore {
namespace {

TEST(ResolveAuthToken, ChoosesTheCredentialWithoutTheNetworkWhenItCan) {
  struct Case {
    AuthConfig cfg;
    std::string token;
    std::string err;
  } cases[] = {
      {{.APIKey = "  key-1 \t", .Email = "a@b.c", .Password = "p"}, "key-1", ""},
      {{}, "", "missing credentials: set api key or email/password"},
      {{.APIKey = "   "}, "", "missing credentials: set api key or email/password"},
      {{.Password = "p"}, "", "missing email"},
      {{.Email = "  ", .Password = "p"}, "", "missing email"},
      {{.Email = "a@b.c"}, "", "missing password"},
  };
  testsupport::FakeCloud cloud;
  // Each case is copied, as the server's address is known only at run time and has to be filled
  // in.
  for (auto c : cases) {
    c.cfg.Server = cloud.URL();
    auto got = ResolveAuthToken(base::Background(), c.cfg);
    if (c.err.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().Text();
      EXPECT_EQ(*got, c.token);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Text(), c.err);
    }
  }
  // Holds for the key and for the incomplete credentials alike: neither may reach the service.
  EXPECT_TRUE(cloud.Requests().empty());
}

TEST(ResolveAuthToken, SignsInWithTheTrimmedLowerCaseEmailAndTheExactPassword) {
  testsupport::FakeCloud cloud;
  cloud.SetLoginToken("  user-token\n");
  // The blank key must fall through to the sign-in, and the slash after the server's address must
  // not be doubled in the request path. The password is one space, to show that it is neither
  // trimmed nor taken as missing.
  auto got = ResolveAuthToken(base::Background(), {.Server = cloud.URL() + "/", .APIKey = "  ",
                                                   .Email = "  Ada@Example.COM ", .Password = " "});
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(*got, "user-token");
  auto reqs = cloud.Requests("/v1/auth/login");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Method, "POST");
  EXPECT_EQ(reqs[0].Header.Get("Content-Type"), "application/json");
  EXPECT_FALSE(reqs[0].Header.Has("Authorization"));
  base::json::Value body;
  ASSERT_FALSE(base::json::Unmarshal(reqs[0].Body, body));
  EXPECT_EQ(body, base::json::Value(base::json::Value::Object{{"email", "ada@example.com"},
                                                              {"password", " "}}));
}

TEST(LoginUserToken, FailuresNameTheCause) {
  struct Case {
    const char* name;
    testsupport::FakeCloudResponse resp;
    std::string want;
    // Whether isAgentAuthFailure must hold for the error: true for the 401 and 403 cases, false
    // for the 500 and for answers without a usable token.
    bool auth;
  } cases[] = {
      {"blank token", {.Body = R"({"token":"   "})"}, "login failed: response missing token", false},
      {"no token", {.Body = R"({})"}, "login failed: response missing token", false},
      {"not json", {.Body = "<html>"}, "login failed: invalid character '<' looking for beginning of value", false},
      {"rejected", {.Status = 401, .Body = "  bad password \n"},
       "login failed: unexpected status: Unauthorized: status=401 body=bad password", true},
      {"forbidden with json", {.Status = 403, .Body = R"({"message":"locked"})"},
       R"(login failed: unexpected status: Forbidden: status=403 body={"message":"locked"})", true},
      {"long body", {.Status = 500, .Body = std::string(5000, 'x')},
       "login failed: unexpected status: Internal Server Error: status=500 body=" + std::string(4096, 'x'), false},
  };
  testsupport::FakeCloud cloud;
  // The error text is compared whole. In the long body case 5000 bytes are sent and 4096 must come
  // back, the limit that loginUserToken gives to doCloudRequest.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud.SetResponse("/v1/auth/login", c.resp);
    auto got = loginUserToken(base::Background(), cloud.URL(), "a@b.c", "pw", nullptr);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Text(), c.want);
    EXPECT_EQ(isAgentAuthFailure(got.error()), c.auth);
  }
}

TEST(LoginUserToken, AnUnreachableServiceIsALoginFailure) {
  std::string url;
  {
    // Lives only for this block, so that its address is left over with no service behind it.
    testsupport::FakeCloud gone;
    url = gone.URL();
  }
  // Its 5 s are shorter than the cloud API's bound, so doCloudRequest leaves the client's own
  // time-out in charge.
  base::http::Client client({.Timeout = 5 * base::Second});
  auto got = loginUserToken(base::Background(), url, "a@b.c", "pw", &client);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text().rfind("login failed: ", 0), 0u) << got.error().Text();
  // No status ever arrived, so the failure must not be taken for a refused credential.
  EXPECT_FALSE(isAgentAuthFailure(got.error()));
}

// A service that answers every request with the given text, the start of an
// answer at most, then sends nothing more until it is stopped. An empty text
// answers nothing at all.
class stallingService {
 public:
  explicit stallingService(std::string answer) : answer_(std::move(answer)) {
    EXPECT_FALSE(listener_.Start("127.0.0.1", 0, [this](int fd) { serve(fd); }));
  }
  // Runs before the members are destroyed, as serve still reads answer_ and uses listener_.
  ~stallingService() { listener_.Shutdown(); }
  std::string url() const { return base::Sprintf("http://127.0.0.1:%d", listener_.Port()); }

 private:
  void serve(int fd) {
    answer(fd);
    ::close(fd);
  }
  void answer(int fd) {
    std::string head;
    char buf[4096];
    // Waits for the blank line that ends the request's head; the rest of a request body is not
    // waited for. A peer that closes earlier gets no answer.
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = listener_.Read(fd, buf, sizeof buf);
      if (n <= 0) return;
      head.append(buf, static_cast<size_t>(n));
    }
    // The caller may already have given up and closed. Without MSG_NOSIGNAL, sending then could
    // end the whole test process with SIGPIPE.
    if (!answer_.empty()) (void)::send(fd, answer_.data(), answer_.size(), MSG_NOSIGNAL);
    // Keeps the connection open until Pause reports the stop. Returning sooner would close it, and
    // the caller would see a broken answer instead of a stalled one.
    while (listener_.Pause(base::Second)) {
    }
  }

  std::string answer_;
  testsupport::TcpListener listener_{"stalling service"};
};

// The head of an answer that announces a body far longer than bodyStart.
std::string stalledAnswer(int status, const std::string& bodyStart) {
  // The announced 100000000 bytes never come, so a reader that wants the whole body goes on
  // waiting after bodyStart.
  return base::Sprintf("HTTP/1.1 %d Stalled\r\nContent-Type: application/json\r\n"
                       "Content-Length: 100000000\r\n\r\n",
                       status) +
         bodyStart;
}

// Every call of the agent to the cloud service, as the agent makes it.
struct cloudCall {
  const char* name;
  const char* path;
  std::function<base::Error(const std::string& server)> call;
};

// CloudErrorBodies picks entries 0, 2 and 3 by index, so a new entry belongs at the end.
const cloudCall kCloudCalls[] = {
    {"sign-in", "/v1/auth/login",
     [](const std::string& server) {
       return loginUserToken(base::Background(), server, "a@b.c", "pw", nullptr).error();
     }},
    {"sign-in through a client without a time-out", "/v1/auth/login",
     [](const std::string& server) {
       return loginUserToken(base::Background(), server, "a@b.c", "pw", &base::http::DefaultClient()).error();
     }},
    {"registration", "/v1/agents/register",
     [](const std::string& server) {
       return registerAgent(base::Background(), server, "key", "host", "comp_1", "1.0").error();
     }},
    {"printer report", "/v1/agents/printers/report",
     [](const std::string& server) {
       return reportPrinters(base::Background(), server, "token", "comp_1", {{.Name = "Office"}}).error();
     }},
};

// The call's error, or nullopt when it had not returned within bound.
std::optional<base::Error> callWithin(const cloudCall& c, const std::string& server, base::Duration bound) {
  // Room for one result lets the task finish its Send even when the wait below has timed out and
  // nobody receives. The task holds copies for the same reason: it may outlive this function.
  base::Chan<base::Error> result(1);
  base::Go([call = c.call, server, result] { result.Send(call(server)); });
  std::optional<base::Error> err;
  // Select gives the index of the case that was ready; 0 is the result, anything else the
  // time-out.
  if (base::Select({base::Recv(result, &err), base::After(bound)}) != 0) return std::nullopt;
  return err;
}

TEST(CloudCalls, EndWithinTheirTimeBoundWhateverStalls) {
  Timings t;
  // Short enough to run every pairing of call and stall, yet the calls still pass through the
  // clients they use in earnest.
  t.cloudAPITimeout = 300 * base::Millisecond;
  ScopedTimings shrink(t);
  struct Stall {
    const char* name;
    std::string answer;
  } stalls[] = {
      {"no answer", ""},
      {"a short error body", stalledAnswer(401, R"({"message":"no)")},
      {"a success body", stalledAnswer(200, R"({"token":"t)")},
  };
  for (const cloudCall& c : kCloudCalls) {
    for (const Stall& stall : stalls) {
      SCOPED_TRACE(std::string(c.name) + ", " + stall.name);
      stallingService service(stall.answer);
      // Far less than the cloud client's 30 s, which the bound above replaces.
      auto err = callWithin(c, service.url(), 10 * base::Second);
      ASSERT_TRUE(err.has_value()) << "the call waits for a service that stalls";
      // An unfinished success body must be an error too; half a token is no answer.
      ASSERT_TRUE(*err);
      std::string text = err->Text();
      if (stall.name == std::string("a short error body")) {
        // What arrived of the refusal is the answer, and it counts as one.
        EXPECT_TRUE(isAgentAuthFailure(*err)) << text;
        EXPECT_TRUE(base::Contains(text, "unexpected status: Unauthorized")) << text;
      } else {
        // Only the end is compared, since the sign-in puts "login failed: " in front of the same
        // cause.
        EXPECT_TRUE(base::HasSuffix(text, base::Sprintf(R"(Post "%s%s": context deadline exceeded)",
                                                        service.url(), c.path)))
            << text;
      }
    }
  }
}

TEST(CloudErrorBodies, AreReadOnlyAsFarAsTheirLimitWhenTheBodyNeverEnds) {
  struct Case {
    const cloudCall& call;
    int status;
    std::string bodyStart;
    std::string want;
  };
  // Longer than the 16384 bytes that are read of a registration's error body. The cut falls in the
  // white space after the JSON object, so the message can still be decoded.
  const std::string padding(20000, ' ');
  // The sign-in quotes the raw body up to 4096 bytes: "denied " takes 7, which leaves 4089 of the
  // 5000 x. The registration adds the decoded message, while the printer report gives the status
  // alone.
  const Case cases[] = {
      {kCloudCalls[0], 401, "denied " + std::string(5000, 'x'),
       "login failed: unexpected status: Unauthorized: status=401 body=denied " + std::string(4089, 'x')},
      {kCloudCalls[2], 403, R"({"message":"computer blocked"})" + padding,
       "unexpected status: Forbidden: computer blocked"},
      {kCloudCalls[3], 403, R"({"message":"computer blocked"})" + padding, "unexpected status: Forbidden"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call.name);
    stallingService service(stalledAnswer(c.status, c.bodyStart));
    // Far less than the cloud client's own 30 s: the limit ends the read.
    auto err = callWithin(c.call, service.url(), 10 * base::Second);
    ASSERT_TRUE(err.has_value()) << "the call waits for an error body that never ends";
    EXPECT_EQ(err->Text(), c.want);
    // Ending the read early must not lose the status: 401 and 403 still count as refusals.
    EXPECT_TRUE(isAgentAuthFailure(*err));
  }
}

}  // namespace
}  // namespace agentcore
