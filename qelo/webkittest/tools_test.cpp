// The page tools on the real engine: downloads, find, capture and PDF; and a
// page that floods the host with calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "base/chan.h"
#include "base/fs.h"
#include "base/strings.h"
#include "base/task.h"
#include "qelo/bridge.h"
#include "qelo/page.h"
#include "qelo/webkittest/pages.h"
#include "qelo/webkittest/services.h"
#include "qelo/window_internal.h"
#include "standin/control/app.h"
#include "standin/control/web.h"
#include "testsupport/png.h"

namespace webkittest {
namespace {

base::Result<testsupport::RGBAImage> decodePNG(const std::vector<uint8_t>& png) {
  auto file = base::fs::CreateTemp("", "qelo-capture-*.png");
  if (!file.ok()) return file.error();
  std::string path = file->Name();
  file->Close();
  (void)base::fs::WriteFile(path, std::string(png.begin(), png.end()), 0644);
  auto img = testsupport::ReadPNG(path);
  (void)base::fs::Remove(path);
  return img;
}

// Pixels within 16 of the colour on each channel.
int pixelsNear(const testsupport::RGBAImage& img, uint8_t r, uint8_t g, uint8_t b) {
  int n = 0;
  for (size_t i = 0; i + 3 < img.Pix.size(); i += 4) {
    if (std::abs(img.Pix[i] - r) <= 16 && std::abs(img.Pix[i + 1] - g) <= 16 && std::abs(img.Pix[i + 2] - b) <= 16) n++;
  }
  return n;
}

using WebKitTools = PageTest;

TEST_F(WebKitTools, ACaptureIsAPNGOfThePage) {
  auto png = w->CapturePage();
  ASSERT_TRUE(png.ok()) << png.error().Text();
  auto img = decodePNG(*png);
  ASSERT_TRUE(img.ok()) << img.error().Text();
  auto [width, height] = w->ContentSize();
  EXPECT_EQ(img->W, width);
  EXPECT_EQ(img->H, height);
  // The page's background fills most of it; its heading is drawn in its colour.
  EXPECT_GT(pixelsNear(*img, 0xe8, 0xf1, 0xfb), 640 * 480 / 2);
  EXPECT_GT(pixelsNear(*img, 0x1a, 0x4d, 0x8f), 50);
}

TEST_F(WebKitTools, FindHighlightsAMatch) {
  auto found = w->Page()->FindInPage("lazy", {});
  ASSERT_TRUE(found.ok()) << found.error().Text();
  EXPECT_EQ(found->Matches, 1);
  EXPECT_EQ(found->Active, 1);
  // The active match is painted in the find highlight's colour (once the
  // page has drawn the highlight).
  int highlighted = 0;
  EXPECT_TRUE(Eventually([&] {
    auto png = w->CapturePage();
    auto img = png.ok() ? decodePNG(*png) : base::Result<testsupport::RGBAImage>(png.error());
    highlighted = img.ok() ? pixelsNear(*img, 0xff, 0x96, 0x32) : 0;
    return highlighted > 50;
  }, 10 * base::Second)) << highlighted;
  w->Page()->StopFindInPage();
  EXPECT_EQ(run("!CSS.highlights || !CSS.highlights.has('qelo-find')"), "true");
}

TEST_F(WebKitTools, APDFIsWritten) {
  auto pdf = w->Page()->PrintToPDF({.PageSize = {8.5, 11}, .Landscape = true});
  ASSERT_TRUE(pdf.ok()) << pdf.error().Text();
  std::string text(pdf->begin(), pdf->end());
  EXPECT_TRUE(text.starts_with("%PDF-")) << text.substr(0, 16);
  EXPECT_NE(text.find("%%EOF"), std::string::npos);
  // One landscape Letter page: 792 by 612 points.
  EXPECT_NE(text.find("/MediaBox [0 0 792 612]"), std::string::npos);
}

TEST(WebKitDownloads, ADownloadReachesItsChosenPath) {
  auto opened = OpenPage(ServeOn("127.0.0.1") + "page.html");
  ASSERT_TRUE(opened.ok()) << opened.error().Text();
  std::shared_ptr<qelo::Window> w = *opened;
  auto dir = base::fs::MkdirTemp("", "qelo-downloads-*");
  ASSERT_TRUE(dir.ok());
  std::string path = base::fs::Join(*dir, "chosen.bin");
  base::Chan<qelo::DownloadEvent> asked(4);
  base::Chan<qelo::Download> done(4);
  w->Page()->OnWillDownload([&, asked](qelo::DownloadEvent& ev) {
    ev.Path = path;
    asked.TrySend(ev);
  });
  w->Page()->OnDownloadDone([done](qelo::Download& d) { done.TrySend(d); });
  (void)Script(w, "const a = document.createElement('a'); a.href = '/download.bin'; document.body.append(a); a.click()");
  std::optional<qelo::DownloadEvent> ev;
  ASSERT_EQ(base::Select({base::Recv(asked, &ev), base::After(kPageBound)}), 0);
  EXPECT_EQ(ev->SuggestedName, "labels.bin");
  std::optional<qelo::Download> d;
  ASSERT_EQ(base::Select({base::Recv(done, &d), base::After(kPageBound)}), 0);
  EXPECT_FALSE(d->Err) << d->Err.Text();
  EXPECT_EQ(d->Path, path);
  EXPECT_TRUE(d->URL.ends_with("/download.bin")) << d->URL;
  auto body = base::fs::ReadFile(path);
  ASSERT_TRUE(body.ok()) << body.error().Text();
  EXPECT_EQ(*body, DownloadBody());
  w->Destroy();
  (void)base::fs::RemoveAll(*dir);
}

// ---- a hostile page

int threadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  return 0;
}

// The most threads the process had while fn ran, sampled every millisecond.
int peakThreads(const std::function<void()>& fn) {
  std::atomic<bool> stop = false;
  std::atomic<int> peak = threadCount();
  base::Signal ended;
  base::Go([&, ended] {
    auto [ctx, cancel] = base::WithCancel(base::Background());
    while (!stop.load()) {
      peak = std::max(peak.load(), threadCount());
      (void)base::Sleep(ctx, base::Millisecond);
    }
    cancel();
    ended.Notify();
  });
  fn();
  stop = true;
  (void)ended.WaitFor(kPageBound);
  return peak.load();
}

// Handed its window's secret (as a page's script could hold it only if the
// host gave it away), the page floods the host: 20,000 calls, and calls whose
// text is no JSON. A page that may not call has its calls refused, as many as
// it sends.
constexpr const char* kFlood = R"(
  const handler = window.webkit.messageHandlers.qelo;
  const post = handler.postMessage.bind(handler);
  for (let i = 0; i < 50; i++) {
    post(secret + '{"t":"call","id":' + i + ',"m":"Echo.Add","a":[1,');
    post(secret + '{"t":"call",' + 'x'.repeat(i));
  }
  // Calls that take a while, all at once, so that they pile up; then quick ones.
  const calls = [];
  for (let i = 0; i < 300; i++) calls.push(qelo.call('Echo.Nap', 300).then(v => v === 300, () => 'refused'));
  for (let i = 0; i < 20000; i++) calls.push(qelo.call('Echo.Add', i, 1).then(v => v === i + 1, () => 'refused'));
  const got = await Promise.all(calls);
  return [secret.length > 0, got.every(v => v === true) ? 'answered' : got.every(v => v === 'refused') ? 'refused' : 'mixed'];
)";

