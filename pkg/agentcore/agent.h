// The print agent core: one agent run signs in to the cloud service, registers
// this computer, reports its printers, holds the WebSocket over which jobs
// arrive, prints them and reports their outcome. The application calls Run on
// a task of its own and hears back only through Hooks:
//
//   agentcore::Config cfg{.Server = "https://api.example", .APIKey = key};
//   agentcore::Hooks hooks{.OnLog = [](auto level, auto msg) { ... },
//                          .OnStatus = [](agentcore::Status s) { ... }};
//   base::Error err = agentcore::Run(ctx, cfg, hooks);   // until ctx ends or 401/403
//
// These are the records that cross into the application.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/errors.h"
#include "base/json.h"
#include "base/time.h"

namespace agentcore {

// A job's print options: option name to any JSON value.
using JobOptions = std::map<std::string, base::json::Value>;

// Prints one job: content bytes, content type ("pdf", "raw", ...), printer name
// and options (may be absent), in this order.
using PrintFunc = std::function<base::Error(const std::string& content, const std::string& contentType,
                                            const std::string& printerName, JobOptions* options)>;

// The settings of one run.
struct Config {
  std::string Server;
  std::string APIKey;
  std::string Hostname;
  std::string ComputerUID;
  std::string PrinterName;
  std::string LocalPrintAddr;
  bool VirtualFilePrinter = false;
  std::string VirtualFilePrinterDir;
  std::string Version;
  base::Duration ReconnectDelay;
  base::Duration PrinterRefreshInterval;
  agentcore::PrintFunc PrintFunc;
  // The file that keeps what the agent knows of its jobs from one run to the
  // next, so that a job is printed once and its final report reaches the
  // service; empty: that knowledge lasts for the run only.
  std::string JobLedgerFile;
  // The file that keeps the withdrawals of CUPS jobs that CUPS has not
  // answered yet, so that they go on after a restart and the jobs do not
  // print later; empty: they last as long as the process.
  std::string CUPSWithdrawalsFile;
};

// One printer as discovered, reported and shown.
struct PrinterInfo {
  std::string ID;
  int64_t Code = 0;
  std::string PrinterUID;
  std::string Name;
  std::string Status;
  std::string StatusReason;  // local only
  std::vector<std::string> Capabilities;
  std::string Make;
  std::string Model;
  std::string Firmware;
  std::string DriverName;                    // local only
  std::string PortName;                      // local only
  std::vector<std::string> DocumentFormats;  // local only

  friend bool operator==(const PrinterInfo&, const PrinterInfo&) = default;
};
BASE_JSON_FIELDS(PrinterInfo, (ID, "id"), (Code, "code"), (PrinterUID, "printer_uid"),
                 (Name, "name"), (Status, "status"), (Capabilities, "capabilities"),
                 (Make, "make", base::json::OmitEmpty), (Model, "model", base::json::OmitEmpty),
                 (Firmware, "firmware", base::json::OmitEmpty))

// One finished job.
struct RecentJob {
  std::string JobID;
  std::string PrinterName;
  std::string Status;  // "completed" or "failed"
  std::string ReasonCode;
  std::string Message;
  int Copies = 0;
  base::Time FinishedAt;  // UTC

  // Same job outcome at the same instant.
  friend bool operator==(const RecentJob& a, const RecentJob& b) {
    return a.JobID == b.JobID && a.PrinterName == b.PrinterName && a.Status == b.Status &&
           a.ReasonCode == b.ReasonCode && a.Message == b.Message && a.Copies == b.Copies &&
           a.FinishedAt.Equal(b.FinishedAt);
  }
};
BASE_JSON_FIELDS(RecentJob, (JobID, "job_id"), (PrinterName, "printer_name"), (Status, "status"),
                 (ReasonCode, "reason_code", base::json::OmitEmpty),
                 (Message, "message", base::json::OmitEmpty),
                 (Copies, "copies", base::json::OmitEmpty), (FinishedAt, "finished_at"))

// The agent's status, copied to the application after every change. A list
// that is absent was not sent and leaves what the application shows; an empty
// one says the list is now empty (every printer gone, say).
struct Status {
  bool Connected = false;
  std::string ComputerID;
  std::string Hostname;
  int Printers = 0;
  int JobsTotal = 0;
  std::string PrintEngineStatus;
  std::string PrintEngineMessage;
  std::optional<std::vector<std::string>> PrinterNames;
  std::optional<std::vector<PrinterInfo>> PrinterInfos;
  std::optional<std::vector<RecentJob>> RecentJobs;
};

// The agent's only way back to the application; either may be empty. Both are
// called from several threads.
struct Hooks {
  std::function<void(const std::string& level, const std::string& message)> OnLog;
  std::function<void(const Status& status)> OnStatus;
};

// A label printer's details for the interface.
struct ZebraDetails {
  std::string Host;
  std::string Model;
  std::string Firmware;
  std::string SerialNumber;
  std::string ResolutionDPI;
  std::string Darkness;
  std::string PrintSpeed;
  std::string MediaType;
  std::string TotalPrintLength;
  bool StatusKnown = false;
  bool Paused = false;
  bool PaperOut = false;
  bool HeadOpen = false;
  bool RibbonOut = false;
};
BASE_JSON_FIELDS(ZebraDetails, (Host, "host"), (Model, "model", base::json::OmitEmpty),
                 (Firmware, "firmware", base::json::OmitEmpty),
                 (SerialNumber, "serial_number", base::json::OmitEmpty),
                 (ResolutionDPI, "resolution_dpi", base::json::OmitEmpty),
                 (Darkness, "darkness", base::json::OmitEmpty),
                 (PrintSpeed, "print_speed", base::json::OmitEmpty),
                 (MediaType, "media_type", base::json::OmitEmpty),
                 (TotalPrintLength, "total_print_length", base::json::OmitEmpty),
                 (StatusKnown, "status_known"), (Paused, "paused"), (PaperOut, "paper_out"),
                 (HeadOpen, "head_open"), (RibbonOut, "ribbon_out"))

// Runs the agent until ctx ends (no error), the API key is blank ("missing api
// key"), or the service rejects registration or the printer report with 401/403.
// It returns once every task it started has ended, so that the hooks hear no
// more of this run; only the cloud record of a local print job may still be on
// its way and log its failure.
base::Error Run(const base::Context& ctx, Config cfg, Hooks hooks);

}  // namespace agentcore
