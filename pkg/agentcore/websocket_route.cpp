/*
 * Builds the ordered list of addresses to dial. The advertised URL is validated first and is part
 * of every successful result; the configured server merely decides whether another route goes
 * ahead of it. An unusable server is therefore no error.
 */
#include "pkg/agentcore/websocket_route.h"

#include "base/strings.h"
#include "base/url.h"

namespace agentcore {

namespace {

constexpr std::string_view kConnectPath = "/v1/agents/connect";

std::string wsScheme(const std::string& scheme) {
  if (scheme == "https") return "wss";
  if (scheme == "http") return "ws";
  return scheme;
}

}  // namespace

base::Result<std::vector<std::string>> agentWebSocketRoutes(const std::string& server,
                                                            const std::string& wsURL) {
  const base::Error invalid = base::NewError("invalid websocket endpoint");
  auto advertised = base::ParseUrl(wsURL);
  if (!advertised.ok()) return invalid;
  // Mapped before the check below, so http and https pass as ws and wss, while a scheme such as
  // ftp stays as it is and is refused.
  advertised->Scheme = wsScheme(advertised->Scheme);
  if (advertised->Host.empty() || (advertised->Scheme != "ws" && advertised->Scheme != "wss")) {
    return invalid;
  }
  std::string advertisedRoute = advertised->String();

  auto srv = base::ParseUrl(server);
  // The last condition keeps an unencrypted ws route from going ahead of an advertised wss one.
  // The opposite mix, ws advertised with an https server, puts wss first.
  bool preferred = srv.ok() && !srv->Host.empty() &&
                   (srv->Scheme == "http" || srv->Scheme == "https") &&
                   base::HasSuffix(advertised->Path, kConnectPath) &&
                   !(advertised->Scheme == "wss" && srv->Scheme == "http");
  if (!preferred) return std::vector<std::string>{advertisedRoute};

  // Starting from a copy keeps the advertised query, which may carry a ticket the service expects
  // back.
  base::Url route = *advertised;
  route.Scheme = wsScheme(srv->Scheme);
  route.Host = srv->Host;
  // User information given for the advertised host must not go to another host.
  route.User.reset();
  // The server's base path replaces whatever preceded the endpoint: "/api/" gives
  // "/api/v1/agents/connect", and without the trim there would be a double slash.
  route.Path = base::TrimRight(srv->Path, "/") + std::string(kConnectPath);
  // Holds the encoded form of the advertised path, which no longer matches Path.
  route.RawPath.clear();
  route.Fragment.clear();
  route.RawFragment.clear();
  std::string preferredRoute = route.String();
  // Without this the same address would be dialled twice after a failure.
  if (preferredRoute == advertisedRoute) return std::vector<std::string>{advertisedRoute};
  return std::vector<std::string>{preferredRoute, advertisedRoute};
}

}  // namespace agentcore
