/*
 * Prepares raw label jobs for sending and asks Zebra printers how they are. Raw content is checked
 * for file types that are not printer commands, and the copy count is moved into the label where
 * that is possible. The rest needs a network host, which discovery records under the printer's
 * name in a process-wide table. Status and identity queries each open a connection, send one
 * command and parse the framed answer; identities are cached by host. Probing, preflight and error
 * enrichment build on these, and a name without a host passes through them unchanged.
 */
#include "pkg/agentcore/zpl.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <mutex>
#include <vector>

#include "base/format.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "base/url.h"
#include "pkg/agentcore/discovery.h"
#include "pkg/agentcore/print_engine.h"
#include "pkg/agentcore/timings.h"

namespace agentcore {

namespace {

struct contentSignature {
  std::string_view magic;
  std::string_view description;
};

// Each magic is compared with the first bytes of the content after a byte order mark and leading
// blanks.
constexpr std::array<contentSignature, 4> kRefusedSignatures{{
    {"%PDF-", "a PDF document"},
    {"\x89PNG", "a PNG image"},
    {"\xFF\xD8\xFF", "a JPEG image"},
    {"PK\x03\x04", "a ZIP archive"},
}};

// Changes just a to z, independent of the locale, so other bytes of a label compare exactly.
char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Byte positions of needle in hay, ASCII letters compared without case.
std::vector<size_t> findAllFold(std::string_view hay, std::string_view needle) {
  std::vector<size_t> at;
  // An empty needle would otherwise match at every position.
  if (needle.empty() || hay.size() < needle.size()) return at;
  for (size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    size_t j = 0;
    while (j < needle.size() && asciiUpper(hay[i + j]) == asciiUpper(needle[j])) ++j;
    if (j == needle.size()) at.push_back(i);
  }
  return at;
}

}  // namespace

base::Result<std::string> sanitizeRawContent(std::string_view content) {
  constexpr std::string_view kBOM = "\xEF\xBB\xBF";
  if (content.substr(0, kBOM.size()) == kBOM) content.remove_prefix(kBOM.size());
  size_t start = content.find_first_not_of(" \t\r\n");
  // Empty or blank content gives an empty head, which matches no signature, so it passes.
  std::string_view head = start == std::string_view::npos ? std::string_view{} : content.substr(start);
  for (const auto& sig : kRefusedSignatures) {
    if (head.substr(0, sig.magic.size()) == sig.magic) {
      return newPrintEngineError(
          "INVALID_CONTENT",
          base::Errorf("raw job content is %s, not printer commands", sig.description));
    }
  }
  // Just the byte order mark is gone from the result; leading blanks were skipped for the check
  // and are still there.
  return std::string(content);
}

// Returns the content with the number of times the caller still has to send it. With 3 copies,
// "^XA^FDhi^XZ" becomes "^XA^FDhi^PQ3^XZ" and the count 1. Where the quantity cannot be put in,
// content and count come back as they were.
std::pair<std::string, int> applyZPLCopies(std::string content, int copies) {
  if (copies <= 1) return {std::move(content), copies};
  auto starts = findAllFold(content, "^XA");
  auto ends = findAllFold(content, "^XZ");
  // One inserted quantity would apply to one label only, so content with several labels, or with
  // none that is complete, is left to be repeated.
  if (starts.size() != 1 || ends.size() != 1) return {std::move(content), copies};
  // A label that sets its own quantity must not get a second one, and ^SN and ^SF serialize
  // fields, where a printer-side quantity could change the numbers printed.
  for (std::string_view quantity : {"^PQ", "~PQ", "^SN", "^SF"}) {
    if (!findAllFold(content, quantity).empty()) return {std::move(content), copies};
  }
  // An end before the start encloses no label, so there is no place for the quantity.
  if (starts[0] > ends[0]) return {std::move(content), copies};
  content.insert(ends[0], "^PQ" + base::Itoa(copies));
  return {std::move(content), 1};
}

namespace {

constexpr char kSTX = '\x02';
constexpr char kETX = '\x03';
constexpr size_t kHostStatusReadSize = 256;
constexpr size_t kIdentityReadSize = 128;
// What a printer may send for one answer; a device that streams more is cut off.
constexpr size_t kMaxZebraAnswer = 64 * 1024;

// Printer name to host; entries are only ever added or replaced.
struct zebraHostTable {
  // Guards hosts, as mu in the identity cache guards its map.
  std::mutex mu;
  std::map<std::string, std::string> hosts;
};
// Never destroyed, like the identity cache below: a label job still
// printing while the process exits finds both whole.
zebraHostTable& hostTable() {
  static auto* table = new zebraHostTable;
  return *table;
}

// Host text to the first identity read from it.
struct zebraIdentityCache {
  std::mutex mu;
  // The transparent comparison lets a lookup use a string_view without building a string.
  std::map<std::string, zebraIdentity, std::less<>> identities;
};
zebraIdentityCache& identityCache() {
  static auto* cache = new zebraIdentityCache;
  return *cache;
}

// Makes lookups ignore case and outer blanks: " Dock_Zebra " and "dock_zebra" share one entry.
std::string zebraHostKey(std::string_view printerName) { return base::ToLower(base::TrimSpace(printerName)); }

// Connects to the printer, sets the exchange deadline and sends the command.
base::Result<tcpConn> openZebraExchange(std::string_view host, std::string_view command) {
  const Timings t = timings();
  auto conn = dialTCP(zebraStatusAddr(host), t.zebraConnectTimeout);
  if (!conn.ok()) return conn.error();
  // Set after connecting, so one deadline covers the write and all reads of the answer together.
  // The whole exchange is bounded by the connect timeout plus this one.
  conn->setDeadline(std::chrono::steady_clock::now() + t.zebraExchangeDeadline.chrono());
  if (base::Error err = conn->write(command)) return err;
  return conn;
}

// Reads readSize bytes at a time until enough says so or a read fails (the
// deadline, the printer hanging up): both only end the answer.
template <class Enough>
std::string readZebraAnswer(tcpConn& conn, size_t readSize, Enough enough) {
  std::string answer;
  // The size is tested before each read, so an endless stream ends after the chunk that reaches
  // the limit.
  while (!enough(answer) && answer.size() < kMaxZebraAnswer) {
    auto chunk = conn.read(readSize);
    if (!chunk.ok()) break;
    answer += *chunk;
  }
  return answer;
}

// The text of each STX...ETX frame, in order; bytes between frames are ignored.
std::vector<std::string_view> zebraFrames(std::string_view answer) {
  std::vector<std::string_view> frames;
  // A frame whose ETX has not arrived is dropped: STX a ETX x STX b yields just "a". The views
  // point into the answer, which must outlive them.
  for (size_t at = 0;;) {
    size_t stx = answer.find(kSTX, at);
    if (stx == std::string_view::npos) break;
    size_t etx = answer.find(kETX, stx + 1);
    if (etx == std::string_view::npos) break;
    frames.push_back(answer.substr(stx + 1, etx - stx - 1));
    at = etx + 1;
  }
  return frames;
}

// Whether field i of a frame, trimmed, is "1".
bool zebraFlag(const std::vector<std::string>& fields, size_t i) {
  // A frame too short to hold the field counts as flag not set.
  return i < fields.size() && base::TrimSpace(fields[i]) == "1";
}

struct zebraReason {
  std::string_view code;
  std::string_view message;
};

// The reason of the first fault flag, in order of precedence.
std::optional<zebraReason> zebraStatusReason(const zebraHostStatus& status) {
  // A printer that is paused and also out of media is reported as PAPER_OUT.
  if (status.HeadOpen) return zebraReason{"HEAD_OPEN", "printhead open"};
  if (status.PaperOut) return zebraReason{"PAPER_OUT", "media out"};
  if (status.RibbonOut) return zebraReason{"RIBBON_OUT", "ribbon out"};
  if (status.Paused) return zebraReason{"PRINTER_PAUSED", "paused"};
  return std::nullopt;
}

// Whether the record is one to probe or ask: online, with a host.
bool activeZebraPrinter(const PrinterInfo& printer, const std::optional<std::string>& host) {
  // Callers dereference the host after this returns true, so the test for a host must stay part of
  // it.
  return host && normalizeAgentPrinterStatus(printer.Status) != "offline";
}

}  // namespace

bool isZPLPrinterSignal(std::string_view printerName, std::string_view driverName) {
  // The joining space lets a driver name that begins with "zpl" match: "Shelf" with "ZPL Generic"
  // becomes "shelf zpl generic". The suffix test catches names such as "EZPL".
  std::string text = base::ToLower(base::TrimSpace(printerName) + " " + base::TrimSpace(driverName));
  return base::Contains(text, "zebra") || base::Contains(text, "zdesigner") ||
         base::Contains(text, " zpl") || base::HasSuffix(text, "zpl");
}

std::string zebraHostFromDeviceURI(std::string_view deviceURI) {
  std::string uri = base::TrimSpace(deviceURI);
  std::string lower = base::ToLower(uri);
  constexpr std::string_view kSocket = "socket://";
  if (base::HasPrefix(lower, kSocket)) {
    // Cut from the original text, so the host keeps its case. A port stays with it:
    // "label1:6101/x" gives "label1:6101", which zebraStatusAddr then uses.
    std::string_view rest = std::string_view(uri).substr(kSocket.size());
    return base::TrimSpace(rest.substr(0, rest.find_first_of("/?")));
  }
  for (std::string_view scheme : {"ipp://", "ipps://", "lpd://"}) {
    if (!base::HasPrefix(lower, scheme)) continue;
    auto parsed = base::ParseUrl(uri);
    if (!parsed.ok()) return "";
    // The port is left out here because it belongs to the print protocol, so the status queries go
    // to the default Zebra port.
    return base::TrimSpace(parsed->Hostname());
  }
  return "";
}

void rememberZebraPrinterHost(std::string_view printerName, std::string_view host) {
  std::string key = zebraHostKey(printerName);
  std::string trimmed = base::TrimSpace(host);
  // A blank host does not erase one recorded earlier.
  if (key.empty() || trimmed.empty()) return;
  zebraHostTable& table = hostTable();
  std::lock_guard lock(table.mu);
  table.hosts[key] = std::move(trimmed);
}

std::optional<std::string> zebraPrinterHost(std::string_view printerName) {
  std::string key = zebraHostKey(printerName);
  zebraHostTable& table = hostTable();
  std::lock_guard lock(table.mu);
  auto it = table.hosts.find(key);
  if (it == table.hosts.end()) return std::nullopt;
  // Copied while the lock is held, since another thread may replace the entry right after.
  return it->second;
}

std::string zebraStatusAddr(std::string_view host) {
  // A host that already carries a port keeps it.
  if (base::SplitHostPort(host).ok()) return std::string(host);
  // A socket:// URI may write an IPv6 address in brackets without a port.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return base::JoinHostPort(host, zebraDefaultPort);
}

bool zebraReachable(std::string_view host, const zebraDialFunc& dial) {
  std::string addr = zebraStatusAddr(host);
  // A second try keeps one lost connection attempt from marking the printer offline. A dead host
  // costs two dial timeouts.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto conn = dial(addr);
    if (conn.ok()) return true;  // closed as it goes
  }
  return false;
}

