// A printer's maker and model, from the make-and-model text CUPS keeps about a
// queue or, when CUPS has none, from the printer's name:
//
//   auto [make, model] = splitMakeModel("HP LaserJet 400 M401 Postscript (v4)");
//   // make "HP", model "LaserJet 400 M401": trailing driver noise is cut
//   auto [m2, model2] = derivePrinterMakeModel("ZDesigner GK420d", "");  // "Zebra", "GK420d"
//
// Words are split at white space and compared lower-cased without the
// surrounding "()[],;" characters; a model keeps its words as written.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace agentcore {

// A maker and a model; either may be empty.
struct makeModel {
  std::string make;
  std::string model;
  friend bool operator==(const makeModel&, const makeModel&) = default;
};

// The queue's "printer-make-and-model" as CUPS lists it, or "".
std::string cupsPrinterMakeModel(std::string_view queue);

// The value of "printer-make-and-model=" in an option listing: up to the
// closing quote when it is quoted, else up to the first blank; "" when the key
// is missing or the quote is not closed.
std::string parseCUPSMakeModel(std::string_view listing);

// Splits CUPS make-and-model text: the maker word (or, without one, the first
// word) is the make; the remaining words without trailing noise the model.
makeModel splitMakeModel(std::string_view text);

// Make and model from a driver name or, when it is blank, the printer name;
// both empty when neither names a known maker.
makeModel derivePrinterMakeModel(std::string_view printerName, std::string_view driverName);

// The first word of text that names a known maker: the maker as reported and
// the word exactly as written; two empty texts when none does.
struct vendorMatch {
  std::string make;
  std::string word;
};
vendorMatch matchPrinterVendor(std::string_view text);

// words without their trailing driver-noise words ("PCL6", "Driver", "(v4)").
std::vector<std::string> stripTrailingDriverNoise(std::vector<std::string> words);

}  // namespace agentcore
