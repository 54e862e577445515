// The network monitor of one agent run: every probe interval it looks at the
// interfaces, the service host's name resolution and the service's
// "/healthz". When the result changes it logs it, and when the service is
// reachable again it wakes the session (reconnect) and the printer re-report
// loop (printers) at once. The run keeps the monitor in its context, where
// every waiter finds its signal:
//
//   auto monitor = std::make_shared<networkMonitor>();
//   runCtx = withNetworkMonitor(runCtx, monitor);
//   base::Select({base::Recv(runCtx.Done()), base::Recv(networkRetrySignal(runCtx)), ...});
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/context.h"
#include "base/errors.h"
#include "base/http_client.h"
#include "pkg/agentcore/agent.h"
#include "pkg/agentcore/tcp_probe.h"

namespace agentcore {

// The result of one probe, compared as a whole.
struct networkSnapshot {
  std::string interfaces;  // "en0=192.168.1.20/24,...", sorted
  std::string dns;         // resolved addresses, sorted, joined with ","
  std::string state;       // "interface_unavailable", "invalid_server", "dns_failed",
                           // "server_unreachable", "server_http_%d", "ready"
  friend bool operator==(const networkSnapshot&, const networkSnapshot&) = default;
};

struct networkMonitor {
  base::Signal reconnect;  // the network is ready again: reconnect now
  base::Signal printers;   // the network is ready again: report the printers now

  // Probes every interval until ctx ends.
  void run(const base::Context& ctx, const std::string& server, const Hooks& hooks);
  // Logs a changed result; signals both queues when the new state is "ready".
  void observe(const std::optional<networkSnapshot>& previous, const networkSnapshot& next,
               const Hooks& hooks);
};

inline const base::ContextKey<std::shared_ptr<networkMonitor>> networkContextKey{
    "agentcore network monitor"};

base::Context withNetworkMonitor(const base::Context& ctx, std::shared_ptr<networkMonitor> monitor);

// The monitor's signals; a signal that never fires when ctx holds no monitor.
base::Signal networkRetrySignal(const base::Context& ctx);
base::Signal networkPrinterSignal(const base::Context& ctx);

using interfaceLister = std::function<base::Result<std::string>()>;

// One probe with the system's lister and resolver and a client of its own.
networkSnapshot probeNetwork(const base::Context& ctx, const std::string& server);
networkSnapshot probeNetworkWith(const base::Context& ctx, const std::string& server,
                                 const interfaceLister& lister, const hostResolver& resolver,
                                 const base::http::Client& client);

// The usable interface addresses: "name=address/prefix" of every interface
// that is up and not loopback, sorted and joined with ",".
base::Result<std::string> localNetworkAddresses();

}  // namespace agentcore