TEST(WebKitHostilePage, AFloodOfCallsLeavesBoundedThreadsAndLaterCallsAnswered) {
  struct row {
    std::string url;
    std::string want;
  };
  for (const row& r : {row{ServeOn("127.0.0.2") + "page.html", R"([true,"refused"])"},
                       row{"page.html", R"([true,"answered"])"}}) {
    auto opened = OpenPage(r.url);
    ASSERT_TRUE(opened.ok()) << opened.error().Text();
    std::shared_ptr<qelo::Window> w = *opened;
    int before = threadCount();
    std::string flood;
    int peak = peakThreads([&] {
      auto [ctx, cancel] = base::WithTimeout(base::Background(), 120 * base::Second);
      std::string secret = *base::json::Marshal(qelo::windowAccess::secret(*w));
      auto out = qelo::evalRawJSON(*w->Page(), ctx, "const secret = " + secret + ";" + kFlood);
      flood = out.ok() ? *out : out.error().Text();
      cancel();
    });
    EXPECT_EQ(flood, r.want) << r.url;
    // A window runs a few calls at a time, whatever the page sends.
    EXPECT_LE(peak - before, 64) << r.url << ": " << before << " threads before, " << peak << " at the peak";
    std::string later = r.want.find("refused") != std::string::npos ? "this page is not allowed" : "hello later";
    EXPECT_NE(Value(w, "try { return await qelo.call('Echo.Hello', 'later'); } catch (e) { return e.message; }").find(later),
              std::string::npos)
        << r.url;
    w->Destroy();
  }
}

