/*
 * Builds one record from up to three questions to a printer: its host status, then the settings,
 * then its identity, which is asked for only while model or firmware is still empty. Each source
 * may fail alone and leaves its fields at their defaults. Settings travel over one connection in
 * lockstep, a question going out once the previous answer is complete, so answers need no matching
 * to names.
 */
#include "pkg/agentcore/zebra_details.h"

#include <algorithm>
#include <chrono>

#include "base/format.h"
#include "base/strings.h"
#include "pkg/agentcore/timings.h"
#include "pkg/agentcore/zpl.h"

namespace agentcore {

namespace {

constexpr size_t kSGDReadSize = 128;
// What a printer may send for one value; a device that streams more is cut off.
constexpr size_t kMaxSGDAnswer = 64 * 1024;

}  // namespace

// One row drives both the question and the field it fills, so a new setting needs a row here and a
// larger array size here and in the header.
const std::array<zebraDetailVariable, 8> zebraDetailVariables{{
    {"device.unique_id", &ZebraDetails::SerialNumber},
    {"device.product_name", &ZebraDetails::Model},
    {"appl.name", &ZebraDetails::Firmware},
    {"head.resolution.in_dots_per_inch", &ZebraDetails::ResolutionDPI},
    {"print.tone", &ZebraDetails::Darkness},
    {"media.speed", &ZebraDetails::PrintSpeed},
    {"media.type", &ZebraDetails::MediaType},
    {"odometer.total_print_length", &ZebraDetails::TotalPrintLength},
}};

base::Result<ZebraDetails> QueryZebraPrinterDetails(const std::string& printerName) {
  auto host = zebraPrinterHost(printerName);
  if (!host) return base::Errorf("printer %q has no known Zebra network address", printerName);
  ZebraDetails details{.Host = *host};

  auto status = queryZebraHostStatus(*host);
  if (status.ok()) {
    details.StatusKnown = true;
    details.Paused = status->Paused;
    details.PaperOut = status->PaperOut;
    details.HeadOpen = status->HeadOpen;
    details.RibbonOut = status->RibbonOut;
  }

  auto settings = queryZebraSGD(*host, zebraDetailVariables);
  if (settings.ok()) {
    for (const zebraDetailVariable& v : zebraDetailVariables) {
      auto it = settings->find(std::string(v.name));
      if (it != settings->end()) details.*v.field = it->second;
    }
  }

  // A setting that was answered wins over the identity, which fills just the empty field.
  if (details.Model.empty() || details.Firmware.empty()) {
    if (auto identity = zebraPrinterIdentity(*host)) {
      if (details.Model.empty()) details.Model = identity->Model;
      if (details.Firmware.empty()) details.Firmware = identity->Firmware;
    }
  }

  // Once both queries have failed, an identity that gave a model still makes a usable record. The
  // status error is the one reported, since it came first.
  if (!status.ok() && !settings.ok() && details.Model.empty()) {
    return base::Errorf("printer at %s is unreachable: %v", *host, status.error());
  }
  return details;
}

base::Result<std::map<std::string, std::string>> queryZebraSGD(
    std::string_view host, std::span<const zebraDetailVariable> variables) {
  const Timings t = timings();
  auto conn = dialTCP(zebraStatusAddr(host), t.zebraConnectTimeout);
  if (!conn.ok()) return conn.error();
  std::map<std::string, std::string> values;
  for (size_t i = 0; i < variables.size(); ++i) {
    std::string name(variables[i].name);
    // The deadline is renewed for each setting, so a slow printer gets the full time for each
    // answer rather than for the whole list.
    conn->setDeadline(std::chrono::steady_clock::now() + t.zebraExchangeDeadline.chrono());
    base::Error err = conn->write(base::Sprintf("! U1 getvar \"%s\"\r\n", name));
    base::Result<std::string> value = err ? base::Result<std::string>(err) : readSGDValue(*conn);
    if (!value.ok()) {
      // What the printer said before it stopped answering is still worth showing.
      if (i == 0) return value.error();
      return values;
    }
    // The name is left out of the map, so the caller's field stays empty.
    if (!value->empty() && *value != "?") values[name] = *value;
  }
  return values;
}

base::Result<std::string> readSGDValue(tcpConn& conn) {
  std::string answer;
  // Two quotes mark a complete value, however the bytes were split over reads.
  while (std::count(answer.begin(), answer.end(), '"') < 2) {
    if (answer.size() >= kMaxSGDAnswer) return base::NewError("malformed SGD response");
    auto chunk = conn.read(kSGDReadSize);
    if (!chunk.ok()) return chunk.error();
    answer += *chunk;
  }
  size_t open = answer.find('"');
  size_t close = answer.find('"', open + 1);
  return base::TrimSpace(std::string_view(answer).substr(open + 1, close - open - 1));
}

}  // namespace agentcore
