#include "pkg/agentcore/printer_identity.h"

#include <array>
#include <set>

#include "base/strings.h"
#include "pkg/agentcore/discovery.h"

namespace agentcore {

namespace {

struct vendorRow {
  std::string_view token;  // lower case, compared with whole words
  std::string_view make;   // as reported
};

// Earlier rows win, so "zdesigner" and "hewlett-packard" come before the
// shorter tokens of the same makers.
constexpr std::array<vendorRow, 32> printerVendorTable{{
    {"zdesigner", "Zebra"},
    {"zebra", "Zebra"},
    {"hewlett-packard", "HP"},
    {"hewlett", "HP"},
    {"hp", "HP"},
    {"epson", "Epson"},
    {"canon", "Canon"},
    {"brother", "Brother"},
    {"xerox", "Xerox"},
    {"lexmark", "Lexmark"},
    {"kyocera", "Kyocera"},
    {"ricoh", "Ricoh"},
    {"samsung", "Samsung"},
    {"konica", "Konica Minolta"},
    {"toshiba", "Toshiba"},
    {"sharp", "Sharp"},
    {"oki", "OKI"},
    {"star", "Star Micronics"},
    {"tsc", "TSC"},
    {"sato", "SATO"},
    {"godex", "GoDEX"},
    {"dymo", "DYMO"},
    {"citizen", "Citizen"},
    {"intermec", "Honeywell"},
    {"honeywell", "Honeywell"},
    {"datamax", "Datamax-O'Neil"},
    {"pantum", "Pantum"},
    {"hprt", "HPRT"},
    {"xprinter", "Xprinter"},
    {"deli", "Deli"},
    {"fujifilm", "FUJIFILM"},
    {"microsoft", "Microsoft"},
}};

// Never destroyed, like every process-wide object of the agent: discovery
// still running while the process exits finds it whole.
const std::set<std::string, std::less<>>& driverNoiseTokens = *new std::set<std::string, std::less<>>{
    "zpl",  "epl",   "tspl",       "cpcl",  "pcl",    "pcl3",   "pcl5", "pcl5e", "pcl6",
    "ps",   "postscript", "class", "driver", "series", "v4",    "5",    "6",
};

// A word as compared: without surrounding punctuation, lower-cased.
std::string comparable(std::string_view word) {
  return base::ToLower(base::Trim(word, "()[],;"));
}

// The model: words without the first one equal to skip (when given), without
// trailing noise, joined with single blanks.
std::string modelFrom(std::vector<std::string> words, std::string_view skip) {
  if (!skip.empty()) {
    for (auto it = words.begin(); it != words.end(); ++it) {
      if (*it == skip) {
        words.erase(it);
        break;
      }
    }
  }
  return base::Join(stripTrailingDriverNoise(std::move(words)), " ");
}

}  // namespace

std::string cupsPrinterMakeModel(std::string_view queue) {
  std::string name = base::TrimSpace(queue);
  if (name.empty()) return "";
  auto out = runCUPSTool("lpoptions", {"-p", name});
  if (!out.ok()) return "";
  return parseCUPSMakeModel(*out);
}

std::string parseCUPSMakeModel(std::string_view listing) {
  constexpr std::string_view key = "printer-make-and-model=";
  auto at = listing.find(key);
  if (at == std::string_view::npos) return "";
  std::string_view rest = listing.substr(at + key.size());
  if (base::HasPrefix(rest, "'")) {
    rest.remove_prefix(1);
    auto end = rest.find('\'');
    if (end == std::string_view::npos) return "";
    return base::TrimSpace(rest.substr(0, end));
  }
  return base::TrimSpace(rest.substr(0, rest.find_first_of(" \t\r\n")));
}

vendorMatch matchPrinterVendor(std::string_view text) {
  for (const std::string& word : base::Fields(text)) {
    std::string token = comparable(word);
    for (const vendorRow& row : printerVendorTable) {
      if (token == row.token) return {std::string(row.make), word};
    }
  }
  return {};
}

std::vector<std::string> stripTrailingDriverNoise(std::vector<std::string> words) {
  while (!words.empty() && driverNoiseTokens.contains(comparable(words.back()))) words.pop_back();
  return words;
}

makeModel splitMakeModel(std::string_view text) {
  std::string trimmed = base::TrimSpace(text);
  if (trimmed.empty()) return {};
  std::vector<std::string> words = base::Fields(trimmed);
  vendorMatch vendor = matchPrinterVendor(trimmed);
  if (!vendor.make.empty()) return {vendor.make, modelFrom(std::move(words), vendor.word)};
  std::string make = words.front();
  words.erase(words.begin());
  return {make, modelFrom(std::move(words), "")};
}

makeModel derivePrinterMakeModel(std::string_view printerName, std::string_view driverName) {
  std::string source = base::TrimSpace(driverName);
  if (source.empty()) source = base::TrimSpace(printerName);
  if (source.empty()) return {};
  vendorMatch vendor = matchPrinterVendor(source);
  std::string skip = vendor.word;
  if (vendor.make.empty()) {
    // The maker comes from the printer name, so the source keeps all its words.
    vendor = matchPrinterVendor(base::TrimSpace(printerName));
    skip.clear();
  }
  if (vendor.make.empty()) return {};
  return {vendor.make, modelFrom(base::Fields(source), skip)};
}

}  // namespace agentcore