void applyZebraReachability(PrinterInfo& printer) {
  applyZebraReachabilityAt(printer, zebraPrinterHost(printer.Name));
}

void applyZebraReachabilityAt(PrinterInfo& printer, const std::optional<std::string>& host) {
  if (!activeZebraPrinter(printer, host)) return;
  const base::Duration probe = timings().zebraProbeTimeout;
  bool reachable = zebraReachable(*host, [probe](const std::string& addr) { return dialTCP(addr, probe); });
  // The probe can only turn a printer offline; a reachable one keeps the status it had.
  if (!reachable) {
    printer.Status = "offline";
    printer.StatusReason = std::string(zebraProbeFailedReason);
  }
}

base::Result<zebraHostStatus> queryZebraHostStatus(std::string_view host) {
  auto conn = openZebraExchange(host, "~HS");
  if (!conn.ok()) return conn.error();
  // The parser reads two frames, so the second ETX ends the wait. A printer that sends just one
  // frame is waited for until the deadline or a hang-up, and that frame is still parsed.
  std::string answer = readZebraAnswer(*conn, kHostStatusReadSize, [](std::string_view got) {
    return std::count(got.begin(), got.end(), kETX) >= 2;
  });
  return parseZebraHostStatus(answer);
}

base::Result<zebraHostStatus> parseZebraHostStatus(std::string_view answer) {
  std::vector<std::string_view> frames = zebraFrames(answer);
  if (frames.empty()) return base::NewError("no host status frames in printer response");
  zebraHostStatus status;
  // Fields count from zero: "030,1,0" means media out and not paused.
  std::vector<std::string> first = base::Split(frames[0], ",");
  status.PaperOut = zebraFlag(first, 1);
  status.Paused = zebraFlag(first, 2);
  // One frame is enough for a status; head and ribbon then stay at no fault.
  if (frames.size() > 1) {
    std::vector<std::string> second = base::Split(frames[1], ",");
    status.HeadOpen = zebraFlag(second, 2);
    status.RibbonOut = zebraFlag(second, 3);
  }
  return status;
}

