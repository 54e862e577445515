// Which WebSocket addresses to dial: the address the service advertised at
// registration and, when the configured server should be preferred, the same
// endpoint on the server's own host first.
#pragma once

#include <string>
#include <vector>

#include "base/errors.h"

namespace agentcore {

// One or two routes, preferred first; "invalid websocket endpoint" when the
// advertised address is no ws/wss (or http/https) URL with a host.
base::Result<std::vector<std::string>> agentWebSocketRoutes(const std::string& server,
                                                            const std::string& wsURL);

}  // namespace agentcore
