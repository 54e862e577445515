#include "pkg/agentcore/discovery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/chan.h"
#include "base/format.h"
#include "base/fs.h"
#include "base/task.h"
#include "pkg/agentcore/timings.h"
#include "pkg/agentcore/zpl.h"
#include "testsupport/scoped_env.h"

namespace agentcore {
namespace {

// A TCP port on a loopback address that accepts connections (the kernel
// completes them from the backlog) until it is closed.
class loopbackListener {
 public:
  // With port 0 the kernel picks a free port. A failed bind or listen is only recorded, so a test
  // that needs the listener checks ok() first.
  explicit loopbackListener(const char* ip = "127.0.0.1", uint16_t port = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    // Lets a fixed port such as 9100 be bound again while connections from an earlier run linger
    // in TIME_WAIT.
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    inet_pton(AF_INET, ip, &addr.sin_addr);
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd_, 16) == 0;
    socklen_t len = sizeof addr;
    // Reads the bound address back, because after a bind to port 0 only the kernel knows the
    // number.
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~loopbackListener() { close(); }
  // May be called more than once: fd_ becomes -1, so the destructor does nothing after an explicit
  // close and cannot hit a descriptor number that was reused meanwhile.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool ok() const { return ok_; }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
  int port_ = 0;
};

// A loopback port on which nothing listens.
int closedPort() {
  // The return value is copied out before the listener is destroyed, so the port is closed by the
  // time the caller sees its number.
  loopbackListener l;
  return l.port();
}

// Online is the default, even for an empty line. The state words match in any letter case but need
// a blank after them: "disabled since" reads offline, while a line ending in "disabled" reads
// online.
TEST(PrinterStatusTest, StateLineOfTheQueueListing) {
  struct {
    const char* line;
    const char* want;
  } cases[] = {
      {"printer Office is idle.  enabled since Mon 01 Jan 2024 10:00:00 AM UTC", "online"},
      {"printer Office disabled since Mon 01 Jan 2024 10:00:00 AM UTC -", "offline"},
      {"printer Office is paused since yesterday", "offline"},
      {"printer Label now printing Label-12.  enabled since today", "online"},
      {"  PRINTER Office DISABLED since today  ", "offline"},
      {"printer Office is stopped now", "offline"},
      {"printer Office is offline now", "offline"},
      {"printer Office is rejecting jobs", "offline"},
      // The whole line is searched: a queue named like a state word reads offline.
      {"printer Paused is idle.  enabled since today", "offline"},
      {"printer Office is idle. disabled", "online"},  // no blank after the word
      {"printer Office is idle. Rejecting-Jobs", "online"},
      {"", "online"},
  };
  for (const auto& c : cases) EXPECT_EQ(printerStatusFromLPStatLine(c.line), c.want) << c.line;
}

// Here "" means that the line says nothing about the state, unlike the queue's state line, which
// falls back to online. The word counts only on an Alerts line, and there also as part of a longer
// reason such as "offline-report".
TEST(PrinterStatusTest, AlertLines) {
  struct {
    const char* line;
    const char* want;
  } cases[] = {
      {"Alerts: offline-report", "offline"},
      {"\tAlerts: printer-state-reasons=offline", "offline"},
      {"ALERTS: media-empty offline-report", "offline"},
      {"Alerts: none", ""},
      {"Alerts: media-empty", ""},
      {"Description: offline printer in the hall", ""},
      {"Alerts:", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(printerStatusFromCUPSAlertLine(c.line), c.want) << c.line;
}

// Only the exact word, trimmed and in any letter case, stays offline. "paused" and "offline now"
// both become online, though a state line containing "is paused" reads offline.
TEST(PrinterStatusTest, NormalisesToOnlineOrOffline) {
  struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"offline", "offline"}, {"  OFFLINE\n", "offline"}, {"Offline", "offline"},
      {"online", "online"},   {"", "online"},             {"off-line", "online"},
      {"paused", "online"},   {"offline now", "online"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeAgentPrinterStatus(c.in), c.want) << c.in;
}

// Three results are told apart: the connection succeeds, it fails, or the URI gives nothing to
// probe and yields "". The ipp row names the port that is listening, so its "" shows that the
// scheme decides and not whether the port can be reached.
TEST(PrinterStatusTest, DeviceURIProbe) {
  loopbackListener listening;
  ASSERT_TRUE(listening.ok());
  // Taken while `listening` still holds its own port, so the two numbers differ.
  int closed = closedPort();
  struct {
    std::string uri;
    const char* want;
  } cases[] = {
      {base::Sprintf("socket://127.0.0.1:%d", listening.port()), "online"},
      {base::Sprintf("  SOCKET://127.0.0.1:%d/  ", listening.port()), "online"},
      {base::Sprintf("socket://127.0.0.1:%d", closed), "offline"},
      {base::Sprintf("socket://127.0.0.1:%d?waitof=false", closed), "offline"},
      // A bracketed IPv6 address without a port is dialled as it is and fails.
      {"socket://[::1]", "offline"},
      {base::Sprintf("ipp://127.0.0.1:%d/ipp/print", listening.port()), ""},
      {"usb://Zebra/ZD420?serial=123", ""},
      {"file:///dev/null", ""},
      {"socket://", ""},
      {"socket://127.0.0.1:port", ""},
      {"", ""},
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(printerStatusFromDeviceURI(c.uri), c.want) << c.uri;
}

TEST(PrinterStatusTest, DeviceURIWithoutPortProbesPort9100) {
  // 127.0.0.93 is loopback too, and nobody else listens on its port 9100.
  loopbackListener printer("127.0.0.93", 9100);
  // The port is fixed, so another process may hold it; that says nothing about the probe, hence a
  // skip and not a failure.
  if (!printer.ok()) GTEST_SKIP() << "127.0.0.93:9100 is taken";
  EXPECT_EQ(printerStatusFromDeviceURI("socket://127.0.0.93"), "online");
  // Only the listener changes between the two probes, so the second result also shows that the
  // first one was not remembered.
  printer.close();
  EXPECT_EQ(printerStatusFromDeviceURI("socket://127.0.0.93"), "offline");
}

// Words containing a slash are taken as formats, without the asterisks around them, and repeats
// are dropped in order of first appearance. "PageSize/Media" therefore gets through, while
// "Resolution: *203dpi 300dpi" yields nothing.
TEST(PrinterCapabilitiesTest, DocumentFormatsOfTheOptionListing) {
  struct {
    const char* listing;
    std::vector<std::string> want;
  } cases[] = {
      {"document-format-supported: *application/pdf application/octet-stream\n"
       "PageSize/Media Size: *Letter A4",
       {"application/pdf", "application/octet-stream", "PageSize/Media"}},
      {"**application/vnd.cups-raw** application/pdf application/vnd.cups-raw",
       {"application/vnd.cups-raw", "application/pdf"}},
      {"Resolution: *203dpi 300dpi", {}},
      {"", {}},
      {"a/b\ta/b\r\nc/d", {"a/b", "c/d"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseCUPSDocumentFormats(c.listing), c.want) << c.listing;
}

// "pdf" is the fallback when no format is recognised, so a stray "PageSize/Media" from the parser
// does no harm. A raw format alone gives "raw" without "pdf"; with both, "pdf" comes first
// whatever the order of the formats.
TEST(PrinterCapabilitiesTest, InferredFromDocumentFormats) {
  struct {
    std::vector<std::string> formats;
    std::vector<std::string> want;
  } cases[] = {
      {{}, {"pdf"}},
      {{"image/png", "PageSize/Media"}, {"pdf"}},
      {{"application/pdf"}, {"pdf"}},
      {{"application/octet-stream"}, {"raw"}},
      {{" Application/VND.CUPS-RAW "}, {"raw"}},
      {{"application/vnd.cups-raw", "APPLICATION/PDF"}, {"pdf", "raw"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(inferPrinterCapabilities({.Name = "Office", .DocumentFormats = c.formats}), c.want)
        << testing::PrintToString(c.formats);
  }
}

// Flattens each entry to "Name=Status", so one comparison covers names, states and order;
// capabilities are not compared.
std::vector<std::string> names(const std::vector<PrinterInfo>& printers) {
  std::vector<std::string> out;
  for (const auto& p : printers) out.push_back(p.Name + "=" + p.Status);
  return out;
}

TEST(PrinterListTest, AppendUniqueKeepsTheFirstByFoldedName) {
  std::vector<std::string> list;
  // Ten inputs leave five: the blank ones are dropped, "office" and "OFFICE" fall to the trimmed
  // "Office", and the last falls to "Kelvin".
  for (const char* s : {" Office ", "office", "", "   ", "Label", "OFFICE", "Straße", "STRASSE",
                        "Kelvin", "\u212Aelvin"}) {
    list = appendUnique(std::move(list), s);
  }
  // Simple case folding: the Kelvin sign folds to k, but ß does not become ss.
  EXPECT_EQ(list, (std::vector<std::string>{"Office", "Label", "Straße", "STRASSE", "Kelvin"}));
}

// The first entry wins with its status too: the later "OFFICE", though online, does not turn
// "Office" from offline to online.
TEST(PrinterListTest, AppendUniquePrinterInfoTrimsAndNormalises) {
  std::vector<PrinterInfo> list;
  for (PrinterInfo p : std::vector<PrinterInfo>{{.Name = " Office ", .Status = "OFFLINE "},
                                                {.Name = "OFFICE", .Status = "online"},
                                                {.Name = " ", .Status = "online"},
                                                {.Name = "Label", .Status = "paused"}}) {
    list = appendUniquePrinterInfo(std::move(list), p);
  }
  EXPECT_EQ(names(list), (std::vector<std::string>{"Office=offline", "Label=online"}));
}

TEST(PrinterDiscoveryTest, WithoutCUPSStillListsConfiguredAndFilePrinters) {
  // The CUPS tools ask a scheduler that is not there.
  testsupport::ScopedEnv noScheduler("CUPS_SERVER", base::Sprintf("127.0.0.1:%d", closedPort()).c_str());
  // A scheduler that cannot be reached shows up as empty results, which lets discovery go on to
  // the printers that do not come from CUPS.
  EXPECT_TRUE(listSystemPrinterInfos().empty());
  EXPECT_TRUE(printerStatusesFromCUPSDetails().empty());
  EXPECT_EQ(printerDeviceURI("Office"), "");
  EXPECT_TRUE(cupsDocumentFormats("").empty());

  auto printers = discoverPrinterInfos({.OverridePrinter = "  Front Desk ", .VirtualFilePrinterEnabled = true});
  // Stops the test on a wrong size, since the next lines index into the list.
  ASSERT_EQ(printers.size(), 2u);
  // Whole entries are compared, so this also requires that the configured printer carries no
  // capabilities.
  EXPECT_EQ(printers[0], (PrinterInfo{.Name = "Front Desk", .Status = "online"}));
  EXPECT_EQ(printers[1], (PrinterInfo{.Name = "Orvanta Save to File",
                                      .Status = "online",
                                      .Capabilities = {"pdf", "raw"}}));

  // A blank configured name adds nothing; the file printer only when enabled.
  EXPECT_TRUE(discoverPrinterInfos({.OverridePrinter = "   "}).empty());
  // The configured printer may not take the file printer's name twice.
  EXPECT_EQ(names(discoverPrinterInfos({.OverridePrinter = "orvanta save to file",
                                        .VirtualFilePrinterEnabled = true})),
            std::vector<std::string>{"orvanta save to file=online"});
}

// CUPS refuses a second queue named like another in other letter case, but
// a listing is outside input all the same: when it holds two, the label
// printer host table ends as handling the queues one after another leaves
// it, whichever queue's tools answer first.
TEST(PrinterDiscoveryTest, LabelHostsAreRecordedInListingOrder) {
  auto dir = base::fs::MkdirTemp("", "orvanta-case-twins-*");
  ASSERT_TRUE(dir.ok());
  const std::string listing =
      "printer Zebra_Twin is idle.  enabled since Mon\nprinter ZEBRA_TWIN is idle.  enabled since Mon";
  // The script picks its answer by the joined arguments. The listing contains a real newline, kept
  // by the single quotes, while the final \\n reaches printf as an escape.
  ASSERT_FALSE(base::fs::WriteFile(
      base::fs::Join(*dir, "lpstat"),
      "#!/bin/sh\n"
      "case \"$*\" in\n"
      "  '-p'|'-l -p') printf '" + listing + "\\n';;\n"
      // The first queue's device answers late, as a busy scheduler may.
      "  '-v Zebra_Twin') sleep 0.3; echo 'device for Zebra_Twin: socket://127.0.0.1:1';;\n"
      "  '-v ZEBRA_TWIN') echo 'device for ZEBRA_TWIN: socket://127.0.0.1:2';;\n"
      "  *) exit 1;;\n"
      "esac\n",
      0755));
  // Hides an installed lpoptions, so that no real printer options enter the result.
  ASSERT_FALSE(base::fs::WriteFile(base::fs::Join(*dir, "lpoptions"), "#!/bin/sh\nexit 1\n", 0755));
  testsupport::ScopedEnv env;
  // The directory comes first so that its scripts hide the real tools. The old PATH stays behind
  // it because the script needs sleep.
  env.Set("PATH", *dir + ":" + (getenv("PATH") ? getenv("PATH") : ""));

  // The directory is removed before the assertions, because a failing ASSERT leaves the test at
  // once.
  auto printers = listSystemPrinterInfos();
  (void)base::fs::RemoveAll(*dir);
  ASSERT_EQ(printers.size(), 1u);
  EXPECT_EQ(printers[0].Name, "Zebra_Twin");
  // The second queue answers about 0.3 seconds earlier, yet its port 2 must remain. Recording
  // hosts as the answers arrive would leave port 1.
  EXPECT_EQ(zebraPrinterHost("zebra_twin"), "127.0.0.1:2");
}

TEST(PrinterDiscoveryTest, HungToolIsStoppedAtTheTimeBound) {
  auto dir = base::fs::MkdirTemp("", "orvanta-hung-lpstat-*");
  ASSERT_TRUE(dir.ok());
  // With exec the shell itself becomes the sleep, so the signal hits the process that hangs and no
  // child keeps the output open.
  ASSERT_FALSE(base::fs::WriteFile(base::fs::Join(*dir, "lpstat"),
                                   "#!/bin/sh\necho 'printer Office is idle.'\nexec sleep 60\n", 0755));
  testsupport::ScopedEnv env;
  env.Set("PATH", *dir + ":" + (getenv("PATH") ? getenv("PATH") : ""));
  Timings t;
  t.cupsCommandTimeout = 100 * base::Millisecond;
  ScopedTimings shrink(t);

  // Room for one value lets the task finish its send even when the test has stopped waiting.
  base::Chan<std::vector<PrinterInfo>> listed(1);
  base::Go([listed] { listed.Send(listSystemPrinterInfos()); });
  std::optional<std::vector<PrinterInfo>> got;
  // Yields the index of the case that fired: 0 for the listing, 1 for the 20-second limit, which
  // is far above the 100 ms given to the tool and below its 60-second sleep.
  int woke = base::Select({base::Recv(listed, &got), base::After(20 * base::Second)});
  // Calls the tool runner directly to see the error that the listing turns into an empty result.
  auto direct = runCUPSTool("lpstat", {"-p"});
  (void)base::fs::RemoveAll(*dir);

  ASSERT_EQ(woke, 0);
  ASSERT_TRUE(got);
  // What the tool printed before it was stopped does not count.
  EXPECT_TRUE(got->empty());
  ASSERT_FALSE(direct.ok());
  EXPECT_EQ(direct.error().Text(),
            "lpstat [-p] failed: signal: killed, output=printer Office is idle.");
}

}  // namespace
}  // namespace agentcore