base::Result<zebraIdentity> queryZebraHostIdentity(std::string_view host) {
  auto conn = openZebraExchange(host, "~HI");
  if (!conn.ok()) return conn.error();
  std::string answer = readZebraAnswer(*conn, kIdentityReadSize, [](std::string_view got) {
    return got.find(kETX) != std::string_view::npos;
  });
  return parseZebraHostIdentity(answer);
}

base::Result<zebraIdentity> parseZebraHostIdentity(std::string_view answer) {
  size_t stx = answer.find(kSTX);
  size_t etx = answer.find(kETX);
  // An ETX ahead of the first STX is refused, because the length computed below would wrap around.
  if (stx == std::string_view::npos || etx == std::string_view::npos || etx < stx) {
    return base::NewError("no host identification frame in printer response");
  }
  std::vector<std::string> fields = base::Split(answer.substr(stx + 1, etx - stx - 1), ",");
  zebraIdentity identity{.Model = base::TrimSpace(fields[0]),
                         .Firmware = fields.size() > 1 ? base::TrimSpace(fields[1]) : ""};
  // An answer without a model is an error, so it does not reach the cache. A missing firmware is
  // accepted and stays empty.
  if (identity.Model.empty()) return base::NewError("empty model in host identification");
  return identity;
}

std::optional<zebraIdentity> zebraPrinterIdentity(std::string_view host) {
  zebraIdentityCache& cache = identityCache();
  {
    // The lock is released before the network query, so a slow printer does not hold up lookups
    // for others. Two threads may then ask the same host, and the later answer replaces the
    // earlier.
    std::lock_guard lock(cache.mu);
    if (auto it = cache.identities.find(host); it != cache.identities.end()) return it->second;
  }
  auto identity = queryZebraHostIdentity(host);
  // A failure is not cached, so the next call asks again.
  if (!identity.ok()) return std::nullopt;
  std::lock_guard lock(cache.mu);
  cache.identities[std::string(host)] = *identity;
  return *identity;
}

