/*
 * Tests the probe with substituted listers and resolvers against a fake cloud service, so that
 * each stage can fail on its own, and then the system's own resolver and interface list. The
 * monitor's observe is driven with handmade snapshots, without network or clock. The last test
 * runs the whole loop with a shortened interval. Tests that need a real interface address skip
 * themselves where there is only loopback.
 */
#include "pkg/agentcore/network.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "base/strings.h"
#include "pkg/agentcore/agent_test_util.h"
#include "pkg/agentcore/timings.h"
#include "testsupport/fake_cloud.h"

namespace agentcore {
namespace {

using agenttest::Recorder;

interfaceLister listerOf(base::Result<std::string> result) {
  return [result] { return result; };
}

// Ignores the host name. The addresses only fill the snapshot's dns field; the HTTP client still
// connects by the URL, so made-up addresses do not redirect the probe.
hostResolver resolverOf(base::Result<std::vector<std::string>> result) {
  return [result](const base::Context&, const std::string&) { return result; };
}

// Each row passes the stages before the one it names, and the fields of the stages after it must
// stay empty. The row order matters, because the requests are checked by index at the end.
TEST(ProbeNetwork, NamesTheFirstThingThatIsNotReady) {
  testsupport::FakeCloud cloud;
  cloud.SetResponse("/busy/healthz", {.Status = 503});
  cloud.SetResponse("/moved/healthz", {.Status = 301, .Body = ""});
  std::string gone;
  {
    // The inner scope ends this service before its URL is used, which leaves an address where
    // nobody answers.
    testsupport::FakeCloud closed;
    gone = closed.URL();
  }
  const auto upLister = listerOf(std::string("eth0=192.0.2.10/24"));
  const auto loopback = resolverOf(std::vector<std::string>{"127.0.0.2", "127.0.0.1"});
  struct Case {
    const char* name;
    std::string server;
    interfaceLister lister;
    hostResolver resolver;
    networkSnapshot want;
  } cases[] = {
      {"no interfaces", cloud.URL(), listerOf(std::string("")), loopback, {.state = "interface_unavailable"}},
      {"listing fails", cloud.URL(), listerOf(base::NewError("no netlink")), loopback,
       {.state = "interface_unavailable"}},
      {"no scheme", "api.example.com", upLister, loopback,
       {.interfaces = "eth0=192.0.2.10/24", .state = "invalid_server"}},
      {"ftp", "ftp://api.example.com", upLister, loopback,
       {.interfaces = "eth0=192.0.2.10/24", .state = "invalid_server"}},
      {"not resolved", cloud.URL(), upLister, resolverOf(base::NewError("no such host")),
       {.interfaces = "eth0=192.0.2.10/24", .state = "dns_failed"}},
      {"ready", cloud.URL() + "/?q=1#f", upLister, loopback,
       {.interfaces = "eth0=192.0.2.10/24", .dns = "127.0.0.1,127.0.0.2", .state = "ready"}},
      {"unhealthy", cloud.URL() + "/busy/", upLister, loopback,
       {.interfaces = "eth0=192.0.2.10/24", .dns = "127.0.0.1,127.0.0.2", .state = "server_http_503"}},
      {"redirect is the answer", cloud.URL() + "/moved", upLister, loopback,
       {.interfaces = "eth0=192.0.2.10/24", .dns = "127.0.0.1,127.0.0.2", .state = "server_http_301"}},
      {"nobody listens", gone, upLister, loopback,
       {.interfaces = "eth0=192.0.2.10/24", .dns = "127.0.0.1,127.0.0.2", .state = "server_unreachable"}},
  };
  // Redirects are off, as in the real probe, so the 301 itself becomes the state.
  base::http::Client client({.ConnectTimeout = 3 * base::Second, .FollowRedirects = false, .KeepAlive = false});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [ctx, release] = base::WithTimeout(base::Background(), 5 * base::Second);
    networkSnapshot got = probeNetworkWith(ctx, c.server, c.lister, c.resolver, client);
    release();
    EXPECT_EQ(got.state, c.want.state);
    EXPECT_EQ(got.interfaces, c.want.interfaces);
    EXPECT_EQ(got.dns, c.want.dns);
  }
  auto probes = cloud.Requests();
  // Only the ready, unhealthy and redirect rows reach this service; the earlier ones fail before a
  // request is made. Index 0 is therefore the ready row, whose "/?q=1#f" must arrive as "/healthz"
  // without a query.
  ASSERT_GE(probes.size(), 3u);
  EXPECT_EQ(probes[0].Path, "/healthz");
  EXPECT_EQ(probes[0].RawQuery, "");
  EXPECT_EQ(probes[1].Path, "/busy/healthz");
  EXPECT_FALSE(probes[0].Header.Has("Authorization"));
}

TEST(ProbeNetwork, TheSystemResolverAndInterfaceListWork) {
  auto addrs = systemResolveHost(base::Background(), "127.0.0.1");
  ASSERT_TRUE(addrs.ok()) << addrs.error().Text();
  EXPECT_EQ(*addrs, std::vector<std::string>{"127.0.0.1"});
  // The .invalid domain is reserved and has no hosts, so this lookup has to fail.
  EXPECT_FALSE(systemResolveHost(base::Background(), "no-such-host.invalid").ok());

  auto text = localNetworkAddresses();
  ASSERT_TRUE(text.ok()) << text.error().Text();
  if (text->empty()) GTEST_SKIP() << "no interface besides loopback";
  auto entries = base::Split(*text, ",");
  EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end()));
  for (const auto& e : entries) {
    // Names may not contain "=" or ",", the separators of the list. The "%" admits a scoped IPv6
    // address such as fe80::1%eth0.
    EXPECT_TRUE(RE2::FullMatch(e, R"([^=,]+=[0-9a-f.:%]+/\d{1,3})")) << e;
    EXPECT_FALSE(base::HasPrefix(e, "lo=")) << e;
  }
}