// A message over the host's limit (1 MiB) is answered at once and runs
// nothing; the page's later calls are answered as before. The engine's web
// process cuts a longer message to one byte over the limit on its way, and
// the host sees it as too large all the same.
TEST(WebKitHostilePage, AMessageOverTheLimitIsAnsweredWithoutRunningAnything) {
  std::string refused = "this page is not allowed to call host methods (see PageOptions.TrustedOrigins)";
  std::string tooLarge = "message of N bytes is over the limit of " + std::to_string(qelo::kMaxPageMessage) + " bytes";
  struct row {
    std::string url;
    int mib;
    std::string want;
  };
  for (const row& r : {row{"page.html", 2, tooLarge}, row{ServeOn("127.0.0.2") + "page.html", 2, refused}}) {
    auto opened = OpenPage(r.url);
    ASSERT_TRUE(opened.ok()) << opened.error().Text();
    std::shared_ptr<qelo::Window> w = *opened;
    std::string tag = "huge " + std::to_string(r.mib) + " MiB from " + r.url;
    std::string script = "try { await qelo.call('Echo.Mark', " + *base::json::Marshal(tag) + ", 'x'.repeat(" +
                         std::to_string(r.mib) + " << 20)); return 'ran'; } catch (e) {"
                         " return e.message.replace(/^message of \\d+ bytes/, 'message of N bytes'); }";
    EXPECT_EQ(Value(w, script), "\"" + r.want + "\"") << r.url << " " << r.mib;
    std::vector<std::string> marks = Marks();
    EXPECT_EQ(std::find(marks.begin(), marks.end(), tag), marks.end()) << tag;
    std::string later = r.want == refused ? refused : "hello later";
    EXPECT_EQ(Value(w, "try { return await qelo.call('Echo.Hello', 'later'); } catch (e) { return e.message; }"),
              "\"" + later + "\"")
        << r.url;
    w->Destroy();
  }
}

// Calls just over the host's limit, each with a character of four bytes a
// little further from the end: whichever of them falls on the engine's cut,
// the cut message is still over the limit and the call is answered so.
TEST(WebKitHostilePage, ACallJustOverTheLimitIsAnsweredWhereverACharacterFallsOnTheCut) {
  auto opened = OpenPage("page.html");
  ASSERT_TRUE(opened.ok()) << opened.error().Text();
  std::shared_ptr<qelo::Window> w = *opened;
  const char* calls = R"(
    const answers = new Set();
    for (let back = 80; back < 112; back++) {
      const text = 'x'.repeat(limit - back) + '\u{1F600}' + 'x'.repeat(256);
      answers.add(await qelo.call('Echo.Length', text).then((v) => 'ran',
          (e) => e.message.replace(/^message of \d+ bytes/, 'message of N bytes')));
    }
    return [...answers];)";
  std::string tooLarge = "message of N bytes is over the limit of " + std::to_string(qelo::kMaxPageMessage) + " bytes";
  EXPECT_EQ(Value(w, "const limit = " + std::to_string(qelo::kMaxPageMessage + 1) + ";" + calls),
            "[\"" + tooLarge + "\"]");
  w->Destroy();
}

