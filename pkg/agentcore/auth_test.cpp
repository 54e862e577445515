#include "pkg/agentcore/auth.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "pkg/agentcore/cloud_api.h"
#include "testsupport/fake_cloud.h"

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
  EXPECT_TRUE(cloud.Requests().empty());
}

TEST(ResolveAuthToken, SignsInWithTheTrimmedLowerCaseEmailAndTheExactPassword) {
  testsupport::FakeCloud cloud;
  cloud.SetLoginToken("  user-token\n");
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
    testsupport::FakeCloud gone;
    url = gone.URL();
  }
  base::http::Client client({.Timeout = 5 * base::Second});
  auto got = loginUserToken(base::Background(), url, "a@b.c", "pw", &client);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text().rfind("login failed: ", 0), 0u) << got.error().Text();
  EXPECT_FALSE(isAgentAuthFailure(got.error()));
}

}  // namespace
}  // namespace agentcore
