// A page of the application's own scheme on the real engine: the runtime
// boots, calls the host's bound services and gets their replies, errors,
// events and channel values.
#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/process.h"
#include "qelo/service.h"
#include "qelo/typescript.h"
#include "qelo/webkittest/pages.h"
#include "qelo/webkittest/services.h"

namespace webkittest {
namespace {

using WebKitBridge = PageTest;

TEST_F(WebKitBridge, CallsGetTheirRepliesErrorsAndUnboundMethodsAreRefused) {
  EXPECT_EQ(run("await qelo.call('Echo.Hello', 'page')"), "\"hello page\"");
  EXPECT_EQ(run("await qelo.call('Echo.Add', 40, 2)"), "42");
  const char* failing = R"(
    try { await qelo.call('Echo.Fail', 'the printer is out of paper'); return 'resolved'; }
    catch (e) { return [e.name, e.method, e.message]; })";
  EXPECT_EQ(run(failing), R"(["CallError","Echo.Fail","the printer is out of paper"])");
  const char* unbound = R"(
    try { await qelo.call('Echo.Nope'); return 'resolved'; } catch (e) { return e.message; })";
  EXPECT_EQ(run(unbound), "\"" + qelo::notBound("Echo.Nope").Text() + "\"");
}

// The runtime took the handler's post function when it started: page script
// that wraps it later sees none of the runtime's messages, nor the secret
// that begins each one.
TEST_F(WebKitBridge, PageScriptThatWrapsTheHandlerLaterSeesNoMessage) {
  const char* script = R"(
    const handler = window.webkit.messageHandlers.qelo;
    const post = handler.postMessage;
    const seen = [];
    handler.postMessage = (text) => { seen.push(text); return post.call(handler, text); };
    const got = await qelo.call('Echo.Hello', 'wrapped');
    handler.postMessage = post;
    return [seen.length, got];)";
  EXPECT_EQ(run(script), R"([0,"hello wrapped"])");
}

TEST_F(WebKitBridge, TheHostsEventsReachTheListenersOfTheirName) {
  ASSERT_EQ(run("window.got = []; qelo.on('job:done', p => got.push(p)); qelo.on('other', p => got.push('x')); return 1"), "1");
  struct job {
    std::string id;
    int pages = 0;
  };
  ASSERT_FALSE(qelo::Emit(w, "job:done", std::map<std::string, int>{{"pages", 3}}));
  ASSERT_FALSE(qelo::Emit(w, "job:done", std::map<std::string, int>{{"pages", 4}}));
  EXPECT_TRUE(Eventually([&] { return run("got.length") == "2"; }));
  EXPECT_EQ(run("got"), R"([{"pages":3},{"pages":4}])");
}

TEST_F(WebKitBridge, AChannelDeliversInOrderAndTheHostWaitsForAPageThatLags) {
  // The page takes nothing yet: the host may run only a window ahead of the
  // page's acknowledgements, however long it is left.
  ASSERT_EQ(run("window.ch = qelo.channel(); window.call = qelo.call('Echo.Count', 1000, ch); window.state = 'running';"
                "call.then(() => state = 'done', e => state = e.message); return 1"),
            "1");
  ASSERT_TRUE(Eventually([] { return ChannelSent() == 256; })) << ChannelSent();
  EXPECT_EQ(run("state"), "\"running\"");
  EXPECT_EQ(ChannelSent(), 256);
  // Taking the values acknowledges them, and the rest follow.
  EXPECT_EQ(run("const got = []; for await (const v of ch) got.push(v); await call;"
                "return got.length === 1000 && got.every((v, i) => v === i)"),
            "true");
  EXPECT_EQ(run("state"), "\"done\"");
}

