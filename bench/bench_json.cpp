// Decoding and encoding speed of the JSON shapes the agent handles most: small
// WebSocket messages and the printer report with many records.
#include <benchmark/benchmark.h>

#include "base/json.h"

namespace {

// Options maps to generic values because its entries differ in type: kDispatch carries a number,
// strings and a boolean there.
struct Payload {
  std::string JobID, PrinterID, PrinterName, DownloadURL;
  std::map<std::string, base::json::Value> Options;
};
BASE_JSON_FIELDS(Payload, (JobID, "job_id"), (PrinterID, "printer_id"), (PrinterName, "printer_name"),
                 (DownloadURL, "download_url"), (Options, "options"));

struct Message {
  std::string Type;
  Payload Body;
};
// Body is read from the key "payload", so member and key names differ; the keys here have to agree
// with those spelled out in kDispatch.
BASE_JSON_FIELDS(Message, (Type, "type"), (Body, "payload"));

struct Printer {
  std::string ID;
  int64_t Code = 0;
  std::string PrinterUID, Name, Status;
  std::vector<std::string> Capabilities;
  std::string Make, Model, Firmware;
};
// Three fields carry OmitEmpty. makeReport fills Make and Model but leaves Firmware empty, so the
// report covers both cases.
BASE_JSON_FIELDS(Printer, (ID, "id"), (Code, "code"), (PrinterUID, "printer_uid"), (Name, "name"),
                 (Status, "status"), (Capabilities, "capabilities"), (Make, "make", base::json::OmitEmpty),
                 (Model, "model", base::json::OmitEmpty), (Firmware, "firmware", base::json::OmitEmpty));

struct Report {
  std::vector<Printer> Printers;
};
BASE_JSON_FIELDS(Report, (Printers, "printers"));

// The adjacent raw literals join into one string with no whitespace between tokens.
const std::string kDispatch =
    R"({"type":"job.dispatch","payload":{"job_id":"job_0123456789","printer_id":"prn_42",)"
    R"("printer_name":"Office Laser","download_url":"https://api.example.test/v1/jobs/job_0123456789/content",)"
    R"("options":{"copies":2,"duplex":"long-edge","media":"A4","color":false}}})";

// The braces fill Printer by position, so reordering its members shifts values into the wrong
// fields, often without a compile error. For i = 3 the record gets ID "id_3", Code 3 and Name
// "Printer 3".
Report makeReport(int n) {
  Report r;
  for (int i = 0; i < n; ++i) {
    r.Printers.push_back({"id_" + std::to_string(i), i, "prnuid_0123456789abcdef01234567", "Printer " + std::to_string(i),
                          "online", {"pdf", "raw"}, "HP", "LaserJet Pro M404", ""});
  }
  return r;
}

void BM_DecodeDispatch(benchmark::State& state) {
  for (auto _ : state) {
    // A fresh Message per iteration keeps earlier results out of the decode; its construction and
    // destruction are timed too.
    Message m;
    base::Error err = base::json::Unmarshal(kDispatch, m);
    benchmark::DoNotOptimize(err);
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kDispatch.size()));
}
BENCHMARK(BM_DecodeDispatch);

// Decodes the same text as BM_DecodeDispatch into a generic value, so the two differ only in their
// target type.
void BM_DecodeDispatchAsValue(benchmark::State& state) {
  for (auto _ : state) {
    base::json::Value v;
    base::Error err = base::json::Unmarshal(kDispatch, v);
    benchmark::DoNotOptimize(err);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kDispatch.size()));
}
BENCHMARK(BM_DecodeDispatchAsValue);

void BM_DecodeReport(benchmark::State& state) {
  // The input is encoded once before the loop, so only decoding is timed.
  const std::string text = base::json::Marshal(makeReport(static_cast<int>(state.range(0)))).value();
  for (auto _ : state) {
    Report r;
    base::Error err = base::json::Unmarshal(text, r);
    benchmark::DoNotOptimize(err);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_DecodeReport)->Arg(10)->Arg(1000);

void BM_EncodeReport(benchmark::State& state) {
  const Report r = makeReport(static_cast<int>(state.range(0)));
  int64_t bytes = 0;
  for (auto _ : state) {
    base::Result<std::string> text = base::json::Marshal(r);
    // Throughput counts the bytes produced, summed from each result's size, since the output
    // length is known only after Marshal returns.
    bytes += static_cast<int64_t>(text->size());
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_EncodeReport)->Arg(10)->Arg(1000);

}  // namespace
