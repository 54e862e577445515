#include "qelo/internal/darwin/clipboard.h"

#include <gtest/gtest.h>

#include "qelo/internal/darwin/harness_test.h"
#include "standin/control/pasteboard.h"

namespace darwin {
namespace {

namespace pb = standin::pasteboard;
using Types = std::vector<std::vector<std::string>>;

std::vector<uint8_t> bytes(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }
std::string text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

class Clipboard : public QuietBackend {
 protected:
  void SetUp() override {
    QuietBackend::SetUp();
    cb = backend().Clipboard();
    cb->Clear();
    pb::Reset();
  }
  void TearDown() override {
    cb->Clear();
    pb::Reset();
    QuietBackend::TearDown();
  }

  // One item whose text is produced on demand; counts the producer's runs.
  transfer::Data lazyText(std::string value) {
    // The producer holds this fixture's address. TearDown clears the clipboard while the fixture
    // still exists, which drops the data.
    return transfer::NewData({transfer::NewItem({transfer::Lazy("text/plain", [this, value] {
      produced++;
      return base::Result<std::vector<uint8_t>>(bytes(value));
    })})});
  }
  std::function<void()> counting() {
    return [this] { released++; };
  }

 public:
  // Public because the row functions below reach it through a Clipboard&, which a test class
  // derived from the fixture could not do with protected members.
  std::shared_ptr<platform::Clipboard> cb;
  int produced = 0;
  int released = 0;
};

TEST_F(Clipboard, MapsFormatsToTypesAndBack) {
  struct row {
    std::string format;
    std::string type;
    std::string back;  // the format the type reads as
  };
  const row rows[] = {
      {"text/plain", "public.utf8-plain-text", "text/plain"},
      {"text/html", "public.html", "text/html"},
      {"image/png", "public.png", "image/png"},
      {"text/uri-list", kURIListType, "text/uri-list"},
      {"application/x-qelo-file-list", "public.file-url", "application/x-qelo-file-list"},
      {"application/pdf", "com.adobe.pdf", "application/pdf"},           // known to UTType
      {"application/x-orvanta", privateMIMEType("application/x-orvanta"), "application/x-orvanta"},
  };
  for (const row& r : rows) {
    EXPECT_EQ(macType(r.format), r.type) << r.format;
    EXPECT_EQ(macFormat(r.type), r.back) << r.type;
  }
  // The private type is a prefix and the format's bytes in hexadecimal: a is 61, / is 2f and b is
  // 62.
  EXPECT_EQ(privateMIMEType("a/b"), "com.qelo.mime.612f62");
}

TEST_F(Clipboard, MapsTypesOfOtherApplications) {
  struct row {
    std::string type;
    std::string format;
  };
  // These types are checked in one direction only, since several of them read as the same format;
  // text/plain alone has four rows here.
  const row rows[] = {
      {"public.plain-text", "text/plain"},
      {"NSStringPboardType", "text/plain"},
      {"public.url", "text/uri-list"},
      {"public.utf16-plain-text", "text/plain"},
      {"public.utf16-external-plain-text", "text/plain"},
      {"NSFilenamesPboardType", "application/x-qelo-file-list"},
      {kFileListType, "application/x-qelo-file-list"},
      {"public.jpeg", "image/jpeg"},                      // through UTType
      {"com.example.unknown", "com.example.unknown"},     // the identifier itself
      {"com.qelo.mime.7a7a", "zz"},                       // decoded
      {"com.qelo.mime.zz", "com.qelo.mime.zz"},           // not hexadecimal: falls through
  };
  for (const row& r : rows) EXPECT_EQ(macClipboardFormat(r.type), r.format) << r.type;
}

TEST_F(Clipboard, WriteDeclaresEachFormatsTypesInOrder) {
  auto data = transfer::NewData({transfer::NewItem({transfer::Bytes("text/uri-list", bytes("file:///a\r\n")),
                                                    transfer::Bytes("application/x-qelo-file-list", bytes("file:///a"))})});
  ASSERT_FALSE(cb->WriteData(data, nullptr));
  // The outer list has one entry for each pasteboard item. The URI list declares the first two
  // types and the file list the last two, and both are in the one item.
  EXPECT_EQ(pb::Types(), (Types{{kURIListType, "public.url", "public.file-url", kFileListType}}));
  EXPECT_EQ(cb->AvailableFormats(),
            (std::vector<std::string>{kURIListType, "public.url", "public.file-url", kFileListType}));
}

TEST_F(Clipboard, ProducesOnlyWhenAnotherApplicationReadsAndOnce) {
  ASSERT_FALSE(cb->WriteData(lazyText("hello"), counting()));
  EXPECT_EQ(produced, 0);
  EXPECT_EQ(cb->Formats(), std::vector<transfer::Format>{"text/plain"});  // our own formats, nothing produced
  EXPECT_EQ(produced, 0);
  // The first read by another application runs the producer through the provider. The second read,
  // and our own ReadData after it, must find the bytes kept, so the counter stays at 1.
  EXPECT_EQ(pb::OtherAppReads(0, "public.utf8-plain-text"), bytes("hello"));
  EXPECT_EQ(pb::OtherAppReads(0, "public.utf8-plain-text"), bytes("hello"));
  auto own = cb->ReadData({"text/plain"});
  ASSERT_TRUE(own.ok());
  EXPECT_EQ(text(*own->Read("text/plain")), "hello");
  EXPECT_EQ(produced, 1);
  // Being read does not end the data's time on the pasteboard, so the callback has not run.
  EXPECT_EQ(released, 0);
}

TEST_F(Clipboard, AURLTypeGetsTheFirstLineTrimmed) {
  auto data = transfer::NewData({transfer::NewItem(
      {transfer::Bytes("text/uri-list", bytes("  https://a.example/x \r\nhttps://b.example/\r\n"))})});
  ASSERT_FALSE(cb->WriteData(data, nullptr));
  // The space around the first line is removed and the second URL left out. The private type on
  // the next line keeps every byte, the line ends included.
  EXPECT_EQ(pb::OtherAppReads(0, "public.url"), bytes("https://a.example/x"));
  EXPECT_EQ(pb::OtherAppReads(0, kURIListType), bytes("  https://a.example/x \r\nhttps://b.example/\r\n"));
}

TEST_F(Clipboard, AProducerThatFailsLeavesTheTypeEmpty) {
  auto data = transfer::NewData({transfer::NewItem({transfer::Lazy("text/plain", [] {
    return base::Result<std::vector<uint8_t>>(base::NewError("no text"));
  })})});
  ASSERT_FALSE(cb->WriteData(data, nullptr));
  // A failed producer sets no data at all, which the reader sees as nullopt and not as an empty
  // vector.
  EXPECT_EQ(pb::OtherAppReads(0, "public.utf8-plain-text"), std::nullopt);
}

// However our data stops being the content, the release runs once, then never again.
TEST_F(Clipboard, ReleaseRunsExactlyOnceWhicheverWayTheDataGoes) {
  // Each row puts an end to our data in its own way. The field after gives the types that must
  // then be on the pasteboard, where an empty list means that it was cleared.
  struct row {
    const char* name;
    std::function<void(Clipboard&)> end;
    Types after;
  };
  const row rows[] = {
      {"second write",
       [](Clipboard& t) {
         ASSERT_FALSE(t.cb->WriteData(transfer::TextData("two"), nullptr));
       },
       {{"public.utf8-plain-text"}}},
      {"another application copies",
       [](Clipboard& t) {
         pb::OtherAppCopies({{{"public.html", bytes("<b>")}}});
         EXPECT_EQ(t.cb->Formats(), std::vector<transfer::Format>{"text/html"});
       },
       {{"public.html"}}},
      {"flush", [](Clipboard& t) { EXPECT_FALSE(t.cb->Flush()); }, {{"public.utf8-plain-text"}}},
      {"clear", [](Clipboard& t) { t.cb->Clear(); }, {}},
      {"close", [](Clipboard& t) { t.cb->Close(); }, {}},
      {"empty data", [](Clipboard& t) { ASSERT_FALSE(t.cb->WriteData(transfer::Data{}, nullptr)); }, {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Reset for each row, since the fixture serves them all.
    released = 0;
    ASSERT_FALSE(cb->WriteData(lazyText("one"), counting()));
    r.end(*this);
    EXPECT_EQ(released, 1);
    EXPECT_EQ(pb::Types(), r.after);
    // Each of these calls could release a source that was still in the tables, so together they
    // show that the callback cannot run a second time.
    cb->Formats();
    cb->Close();
    (void)cb->Flush();
    cb->Clear();
    EXPECT_EQ(released, 1);
  }
}

TEST_F(Clipboard, ASecondWriteReleasesTheFirstBeforeItsItemsArrive) {
  // The first value is one that the pasteboard never holds, so the test also fails if the callback
  // does not run. An empty list means that it ran after the clearing and before the new items.
  Types seen = {{"unset"}};
  ASSERT_FALSE(cb->WriteData(transfer::TextData("one"), [&] { seen = pb::Types(); }));
  ASSERT_FALSE(cb->WriteData(transfer::TextData("two"), nullptr));
  EXPECT_EQ(seen, Types{});
}

TEST_F(Clipboard, WritingEmptyDataClearsAndReleasesAtOnce) {
  // Foreign content is put there first, to show that writing empty data clears that as well.
  pb::OtherAppCopies({{{"public.html", bytes("<b>")}}});
  ASSERT_FALSE(cb->WriteData(transfer::Data{}, counting()));
  EXPECT_EQ(released, 1);
  EXPECT_EQ(pb::Types(), Types{});
}

TEST_F(Clipboard, ARefusedWriteNeverReleases) {
  pb::OtherAppCopies({{{"public.html", bytes("<b>")}}});
  // Clearing still works; only the writing of items is refused. That is why Formats is empty
  // afterwards and the HTML is gone.
  pb::RefuseWrites(true);
  base::Error err = cb->WriteData(lazyText("x"), counting());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "qelo: cannot write pasteboard items");
  // The caller learns of the failure from the error, so the callback must not run as well, neither
  // now nor at the Clear below.
  EXPECT_EQ(released, 0);
  EXPECT_EQ(cb->Formats(), std::vector<transfer::Format>{});
  pb::RefuseWrites(false);
  cb->Clear();
  EXPECT_EQ(released, 0);
}

TEST_F(Clipboard, FlushLeavesPlainDataThatOutlivesTheProviders) {
  ASSERT_FALSE(cb->WriteData(lazyText("kept"), counting()));
  ASSERT_FALSE(cb->Flush());
  // The source is released, so the bytes read below come from the pasteboard itself and the
  // producer is not needed again.
  EXPECT_EQ(released, 1);
  EXPECT_EQ(produced, 1);
  EXPECT_EQ(pb::OtherAppReads(0, "public.utf8-plain-text"), bytes("kept"));
  EXPECT_EQ(cb->ReadText(), "kept");
  EXPECT_FALSE(cb->Flush());  // nothing of ours any more
}

TEST_F(Clipboard, FlushAndReadFailWhenAProducerReplacesTheContent) {
  // A producer that copies as another application while it runs, and then still returns its own
  // bytes. Everything it returns is therefore late.
  auto hijack = [] {
    return transfer::NewData({transfer::NewItem({transfer::Lazy("text/plain", [] {
      pb::OtherAppCopies({{{"public.html", bytes("<i>")}}});
      return base::Result<std::vector<uint8_t>>(bytes("late"));
    })})});
  };
  ASSERT_FALSE(cb->WriteData(hijack(), counting()));
  // Flush produces the bytes, finds that the content is no longer ours and stops before clearing,
  // so the HTML stays in place.
  base::Error err = cb->Flush();
  EXPECT_EQ(err, platform::ErrClipboardChanged);
  EXPECT_EQ(released, 1);
  EXPECT_EQ(pb::Types(), (Types{{"public.html"}}));

  ASSERT_FALSE(cb->WriteData(hijack(), nullptr));
  // ReadData gets the bytes too, but the change count differs from the one taken at the start, so
  // they are discarded.
  auto read = cb->ReadData({"text/plain"});
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), platform::ErrClipboardChanged);
}

TEST_F(Clipboard, ARefusedFlushStillReleases) {
  ASSERT_FALSE(cb->WriteData(lazyText("x"), counting()));
  pb::RefuseWrites(true);
  base::Error err = cb->Flush();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "qelo: cannot persist pasteboard items");
  // This is the opposite of a refused WriteData. The data had been accepted earlier and flush
  // cleared it before the refusal, so its owner must be told.
  EXPECT_EQ(released, 1);
}

