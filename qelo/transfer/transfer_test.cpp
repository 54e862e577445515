/*
 * Checks the transfer types through their public functions, mostly with tables of cases whose name
 * is printed when one fails. Payloads are built from literal bytes or from small providers that
 * count their calls, which shows when a provider runs and how often. The tests go from building
 * and reading to lazy values, copies, format choice and drag operations, and end with URL and file
 * lists. Each test makes its own data and shares no state with the others, so their order doesn't
 * matter.
 */
#include "qelo/transfer/transfer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/task.h"

namespace transfer {
namespace {

// Together with str below this converts between literals and byte vectors, so expectations can be
// written and printed as text.
std::vector<uint8_t> b(std::string_view s) { return {s.begin(), s.end()}; }
std::string str(const std::vector<uint8_t>& v) { return {v.begin(), v.end()}; }

Item textItem(std::string_view text) { return NewItem({Bytes("text/plain", b(text))}); }

// Relies on base::Panic throwing a base::PanicError that can be caught here. When fn returns
// normally the fixed text "no panic" comes back, which matches no expected message and so fails
// the case.
std::string panicText(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const base::PanicError& e) {
    return e.message();
  }
  return "no panic";
}

TEST(TransferBuild, InvalidPartsStopTheProgram) {
  struct Case {
    const char* name;
    std::function<void()> build;
    std::string want;
  } cases[] = {
      {"format with a line feed", [] { Bytes("text/plain\n", {}); }, "transfer: invalid format"},
      {"empty format", [] { Bytes("", {}); }, "transfer: invalid format"},
      {"format with NUL", [] { Lazy(std::string("a\0b", 3), [] { return std::vector<uint8_t>{}; }); },
       "transfer: invalid format"},
      {"format with CR", [] { Lazy("text/\rplain", [] { return std::vector<uint8_t>{}; }); },
       "transfer: invalid format"},
      {"lazy without provider", [] { Lazy("text/plain", nullptr); }, "transfer: nil provider"},
      {"format given twice", [] { NewItem({Bytes("text/plain", b("a")), Bytes("text/plain", b("b"))}); },
       "transfer: invalid or duplicate representation"},
      {"representation without value", [] { NewItem({Representation()}); },
       "transfer: invalid or duplicate representation"},
  };
  // EXPECT and not ASSERT, so one wrong message does not keep the remaining cases from running.
  for (const Case& c : cases) EXPECT_EQ(panicText(c.build), c.want) << c.name;
}

TEST(TransferRead, JoinsTextAndListsAcrossItemsAndTakesTheFirstOfOthers) {
  Data three = NewData({textItem("a"), textItem("b"), textItem("c")});
  Data pngs = NewData({NewItem({Bytes("image/png", b("first"))}), NewItem({Bytes("image/png", b("second"))})});
  // The text item in the middle lacks the URI list; it must add neither bytes nor an extra
  // separator to the joined result.
  Data uris = NewData({NewItem({Bytes("text/uri-list", b("https://a"))}), textItem("skip"),
                       NewItem({Bytes("text/uri-list", b("https://b"))})});
  Data files = NewData({NewItem({Bytes("application/x-qelo-file-list", b("file:///x"))}),
                        NewItem({Bytes("application/x-qelo-file-list", b("file:///y"))})});
  Data empty;
  struct Case {
    const char* name;
    // Refers to the payloads declared above, which therefore have to stay alive until the loop has
    // ended.
    const Data& data;
    std::string format;
    std::string want;  // or the error text
    bool fails;
  } cases[] = {
      {"text joined with line feeds", three, "text/plain", "a\nb\nc", false},
      {"other formats: the first item only", pngs, "image/png", "first", false},
      {"uri lists joined with CRLF, items without the format skipped", uris, "text/uri-list",
       "https://a\r\nhttps://b", false},
      {"file lists joined with CRLF", files, "application/x-qelo-file-list", "file:///x\r\nfile:///y", false},
      {"a missing format", three, "image/png", "transfer: representation unavailable", true},
      {"format match is case-sensitive", three, "Text/Plain", "transfer: representation unavailable", true},
      {"empty data", empty, "text/plain", "transfer: representation unavailable", true},
  };
  for (const Case& c : cases) {
    base::Result<std::vector<uint8_t>> got = c.data.Read(c.format);
    if (c.fails) {
      // ASSERT leaves the test at once, so error() below is reached only for a result that holds
      // an error.
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().Text(), c.want) << c.name;
      // Matching the text alone would not prove identity; callers such as Files decide by
      // base::Is, so that is checked as well.
      EXPECT_TRUE(base::Is(got.error(), ErrUnavailable)) << c.name;
    } else {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Text();
      EXPECT_EQ(str(*got), c.want) << c.name;
    }
  }
}

