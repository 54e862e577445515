// Label printers that speak ZPL, and the rules for raw job content:
//
//   auto content = sanitizeRawContent(bytes);        // refuses PDF, PNG, JPEG and ZIP
//   if (!content.ok()) return content.error();       // INVALID_CONTENT
//   auto [label, copies] = applyZPLCopies(*content, 3);  // one label: "^PQ3" before "^XZ", copies 1
//   if (base::Error err = zebraPreflight(printerName)) return err;  // HEAD_OPEN, PAPER_OUT, ...
//
// Discovery records the network host of each ZPL queue (rememberZebraPrinterHost);
// with it the agent probes the printer's raw port, asks its identity ("~HI")
// once per host, and asks its host status ("~HS") before and after raw jobs.
// Every exchange is a short TCP conversation of its own on port 9100, or on
// the port written in the queue's socket:// device URI.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/errors.h"
#include "pkg/agentcore/agent.h"
#include "pkg/agentcore/tcp_probe.h"

namespace agentcore {

// ---- Raw job content ----

// The content to print: without a leading UTF-8 byte order mark, refused with
// INVALID_CONTENT ("raw job content is a PDF document, not printer commands")
// when, after leading white space, it starts like a PDF, PNG, JPEG or ZIP file.
base::Result<std::string> sanitizeRawContent(std::string_view content);

// Folds copies into content that holds exactly one label (one ^XA before one
// ^XZ, no ^PQ, ~PQ, ^SN or ^SF, letters in any case) by inserting "^PQ<n>"
// right before the ^XZ; the copies still to ask CUPS for are then 1. Any other
// content comes back unchanged with its copies.
std::pair<std::string, int> applyZPLCopies(std::string content, int copies);

// ---- Label printers ----

// The port of every exchange when the host text names none.
inline constexpr std::string_view zebraDefaultPort = "9100";
// StatusReason of a printer that failed both reachability probes.
inline constexpr std::string_view zebraProbeFailedReason = "zebra_tcp_probe_failed_twice";

// The flags of a "~HS" answer; false unless the printer reported them.
struct zebraHostStatus {
  bool PaperOut = false;
  bool Paused = false;
  bool HeadOpen = false;
  bool RibbonOut = false;

  friend bool operator==(const zebraHostStatus&, const zebraHostStatus&) = default;
};

// What a "~HI" answer says about the printer.
struct zebraIdentity {
  std::string Model;
  std::string Firmware;

  friend bool operator==(const zebraIdentity&, const zebraIdentity&) = default;
};

// Opens a TCP connection to "host:port".
using zebraDialFunc = std::function<base::Result<tcpConn>(const std::string& addr)>;

// Whether the printer is taken for a ZPL label printer: its trimmed name and
// driver name, joined by a blank and lower-cased, hold "zebra", "zdesigner"
// or " zpl", or end in "zpl".
bool isZPLPrinterSignal(std::string_view printerName, std::string_view driverName);

// The printer's network host from its CUPS device URI: a socket:// URI keeps
// the port written in it, ipp://, ipps:// and lpd:// give the bare host name
// (an IPv6 address without brackets); "" for any other URI.
std::string zebraHostFromDeviceURI(std::string_view deviceURI);

// Records the host of a label printer, replacing an earlier one; blank names
// or hosts change nothing. Entries live as long as the process.
void rememberZebraPrinterHost(std::string_view printerName, std::string_view host);
// The recorded host of a printer name (trimmed, any letter case).
std::optional<std::string> zebraPrinterHost(std::string_view printerName);

// The address to dial for a host text: unchanged when it has a port, else on
// port 9100 (an IPv6 address in brackets).
std::string zebraStatusAddr(std::string_view host);

// Whether either of two connection attempts, one right after the other,
// succeeds; a connection made is closed at once.
bool zebraReachable(std::string_view host, const zebraDialFunc& dial);
// Turns an online label printer with a recorded host offline, with the reason
// "zebra_tcp_probe_failed_twice", when two short probes of its port fail.
void applyZebraReachability(PrinterInfo& printer);

// applyZebraReachability and applyZebraIdentity at a host already looked up
// in the host table (none: nothing to do).
void applyZebraReachabilityAt(PrinterInfo& printer, const std::optional<std::string>& host);
void applyZebraIdentityAt(PrinterInfo& printer, const std::optional<std::string>& host);

// Asks the printer for its host status ("~HS").
base::Result<zebraHostStatus> queryZebraHostStatus(std::string_view host);
// The flags of the STX...ETX frames of a "~HS" answer; "no host status frames
// in printer response" when it holds none.
base::Result<zebraHostStatus> parseZebraHostStatus(std::string_view answer);

// Asks the printer for its identity ("~HI").
base::Result<zebraIdentity> queryZebraHostIdentity(std::string_view host);
// The model and firmware of the first STX...ETX frame of a "~HI" answer.
base::Result<zebraIdentity> parseZebraHostIdentity(std::string_view answer);

// The identity of the printer at host: the first one it ever gave, asked for
// at most once per host unless asking failed.
std::optional<zebraIdentity> zebraPrinterIdentity(std::string_view host);
// Sets Make "Zebra", Model and Firmware of an online label printer with a
// recorded host from its identity, when it is known.
void applyZebraIdentity(PrinterInfo& printer);

// Before a raw job: a print error with the label printer's reason code
// (HEAD_OPEN, PAPER_OUT, RIBBON_OUT, PRINTER_PAUSED) when its host status
// shows a fault; nothing for a printer without a recorded host or that does
// not answer.
base::Error zebraPreflight(const std::string& printerName);

// After a raw job failed: PRINTER_OFFLINE when the label printer does not
// answer its host status, its own reason when it shows a fault, err itself
// otherwise or for a printer without a recorded host.
base::Error enrichZebraPrintError(const std::string& printerName, const base::Error& err);

}  // namespace agentcore