TEST_F(Clipboard, CloseLeavesAnotherApplicationsContent) {
  // Another application copies after the write, or already before the write
  // has returned; either way the data is released once and is no longer ours.
  for (bool during : {false, true}) {
    SCOPED_TRACE(during ? "during the write" : "after the write");
    released = 0;
    if (during) pb::OtherAppCopiesAfterNextWrite({{{"public.html", bytes("<b>")}}});
    ASSERT_FALSE(cb->WriteData(lazyText("x"), counting()));
    if (!during) pb::OtherAppCopies({{{"public.html", bytes("<b>")}}});
    EXPECT_EQ(released, 1);
    // An equal count after Close and Flush shows that neither cleared nor wrote, which comparing
    // the types alone would not prove.
    int64_t change = pb::ChangeCount();
    EXPECT_EQ(cb->Formats(), std::vector<transfer::Format>{"text/html"});
    cb->Close();
    (void)cb->Flush();
    EXPECT_EQ(pb::ChangeCount(), change);
    EXPECT_EQ(pb::Types(), (Types{{"public.html"}}));
    EXPECT_EQ(released, 1);
    // Flush must not run a producer whose data has already been replaced.
    EXPECT_EQ(produced, 0);
  }
}

TEST_F(Clipboard, ReadsWhatOtherApplicationsCopied) {
  // Two pixels of four bytes each, which fits the width 2 and height 1 given to the TIFF.
  const std::vector<uint8_t> red = {255, 0, 0, 255, 0, 0, 255, 128};
  struct row {
    const char* name;
    std::function<void()> copy;
    std::vector<transfer::Format> formats;
    std::string format;
    std::function<void(const std::vector<uint8_t>&)> check;
  };
  // Each row copies something, then names the formats to be listed, the one to read and a check of
  // its bytes. The text row includes a character that takes two units in UTF-16 and four bytes in
  // UTF-8, so a conversion unit by unit would fail.
  const row rows[] = {
      {"UTF-16 text", [] { pb::OtherAppCopies({{{"public.utf16-plain-text", pb::UTF16("h\xc3\xa9 \xf0\x9f\x98\x80")}}}); },
       {"text/plain"}, "text/plain",
       [](const std::vector<uint8_t>& b) { EXPECT_EQ(text(b), "h\xc3\xa9 \xf0\x9f\x98\x80"); }},
      {"TIFF only", [&] { pb::OtherAppCopies({{{"public.tiff", pb::TIFF(2, 1, red)}}}); }, {"image/png"}, "image/png",
       [](const std::vector<uint8_t>& b) {
         // Bytes 1 to 3 of a PNG's signature are the letters PNG, which proves the conversion
         // without decoding the image.
         ASSERT_GT(b.size(), 8u);
         EXPECT_EQ(text({b.begin() + 1, b.begin() + 4}), "PNG");
       }},
      {"file names", [] { pb::OtherAppCopiesFileNames({"/tmp/a b.txt"}); },
       {"application/x-qelo-file-list", "text/uri-list"}, "application/x-qelo-file-list",
       [](const std::vector<uint8_t>& b) { EXPECT_NE(text(b).find("file:///tmp/a%20b.txt"), std::string::npos); }},
      {"file names as URIs", [] { pb::OtherAppCopiesFileNames({"/tmp/a"}); },
       {"application/x-qelo-file-list", "text/uri-list"}, "text/uri-list",
       [](const std::vector<uint8_t>& b) { EXPECT_NE(text(b).find("file:///tmp/a"), std::string::npos); }},
      {"our own drag marker is ignored",
       [] {
         // The marker is left out of the listed formats and of a read of everything, although its
         // type is on the pasteboard.
         pb::OtherAppCopies({{{"public.utf8-plain-text", bytes("t")},
                              {privateMIMEType("application/x-qelo-drag-session"), bytes("s")}}});
       },
       {"text/plain"}, "text/plain", [](const std::vector<uint8_t>& b) { EXPECT_EQ(text(b), "t"); }},
      {"the framework's own type is preferred",
       [] { pb::OtherAppCopies({{{"public.url", bytes("https://u/")}, {kURIListType, bytes("https://own/")}}}); },
       {"text/uri-list"}, "text/uri-list", [](const std::vector<uint8_t>& b) { EXPECT_EQ(text(b), "https://own/"); }},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    r.copy();
    EXPECT_EQ(cb->Formats(), r.formats);
    auto one = cb->ReadData({r.format});
    ASSERT_TRUE(one.ok()) << one.error().Text();
    r.check(*one->Read(r.format));
    // An empty wish means every listed format, so the result must name the same formats in the
    // same order as Formats.
    auto all = cb->ReadData({});
    ASSERT_TRUE(all.ok()) << all.error().Text();
    EXPECT_EQ(all->Formats(), r.formats);
  }
  pb::OtherAppCopies({{{"public.tiff", pb::TIFF(2, 1, red)}}});
  // ReadImage has its own path to the pasteboard and converts a TIFF there too.
  std::vector<uint8_t> png = cb->ReadImage();
  EXPECT_TRUE(png.size() > 8 && png[1] == 'P');
}