TEST(TransferRead, ReadersGetPrivateCopies) {
  std::vector<uint8_t> given = b("abc");
  Item item = NewItem({Bytes("text/plain", given)});
  // Bytes takes its vector by value, so changing the original afterwards must not reach the item.
  given[0] = 'X';  // the caller's buffer is not the stored one
  auto first = item.Read("text/plain");
  ASSERT_TRUE(first.ok());
  (*first)[1] = 'Y';
  // The second read must not see the 'Y' written into the first result, since Read returns a copy
  // of the stored bytes.
  EXPECT_EQ(str(*item.Read("text/plain")), "abc");
}

TEST(TransferLazy, ProviderRunsOnceAndKeepsItsAnswer) {
  struct Case {
    const char* name;
    std::function<base::Result<std::vector<uint8_t>>()> provider;
    std::string want;  // bytes, or the error text
    bool fails;
    // Tells an error the provider returned, which is passed on unchanged, from one it threw, which
    // is wrapped in ErrProviderPanicked.
    bool panicked;
  } cases[] = {
      {"bytes", [] { return b("lazy"); }, "lazy", false, false},
      {"an error", []() -> base::Result<std::vector<uint8_t>> { return base::NewError("render failed"); },
       "render failed", true, false},
      {"a panic", []() -> base::Result<std::vector<uint8_t>> { base::Panic("boom"); },
       "transfer: provider panicked: boom", true, true},
      {"an exception", []() -> base::Result<std::vector<uint8_t>> { throw std::runtime_error("bad"); },
       "transfer: provider panicked: bad", true, true},
  };
  for (const Case& c : cases) {
    // The provider is stored in a std::function, which needs a copyable callable. An atomic cannot
    // be copied, so the lambda captures a shared pointer to it, and copies of the lambda count in
    // one place.
    auto calls = std::make_shared<std::atomic<int>>(0);
    Item item = NewItem({Lazy("text/plain", [calls, p = c.provider] {
      calls->fetch_add(1);
      return p();
    })});
    EXPECT_EQ(*calls, 0) << c.name << ": building reads nothing";
    // Three reads per case: the first runs the provider, and the other two must repeat its bytes
    // or its error from the stored value.
    for (int i = 0; i < 3; i++) {
      auto got = item.Read("text/plain");
      if (c.fails) {
        ASSERT_FALSE(got.ok()) << c.name;
        EXPECT_EQ(got.error().Text(), c.want) << c.name;
        EXPECT_EQ(base::Is(got.error(), ErrProviderPanicked), c.panicked) << c.name;
      } else {
        ASSERT_TRUE(got.ok()) << c.name;
        EXPECT_EQ(str(*got), c.want) << c.name;
      }
    }
    // One call also in the failing cases: an error or an exception counts as the answer and is not
    // retried.
    EXPECT_EQ(*calls, 1) << c.name;
  }
}

TEST(TransferLazy, ConcurrentReadersShareOneProviderCall) {
  // Atomic because the provider runs on whichever reader gets there first, while the test's own
  // thread reads the count at the end.
  std::atomic<int> calls = 0;
  Data data = NewData({NewItem({Lazy("image/png", [&] {
    calls++;
    return b("png-bytes");
  })})});
  std::atomic<int> good = 0;
  base::WaitGroup wg;
  for (int i = 0; i < 8; i++) {
    wg.Go([&] {
      // Counts a reader only when it got the full bytes, so one that returned before the provider
      // had finished would leave good below 8.
      if (auto r = data.Read("image/png"); r.ok() && str(*r) == "png-bytes") good++;
    });
  }
  // The readers must have ended before the totals are compared, as good is still rising until
  // then.
  ASSERT_TRUE(wg.WaitFor(10 * base::Second));
  EXPECT_EQ(good, 8);
  EXPECT_EQ(calls, 1);
}

