/*
 * Checks the rules for raw label content and the exchanges with label printers, without a CUPS
 * server. The first half feeds tables of inputs to pure functions: content checks, copy folding,
 * name and URI rules, and the parsers of "~HS" and "~HI" answers. The second half runs the same
 * parsers behind real TCP exchanges with a fake printer, whose log of queries and connections
 * shows how often the agent asked. The host table and the identities outlive a single test, so
 * tests that record a host take a fresh printer name first.
 */
#include "pkg/agentcore/zpl.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "pkg/agentcore/print_engine.h"
#include "pkg/agentcore/zpl_test_util.h"
#include "testsupport/fake_label_printer.h"

namespace agentcore {
namespace {

// Runs each input through sanitizeRawContent and checks either the text to print or the refusal.
// White space is skipped only while looking for a signature: a byte order mark, a line feed and
// "%PDF-" are refused, whereas a byte order mark, two blanks and "^XA^XZ" print with both blanks
// kept.
TEST(RawContentRules, DocumentsImagesAndArchivesAreRefused) {
  struct Case {
    const char* name;
    std::string content;
    // Also completes the expected message: "a PDF document" gives "raw job content is a PDF
    // document, not printer commands".
    std::string refusedAs;  // "" when accepted
    std::string printed;
  };
  const std::string pdf = "%PDF-1.7\n...";
  const Case cases[] = {
      {"label commands", "^XA^FDhi^FS^XZ", "", "^XA^FDhi^FS^XZ"},
      {"PDF", pdf, "a PDF document", ""},
      {"PDF after BOM and line feed", "\xEF\xBB\xBF\n" + pdf, "a PDF document", ""},
      {"PDF after blanks, tabs and CRLF", " \t\r\n" + pdf, "a PDF document", ""},
      {"PNG", "\x89PNG\r\n\x1a\n", "a PNG image", ""},
      {"JPEG", "\xFF\xD8\xFF\xE0", "a JPEG image", ""},
      {"ZIP", std::string("PK\x03\x04", 4) + "rest", "a ZIP archive", ""},
      {"BOM removed, leading white space kept", "\xEF\xBB\xBF  ^XA^XZ", "", "  ^XA^XZ"},
      {"PDF signature later in the content", "^XA^FD%PDF-^FS^XZ", "", "^XA^FD%PDF-^FS^XZ"},
      {"lower-case pdf is not the signature", "%pdf-1.4", "", "%pdf-1.4"},
      {"empty", "", "", ""},
      {"only a BOM", "\xEF\xBB\xBF", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = sanitizeRawContent(c.content);
    if (c.refusedAs.empty()) {
      ASSERT_TRUE(out.ok()) << out.error().Text();
      EXPECT_EQ(*out, c.printed);
    } else {
      ASSERT_FALSE(out.ok());
      EXPECT_EQ(printFailureReasonCode(out.error()), "INVALID_CONTENT");
      EXPECT_EQ(printFailureMessage(out.error()),
                "raw job content is " + c.refusedAs + ", not printer commands");
    }
  }
}

// Each case gives the content and copies that go in and the pair that must come out. Folding has
// to move the count, never double it: "^XA^FDx^FS^XZ" with 3 copies becomes "^XA^FDx^FS^PQ3^XZ"
// with 1, and whenever the content stays as it was the count stays too, so two labels with 3
// copies still ask CUPS for 3.
TEST(ZPLCopies, OneLabelTakesTheCopiesAnythingElseKeepsThem) {
  struct Case {
    const char* name;
    std::string content;
    int copies;
    std::string wantContent;
    int wantCopies;
  };
  // Counts of 1 and 0 add no ^PQ and come back as given. The lower-case row also shows that text
  // after the ^XZ, here a line feed, stays behind it.
  const Case cases[] = {
      {"one label", "^XA^FDx^FS^XZ", 3, "^XA^FDx^FS^PQ3^XZ", 1},
      {"lower-case commands", "^xa^fdx^fs^xz\n", 2, "^xa^fdx^fs^PQ2^xz\n", 1},
      {"one copy", "^XA^XZ", 1, "^XA^XZ", 1},
      {"no copies asked", "^XA^XZ", 0, "^XA^XZ", 0},
      {"two labels", "^XA^FD1^XZ^XA^FD2^XZ", 3, "^XA^FD1^XZ^XA^FD2^XZ", 3},
      {"quantity already set", "^XA^PQ5^XZ", 3, "^XA^PQ5^XZ", 3},
      {"tilde quantity", "^XA~pq5^XZ", 3, "^XA~pq5^XZ", 3},
      {"serial number", "^XA^SN001,1^XZ", 3, "^XA^SN001,1^XZ", 3},
      {"serialized field", "^XA^SF%d^XZ", 3, "^XA^SF%d^XZ", 3},
      {"end before start", "^XZ junk ^XA", 4, "^XZ junk ^XA", 4},
      {"no label at all", "plain text", 2, "plain text", 2},
      {"start without end", "^XA^FDx", 2, "^XA^FDx", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [content, copies] = applyZPLCopies(c.content, c.copies);
    EXPECT_EQ(content, c.wantContent);
    EXPECT_EQ(copies, c.wantCopies);
  }
}


using testsupport::FakeLabelPrinter;
using zpltest::freshName;

// The control bytes stand in strings of their own because a hex escape takes in every hex digit
// that follows: written as one literal, "\x02030" would be a single oversized escape, not STX
// followed by "030".
const std::string kSTX = "\x02";
const std::string kETX = "\x03";
// Wraps text the way the printer frames an answer line: STX, text, ETX and a line end outside the
// frame.
std::string frame(const std::string& text) { return kSTX + text + kETX + "\r\n"; }

// The verdict depends on how the two names are joined. "Label" with "driver-zpl" becomes "label
// driver-zpl", which ends in "zpl"; "Label" with a padded "ZPL" becomes "label zpl", which holds "
// zpl"; "Label_ZPL" with no driver becomes "label_zpl " and matches neither rule.
TEST(LabelPrinterSignal, NameAndDriverNameDecide) {
  struct Case {
    const char* name;
    const char* driver;
    bool zpl;
  } cases[] = {
      {"Zebra_GK420d", "", true},
      {"office_ZEBRA", "", true},
      {"ZDesigner GK420d", "", true},
      {"Warehouse", "ZDesigner ZD421-203dpi", true},
      {"Label", "Generic ZPL", true},
      {"Label", "driver-zpl", true},
      {"Label", "  ZPL  ", true},
      {"Label_ZPL", "", false},  // the blank before the empty driver name ends the text
      {"LabelZPL", "", false},
      {"Office Laser", "HP LaserJet", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isZPLPrinterSignal(c.name, c.driver), c.zpl) << c.name << " / " << c.driver;
  }
}

TEST(LabelPrinterHost, FromDeviceURI) {
  struct Case {
    const char* uri;
    const char* host;
  } cases[] = {
      {"socket://10.0.0.7:9100/", "10.0.0.7:9100"},
      {"  SOCKET://10.0.0.7  ", "10.0.0.7"},
      {"socket://10.0.0.7:9100?waitof=false", "10.0.0.7:9100"},
      {"socket://[fe80::1]:6101", "[fe80::1]:6101"},
      {"socket:// printer.local /", "printer.local"},
      {"socket://", ""},
      {"ipp://10.0.0.7:631/ipp/print", "10.0.0.7"},
      {"IPPS://printer.local/ipp/print", "printer.local"},
      {"lpd://10.0.0.9/queue", "10.0.0.9"},
      {"ipp://[fe80::1]/ipp", "fe80::1"},
      {"ipp://[fe80::1]:631/ipp", "fe80::1"},
      {"ipp://bad%zzhost/ipp", ""},
      {"usb://Zebra/ZD420?serial=123", ""},
      {"dnssd://Zebra%20ZD421._ipp._tcp.local/?uuid=1", ""},
      {"file:///dev/null", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(zebraHostFromDeviceURI(c.uri), c.host) << c.uri;
}

// Colons alone do not prove that a port is present: "fe80::1" is a bare IPv6 address and becomes
// "[fe80::1]:9100". One that already has brackets but no port gets the port and no second pair of
// brackets.
TEST(LabelPrinterHost, AddressToDial) {
  struct Case {
    const char* host;
    const char* addr;
  } cases[] = {
      {"10.0.0.7:9100", "10.0.0.7:9100"},
      {"10.0.0.7:6101", "10.0.0.7:6101"},
      {"10.0.0.7", "10.0.0.7:9100"},
      {"printer.local", "printer.local:9100"},
      {"fe80::1", "[fe80::1]:9100"},
      {"[fe80::1]:6101", "[fe80::1]:6101"},
      {"[fe80::1]", "[fe80::1]:9100"},
  };
  for (const Case& c : cases) EXPECT_EQ(zebraStatusAddr(c.host), c.addr) << c.host;
}

TEST(LabelPrinterHost, RecordedByTrimmedNameInAnyCase) {
  // Entries stay in the host table for the life of the process, so only a name no other test has
  // used can be expected to have no host yet.
  std::string name = freshName("Dock_Zebra");
  EXPECT_EQ(zebraPrinterHost(name), std::nullopt);
  rememberZebraPrinterHost("  " + name + " ", " 10.0.0.7:9100 ");
  EXPECT_EQ(zebraPrinterHost(base::ToUpper(name)), "10.0.0.7:9100");
  rememberZebraPrinterHost(name, "   ");  // a URI without a host keeps the earlier one
  EXPECT_EQ(zebraPrinterHost(name), "10.0.0.7:9100");
  // The lower-cased name reaches the same entry, so this replaces the host under the original
  // spelling too.
  rememberZebraPrinterHost(base::ToLower(name), "10.0.0.8");
  EXPECT_EQ(zebraPrinterHost(name), "10.0.0.8");
  // A blank name is trimmed to nothing and must not create an entry that an empty lookup would
  // then find.
  rememberZebraPrinterHost("  ", "10.0.0.9");
  EXPECT_EQ(zebraPrinterHost(""), std::nullopt);
}

// Flags are read by position in the comma-separated fields, counted from 0: in the first frame
// field 1 is paper out and field 2 is paused; in the second, field 2 is head open and field 3 is
// ribbon out. So "030,1,0,1245" followed by "000,0,1,0,0" means paper out and head open. A field
// that is missing or is not exactly "1" after trimming leaves its flag false.
TEST(HostStatusFrames, FlagsComeFromTheFirstTwoFrames) {
  // Answer lines with no fault set. Cases replace one of them to raise a flag, so that the other
  // frame cannot be its source.
  const std::string line1 = "030,0,0,1245,000,0,0,0,000,0,0,0";
  const std::string line2 = "000,0,0,0,0,2,4,0,00000000,1,000";
  const std::string line3 = "1234,0";
  struct Case {
    const char* name;
    std::string answer;
    zebraHostStatus want;
  } cases[] = {
      {"all clear", frame(line1) + frame(line2) + frame(line3), {}},
      {"paper out", frame("030,1,0,1245,000,0,0,0,000,0,0,0") + frame(line2) + frame(line3),
       {.PaperOut = true}},
      {"paused", frame("030,0,1,1245") + frame(line2), {.Paused = true}},
      {"head open and paper out", frame("030,1,0,1245") + frame("000,0,1,0,0"),
       {.PaperOut = true, .HeadOpen = true}},
      {"ribbon out", frame(line1) + frame("000,0,0,1,0"), {.RibbonOut = true}},
      {"first frame only", frame("030,1,1,1245"), {.PaperOut = true, .Paused = true}},
      {"blanks around a flag", frame("030, 1 ,0") + frame(line2), {.PaperOut = true}},
      {"only exactly 1 sets a flag", frame("030,01,true") + frame("000,0,2,yes"), {}},
      {"short frames", frame("030") + frame("000,0"), {}},
      {"empty frames", kSTX + kETX + kSTX + kETX, {}},
      {"no line ends, junk between frames", "junk" + kSTX + "030,1" + kETX + "xx" + kSTX + "0,0,1" + kETX,
       {.PaperOut = true, .HeadOpen = true}},
      {"third frame ignored", frame(line1) + frame(line2) + frame("1,1,1,1"), {}},
      {"second frame without ETX", frame("030,1,1") + kSTX + "000,0,1,1", {.PaperOut = true, .Paused = true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parseZebraHostStatus(c.answer);
    ASSERT_TRUE(got.ok()) << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }
  // One complete frame is the least that counts as an answer. Without it the parser must report an
  // error, not a status with all flags false, which would read as a healthy printer. The inputs
  // are empty, unframed, cut off before ETX, in reversed order, and a long run of ETX alone.
  for (std::string answer : {std::string(), std::string("030,1,0,1245\r\n"), kSTX + "030,1,0",
                             kETX + "030,1,0" + kSTX, std::string(300, '\x03')}) {
    auto got = parseZebraHostStatus(answer);
    // Quoted so that the control bytes can be read in a failure message.
    ASSERT_FALSE(got.ok()) << base::Quote(answer);
    EXPECT_EQ(got.error().Text(), "no host status frames in printer response");
  }
}

// The first two comma-separated fields of the first frame are the model and the firmware, both
// trimmed. The model is required and the firmware is not: "ZT410" alone is accepted with an empty
// firmware, while a blank model is an error even when a firmware follows it.
TEST(HostIdentityFrames, ModelAndFirmware) {
  struct Case {
    const char* name;
    std::string answer;
    zebraIdentity want;
    // Empty when parsing must succeed; otherwise the exact error text, and want is not looked at.
    std::string error;
  } cases[] = {
      {"model and firmware", frame("ZD421-203dpi,V93.21.26Z,8,8192KB"), {"ZD421-203dpi", "V93.21.26Z"}, ""},
      {"trimmed", "\r\n" + frame(" GK420d , V61.17.17Z "), {"GK420d", "V61.17.17Z"}, ""},
      {"model only", frame("ZT410"), {"ZT410", ""}, ""},
      {"later frames ignored", frame("ZT410,V1") + frame("ZT999,V9"), {"ZT410", "V1"}, ""},
      {"blank model", frame("  ,V93.21.26Z"), {}, "empty model in host identification"},
      {"empty frame", kSTX + kETX, {}, "empty model in host identification"},
      {"no frame", "ZD421-203dpi,V93", {}, "no host identification frame in printer response"},
      {"no ETX", kSTX + "ZD421-203dpi,V93", {}, "no host identification frame in printer response"},
      {"ETX before STX", kETX + "ZD421" + kSTX, {}, "no host identification frame in printer response"},
      {"nothing", "", {}, "no host identification frame in printer response"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parseZebraHostIdentity(c.answer);
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().Text();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Text(), c.error);
    }
  }
}

// The dial function is a stub that plays back scripted answers, so no network is involved and the
// exact number of attempts can be counted.
TEST(LabelPrinterReachability, TwoAttemptsOneRightAfterTheOther) {
  struct Case {
    const char* name;
    // Needs an entry for each attempt made. The last case holds a third answer, true, that must
    // stay unused: a third attempt would turn the result to reachable and the count to 3.
    std::vector<bool> answers;  // one per attempt the dial gets
    bool reachable;
    size_t attempts;
  } cases[] = {
      {"answers at once", {true}, true, 1},
      {"answers the second time", {false, true}, true, 2},
      {"never answers", {false, false, true}, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> dialled;
    bool reachable = zebraReachable("10.0.0.7", [&](const std::string& addr) -> base::Result<tcpConn> {
      // The number of addresses dialled so far is the index of this attempt, so it has to be read
      // before the address is added.
      bool ok = c.answers[dialled.size()];
      dialled.push_back(addr);
      if (ok) return tcpConn();
      return base::Errorf("dial tcp %s: %w", addr, errIOTimeout);
    });
    EXPECT_EQ(reachable, c.reachable);
    // Both attempts go to the same address, with the default port added to the bare host.
    EXPECT_EQ(dialled, std::vector<std::string>(c.attempts, "10.0.0.7:9100"));
  }
}

class LabelPrinterTest : public zpltest::ShortLabelTimings {};

// Covers the four situations of a probe: a printer that answers, one that does not, one already
// offline and one with no recorded host. Only the second changes its record.
TEST_F(LabelPrinterTest, UnreachablePrinterGoesOfflineWithTheProbeReason) {
  FakeLabelPrinter on, off;
  ASSERT_FALSE(start(on));
  ASSERT_FALSE(start(off));
  // Starting and then stopping the printer gives an address that was valid a moment ago and where
  // nobody listens now.
  off.Stop();
  std::string onName = freshName("Zebra_On"), offName = freshName("Zebra_Off");
  rememberZebraPrinterHost(onName, on.Host());
  rememberZebraPrinterHost(offName, off.Host());

  PrinterInfo reachable{.Name = onName, .Status = "online"};
  applyZebraReachability(reachable);
  EXPECT_EQ(reachable, (PrinterInfo{.Name = onName, .Status = "online"}));
  // The connection is made before the printer's side has necessarily counted it, so the test waits
  // instead of reading the counter at once.
  EXPECT_TRUE(on.WaitForConnections(1, 10 * base::Second));

  PrinterInfo unreachable{.Name = offName, .Status = "online"};
  applyZebraReachability(unreachable);
  EXPECT_EQ(unreachable, (PrinterInfo{.Name = offName,
                                      .Status = "offline",
                                      .StatusReason = "zebra_tcp_probe_failed_twice"}));

  // Already offline, or never located: nothing to probe.
  PrinterInfo offline{.Name = onName, .Status = " OFFLINE "};
  applyZebraReachability(offline);
  EXPECT_EQ(offline.StatusReason, "");
  PrinterInfo unknown{.Name = freshName("Zebra_Usb"), .Status = "online"};
  applyZebraReachability(unknown);
  EXPECT_EQ(unknown.Status, "online");
  // An answered query is accepted after any connection made before it.
  ASSERT_TRUE(queryZebraHostStatus(on.Host()).ok());
  // One connection from the probe of the reachable printer and one from the query above. A probe
  // of the printer marked " OFFLINE " would have made it three.
  EXPECT_EQ(on.Connections(), 2u);
}

// Runs the check before a job and the one after a failed job against the same printer state; both
// must name the same fault. When several flags are set one reason wins, in the order head open,
// paper out, ribbon out, paused: paper out, ribbon out and paused together give PAPER_OUT.
TEST_F(LabelPrinterTest, HostStatusFlagDecidesTheReason) {
  FakeLabelPrinter printer;
  ASSERT_FALSE(start(printer));
  std::string name = freshName("Dock_Zebra");
  rememberZebraPrinterHost(name, printer.Host());
  const base::Error jobErr = newPrintEngineError("PRINT_ERROR", base::NewError("CUPS job Dock-3 failed: aborted"));
  struct Case {
    const char* name;
    FakeLabelPrinter::Status status;
    std::string code;  // "" when the printer has nothing to object to
    std::string message;
  } cases[] = {
      {"all clear", {}, "", ""},
      {"paper out", {.PaperOut = true}, "PAPER_OUT", "media out"},
      {"paused", {.Paused = true}, "PRINTER_PAUSED", "paused"},
      {"head open", {.HeadOpen = true}, "HEAD_OPEN", "printhead open"},
      {"ribbon out", {.RibbonOut = true}, "RIBBON_OUT", "ribbon out"},
      {"head open wins over paper out", {.PaperOut = true, .HeadOpen = true}, "HEAD_OPEN", "printhead open"},
      {"paper out wins over ribbon out and pause", {.PaperOut = true, .Paused = true, .RibbonOut = true},
       "PAPER_OUT", "media out"},
      {"ribbon out wins over pause", {.Paused = true, .RibbonOut = true}, "RIBBON_OUT", "ribbon out"},
      {"everything", {true, true, true, true}, "HEAD_OPEN", "printhead open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    printer.SetStatus(c.status);
    base::Error before = zebraPreflight(name);
    base::Error after = enrichZebraPrintError(name, jobErr);
    if (c.code.empty()) {
      EXPECT_FALSE(before) << before.Text();
      // With no fault to report, the job's own error comes back unchanged, code and text.
      EXPECT_EQ(after, jobErr);
      continue;
    }
    ASSERT_TRUE(before);
    EXPECT_EQ(printFailureReasonCode(before), c.code);
    // Before a job the message names the printer and its host. After a failure it starts with the
    // fault and keeps the job's error at the end, so the CUPS job can still be traced.
    EXPECT_EQ(printFailureMessage(before), base::Sprintf("printer %q at %s: %s", name, printer.Host(), c.message));
    EXPECT_EQ(printFailureReasonCode(after), c.code);
    EXPECT_EQ(printFailureMessage(after), "printer status: " + c.message + ": CUPS job Dock-3 failed: aborted");
  }
  // Two queries for each of the 9 cases, 18 in all: the status is asked anew each time and not
  // kept, so a fault cleared at the printer counts at once.
  EXPECT_EQ(printer.QueryCount("~HS"), 2 * std::size(cases));
}

// A missing answer is judged differently on either side of a job. Beforehand it must not block
// printing, so the preflight returns nothing; once the job has failed, the same silence explains
// the failure and becomes PRINTER_OFFLINE. An answer without a complete frame counts as no answer,
// even when its text reads like a fault.
TEST_F(LabelPrinterTest, PrinterThatDoesNotAnswerTakesTheJobButIsOfflineAfterAFailure) {
  const base::Error jobErr = newPrintEngineError("PRINT_ERROR", base::NewError("CUPS job Dock-3 failed: aborted"));
  struct Case {
    const char* name;
    std::function<void(FakeLabelPrinter&)> setUp;
  } cases[] = {
      {"switched off", [](FakeLabelPrinter& p) { p.Stop(); }},
      {"silent", [](FakeLabelPrinter& p) { p.SetSilent(true); }},
      {"garbled answer", [](FakeLabelPrinter& p) { p.SetHostStatusAnswer("PAPER OUT\r\n"); }},
      {"frame without ETX", [](FakeLabelPrinter& p) { p.SetHostStatusAnswer(kSTX + "030,1,1,1245"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new printer and a new name for each case, because setUp leaves the printer stopped or
    // misbehaving.
    FakeLabelPrinter printer;
    ASSERT_FALSE(start(printer));
    c.setUp(printer);
    std::string name = freshName("Dock_Zebra");
    rememberZebraPrinterHost(name, printer.Host());
    EXPECT_FALSE(zebraPreflight(name));
    base::Error err = enrichZebraPrintError(name, jobErr);
    EXPECT_EQ(printFailureReasonCode(err), "PRINTER_OFFLINE");
    EXPECT_EQ(printFailureMessage(err),
              "printer at " + printer.Host() + " is unreachable: CUPS job Dock-3 failed: aborted");
  }
  // A printer without a recorded host is left alone.
  std::string usb = freshName("Usb_Zebra");
  EXPECT_FALSE(zebraPreflight(usb));
  EXPECT_EQ(enrichZebraPrintError(usb, jobErr), jobErr);
}

// Exercises the reading side of a "~HS" exchange: answers that come in pieces, are longer than one
// read, stop early or never end. What has arrived by the end of the exchange is parsed, so a first
// frame followed by silence or a hang-up still gives its flags.
TEST_F(LabelPrinterTest, HostStatusAnswersOfEveryShape) {
  const std::string clear = frame("030,0,0,1245,000,0,0,0,000,0,0,0") + frame("000,0,0,0,0,2,4,0,00000000,1,000");
  struct Case {
    const char* name;
    std::function<void(FakeLabelPrinter&)> setUp;
    std::optional<zebraHostStatus> want;  // nothing: "no host status frames in printer response"
    bool byteByByte = false;
  } cases[] = {
      {"one byte at a time", [](FakeLabelPrinter& p) { p.SetStatus({.RibbonOut = true}); },
       zebraHostStatus{.RibbonOut = true}, true},
      {"longer than a read", [&](FakeLabelPrinter& p) {
         // The two frames lie behind 1000 bytes of junk and 700 line feeds, so both flags come out
         // only if reading goes on across the gap and keeps what it has.
         p.SetHostStatusAnswer(std::string(1000, 'x') + frame("030,1,0") + std::string(700, '\n') + frame("0,0,1"));
       }, zebraHostStatus{.PaperOut = true, .HeadOpen = true}},
      {"first frame then silence", [](FakeLabelPrinter& p) { p.SetHostStatusAnswer(frame("030,0,1")); },
       zebraHostStatus{.Paused = true}},
      {"first frame then hang-up", [](FakeLabelPrinter& p) {
         // The second frame is never sent here; the paper-out flag of the first must survive the
         // closed connection.
         p.SetHostStatusAnswer(frame("030,1,0"));
         p.SetDropAfterAnswers(1);
       }, zebraHostStatus{.PaperOut = true}},
      {"well-formed after junk without ETX", [&](FakeLabelPrinter& p) { p.SetHostStatusAnswer("\x02\x02\x02" + clear); },
       zebraHostStatus{}},
      {"endless junk", [](FakeLabelPrinter& p) { p.SetHostStatusAnswer(std::string(1 << 20, '\x02')); }, std::nullopt},
      {"silent", [](FakeLabelPrinter& p) { p.SetSilent(true); }, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLabelPrinter printer;
    ASSERT_FALSE(start(printer));
    c.setUp(printer);
    printer.SetByteByByte(c.byteByByte);
    // Declared after the printer and inside the loop, so the longer timings cover just this
    // exchange; an answer sent byte by byte could otherwise run past the short deadline.
    std::optional<ScopedTimings> unhurried;
    if (c.byteByByte) unhurried.emplace(unhurriedExchanges());
    auto got = queryZebraHostStatus(printer.Host());
    if (c.want) {
      ASSERT_TRUE(got.ok()) << got.error().Text();
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got.ok());
      // Silence and endless junk end with the parser's error, not with a timeout, so callers see
      // one text for any connected printer that sends no usable frame.
      EXPECT_EQ(got.error().Text(), "no host status frames in printer response");
    }
    // A poor answer is not followed by a second attempt within the same call.
    EXPECT_EQ(printer.Queries(), std::vector<std::string>{"~HS"});
  }
  FakeLabelPrinter off;
  ASSERT_FALSE(start(off));
  off.Stop();
  auto refused = queryZebraHostStatus(off.Host());
  ASSERT_FALSE(refused.ok());
  // When no connection is made, the dial error comes through with its address, which tells this
  // case apart from a printer that answers badly.
  EXPECT_EQ(refused.error().Text(), "dial tcp " + off.Host() + ": connect: connection refused");
}

// The identity is kept by host, not by printer name: two names for one address, applied in two
// rounds, make four lookups and a single "~HI".
TEST_F(LabelPrinterTest, IdentityIsAskedOncePerHost) {
  FakeLabelPrinter printer;
  ASSERT_FALSE(start(printer));
  printer.SetIdentity("ZD421-203dpi", "V93.21.26Z");
  std::string front = freshName("Front_Zebra"), back = freshName("Back_Zebra");
  rememberZebraPrinterHost(front, printer.Host());
  rememberZebraPrinterHost(back, printer.Host());
  // Make and Model start with values that the identity must overwrite.
  const PrinterInfo fromCUPS{.Name = front, .Status = "online", .Make = "Local", .Model = "Raw Printer"};
  const PrinterInfo want{.Name = front, .Status = "online", .Make = "Zebra", .Model = "ZD421-203dpi",
                         .Firmware = "V93.21.26Z"};
  for (int round = 0; round < 2; ++round) {
    for (const std::string& name : {front, back}) {
      PrinterInfo printerInfo = fromCUPS;
      printerInfo.Name = name;
      applyZebraIdentity(printerInfo);
      PrinterInfo expected = want;
      expected.Name = name;
      EXPECT_EQ(printerInfo, expected);
    }
  }
  // Another printer answering at the same address later changes nothing.
  printer.SetIdentity("ZT410-300dpi", "V75.20.1Z");
  EXPECT_EQ(zebraPrinterIdentity(printer.Host()), (zebraIdentity{"ZD421-203dpi", "V93.21.26Z"}));
  EXPECT_EQ(printer.QueryCount("~HI"), 1u);
}

// Only a successful answer is remembered. Each failure has to leave the printer's record exactly
// as it was and let the next call ask again, until a good answer arrives.
TEST_F(LabelPrinterTest, FailedIdentityIsAskedAgainAndLeavesTheRecord) {
  FakeLabelPrinter printer;
  ASSERT_FALSE(start(printer));
  std::string name = freshName("Dock_Zebra");
  rememberZebraPrinterHost(name, printer.Host());
  const PrinterInfo fromCUPS{.Name = name, .Status = "online", .Make = "Local", .Model = "Raw Printer"};
  struct Case {
    const char* name;
    std::function<void(FakeLabelPrinter&)> setUp;
  } failures[] = {
      {"silent", [](FakeLabelPrinter& p) { p.SetSilent(true); }},
      {"blank model", [](FakeLabelPrinter& p) { p.SetIdentityAnswer(frame(" ,V1")); }},
      {"no ETX", [](FakeLabelPrinter& p) { p.SetIdentityAnswer(kSTX + "ZD421,V1"); }},
      {"endless", [](FakeLabelPrinter& p) { p.SetIdentityAnswer(std::string(1 << 20, 'Z')); }},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.name);
    c.setUp(printer);
    PrinterInfo p = fromCUPS;
    applyZebraIdentity(p);
    EXPECT_EQ(p, fromCUPS);
    // The same printer serves all the cases, so both kinds of fault are undone here, whichever one
    // the case had set.
    printer.SetSilent(false);
    printer.SetIdentityAnswer(std::nullopt);
  }
  PrinterInfo p = fromCUPS;
  applyZebraIdentity(p);
  EXPECT_EQ(p.Make, "Zebra");
  EXPECT_EQ(p.Model, "ZD421-203dpi");
  // Four failures and one success make 5 queries: every failed call asked once, and none of them
  // was kept as the answer for this host.
  EXPECT_EQ(printer.QueryCount("~HI"), std::size(failures) + 1);

  // Offline printers and printers without a host are not asked.
  FakeLabelPrinter other;
  ASSERT_FALSE(start(other));
  std::string otherName = freshName("Other_Zebra");
  rememberZebraPrinterHost(otherName, other.Host());
  PrinterInfo offline{.Name = otherName, .Status = "offline"};
  applyZebraIdentity(offline);
  EXPECT_EQ(offline, (PrinterInfo{.Name = otherName, .Status = "offline"}));
  ASSERT_TRUE(queryZebraHostStatus(other.Host()).ok());
  // The one connection is the status query just made. It is there so that an earlier connection
  // from applyZebraIdentity would already have been counted.
  EXPECT_EQ(other.Connections(), 1u);
}

}  // namespace
}  // namespace agentcore