// ---- the stand-in's own bounds on what pages send
//
// The rows from here on show bounds that the stand-in's engine keeps and
// WebKit on macOS does not (standin/webkitgtk/webprocess/outbox.h): the
// heads of an untrusted document's messages, what may be on its way and
// what may wait, the URL that goes with a message, a document's words of
// its navigations. They would not pass on macOS, where WebKit hands the
// application every message whole; the framework's own answers to such
// messages are the rows above and bridge_test.cpp's.

// Messages of 1 MiB, through the runtime and bare to the handler: of a page
// the host does not trust the application's process receives only the head
// of each, enough to answer a call with its refusal, and the rest never
// leaves the page's process; the application's own page has them whole.
TEST(WebKitHostilePage, TheBodiesOfAnUntrustedPagesMessagesStayInItsProcess) {
  constexpr const char* kPosts = R"(
    const big = 'x'.repeat((1 << 20) - 256);
    const handler = window.webkit.messageHandlers.qelo;
    const got = [];
    for (let i = 0; i < 10; i++) {
      handler.postMessage(big);
      got.push(await qelo.call('Echo.Length', big).then((v) => v === big.length ? 'taken' : v, (e) => e.message));
    }
    return got.every((g) => g === got[0]) ? got[0] : got;)";
  struct row {
    std::string url;
    std::string got;
    bool whole;
  };
  for (const row& r : {row{ServeOn("127.0.0.2") + "page.html",
                           "\"this page is not allowed to call host methods (see PageOptions.TrustedOrigins)\"", false},
                       row{"page.html", "\"taken\"", true}}) {
    auto opened = OpenPage(r.url);
    ASSERT_TRUE(opened.ok()) << opened.error().Text();
    std::shared_ptr<qelo::Window> w = *opened;
    OnMain([] { (void)standin::web::TakeMessagePeaks(); });
    EXPECT_EQ(Value(w, kPosts), r.got) << r.url;
    standin::web::MessagePeaks seen;
    OnMain([&] { seen = standin::web::TakeMessagePeaks(); });
    // Twenty messages of 1 MiB less 256 bytes, or the heads of 8 KiB of them
    // and a few short messages.
    constexpr size_t kText = (size_t{1} << 20) - 256, kHead = size_t{8} << 10;
    if (r.whole) {
      EXPECT_GE(seen.longest, kText) << r.url;
      EXPECT_GE(seen.total, 20 * kText) << r.url;
    } else {
      EXPECT_LE(seen.longest, kHead) << r.url;
      EXPECT_LE(seen.total, 21 * kHead) << r.url;
    }
    w->Destroy();
  }
}

// The engine asks whether a document's messages may leave its process whole
// before the document's first message; the document that asks need not be
// the one whose commit the window heard last (the question may come first,
// or after the window committed the next one). The window answers for the
// document that asks, named by its frame's request.
TEST(WebKitHostilePage, TheTrustAnswerIsForTheDocumentThatAsks) {
  const std::string own = "qelo://localhost/page.html";
  const std::string other = ServeOn("127.0.0.2") + "page.html";
  struct row {
    std::string shown;
    std::string asking;
    bool whole;
  };
  for (const row& r : {row{own, own, true}, row{own, other, false}, row{other, other, false}, row{other, own, true}}) {
    auto opened = OpenPage(r.shown);
    ASSERT_TRUE(opened.ok()) << opened.error().Text();
    std::shared_ptr<qelo::Window> w = *opened;
    std::optional<bool> answer;
    OnMain([&] {
      answer = standin::web::HandlerTrusts(qelo::windowAccess::native(*w)->WebViewHandle(), {.url = r.asking});
    });
    EXPECT_EQ(answer, std::optional<bool>(r.whole)) << r.asking << " asks while the window shows " << r.shown;
    w->Destroy();
  }
}

