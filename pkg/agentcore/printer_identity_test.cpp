#include "pkg/agentcore/printer_identity.h"

#include <gtest/gtest.h>

namespace agentcore {
namespace {

struct splitCase {
  const char* text;
  const char* make;
  const char* model;
};

TEST(PrinterMakeModelTest, SplitsCUPSMakeAndModelText) {
  const splitCase cases[] = {
      {"HP LaserJet 400 M401 Postscript (v4)", "HP", "LaserJet 400 M401"},
      {"Zebra ZD420-203dpi ZPL", "Zebra", "ZD420-203dpi"},
      {"ZDesigner GK420d", "Zebra", "GK420d"},
      // No maker word: the first word is the make; only trailing noise goes.
      {"Generic PostScript Printer", "Generic", "PostScript Printer"},
      {"Brother HL-L2350DW series", "Brother", "HL-L2350DW"},
      // Only the first occurrence of the maker word leaves the model.
      {"Epson Epson Stylus", "Epson", "Epson Stylus"},
      {"Xerox PCL6 Class Driver", "Xerox", ""},
      // Punctuation around a word does not hide the maker; the word goes as written.
      {"(HP) Color LaserJet", "HP", "Color LaserJet"},
      {"Hewlett-Packard OfficeJet Pro 8020 [PCL5e];", "HP", "OfficeJet Pro 8020"},
      {"KONICA bizhub C258 PS", "Konica Minolta", "bizhub C258"},
      // The first word that names a maker decides, whatever the table's order.
      {"Star Zebra TSP100", "Star Micronics", "Zebra TSP100"},
      // A maker glued to the model is not a whole word.
      {"HP_LaserJet 1020", "HP_LaserJet", "1020"},
      {"  DYMO   LabelWriter  450  ", "DYMO", "LabelWriter 450"},
      {"Canon", "Canon", ""},
      {"", "", ""},
      {"   ", "", ""},
  };
  for (const auto& c : cases) {
    makeModel got = splitMakeModel(c.text);
    EXPECT_EQ(got.make, c.make) << c.text;
    EXPECT_EQ(got.model, c.model) << c.text;
  }
}

struct deriveCase {
  const char* name;
  const char* driver;
  const char* make;
  const char* model;
};

TEST(PrinterMakeModelTest, DerivesFromNameOrDriver) {
  const deriveCase cases[] = {
      {"Brother", "", "Brother", ""},
      {"HP_LaserJet", "", "", ""},
      {"Office_Printer", "", "", ""},
      {"Zebra GK420d ZPL", "", "Zebra", "GK420d"},
      {"  ", "", "", ""},
      // The driver name is the source when it has text.
      {"Front desk", "Ricoh Aficio MP 301 PCL6", "Ricoh", "Aficio MP 301"},
      // A maker named only by the printer keeps every word of the driver name.
      {"Epson Kitchen", "TM-T88V Driver", "Epson", "TM-T88V"},
      {"Kitchen", "TM-T88V", "", ""},
  };
  for (const auto& c : cases) {
    makeModel got = derivePrinterMakeModel(c.name, c.driver);
    EXPECT_EQ(got.make, c.make) << c.name << " / " << c.driver;
    EXPECT_EQ(got.model, c.model) << c.name << " / " << c.driver;
  }
}

TEST(PrinterMakeModelTest, MatchesVendorsByWholeWord) {
  struct {
    const char* text;
    const char* make;
    const char* word;
  } cases[] = {
      {"the (HP) one", "HP", "(HP)"},
      {"HPLaserJet", "", ""},
      {"OKI C332", "OKI", "OKI"},
      {"Intermec PC43t", "Honeywell", "Intermec"},
      {"datamax E-4205", "Datamax-O'Neil", "datamax"},
      {"FUJIFILM Apeos", "FUJIFILM", "FUJIFILM"},
      {"Microsoft Print to PDF", "Microsoft", "Microsoft"},
      {"Printer", "", ""},
  };
  for (const auto& c : cases) {
    vendorMatch got = matchPrinterVendor(c.text);
    EXPECT_EQ(got.make, c.make) << c.text;
    EXPECT_EQ(got.word, c.word) << c.text;
  }
}

TEST(PrinterMakeModelTest, StripsOnlyTrailingNoise) {
  EXPECT_EQ(stripTrailingDriverNoise({"PS", "Writer", "PCL", "(v4)", "5", "6"}),
            (std::vector<std::string>{"PS", "Writer"}));
  EXPECT_EQ(stripTrailingDriverNoise({"ZPL", "EPL", "TSPL", "CPCL"}), std::vector<std::string>{});
  EXPECT_EQ(stripTrailingDriverNoise({"Model", "7"}), (std::vector<std::string>{"Model", "7"}));
  EXPECT_EQ(stripTrailingDriverNoise({}), std::vector<std::string>{});
}

TEST(PrinterMakeModelTest, ParsesTheOptionListing) {
  struct {
    const char* listing;
    const char* want;
  } cases[] = {
      {"copies=1 device-uri=socket://10.0.0.5 printer-make-and-model='HP LaserJet 400 M401' "
       "printer-state=3",
       "HP LaserJet 400 M401"},
      {"printer-make-and-model=Zebra\tprinter-state=3", "Zebra"},
      {"printer-make-and-model=Generic", "Generic"},
      {"printer-make-and-model='  Padded Name  ' x=1", "Padded Name"},
      // A quoted value without its closing quote is no value.
      {"printer-make-and-model='HP LaserJet", ""},
      {"printer-make-and-model=\"HP LaserJet\"", "\"HP"},
      {"printer-make-and-model=", ""},
      {"printer-info=Office printer-location=Hall", ""},
      {"printer-make-and-model='First' printer-make-and-model='Second'", "First"},
  };
  for (const auto& c : cases) EXPECT_EQ(parseCUPSMakeModel(c.listing), c.want) << c.listing;
}

}  // namespace
}  // namespace agentcore