TEST(NetworkMonitor, LogsChangesAndSignalsWhenReady) {
  struct Step {
    networkSnapshot next;
    std::string log;  // "" when nothing is logged
    bool signals;
  } steps[] = {
      {{.interfaces = "en0=a", .state = "interface_unavailable"},
       "network check state=interface_unavailable interfaces_changed=false dns_changed=false", false},
      {{.interfaces = "en0=a", .state = "interface_unavailable"}, "", false},
      {{.interfaces = "en0=b", .dns = "1.1.1.1", .state = "ready"},
       "network check state=ready interfaces_changed=true dns_changed=true", true},
      {{.interfaces = "en0=b", .dns = "1.1.1.1", .state = "ready"}, "", false},
      {{.interfaces = "en0=b", .dns = "1.1.1.2", .state = "ready"},
       "network check state=ready interfaces_changed=false dns_changed=true", true},
      {{.interfaces = "en0=b", .dns = "1.1.1.2", .state = "server_http_503"},
       "network check state=server_http_503 interfaces_changed=false dns_changed=false", false},
  };
  networkMonitor m;
  std::optional<networkSnapshot> previous;
  for (const auto& s : steps) {
    // A new recorder for each step, so that its logs hold that step's line alone.
    Recorder rec;
    m.observe(previous, s.next, rec.hooks());
    previous = s.next;
    EXPECT_EQ(rec.logs(), s.log.empty() ? std::vector<std::string>{} : std::vector<std::string>{"info " + s.log});
    // Consuming also clears the signal, so one step's signal cannot satisfy the next.
    EXPECT_EQ(m.reconnect.TryConsume(), s.signals) << s.log;
    EXPECT_EQ(m.printers.TryConsume(), s.signals) << s.log;
  }
  // Signals sent while nobody waits collapse into one.
  Recorder rec;
  // Without a previous snapshot both calls count as changes, so each one notifies.
  m.observe(std::nullopt, {.state = "ready"}, rec.hooks());
  m.observe(std::nullopt, {.state = "ready"}, rec.hooks());
  EXPECT_TRUE(m.reconnect.TryConsume());
  EXPECT_FALSE(m.reconnect.TryConsume());
}

TEST(NetworkMonitor, SignalsAreFoundInTheContextOrNeverFire) {
  base::Signal absent = networkRetrySignal(base::Background());
  EXPECT_FALSE(absent.TryConsume());
  auto m = std::make_shared<networkMonitor>();
  base::Context ctx = withNetworkMonitor(base::Background(), m);
  // The lookup has to work from a derived context too, since waiters may hold one.
  auto [child, cancel] = base::WithCancel(ctx);
  m->printers.Notify();
  EXPECT_TRUE(networkPrinterSignal(child).TryConsume());
  // Only printers was notified; the two signals must not set each other off.
  EXPECT_FALSE(networkRetrySignal(child).TryConsume());
  cancel();
}

TEST(NetworkMonitor, RunProbesTheServiceAndEndsWithItsContext) {
  Timings t;
  t.networkProbeInterval = 20 * base::Millisecond;
  // Must be in force before the task starts, because run reads its interval and probe timeout
  // once, at the beginning.
  ScopedTimings shrink(t);
  testsupport::FakeCloud cloud;
  auto text = localNetworkAddresses();
  if (!text.ok() || text->empty()) GTEST_SKIP() << "no interface besides loopback";
  Recorder rec;
  auto m = std::make_shared<networkMonitor>();
  agenttest::ScopedTask monitor("the network monitor", [&](const base::Context& ctx) {
    m->run(ctx, cloud.URL() + "/api/", rec.hooks());
  });
  ASSERT_TRUE(rec.waitLog("info network check state=ready interfaces_changed=false dns_changed=false"));
  EXPECT_TRUE(m->reconnect.WaitFor(5 * base::Second));
  EXPECT_TRUE(m->printers.WaitFor(5 * base::Second));
  // Three requests mean that at least two probes followed the first, which gives the log count
  // below its meaning.
  ASSERT_TRUE(cloud.WaitForRequests("/api/healthz", 3, 5 * base::Second));
  // Stopped before the logs are counted, so no probe can add a line meanwhile.
  EXPECT_TRUE(monitor.stop(5 * base::Second));
  EXPECT_EQ(rec.logs().size(), 1u) << "identical probes log nothing";
}

}  // namespace
}  // namespace agentcore