// A page that posts faster than the application takes its messages learns
// so: what waits for the application is bounded, the posts beyond it fail in
// the page, and the page's later calls are answered.
TEST(WebKitHostilePage, PostsBeyondWhatMayWaitForTheApplicationFailInThePage) {
  auto opened = OpenPage("page.html");
  ASSERT_TRUE(opened.ok()) << opened.error().Text();
  std::shared_ptr<qelo::Window> w = *opened;
  const char* flood = R"(
    const big = 'x'.repeat((1 << 20) - 256);
    const got = await Promise.all(Array.from({ length: 100 }, () =>
      qelo.call('Echo.Length', big).then((v) => v === big.length ? 'taken' : String(v), (e) => e.message)));
    const taken = got.filter((g) => g === 'taken').length;
    const failed = got.filter((g) => g === 'too many messages of this page are waiting for the application').length;
    return [taken > 0, failed > 0, taken + failed];)";
  EXPECT_EQ(Value(w, flood), "[true,true,100]");
  EXPECT_EQ(Value(w, "await qelo.call('Echo.Hello', 'later')"), "\"hello later\"");
  w->Destroy();
}

// What pages' messages the main thread took, counted by a task of the main
// thread that queues itself again each turn: the most between two of its
// turns, and all since it began. Of messages their number and their bytes
// (their bodies and their frames' URLs), and documents' words of the
// navigations they started.
struct turnCounts {
  struct counts {
    size_t messages = 0;
    size_t bytes = 0;
    size_t navigations = 0;
  };
  std::mutex mu;
  counts most;
  counts all;
  bool stop = false;
  base::Signal ended;
};

void countTurn(const std::shared_ptr<turnCounts>& c) {
  standin::web::MessagePeaks took = standin::web::TakeMessagePeaks();
  std::lock_guard lock(c->mu);
  c->most.messages = std::max(c->most.messages, took.count);
  c->most.bytes = std::max(c->most.bytes, took.total + took.urls);
  c->most.navigations = std::max(c->most.navigations, took.navigations);
  c->all.messages += took.count;
  c->all.bytes += took.total + took.urls;
  c->all.navigations += took.navigations;
  if (c->stop) return c->ended.Notify();
  standin::app::Perform([c] { countTurn(c); });
}

std::shared_ptr<turnCounts> countTurns() {
  auto counts = std::make_shared<turnCounts>();
  OnMain([counts] {
    (void)standin::web::TakeMessagePeaks();
    countTurn(counts);
  });
  return counts;
}

// Stops the count; what it came to.
std::pair<turnCounts::counts, turnCounts::counts> stopCounting(const std::shared_ptr<turnCounts>& c) {
  {
    std::lock_guard lock(c->mu);
    c->stop = true;
  }
  EXPECT_TRUE(c->ended.WaitFor(kPageBound));
  std::lock_guard lock(c->mu);
  return {c->most, c->all};
}

// A page of another site makes 100 frames, and each posts 100 messages to
// the window's handler at once. However many of its frames post, a view has
// no more than 64 messages on their way to the application at a time, so
// the main thread never takes more than those between two turns of its queue.
TEST(WebKitHostilePage, APageOfManyFramesHasNoMoreOnItsWayToTheApplicationThanAPageOfOne) {
  constexpr int kFrames = 100, kPosts = 100;
  constexpr size_t kOnTheirWay = 64;
  auto opened = OpenPage(ServeOn("127.0.0.2") + "page.html");
  ASSERT_TRUE(opened.ok()) << opened.error().Text();
  std::shared_ptr<qelo::Window> w = *opened;
  const char* flood = R"(
    const done = new Set();
    addEventListener("message", (e) => { if (e.data === "flooded") done.add(e.source); });
    const each = "<script>const h = window.webkit.messageHandlers.qelo; const text = 'x'.repeat(1024);" +
                 "for (let i = 0; i < " + posts + "; i++) h.postMessage(text);" +
                 "parent.postMessage('flooded', '*');<\/script>";
    for (let i = 0; i < frames; i++) {
      const f = document.createElement("iframe");
      f.srcdoc = each;
      document.body.append(f);
    }
    while (done.size < frames) await new Promise((r) => setTimeout(r, 10));
    return done.size;)";
  std::shared_ptr<turnCounts> counts = countTurns();
  std::string vars = "const frames = " + std::to_string(kFrames) + ", posts = " + std::to_string(kPosts) + ";";
  EXPECT_EQ(Value(w, vars + flood), std::to_string(kFrames));
  EXPECT_TRUE(Eventually([&] {
    std::lock_guard lock(counts->mu);
    return counts->all.messages >= size_t{kFrames} * kPosts;
  }));
  auto [most, all] = stopCounting(counts);
  EXPECT_LE(most.messages, kOnTheirWay) << all.messages << " messages in all";
  w->Destroy();
}

