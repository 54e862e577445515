/*
 * Runs the details query and the settings query against a fake printer that can be told to stay
 * silent, garble an answer or hang up. Each test records the fake's host under a printer name, so
 * the query takes the real path through the host table and the network code. Expected records
 * start as a copy of the full one and are changed by each case, then both sides are compared as
 * JSON. The last two tests pin the error texts and where the asking stops.
 */
#include "pkg/agentcore/zebra_details.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/format.h"
#include "base/json.h"
#include "base/strings.h"
#include "pkg/agentcore/zpl.h"
#include "pkg/agentcore/zpl_test_util.h"
#include "testsupport/fake_label_printer.h"

namespace agentcore {
namespace {

using testsupport::FakeLabelPrinter;
using zpltest::freshName;

// The record's JSON form, in which records are compared.
std::string json(const ZebraDetails& d) { return base::json::Marshal(d).value(); }

// A printer that knows every setting asked for.
void knowsEverything(FakeLabelPrinter& p) {
  // These names must match the rows of zebraDetailVariables, and the values those of kEverything,
  // or the tests that expect a full record fail.
  p.SetVariable("device.unique_id", "XXZJ221300512");
  p.SetVariable("device.product_name", "ZD421-203dpi");
  p.SetVariable("appl.name", "V93.21.26Z");
  p.SetVariable("head.resolution.in_dots_per_inch", "203");
  p.SetVariable("print.tone", "15.0");
  p.SetVariable("media.speed", "4.0");
  p.SetVariable("media.type", "GAP/NOTCH");
  p.SetVariable("odometer.total_print_length", "8424 INCHES, 21397 CENTIMETERS");
}

// Host is left empty because it differs for each fake printer; the tests fill it in on their copy.
// The fault flags keep their defaults, as a printer with nothing set reports no fault.
const ZebraDetails kEverything{.Model = "ZD421-203dpi",
                               .Firmware = "V93.21.26Z",
                               .SerialNumber = "XXZJ221300512",
                               .ResolutionDPI = "203",
                               .Darkness = "15.0",
                               .PrintSpeed = "4.0",
                               .MediaType = "GAP/NOTCH",
                               .TotalPrintLength = "8424 INCHES, 21397 CENTIMETERS",
                               .StatusKnown = true};

class ZebraDetailsTest : public zpltest::ShortLabelTimings {
 protected:
  // A printer name recorded for the fake printer's host.
  static std::string located(const FakeLabelPrinter& printer) {
    // The host table is shared by the whole process and has no removal, so a name recorded here
    // stays recorded for the tests that follow.
    std::string name = freshName("Dock_Zebra");
    rememberZebraPrinterHost(name, printer.Host());
    return name;
  }
};

TEST_F(ZebraDetailsTest, StatusAndEightSettingsInOrder) {
  FakeLabelPrinter printer;
  ASSERT_FALSE(start(printer));
  knowsEverything(printer);
  printer.SetStatus({.PaperOut = true, .Paused = true});
  auto details = QueryZebraPrinterDetails(located(printer));
  ASSERT_TRUE(details.ok()) << details.error().Text();
  ZebraDetails want = kEverything;
  want.Host = printer.Host();
  want.Paused = want.PaperOut = true;
  EXPECT_EQ(json(*details), json(want));
  // The host status comes first, then the settings in table order. No identity query appears,
  // because model and firmware were both answered.
  EXPECT_EQ(printer.Queries(),
            (std::vector<std::string>{"~HS", "getvar device.unique_id", "getvar device.product_name",
                                      "getvar appl.name", "getvar head.resolution.in_dots_per_inch",
                                      "getvar print.tone", "getvar media.speed", "getvar media.type",
                                      "getvar odometer.total_print_length"}));
  // One connection carries the host status and the other all eight settings.
  EXPECT_EQ(printer.Connections(), 2u) << "the settings share one connection";
}

TEST_F(ZebraDetailsTest, PartialAnswersKeepWhatArrived) {
  struct Case {
    const char* name;
    std::function<void(FakeLabelPrinter&)> setUp;
    std::function<void(ZebraDetails&)> want;  // changes to the full record
    bool byteByByte = false;
  } cases[] = {
      {"unknown and empty settings stay empty",
       [](FakeLabelPrinter& p) {
         // Both forms of no value, a question mark and empty text, are dropped by queryZebraSGD,
         // so the two fields keep their empty default.
         p.SetVariable("odometer.total_print_length", "?");
         p.SetVariable("media.type", "");
       },
       [](ZebraDetails& d) { d.TotalPrintLength = d.MediaType = ""; }},
      {"blanks around a value", [](FakeLabelPrinter& p) { p.SetVariable("print.tone", "  15.0\r\n"); }, {}},
      {"hang-up after three answers",
       [](FakeLabelPrinter& p) { p.SetDropAfterAnswers(3); },
       [](ZebraDetails& d) {
         // The three answers are serial number, model and firmware, the first rows of the table.
         // The other five stay empty, and the identity is not needed.
         d.ResolutionDPI = d.Darkness = d.PrintSpeed = d.MediaType = d.TotalPrintLength = "";
       }},
      {"answers one byte at a time", [](FakeLabelPrinter&) {}, {}, true},
      {"settings unanswered: model and firmware from the identity",
       [](FakeLabelPrinter& p) {
         // Silence on the first setting fails the whole settings query, so the serial number is
         // missing too. Just the identity's two fields and the host status remain.
         p.SetSilent(true, "getvar");
         p.SetIdentity("ZD421t-300dpi", "V92.1Z");
       },
       [](ZebraDetails& d) {
         d = ZebraDetails{.Model = "ZD421t-300dpi", .Firmware = "V92.1Z", .StatusKnown = true};
       }},
      {"empty product name: model from the identity",
       [](FakeLabelPrinter& p) {
         // The identity also offers a firmware, V92.1Z, but the expected record keeps V93.21.26Z:
         // a value the settings gave is not overwritten.
         p.SetVariable("device.product_name", "");
         p.SetIdentity("ZD421t-300dpi", "V92.1Z");
       },
       [](ZebraDetails& d) { d.Model = "ZD421t-300dpi"; }},
      {"host status unanswered",
       [](FakeLabelPrinter& p) { p.SetSilent(true, "~HS"); },
       [](ZebraDetails& d) { d.StatusKnown = false; }},
      {"garbled host status", [](FakeLabelPrinter& p) { p.SetHostStatusAnswer("\x02" "030,1,1"); },
       [](ZebraDetails& d) { d.StatusKnown = false; }},
      {"nothing but the identity",
       [](FakeLabelPrinter& p) {
         p.SetSilent(true, "getvar");
         // Without a framed answer the host status fails as well, so the model from the identity
         // is all that keeps this from being an unreachable printer. The empty firmware does not
         // spoil the identity.
         p.SetHostStatusAnswer("junk");
         p.SetIdentity("ZT410-203dpi", "");
       },
       [](ZebraDetails& d) { d = ZebraDetails{.Model = "ZT410-203dpi"}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLabelPrinter printer;
    ASSERT_FALSE(start(printer));
    knowsEverything(printer);
    // The case's setup comes after knowsEverything, so that it can replace single answers.
    c.setUp(printer);
    printer.SetByteByByte(c.byteByByte);
    std::optional<ScopedTimings> unhurried;
    // A setting's whole answer must arrive within one exchange deadline, which many tiny reads
    // could overrun. The query copies the timings as it starts, so the longer ones must be in
    // place before it.
    if (c.byteByByte) unhurried.emplace(unhurriedExchanges());
    auto details = QueryZebraPrinterDetails(located(printer));
    ASSERT_TRUE(details.ok()) << details.error().Text();
    ZebraDetails want = kEverything;
    // Cases that expect the full record leave this function empty, and calling an empty
    // std::function would throw.
    if (c.want) c.want(want);
    // The host is set after the case's changes, because some cases replace the whole record.
    want.Host = printer.Host();
    EXPECT_EQ(json(*details), json(want));
  }
}

TEST_F(ZebraDetailsTest, EmptySettingsAreLeftOutOfTheJSON) {
  FakeLabelPrinter printer;
  ASSERT_FALSE(start(printer));
  knowsEverything(printer);
  printer.SetVariable("odometer.total_print_length", "?");
  auto details = QueryZebraPrinterDetails(located(printer));
  ASSERT_TRUE(details.ok()) << details.error().Text();
  // Pins the key names and their order. The total print length has no key at all, while flags that
  // are false are still written.
  EXPECT_EQ(json(*details),
            base::Sprintf(R"({"host":%q,"model":"ZD421-203dpi","firmware":"V93.21.26Z",)"
                          R"("serial_number":"XXZJ221300512","resolution_dpi":"203","darkness":"15.0",)"
                          R"("print_speed":"4.0","media_type":"GAP/NOTCH","status_known":true,)"
                          R"("paused":false,"paper_out":false,"head_open":false,"ribbon_out":false})",
                          printer.Host()));
}

TEST_F(ZebraDetailsTest, PrinterThatCannotBeReadIsAnError) {
  struct Case {
    const char* name;
    std::function<void(FakeLabelPrinter&)> setUp;
    // The cause is the host status error, even when the settings failed in another way. A silent
    // printer therefore reports missing frames and not a timeout: readZebraAnswer takes the
    // timed-out read as the end of the answer, and parsing the empty text fails.
    std::string cause;  // after "printer at <host> is unreachable: "; <host> stands for the host
  } cases[] = {
      {"switched off", [](FakeLabelPrinter& p) { p.Stop(); }, "dial tcp <host>: connect: connection refused"},
      {"silent", [](FakeLabelPrinter& p) { p.SetSilent(true); }, "no host status frames in printer response"},
      {"garbled throughout",
       [](FakeLabelPrinter& p) {
         // Neither text has the STX and ETX bytes around it, so neither parser finds a frame,
         // although both name something plausible.
         p.SetHostStatusAnswer("PAUSED");
         p.SetIdentityAnswer("ZD421");
         p.SetSilent(true, "getvar");
       },
       "no host status frames in printer response"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLabelPrinter printer;
    ASSERT_FALSE(start(printer));
    c.setUp(printer);
    auto details = QueryZebraPrinterDetails(located(printer));
    ASSERT_FALSE(details.ok());
    std::string cause = base::ReplaceAll(c.cause, "<host>", printer.Host());
    EXPECT_EQ(details.error().Text(), "printer at " + printer.Host() + " is unreachable: " + cause);
  }

  // This name was not recorded, so the query ends before any connection is made. Its quotes show
  // that the error text escapes them.
  auto unknown = QueryZebraPrinterDetails("USB \"Label\"");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().Text(), R"(printer "USB \"Label\"" has no known Zebra network address)");
}

TEST_F(ZebraDetailsTest, SettingQueryStopsAtTheFirstFailure) {
  // A shorter list shows that the query follows the span it is given and not the full table.
  const std::vector<zebraDetailVariable> three(zebraDetailVariables.begin(), zebraDetailVariables.begin() + 3);
  struct Case {
    const char* name;
    std::function<void(FakeLabelPrinter&)> setUp;
    std::map<std::string, std::string> want;
    std::string error;
  } cases[] = {
      {"all answered", [](FakeLabelPrinter&) {},
       {{"device.unique_id", "XXZJ221300512"}, {"device.product_name", "ZD421-203dpi"}, {"appl.name", "V93.21.26Z"}},
       ""},
      {"hang-up after one answer", [](FakeLabelPrinter& p) { p.SetDropAfterAnswers(1); },
       {{"device.unique_id", "XXZJ221300512"}}, ""},
      {"first setting unanswered", [](FakeLabelPrinter& p) { p.SetSilent(true); }, {}, "read tcp <host>: i/o timeout"},
      {"switched off", [](FakeLabelPrinter& p) { p.Stop(); }, {}, "dial tcp <host>: connect: connection refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLabelPrinter printer;
    ASSERT_FALSE(start(printer));
    knowsEverything(printer);
    c.setUp(printer);
    auto values = queryZebraSGD(printer.Host(), three);
    // An empty error text marks a case that must succeed. A hang-up after one answer is such a
    // case and returns the one value read, while a failure before the first answer is an error.
    if (c.error.empty()) {
      ASSERT_TRUE(values.ok()) << values.error().Text();
      EXPECT_EQ(*values, c.want);
    } else {
      ASSERT_FALSE(values.ok());
      EXPECT_EQ(values.error().Text(), base::ReplaceAll(c.error, "<host>", printer.Host()));
    }
  }
}

}  // namespace
}  // namespace agentcore
