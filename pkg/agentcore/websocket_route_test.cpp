/*
 * Runs agentWebSocketRoutes on tables of server and advertised addresses, with no network
 * involved. One table fixes the exact routes and their order, including the cases where the server
 * must be left out; the other holds advertised addresses that must be refused even though the
 * server is valid.
 */
#include "pkg/agentcore/websocket_route.h"

#include <gtest/gtest.h>

namespace agentcore {
namespace {

// In the base path case the server's "/api/" is joined to the endpoint, the query "ticket=t1" is
// kept and "#frag" is dropped, while the advertised route behind it stays unchanged. The first two
// cases pair an unusable server with an http or https address, so the result shows the scheme
// mapping alone. In the last case the server's trailing slash is trimmed, both routes come out
// equal, and one is returned.
TEST(WebSocketRoutes, PreferTheServersHostForTheConnectEndpoint) {
  using Routes = std::vector<std::string>;
  struct Case {
    const char* name;
    std::string server;
    std::string wsURL;
    Routes want;
  } cases[] = {
      {"https becomes wss", "not a server", "https://ws.example.com/socket", {"wss://ws.example.com/socket"}},
      {"http becomes ws", "", "http://ws.example.com:8080/socket?a=1", {"ws://ws.example.com:8080/socket?a=1"}},
      {"preferred route on the server's host and base path", "https://api.example.com:8443/api/",
       "wss://edge.example.net/v1/agents/connect?ticket=t1#frag",
       {"wss://api.example.com:8443/api/v1/agents/connect?ticket=t1",
        "wss://edge.example.net/v1/agents/connect?ticket=t1#frag"}},
      {"http server, ws advertised", "http://127.0.0.1:9000", "ws://10.0.0.5:81/x/v1/agents/connect",
       {"ws://127.0.0.1:9000/v1/agents/connect", "ws://10.0.0.5:81/x/v1/agents/connect"}},
      {"user information is dropped", "https://api.example.com", "wss://u:p@edge.example.net/v1/agents/connect",
       {"wss://api.example.com/v1/agents/connect", "wss://u:p@edge.example.net/v1/agents/connect"}},
      {"path not ending in the connect endpoint", "https://api.example.com", "wss://edge.example.net/v1/agents/other",
       {"wss://edge.example.net/v1/agents/other"}},
      {"server without a scheme", "api.example.com", "wss://edge.example.net/v1/agents/connect",
       {"wss://edge.example.net/v1/agents/connect"}},
      {"server with another scheme", "ftp://api.example.com", "wss://edge.example.net/v1/agents/connect",
       {"wss://edge.example.net/v1/agents/connect"}},
      {"wss advertised with an http server", "http://api.example.com", "wss://edge.example.net/v1/agents/connect",
       {"wss://edge.example.net/v1/agents/connect"}},
      {"preferred equals advertised", "https://api.example.com/", "wss://api.example.com/v1/agents/connect",
       {"wss://api.example.com/v1/agents/connect"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = agentWebSocketRoutes(c.server, c.wsURL);
    // Dereferencing got below needs a value, so a refusal ends the test here and prints its error.
    ASSERT_TRUE(got.ok()) << got.error().Text();
    // Compares whole lists, so a swapped order or an extra route fails as well as a wrong address.
    EXPECT_EQ(*got, c.want);
  }
}

TEST(WebSocketRoutes, RejectUnusableAdvertisedAddresses) {
  for (std::string bad : {"", "ftp://ws.example.com/v1/agents/connect", "wss:///v1/agents/connect",
                          "/v1/agents/connect", "ws://[::1", "mailto:agent@example.com"}) {
    SCOPED_TRACE(bad);
    // The server is one that would be preferred, so a refusal can come from the advertised address
    // alone.
    auto got = agentWebSocketRoutes("https://api.example.com", bad);
    ASSERT_FALSE(got.ok());
    // Callers get this one text for every kind of bad address, not the parser's own error.
    EXPECT_EQ(got.error().Text(), "invalid websocket endpoint");
  }
}

}  // namespace
}  // namespace agentcore
