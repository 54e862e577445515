// A registered scheme on the real engine with bodies of some size: a request
// body reaches the handler whole, one over the engine's limit is refused once
// the engine has read up to the limit, and a large response reaches the page
// whole while the engine holds only a bounded part that the page has not read.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "base/format.h"
#include "base/strconv.h"
#include "qelo/protocol.h"
#include "qelo/webkittest/pages.h"
#include "standin/control/web.h"

namespace webkittest {
namespace {

// Byte i of every body these tests send either way.
uint8_t patternByte(size_t i) { return static_cast<uint8_t>(i * 7 + 3); }
constexpr const char* kPatternJS = "(i) => (i * 7 + 3) & 255";

std::atomic<int> uploads = 0;

// "bulk:" serves a page at "/", "/data?mib=N" (N MiB of the pattern), and
// answers a POST to "/upload" with the body's length and whether it holds the
// pattern.
void serveBulk() {
  static bool once = [] {
    qelo::Protocol.Handle("bulk", [](base::http::ResponseWriter& w, base::http::Request& r) {
      if (r.URL.Path == "/upload") {
        uploads++;
        base::Result<std::string> body = base::http::ReadAll(*r.Body, -1);
        if (!body.ok()) return (void)w.Write("error " + body.error().Text());
        size_t bad = 0;
        while (bad < body->size() && static_cast<uint8_t>((*body)[bad]) == patternByte(bad)) bad++;
        (void)w.Write(base::Sprintf("%d %t", body->size(), bad == body->size()));
        return;
      }
      if (r.URL.Path == "/data") {
        base::Result<int64_t> mib = base::ParseInt(r.URL.Query().Get("mib"), 10, 64);
        w.Header().Set("Content-Type", "application/octet-stream");
        std::string piece(1 << 20, '\0');
        for (int64_t m = 0; mib.ok() && m < *mib; m++) {
          for (size_t i = 0; i < piece.size(); i++) piece[i] = static_cast<char>(patternByte(m * piece.size() + i));
          if (!w.Write(piece).ok()) return;
        }
        return;
      }
      w.Header().Set("Content-Type", "text/html; charset=utf-8");
      (void)w.Write("<!doctype html><title>bulk</title><p>bulk</p>");
    });
    return true;
  }();
  (void)once;
}

class WebKitScheme : public testing::Test {
 protected:
  void SetUp() override {
    serveBulk();
    auto opened = OpenPage("bulk://localhost/");
    ASSERT_TRUE(opened.ok()) << opened.error().Text();
    w = *opened;
  }
  void TearDown() override {
    if (w) w->Destroy();
  }
  std::shared_ptr<qelo::Window> w;
};

TEST_F(WebKitScheme, ALargeResponseReachesThePageWholeWithABoundedPartWaitingForIt) {
  constexpr int kMiB = 4;
  OnMain([] { (void)standin::web::TakeSchemePeaks(); });
  std::string script = base::Sprintf(R"(
    const got = new Uint8Array(await (await fetch('bulk://localhost/data?mib=%d')).arrayBuffer());
    const want = %s;
    let bad = -1;
    for (let i = 0; i < got.length; i++) if (got[i] !== want(i)) { bad = i; break; }
    return [got.length, bad])",
                                     kMiB, kPatternJS);
  EXPECT_EQ(Value(w, script), base::Sprintf("[%d,-1]", kMiB << 20));
  // The host writes far faster than the engine reads: what the page had not
  // read yet stays within a megabyte and one chunk of the host's writer.
  standin::web::SchemePeaks held;
  OnMain([&] { held = standin::web::TakeSchemePeaks(); });
  EXPECT_GT(held.unread, 0u);
  EXPECT_LE(held.unread, (1u << 20) + (256u << 10));
}

TEST_F(WebKitScheme, ARequestBodyArrivesWholeAndOneOverTheLimitIsRefusedHoldingNoMoreThanThat) {
  // The engine's limit on a request body, and the piece it reads at a time.
  constexpr size_t kLimit = 64 << 20;
  constexpr size_t kPiece = 1 << 20;
  struct Case {
    std::string name;
    size_t size;
    bool refused;
  };
  const Case cases[] = {
      {"an empty body", 0, false},
      {"a body of many pieces", (3 << 20) + 7, false},
      {"a body over the limit", kLimit + 4 * kPiece, true},
  };
  for (const Case& c : cases) {
    int before = uploads.load();
    OnMain([] { (void)standin::web::TakeSchemePeaks(); });
    std::string script = base::Sprintf(R"(
      const body = new Uint8Array(%d);
      const want = %s;
      if (!%t) for (let i = 0; i < body.length; i++) body[i] = want(i);
      try {
        return await (await fetch('bulk://localhost/upload', {method: 'POST', body})).text();
      } catch (e) { return 'refused: ' + e.name; })",
                                       c.size, kPatternJS, c.refused);
    std::string got = Value(w, script);
    if (c.refused) {
      EXPECT_TRUE(got.starts_with("\"refused: ")) << c.name << ": " << got;
      EXPECT_EQ(uploads.load(), before) << c.name << ": the handler heard of it";
      standin::web::SchemePeaks held;
      OnMain([&] { held = standin::web::TakeSchemePeaks(); });
      EXPECT_LE(held.body, kLimit + kPiece) << c.name;
    } else {
      EXPECT_EQ(got, base::Sprintf("\"%d true\"", c.size)) << c.name;
      EXPECT_EQ(uploads.load(), before + 1) << c.name;
    }
  }
}

}  // namespace
}  // namespace webkittest