void applyZebraIdentity(PrinterInfo& printer) {
  applyZebraIdentityAt(printer, zebraPrinterHost(printer.Name));
}

void applyZebraIdentityAt(PrinterInfo& printer, const std::optional<std::string>& host) {
  if (!activeZebraPrinter(printer, host)) return;
  auto identity = zebraPrinterIdentity(*host);
  // Without an identity the record keeps the make, model and firmware it had.
  if (!identity) return;
  printer.Make = "Zebra";
  printer.Model = identity->Model;
  printer.Firmware = identity->Firmware;
}

// An empty error lets the job go ahead; just a fault the printer itself reports stops it.
base::Error zebraPreflight(const std::string& printerName) {
  auto host = zebraPrinterHost(printerName);
  if (!host) return {};
  auto status = queryZebraHostStatus(*host);
  if (!status.ok()) return {};  // a printer that does not answer gets the job anyway
  auto reason = zebraStatusReason(*status);
  if (!reason) return {};
  return newPrintEngineError(std::string(reason->code),
                             base::Errorf("printer %q at %s: %s", printerName, *host, reason->message));
}

// Explains a print that has already failed by asking the printer for its state now. When it
// reports no fault, or the name has no host, the error comes back unchanged.
base::Error enrichZebraPrintError(const std::string& printerName, const base::Error& err) {
  auto host = zebraPrinterHost(printerName);
  if (!host) return err;
  auto status = queryZebraHostStatus(*host);
  // Unlike in the preflight, a failed status query counts here: the print has failed, and this
  // becomes its reason.
  if (!status.ok()) {
    return newPrintEngineError("PRINTER_OFFLINE", wrapPrintError(err, "printer at %s is unreachable", *host));
  }
  auto reason = zebraStatusReason(*status);
  if (!reason) return err;
  return newPrintEngineError(std::string(reason->code),
                             wrapPrintError(err, "printer status: %s", reason->message));
}

}  // namespace agentcore
