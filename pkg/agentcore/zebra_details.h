// The details of a label printer that discovery found on the network, for the
// interface: its host status and eight settings asked in its Set-Get-Do
// language, with its identity filling a missing model or firmware.
//
//   auto details = agentcore::QueryZebraPrinterDetails("Warehouse_Zebra");
//   if (!details.ok()) show(details.error().Text());  // "printer at 10.0.0.7 is unreachable: ..."
//
// Blocks for up to a few seconds per unanswered exchange; call it off the
// interface's thread.
#pragma once

#include <array>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "pkg/agentcore/agent.h"
#include "pkg/agentcore/tcp_probe.h"

namespace agentcore {

// One setting asked for, and the field of ZebraDetails its value fills.
struct zebraDetailVariable {
  std::string_view name;
  std::string ZebraDetails::*field;
};

// The settings asked for, in the order they are asked.
extern const std::array<zebraDetailVariable, 8> zebraDetailVariables;

// The details of a printer by name; "printer %q has no known Zebra network
// address" without a recorded host, "printer at %s is unreachable: %v" when
// nothing at all could be read. A partly answering printer gives what it said.
base::Result<ZebraDetails> QueryZebraPrinterDetails(const std::string& printerName);

// Asks the settings over one connection, one after the other: variable name to
// value, leaving out values that are empty or "?". A failure on the first
// setting is the error; a later one ends the asking with what was read.
base::Result<std::map<std::string, std::string>> queryZebraSGD(
    std::string_view host, std::span<const zebraDetailVariable> variables);

// The next quoted value on the connection, trimmed; "malformed SGD response"
// when the printer sends too much without two double quotes.
base::Result<std::string> readSGDValue(tcpConn& conn);

}  // namespace agentcore