TEST_F(Clipboard, ReadErrors) {
  struct row {
    const char* name;
    std::function<void()> copy;
    std::vector<transfer::Format> wanted;
    std::string error;
  };
  // The rows reach different exits of the read: no matching type, a failed conversion, a file list
  // that cannot be built, and the size limit.
  const row rows[] = {
      {"nothing offers the format", [] { pb::OtherAppCopies({{{"public.html", bytes("<b>")}}}); }, {"image/png"},
       "transfer: representation unavailable"},
      {"a TIFF that does not decode", [] { pb::OtherAppCopies({{{"public.tiff", bytes("II*\0junk")}}}); },
       {"image/png"}, "qelo: cannot convert clipboard image"},
      {"a relative file name", [] { pb::OtherAppCopiesFileNames({"relative/a"}); }, {"text/uri-list"},
       "transfer: file path must be absolute: \"relative/a\""},
      {"one byte over 64 MiB",
       [] { pb::OtherAppCopies({{{"public.html", std::vector<uint8_t>((64u << 20) + 1, 'x')}}}); }, {"text/html"},
       "qelo: clipboard representation exceeds 64 MiB"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    r.copy();
    auto read = cb->ReadData(r.wanted);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().Text(), r.error);
  }
  // Exactly 64 MiB, which is 67108864 bytes, is accepted; the row above has one byte more and
  // fails.
  pb::OtherAppCopies({{{"public.html", std::vector<uint8_t>(64u << 20, 'x')}}});
  auto exact = cb->ReadData({"text/html"});
  ASSERT_TRUE(exact.ok());
  EXPECT_EQ(exact->Read("text/html")->size(), 64u << 20);

  // Nothing wanted and nothing there gives empty data and no error, unlike a named format that is
  // missing.
  pb::Reset();
  auto empty = cb->ReadData({});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->Formats().empty());
}

