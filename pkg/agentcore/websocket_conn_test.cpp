/*
 * Checks with real dials that dialWebSocket takes its proxy from the environment. Each case sets
 * one proxy variable, dials a host name that the proxy alone can reach, and compares the proxy's
 * request list before and after. Proxy and fake service are shared by the cases, so requests are
 * counted as differences and the fake's connections once at the end.
 */
#include "pkg/agentcore/websocket_conn.h"

#include <gtest/gtest.h>

#include "base/url.h"
#include "testsupport/connect_proxy.h"
#include "testsupport/fake_cloud.h"
#include "testsupport/scoped_env.h"

namespace agentcore {
namespace {

TEST(AgentWebSocketDial, GoesThroughTheProxyTheEnvironmentNames) {
  testsupport::FakeCloud cloud;
  testsupport::ConnectProxy proxy;
  ASSERT_FALSE(proxy.Start());
  auto server = base::ParseUrl(cloud.URL());
  ASSERT_TRUE(server.ok());
  // Nothing resolves cloud.test: only the proxy, which tunnels to loopback, reaches the fake.
  const std::string host = "cloud.test:" + server->Port();
  struct Case {
    const char* name;
    std::string url;
    std::string variable, noProxy;
    bool tunnelled;
    bool connects;  // the fake speaks no TLS, so a wss dial ends after the tunnel
  };
  const Case cases[] = {
      {"ws through HTTP_PROXY", "ws://" + host + "/v1/agents/connect", "HTTP_PROXY", "", true, true},
      {"wss through https_proxy", "wss://" + host + "/v1/agents/connect", "https_proxy", "", true, false},
      {"host covered by NO_PROXY", "ws://" + host + "/v1/agents/connect", "http_proxy", ".test", false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScopedEnv env;
    // Both spellings of each variable are cleared, so neither the machine's own settings nor an
    // earlier case can choose the route.
    for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"}) {
      env.Unset(name);
    }
    env.Set(c.variable, proxy.URL());
    if (!c.noProxy.empty()) env.Set("NO_PROXY", c.noProxy);
    // The list grows over the cases: the second starts with one request already recorded and must
    // end with two.
    size_t asked = proxy.Requests().size();

    auto [ctx, cancel] = base::WithTimeout(base::Background(), 5 * base::Second);
    agentDial dial = dialWebSocket(ctx, c.url);
    cancel();

    std::vector<std::string> requests = proxy.Requests();
    if (c.tunnelled) {
      // Must stop the test on failure, since back() on an empty list is undefined.
      ASSERT_EQ(requests.size(), asked + 1);
      EXPECT_EQ(requests.back(), "CONNECT " + host);
    } else {
      EXPECT_EQ(requests.size(), asked);
    }
    // With NO_PROXY covering the host the dial goes direct, and fails because the name does not
    // resolve.
    EXPECT_EQ(dial.conn != nullptr, c.connects) << (dial.err ? dial.err.Text() : "");
    if (dial.conn) dial.conn->close();
  }
  // Just the plain ws case completes a handshake; the wss dial ends at TLS and the direct one
  // never finds the host.
  EXPECT_EQ(cloud.Connections(), 1);
}

}  // namespace
}  // namespace agentcore