// Makes as many frames of blank.html as the script's frames says, and waits
// until each has loaded: their windows are inside.
constexpr const char* kMakeFrames = R"(
    const made = [];
    for (let i = 0; i < frames; i++) {
      const f = document.createElement('iframe');
      f.src = 'blank.html?' + i;
      document.body.append(f);
      made.push(new Promise((r) => f.addEventListener('load', () => r(f.contentWindow))));
    }
    const inside = await Promise.all(made);
)";

// A page of another site makes 20 frames, gives each a URL megabytes long,
// and each posts in a loop. A message goes with its document's URL only up
// to a bound: what the main thread takes of these documents is their
// bodies, however long they made their URLs, and no more than the view's
// bound between two turns. A URL within the bound still goes whole.
TEST(WebKitHostilePage, ADocumentsLongURLCostsTheApplicationNothing) {
  constexpr int kFrames = 20, kPosts = 40;
  constexpr size_t kBody = 1024, kOnTheirWay = qelo::kMaxPageMessage + 1;
  auto opened = OpenPage(ServeOn("127.0.0.2") + "page.html");
  ASSERT_TRUE(opened.ok()) << opened.error().Text();
  std::shared_ptr<qelo::Window> w = *opened;
  ASSERT_EQ(Value(w, "const frames = " + std::to_string(kFrames) + ";" + kMakeFrames +
                         "window.inside = inside; return inside.length;"),
            std::to_string(kFrames));
  struct row {
    size_t url;
    bool carried;
  };
  for (const row& r : {row{size_t{2} << 20, false}, row{60 << 10, true}}) {
    std::string lengths = Value(w, "const tail = '#' + 'x'.repeat(" + std::to_string(r.url) +
                                       "); for (const f of inside) f.location.replace(f.location.href.split('#')[0] + tail);"
                                       " return inside.every((f) => f.location.href.endsWith(tail)) &&"
                                       " inside.reduce((n, f) => n + f.location.href.length, 0)");
    size_t urls = std::strtoull(lengths.c_str(), nullptr, 10);
    ASSERT_GT(urls, kFrames * r.url) << lengths;
    std::shared_ptr<turnCounts> counts = countTurns();
    std::string posts = "for (const f of inside) f.Function('const h = window.webkit.messageHandlers.qelo; for (let i = 0; i < " +
                        std::to_string(kPosts) + "; i++) h.postMessage(\"x\".repeat(" + std::to_string(kBody) +
                        "))')(); return 1";
    EXPECT_EQ(Value(w, posts), "1");
    EXPECT_TRUE(Eventually([&] {
      std::lock_guard lock(counts->mu);
      return counts->all.messages >= size_t{kFrames} * kPosts;
    }));
    auto [most, all] = stopCounting(counts);
    EXPECT_EQ(all.bytes, kPosts * (kFrames * kBody + (r.carried ? urls : 0))) << r.url;
    size_t each = kBody + (r.carried ? r.url + 1024 : 0);
    EXPECT_LE(most.bytes, kOnTheirWay + each) << most.messages << " messages in one turn";
  }
  w->Destroy();
}