TEST(TransferSnapshot, CopiesCallProvidersAfresh) {
  std::atomic<int> calls = 0;
  Data data = NewData({NewItem({Bytes("text/plain", b("fixed")), Lazy("text/html", [&] {
                         calls++;
                         // The answer carries the call number, so the text shows which call
                         // produced it: "<b>1</b>" from the first and "<b>2</b>" from the second.
                         return b("<b>" + std::to_string(calls.load()) + "</b>");
                       })})});
  // Reading before the snapshot matters: the original now holds a stored answer, and the checks
  // below show that the copy did not take it over.
  ASSERT_EQ(str(*data.Read("text/html")), "<b>1</b>");
  Data copy = data.Snapshot();
  EXPECT_EQ(calls, 1) << "taking a snapshot calls nothing";
  EXPECT_EQ(str(*copy.Read("text/html")), "<b>2</b>");
  // Read after the copy has run the provider a second time; a value shared between the two would
  // show up here or in the line before.
  EXPECT_EQ(str(*data.Read("text/html")), "<b>1</b>") << "the original keeps its own answer";
  EXPECT_EQ(str(*copy.Read("text/plain")), "fixed");
  EXPECT_EQ(copy.Formats(), (std::vector<Format>{"text/plain", "text/html"}));
}

TEST(TransferMaterialize, KeepsOnlyTheListedFormatsAsFixedBytes) {
  // A plain int is enough, since the provider is called on this thread only.
  int calls = 0;
  Data data = NewData({
      NewItem({Bytes("text/plain", b("one")), Lazy("image/png", [&] {
                 calls++;
                 return b("png");
               })}),
      NewItem({Bytes("text/html", b("<i>two</i>"))}),
      NewItem({Bytes("image/png", b("png2")), Bytes("text/plain", b("three"))}),
  });
  // The formats are asked for with the image first, yet each resulting item keeps the order it was
  // built with, as the checks on Formats show.
  base::Result<Data> got = data.Materialize({"image/png", "text/plain"});
  ASSERT_TRUE(got.ok()) << got.error().Text();
  std::vector<Item> items = got->Items();
  ASSERT_EQ(items.size(), 2u) << "the item with only text/html is dropped";
  EXPECT_EQ(items[0].Formats(), (std::vector<Format>{"text/plain", "image/png"})) << "the item's own order";
  EXPECT_EQ(items[1].Formats(), (std::vector<Format>{"image/png", "text/plain"}));
  // Materialize itself ran the provider, once, for the first item; the second image has fixed
  // bytes.
  EXPECT_EQ(calls, 1);
  // Two items now hold an image and the format is not a joined one, so the read stops at the
  // first: "png" and not "png2".
  EXPECT_EQ(str(*got->Read("image/png")), "png");
  EXPECT_EQ(calls, 1) << "materialised bytes are fixed";

  // An empty list and a format that no item has end the same way: each item loses all its formats,
  // none is left, and the result is ErrUnavailable.
  for (const std::vector<Format>& none : {std::vector<Format>{}, std::vector<Format>{"application/pdf"}}) {
    base::Result<Data> empty = data.Materialize(none);
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error().Text(), "transfer: representation unavailable");
  }

  Data failing = NewData({NewItem({Lazy("text/plain", []() -> base::Result<std::vector<uint8_t>> {
    return base::NewError("gone");
  })})});
  // The provider's own error comes through, not ErrUnavailable, because the format was offered but
  // could not be read.
  base::Result<Data> failed = failing.Materialize({"text/plain"});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Text(), "gone");
}