// document.open() erases every listener of the window, the runtime's among
// them, and keeps window.qelo: the page goes on calling, is answered, also
// for a call it made before, and hears the host's events.
TEST_F(WebKitBridge, APageThatRewritesItselfKeepsItsBridge) {
  ASSERT_EQ(run("window.before = qelo.call('Echo.Nap', 20); document.open(); document.write('<p>rewritten</p>');"
                "document.close(); window.got = []; qelo.on('job:done', p => got.push(p)); return 1"),
            "1");
  EXPECT_EQ(run("await before"), "20");
  EXPECT_EQ(run("await qelo.call('Echo.Hello', 'again')"), "\"hello again\"");
  for (int i = 1; i <= 3; i++) ASSERT_FALSE(qelo::Emit(w, "job:done", i));
  EXPECT_TRUE(Eventually([&] { return run("got.length") == "3"; }));
  EXPECT_EQ(run("got"), "[1,2,3]");
}

TEST_F(WebKitBridge, APageThatClosesItsChannelEndsTheHostsCall) {
  const char* script = R"(
    const ch = qelo.channel(v => { if (v === 9) ch.close(); });
    try { await qelo.call('Echo.Count', 1000000, ch); return 'finished'; } catch (e) { return e.message; })";
  EXPECT_EQ(run(script), "\"" + qelo::ErrChannelClosed.Text() + "\"");
  EXPECT_LT(ChannelSent(), 1000000);
}

}  // namespace
}  // namespace webkittest

namespace webkittest {
namespace {

// What the generator writes for the bound services, compiled by tsc as page
// code compiles it, imported by a page and called through.
TEST(WebKitModule, APageCallsThroughTheGeneratedModule) {
  std::string root = base::fs::Dir(base::fs::Dir(PagesDir()));
  std::string project = base::fs::Dir(root);
  std::string tsc = base::fs::Join(project, "node_modules/typescript/bin/tsc");
  ASSERT_TRUE(base::fs::Exists(tsc)) << "typescript is missing (scripts/setup runs npm ci)";
  auto dir = base::fs::MkdirTemp("", "qelo-module-*");
  ASSERT_TRUE(dir.ok());
  auto write = [&](const std::string& name, const std::string& text) {
    ASSERT_FALSE(base::fs::WriteFile(base::fs::Join(*dir, name), text, 0644));
  };
  write("qelo.ts", qelo::GenerateTypeScript());
  write("qelo-runtime.ts", *base::fs::ReadFile(base::fs::Join(project, "qelo/internal/bridge/qelo-runtime.ts")));
  write("page.ts", R"(import { Echo } from "./qelo.js";
import { channel } from "qelo-runtime";

const got: number[] = [];
const greeting: string = await Echo.hello("module");
const sum: number = await Echo.add(40, 2);
await Echo.count(3, channel<number>((v) => { got.push(v); }));
(window as unknown as { viaModule: unknown }).viaModule = [greeting, sum, got];
)");
  write("tsconfig.json", R"({
  "compilerOptions": {
    "strict": true, "target": "es2022", "module": "es2022", "moduleResolution": "node", "outDir": "out",
    "lib": ["es2022", "dom"], "baseUrl": ".", "paths": { "qelo-runtime": ["./qelo-runtime.ts"] }
  },
  "files": ["page.ts"]
})");
  base::CommandOutput out = base::RunCommand(
      base::Background(), {.Path = "node", .Args = {tsc, "-p", *dir}, .Dir = *dir, .Timeout = 120 * base::Second});
  ASSERT_FALSE(out.Err) << out.Err.Text() << "\n" << out.Output;
  // The module names its runtime as the generator writes it; the page maps the name.
  write("out/page.html", R"(<!doctype html><meta charset="utf-8">
<script type="importmap">{"imports": {"qelo-runtime": "./qelo-runtime.js"}}</script>
<script type="module" src="page.js"></script>
)");
  auto w = OpenPage(ServeDir("127.0.0.1", base::fs::Join(*dir, "out")) + "page.html");
  ASSERT_TRUE(w.ok()) << w.error().Text();
  std::string got;
  EXPECT_TRUE(Eventually([&] {
    auto r = Script(*w, "window.viaModule");
    got = r.ok() ? *r : r.error().Text();
    return !got.empty();
  }));
  EXPECT_EQ(got, R"(["hello module",42,[0,1,2]])");
  (*w)->Destroy();
  (void)base::fs::RemoveAll(*dir);
}

}  // namespace
}  // namespace webkittest
