/*
 * Probes in a fixed order (interfaces, server URL, name resolution, then a GET of the health path)
 * and stops at the first stage that fails, so the state names that stage and the fields of later
 * stages stay empty. The run loop passes each snapshot with its predecessor to observe, which
 * drops an identical one and otherwise logs it and, in the ready state, notifies both signals.
 * Waiters reach the signals through the monitor in their context, so that context must derive from
 * the one withNetworkMonitor returned.
 */
#include "pkg/agentcore/network.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "base/format.h"
#include "base/strings.h"
#include "base/task.h"
#include "base/timer.h"
#include "base/url.h"
#include "pkg/agentcore/cloud_api.h"
#include "pkg/agentcore/timings.h"

namespace agentcore {

namespace {

constexpr int64_t kHealthBodyLimit = 4096;
// Returned by the body callback to end the transfer early; the probe recognises it and does not
// count it as a failure.
const base::Error& errBodyDone = base::NewSentinel("health body read far enough");

int prefixBits(const sockaddr* mask, int family) {
  if (!mask) return family == AF_INET ? 32 : 128;
  const unsigned char* bytes;
  size_t n;
  if (family == AF_INET) {
    bytes = reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(mask)->sin_addr);
    n = 4;
  } else {
    bytes = reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr);
    n = 16;
  }
  int bits = 0;
  for (size_t i = 0; i < n; ++i) bits += std::popcount(static_cast<unsigned>(bytes[i]));
  return bits;
}


}  // namespace

base::Context withNetworkMonitor(const base::Context& ctx, std::shared_ptr<networkMonitor> monitor) {
  return base::WithValue(ctx, networkContextKey, std::move(monitor));
}

base::Signal networkRetrySignal(const base::Context& ctx) {
  // The key may be absent, or present with a null pointer; both lead to a fresh signal that nobody
  // notifies.
  if (auto m = ctx.Value(networkContextKey); m && *m) return (*m)->reconnect;
  return base::Signal();
}

base::Signal networkPrinterSignal(const base::Context& ctx) {
  if (auto m = ctx.Value(networkContextKey); m && *m) return (*m)->printers;
  return base::Signal();
}

base::Result<std::string> localNetworkAddresses() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    return base::Errorf("route ip+net: %s", std::strerror(errno));
  }
  std::vector<std::string> entries;
  for (ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
    if (!(ifa->ifa_flags & IFF_UP) || (ifa->ifa_flags & IFF_LOOPBACK)) continue;
    // An interface can be listed without an address, so this must come before the family is read.
    if (!ifa->ifa_addr) continue;
    int family = ifa->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    entries.push_back(base::Sprintf("%s=%s/%d", ifa->ifa_name, ipText(ifa->ifa_addr),
                                    prefixBits(ifa->ifa_netmask, family)));
  }
  freeifaddrs(list);
  // Snapshots compare this text, so the order of the system's list must not look like a change.
  std::sort(entries.begin(), entries.end());
  return base::Join(entries, ",");
}

networkSnapshot probeNetworkWith(const base::Context& ctx, const std::string& server,
                                 const interfaceLister& lister, const hostResolver& resolver,
                                 const base::http::Client& client) {
  networkSnapshot snap{.state = "interface_unavailable"};
  auto interfaces = lister();
  if (!interfaces.ok()) return snap;
  snap.interfaces = *interfaces;
  if (snap.interfaces.empty()) return snap;

  auto u = base::ParseUrl(server);
  if (!u.ok() || u->Hostname().empty() || (u->Scheme != "http" && u->Scheme != "https")) {
    snap.state = "invalid_server";
    return snap;
  }
  auto addrs = resolver(ctx, u->Hostname());
  if (!addrs.ok()) {
    snap.state = "dns_failed";
    return snap;
  }
  std::vector<std::string> sorted = *addrs;
  std::sort(sorted.begin(), sorted.end());
  snap.dns = base::Join(sorted, ",");

  base::Url health = *u;
  // Trailing slashes go first: "/api/" becomes "/api/healthz", and "/" becomes "/healthz".
  health.Path = base::TrimRight(health.Path, "/") + "/healthz";
  health.RawPath.clear();
  health.RawQuery.clear();
  health.ForceQuery = false;
  health.Fragment.clear();
  health.RawFragment.clear();
  health.User.reset();
  auto req = base::http::NewRequest("GET", health.String());
  if (!req.ok()) {
    snap.state = "invalid_server";
    return snap;
  }
  int status = 0;
  int64_t read = 0;
  base::http::BodyOptions body{
      .OnHeader =
          [&](const base::http::Response& r) {
            // Kept here because a body cut short ends in an error, which leaves no response to
            // take the status from.
            status = r.StatusCode;
            return base::Error();
          },
      .OnData =
          [&](std::string_view piece) {
            read += static_cast<int64_t>(piece.size());
            return read >= kHealthBodyLimit ? errBodyDone : base::Error();
          },
  };
  auto resp = client.Do(ctx, *req, body);
  if (!resp.ok() && !base::Is(resp.error(), errBodyDone)) {
    snap.state = "server_unreachable";
    return snap;
  }
  if (resp.ok()) status = resp->StatusCode;
  // Only 200 counts as ready; a 204 gives "server_http_204".
  snap.state = status == 200 ? "ready" : base::Sprintf("server_http_%d", status);
  return snap;
}

networkSnapshot probeNetwork(const base::Context& ctx, const std::string& server) {
  // A new client without keep-alive makes each probe open its own connection instead of reusing
  // one from before a network change.
  base::http::Client client({.ConnectTimeout = timings().networkConnectTimeout,
                             .FollowRedirects = false,
                             .KeepAlive = false,
                             .ProxyFromEnvironment = true});
  networkSnapshot snap = probeNetworkWith(ctx, server, localNetworkAddresses, systemResolveHost, client);
  client.CloseIdleConnections();
  return snap;
}

void networkMonitor::observe(const std::optional<networkSnapshot>& previous,
                             const networkSnapshot& next, const Hooks& hooks) {
  if (previous && *previous == next) return;
  bool interfacesChanged = previous && previous->interfaces != next.interfaces;
  bool dnsChanged = previous && previous->dns != next.dns;
  logf(hooks, "info", "network check state=%s interfaces_changed=%t dns_changed=%t", next.state,
       interfacesChanged, dnsChanged);
  // A change from ready to ready, such as a new DNS address, notifies again.
  if (next.state == "ready") {
    reconnect.Notify();
    printers.Notify();
  }
}

void networkMonitor::run(const base::Context& ctx, const std::string& server, const Hooks& hooks) {
  const Timings t = timings();
  base::Timer ticker = base::NewTimer(t.networkProbeInterval);
  std::optional<networkSnapshot> previous;
  for (;;) {
    if (base::Select({base::Recv(ctx.Done()), base::Recv(ticker)}) == 0) {
      ticker.Stop();
      return;
    }
    // Restarted before the probe, so the time the probe takes counts towards the interval.
    ticker.Reset(t.networkProbeInterval);
    auto [probeCtx, release] = base::WithTimeout(ctx, t.networkProbeTimeout);
    networkSnapshot next = probeNetwork(probeCtx, server);
    release();
    // A probe cut off by the end of the run says nothing about the network, so its result is
    // dropped. Only the outer context is asked: a probe that hits its own timeout is still
    // observed.
    if (ctx.Err()) {
      ticker.Stop();
      return;
    }
    observe(previous, next, hooks);
    previous = next;
  }
}

}  // namespace agentcore