TEST(TransferFormats, UnionAndPreference) {
  Data data = NewData({NewItem({Bytes("text/plain", b("a")), Bytes("text/html", b("b"))}),
                       NewItem({Bytes("image/png", b("c")), Bytes("text/plain", b("d"))})});
  // "text/plain" is in both items but is listed once, at the place where it was first met.
  EXPECT_EQ(data.Formats(), (std::vector<Format>{"text/plain", "text/html", "image/png"}));

  Data textOnly = TextData("hi");
  struct Case {
    const char* name;
    std::vector<Format> asked;
    std::optional<Format> want;
  } cases[] = {
      {"the caller's order decides", {"image/png", "text/plain"}, "text/plain"},
      {"nothing offered", {"image/png"}, std::nullopt},
      {"nothing asked", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(textOnly.Preferred(c.asked), c.want) << c.name;
    Offer offer{.Formats = {"text/plain"}};
    // Data and Offer must give the same answer for the same question, so both are held to one
    // expected value.
    EXPECT_EQ(offer.Preferred(c.asked), c.want) << c.name << " (offer)";
  }
  EXPECT_EQ(str(*textOnly.Read("text/plain")), "hi");
}

TEST(TransferOperation, AllowedKeepsCopyAndMove) {
  struct Case {
    // An empty set means copy, but 4 gives 0 because it is not empty and has neither bit. 0xF6 is
    // 1111 0110 in binary, so of the two low bits only move (2) is left.
    Operation in, want;
  } cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 3}, {4, 0}, {0xF6, 2}, {0xFF, 3}};
  // The cast makes the failing input print as a number; a uint8_t would be written to the stream
  // as a character.
  for (const Case& c : cases) EXPECT_EQ(Allowed(c.in), c.want) << int(c.in);
}

