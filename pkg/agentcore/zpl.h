// Label printers that speak ZPL, and the rules for raw job content:
//
//   auto content = sanitizeRawContent(bytes);        // refuses PDF, PNG, JPEG and ZIP
//   if (!content.ok()) return content.error();       // INVALID_CONTENT
//   auto [label, copies] = applyZPLCopies(*content, 3);  // one label: "^PQ3" before "^XZ", copies 1
//   if (base::Error err = zebraPreflight(printerName)) return err;  // a label printer's own fault
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/errors.h"
#include "pkg/agentcore/agent.h"

namespace agentcore {

// The content to print: without a leading UTF-8 byte order mark, refused with
// INVALID_CONTENT ("raw job content is a PDF document, not printer commands")
// when, after leading white space, it starts like a PDF, PNG, JPEG or ZIP file.
base::Result<std::string> sanitizeRawContent(std::string_view content);

// Folds copies into content that holds exactly one label (one ^XA before one
// ^XZ, no ^PQ, ~PQ, ^SN or ^SF, letters in any case) by inserting "^PQ<n>"
// right before the ^XZ; the copies still to ask CUPS for are then 1. Any other
// content comes back unchanged with its copies.
std::pair<std::string, int> applyZPLCopies(std::string content, int copies);

// Before a raw job: a print error with the label printer's reason code when
// the printer reports a fault; nothing for a printer that is not a known
// label printer.
base::Error zebraPreflight(const std::string& printerName);

// After a raw job failed: the label printer's own reason in place of err
// where it has one; err itself for a printer that is not a known label printer.
base::Error enrichZebraPrintError(const std::string& printerName, const base::Error& err);

// Whether the printer is taken for a ZPL label printer, from its name and
// driver name.
bool isZPLPrinterSignal(std::string_view printerName, std::string_view driverName);
// The label printer's network host from its CUPS device URI (a socket URI
// keeps its port), or "".
std::string zebraHostFromDeviceURI(std::string_view deviceURI);
// Records the host of a label printer for later checks; blank names or hosts
// change nothing.
void rememberZebraPrinterHost(std::string_view printerName, std::string_view host);
// Turns an online label printer offline when its raw port cannot be reached.
void applyZebraReachability(PrinterInfo& printer);
// Fills make, model and firmware from what an online label printer reports.
void applyZebraIdentity(PrinterInfo& printer);

}  // namespace agentcore