// The application is busy while a page of another site makes 30 frames and
// each posts messages of 1 MiB until a post fails: what waits in the page's
// process for the application, before it has even answered whether the
// documents are trusted, is bounded for the page as a whole, not frame by
// frame. The page's process holds a few dozen MiB more, not gigabytes.
TEST(WebKitHostilePage, WhatAPageOfManyFramesHasWaitingIsBoundedForThePage) {
  constexpr int kFrames = 30;
  constexpr size_t kBound = size_t{256} << 20;
  std::string base = ServeOn("127.0.0.2");
  auto opened = OpenPage(base + "page.html");
  ASSERT_TRUE(opened.ok()) << opened.error().Text();
  std::shared_ptr<qelo::Window> w = *opened;
  HeldServer held;
  std::string flood = std::string(kMakeFrames) + R"(
    fetch(start, { mode: 'no-cors' }).then(() => {
      for (const f of inside) {
        f.Function("const big = 'x'.repeat(1 << 20); const h = window.webkit.messageHandlers.qelo;" +
                   "try { for (let i = 0; i < 100; i++) h.postMessage(big); } catch (e) {}")();
      }
      return fetch(done, { mode: 'no-cors' });
    });
    return inside.length;)";
  std::string vars = "const frames = " + std::to_string(kFrames) + ", start = " + *base::json::Marshal(held.URL("/start")) +
                     ", done = " + *base::json::Marshal(held.URL("/done")) + ";";
  ASSERT_EQ(Value(w, vars + flood), std::to_string(kFrames));
  ASSERT_TRUE(held.WaitAsked());
  size_t before = WebProcessesResident(), after = 0;
  bool finished = false;
  OnMain([&] {
    held.Release();
    finished = held.WaitAsked();
    after = WebProcessesResident();
  });
  ASSERT_TRUE(finished);
  EXPECT_LT(after, before + kBound) << "the page's process grew by " << (after - before) / (1 << 20) << " MiB";
  w->Destroy();
}

// While the application's main thread is busy, a page clicks links to other
// pages in a loop: WebKit starts each navigation without waiting for the
// application, and the page's document tells the view of each. The view
// takes no more than one of its words between two turns (the newest, once
// the first is answered), and the page's last navigation is the one that
// goes through.
TEST(WebKitHostilePage, ADocumentHasOneWordOfItsNavigationsOnItsWayAtATime) {
  constexpr int kClicks = 300;
  std::string base = ServeOn("127.0.0.2");
  auto opened = OpenPage(base + "page.html");
  ASSERT_TRUE(opened.ok()) << opened.error().Text();
  std::shared_ptr<qelo::Window> w = *opened;
  // The page starts clicking once the held server answers it, which the
  // test lets it do from the main thread; the page tells the server when it
  // has done.
  HeldServer held;
  std::string last = base + "blank.html?" + std::to_string(kClicks - 1);
  std::string clicks = "fetch(" + *base::json::Marshal(held.URL("/start")) + ", { mode: 'no-cors' }).then(() => {"
                       "  for (let i = 0; i < " + std::to_string(kClicks) + "; i++) {"
                       "    const a = document.createElement('a'); a.href = 'blank.html?' + i;"
                       "    document.body.append(a); a.click(); a.remove();"
                       "  }"
                       "  return fetch(" + *base::json::Marshal(held.URL("/done")) + ", { mode: 'no-cors' });"
                       "}); return 1";
  std::shared_ptr<turnCounts> counts = countTurns();
  ASSERT_EQ(Value(w, clicks), "1");
  ASSERT_TRUE(held.WaitAsked());
  bool done = false;
  OnMain([&] {
    held.Release();
    done = held.WaitAsked();
  });
  ASSERT_TRUE(done);
  EXPECT_TRUE(Eventually([&] { return w->Page()->URL() == last; })) << w->Page()->URL();
  auto [most, all] = stopCounting(counts);
  EXPECT_GE(all.navigations, 1u);
  EXPECT_LE(most.navigations, 1u) << all.navigations << " words in all";
  w->Destroy();
}

}  // namespace
}  // namespace webkittest