TEST_F(Clipboard, TextHTMLAndImageConveniences) {
  cb->WriteHTML("<b>x</b>");
  EXPECT_EQ(cb->ReadHTML(), "<b>x</b>");
  // The plain text is the markup itself, tags included.
  EXPECT_EQ(cb->ReadText(), "<b>x</b>");
  EXPECT_EQ(cb->AvailableFormats(), (std::vector<std::string>{"public.html", "public.utf8-plain-text"}));

  cb->WriteText("plain");
  EXPECT_EQ(cb->ReadText(), "plain");

  // The bytes do not decode as an image, so the function returns before it clears anything.
  base::Error err = cb->WriteImage(bytes("not an image"));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "qelo: invalid image data");
  EXPECT_EQ(cb->ReadText(), "plain");  // nothing written

  // The TIFF gives a valid PNG to write. Reading it back gives equal bytes, since WriteImage
  // passes on what it got and does not encode it again.
  pb::OtherAppCopies({{{"public.tiff", pb::TIFF(1, 1, {1, 2, 3, 4})}}});
  std::vector<uint8_t> png = cb->ReadImage();
  ASSERT_FALSE(cb->WriteImage(png));
  EXPECT_EQ(cb->ReadImage(), png);
  EXPECT_EQ(cb->AvailableFormats(), std::vector<std::string>{"public.png"});
}

}  // namespace
}  // namespace darwin
