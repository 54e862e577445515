/*
 * Checks that printer probes end in time when the name server stays silent, and that numeric
 * addresses cause no lookup. unansweredLookups replaces the process-wide lookup with one that
 * counts the call and then blocks until the fixture is destroyed. The first test shortens the
 * timings, runs each probe on a task of its own, and compares the probe's text and the number of
 * lookups its host caused.
 */
#include "pkg/agentcore/tcp_probe.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>

#include "base/chan.h"
#include "base/format.h"
#include "base/task.h"
#include "pkg/agentcore/discovery.h"
#include "pkg/agentcore/timings.h"
#include "pkg/agentcore/zpl.h"

namespace agentcore {
namespace {

// A name server that never answers: every lookup blocks, deaf to any
// context, as getaddrinfo does, until the fixture goes.
class unansweredLookups {
 public:
  unansweredLookups()
      : lookup_([release = release_, calls = calls_](const std::string& host)
                    -> base::Result<std::vector<std::string>> {
          {
            std::lock_guard lock(calls->mu);
            ++calls->byHost[host];
          }
          calls->changed.notify_all();
          release.Recv();
          return base::Errorf("lookup %s: no answer", host);
        }) {}
  // Runs before the members go: closing the channel lets every blocked lookup return.
  ~unansweredLookups() { release_.Close(); }

  int calls(const std::string& host) const {
    std::lock_guard lock(calls_->mu);
    return calls_->byHost[host];
  }
  // The lookups of host once the first has started (its task may start late).
  int callsOnceStarted(const std::string& host) const {
    std::unique_lock lock(calls_->mu);
    // Gives up after 10 s and then returns 0, which fails the caller's comparison.
    calls_->changed.wait_for(lock, std::chrono::seconds(10), [&] { return calls_->byHost[host] > 0; });
    return calls_->byHost[host];
  }

 private:
  struct counts {
    std::mutex mu;
    std::condition_variable changed;
    std::map<std::string, int> byHost;
  };
  base::Chan<bool> release_{0};
  // Shared with the lookup function, since a lookup's task may still use the counts after the
  // fixture has gone.
  std::shared_ptr<counts> calls_ = std::make_shared<counts>();
  // Declared last, because its initializer copies release_ and calls_, which must exist by then.
  scopedHostLookup lookup_;
};

TEST(ProbeBounds, CoverTheNameLookup) {
  Timings t;
  t.deviceProbeTimeout = 100 * base::Millisecond;
  t.zebraProbeTimeout = 100 * base::Millisecond;
  t.zebraConnectTimeout = 100 * base::Millisecond;
  ScopedTimings shrink(t);
  unansweredLookups nameServer;
  rememberZebraPrinterHost("Zebra_Stalled_Reach", "reach.stalled.test");
  rememberZebraPrinterHost("Zebra_Stalled_Preflight", "preflight.stalled.test:9100");

  struct Case {
    const char* name;
    std::function<std::string()> probe;
    std::string want;
    std::string host;
    // 2 would mean that a later attempt missed the first one's flight, which stays in the map
    // while the lookup blocks.
    int lookups;  // one lookup, shared by every attempt while it lasts
  };
  const Case cases[] = {
      {"device URI probe (discovery)",
       [] { return printerStatusFromDeviceURI("socket://device.stalled.test"); }, "offline",
       "device.stalled.test", 1},
      {"label printer reachability (discovery)",
       [] {
         PrinterInfo p{.Name = "Zebra_Stalled_Reach", .Status = "online"};
         applyZebraReachability(p);
         return p.Status + " " + p.StatusReason;
       },
       "offline zebra_tcp_probe_failed_twice", "reach.stalled.test", 1},
      {"label preflight: no answer is no objection",
       [] {
         base::Error err = zebraPreflight("Zebra_Stalled_Preflight");
         return err ? err.Text() : "go ahead";
       },
       "go ahead", "preflight.stalled.test", 1},
      {"label host status",
       [] { return queryZebraHostStatus("status.stalled.test").error().Text(); },
       "dial tcp status.stalled.test:9100: lookup status.stalled.test: context deadline exceeded",
       "status.stalled.test", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Room for one value lets the task finish its Send even when the test has stopped waiting.
    base::Chan<std::string> result(1);
    base::Go([probe = c.probe, result] { result.Send(probe()); });
    std::optional<std::string> got;
    ASSERT_EQ(base::Select({base::Recv(result, &got), base::After(10 * base::Second)}), 0)
        << "the probe waits for a name server that never answers";
    EXPECT_EQ(*got, c.want);
    EXPECT_EQ(nameServer.callsOnceStarted(c.host), c.lookups);
  }
}

TEST(ProbeBounds, AddressLiteralsAreNeverLookedUp) {
  unansweredLookups nameServer;
  EXPECT_EQ(printerStatusFromDeviceURI("socket://127.0.0.1:1"), "offline");
  EXPECT_FALSE(dialTCP("[::1]:1", base::Second).ok());
  // calls rather than callsOnceStarted, which would spend 10 s waiting for a lookup that must not
  // come.
  EXPECT_EQ(nameServer.calls("127.0.0.1"), 0);
  EXPECT_EQ(nameServer.calls("::1"), 0);
}

}  // namespace
}  // namespace agentcore
