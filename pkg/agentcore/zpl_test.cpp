#include "pkg/agentcore/zpl.h"

#include <gtest/gtest.h>

#include "pkg/agentcore/print_engine.h"

namespace agentcore {
namespace {

TEST(RawContentRules, DocumentsImagesAndArchivesAreRefused) {
  struct Case {
    const char* name;
    std::string content;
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

TEST(ZPLCopies, OneLabelTakesTheCopiesAnythingElseKeepsThem) {
  struct Case {
    const char* name;
    std::string content;
    int copies;
    std::string wantContent;
    int wantCopies;
  };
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

}  // namespace
}  // namespace agentcore