TEST(TransferOperation, NegotiateTakesOneOperationBothSidesAllow) {
  struct Case {
    const char* name;
    Offer offer;
    // Sets are written as numbers here: 3 is copy (1) and move (2) together, and a wanted 0 means
    // the two sides share no operation.
    Operation allowed, want;
  } cases[] = {
      {"copy offered, copy allowed", {.Operations = OperationCopy}, OperationCopy, OperationCopy},
      {"move only offered, copy allowed", {.Operations = OperationMove}, OperationCopy, 0},
      {"both offered, copy allowed", {.Operations = 3, .Suggested = OperationMove}, OperationCopy, OperationCopy},
      {"the suggestion wins when both allow it", {.Operations = 3, .Suggested = OperationMove}, 3, OperationMove},
      {"no suggestion: copy first", {.Operations = 3}, 3, OperationCopy},
      {"a suggestion the target refuses", {.Operations = 3, .Suggested = OperationCopy}, OperationMove, OperationMove},
      {"nothing offered", {}, 3, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Negotiate(c.offer, c.allowed), c.want) << c.name;
}

TEST(TransferURLs, SkipsCommentsAndBlankLines) {
  struct Case {
    const char* name;
    std::string list;
    std::vector<std::string> want;
  } cases[] = {
      {"CRLF lines", "https://a\r\nhttps://b", {"https://a", "https://b"}},
      {"comments, blanks and white space", "# comment\r\n\r\n  https://a  \r\n\t\r\n#x\nhttps://b\n",
       {"https://a", "https://b"}},
      {"only comments", "# nothing", {}},
  };
  for (const Case& c : cases) {
    Data data = NewData({NewItem({Bytes("text/uri-list", b(c.list))})});
    base::Result<std::vector<std::string>> got = data.URLs();
    ASSERT_TRUE(got.ok()) << c.name;
    // White space around an entry is trimmed before the test for a comment, and a line holding
    // just a tab counts as blank. A list with nothing but comments is a success with no entries.
    EXPECT_EQ(*got, c.want) << c.name;
  }
  // Unlike a list of comments, data without the format at all is an error.
  base::Result<std::vector<std::string>> none = TextData("x").URLs();
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(base::Is(none.error(), ErrUnavailable));
}

TEST(TransferFiles, ReadsLocalFilesFromFileListsOrURLs) {
  // One item with one format, so each case goes through either the file list or the fallback to
  // the URI list, not both.
  auto list = [](std::string_view format, std::string_view text) { return NewData({NewItem({Bytes(std::string(format), b(text))})}); };
  struct Case {
    const char* name;
    Data data;
    std::vector<std::string> want;
  } cases[] = {
      {"uri list with a comment, an https URL and localhost",
       list("text/uri-list", "# saved\r\nhttps://example.com/a\r\nfile://localhost/tmp/x"), {"/tmp/x"}},
      {"another host is skipped", list("text/uri-list", "file://fileserver/share/a\r\nfile:///b"), {"/b"}},
      {"file list, escapes decoded", list("application/x-qelo-file-list", "file:///tmp/a%20b\nfile:///c%C3%A9"),
       {"/tmp/a b", "/c\xC3\xA9"}},
      {"file list wins over the uri list",
       NewData({NewItem({Bytes("application/x-qelo-file-list", b("file:///one")),
                         Bytes("text/uri-list", b("file:///two"))})}),
       {"/one"}},
      {"drive-letter paths are not local paths", list("text/uri-list", "file:///C:/Users/x\r\nfile:///ok"), {"/ok"}},
      {"NUL in the decoded path", list("text/uri-list", "file:///a%00b\r\nfile:///ok"), {"/ok"}},
      {"unparsable and relative lines", list("application/x-qelo-file-list", "file:///%zz\nfile:rel\n\nfile:///ok"),
       {"/ok"}},
  };
  for (const Case& c : cases) {
    base::Result<std::vector<std::string>> got = c.data.Files();
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Text();
    // Expected paths are the decoded ones: %20 becomes a space and %C3%A9 the two UTF-8 bytes of
    // one letter. Lines that are refused leave no gap and no error, so only the good path of a
    // mixed list remains.
    EXPECT_EQ(*got, c.want) << c.name;
  }

  // Plain text offers neither list, so the error seen here comes from the fallback's own read of
  // the URI list.
  base::Result<std::vector<std::string>> none = TextData("x").Files();
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(base::Is(none.error(), ErrUnavailable));

  // The item offers a usable URI list beside the failing file list, so a fallback on any error
  // would wrongly return "/fallback".
  Data broken = NewData({NewItem({Lazy("application/x-qelo-file-list", []() -> base::Result<std::vector<uint8_t>> {
                                     return base::NewError("provider failed");
                                   }),
                                   Bytes("text/uri-list", b("file:///fallback"))})});
  base::Result<std::vector<std::string>> failed = broken.Files();
  ASSERT_FALSE(failed.ok()) << "only an unavailable file list falls back to the uri list";
  EXPECT_EQ(failed.error().Text(), "provider failed");
}

TEST(TransferFileData, FileURLsRoundTrip) {
  // Picked for characters with a meaning in URLs: the space must become %20, the percent sign %25
  // and the number sign %23, or decoding would give other paths.
  base::Result<Data> data = FileData({"/tmp/a b", "/srv/100%/x#y"});
  ASSERT_TRUE(data.ok()) << data.error().Text();
  std::vector<Item> items = data->Items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].Formats(), (std::vector<Format>{"application/x-qelo-file-list", "text/uri-list"}));
  EXPECT_EQ(str(*items[0].Read("application/x-qelo-file-list")), "file:///tmp/a%20b");
  EXPECT_EQ(str(*items[0].Read("text/uri-list")), "file:///tmp/a%20b");
  EXPECT_EQ(str(*items[1].Read("text/uri-list")), "file:///srv/100%25/x%23y");
  // The two items are joined by Data::Read and split again by Files, so this covers the separator
  // as well as the escaping.
  EXPECT_EQ(*data->Files(), (std::vector<std::string>{"/tmp/a b", "/srv/100%/x#y"}));

  struct Case {
    std::vector<std::string> paths;
    std::string want;
  } bad[] = {
      {{"relative/x"}, "transfer: file path must be absolute: \"relative/x\""},
      {{"/ok", "rel"}, "transfer: file path must be absolute: \"rel\""},
      {{""}, "transfer: file path must be absolute: \"\""},
      {{std::string("/a\0b", 4)}, "transfer: file path must be absolute: \"/a\\x00b\""},
  };
  // In the second case a good path comes first, yet the whole call fails and the message names the
  // bad one. The NUL case needs an explicit length, as the string would otherwise end at "/a".
  for (const Case& c : bad) {
    base::Result<Data> got = FileData(c.paths);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Text(), c.want);
  }
}

}  // namespace
}  // namespace transfer
