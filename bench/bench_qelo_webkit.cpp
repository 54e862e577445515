// A page's call of a bound method through the real engine (WebKitGTK on the
// stand-in, on a private Xvfb when there is no display), beside the bare
// engine's own round trip in the same process: a script message to a
// WebKitWebView's handler answered with evaluate_javascript, no framework.
// Both pages make their calls one after another; the host notes the moment
// each arrives, so that the time between two arrivals is one whole round
// trip (a page's clock is too coarse for it). The figures are the median and
// the 99th percentile in microseconds.
//
// Goal: the framework's round trip at most 1.5 times the bare one.
//
// BM_HugeMessage: one 64 MiB call from a page the host does not trust, and
// how long it holds the application's main thread: a task posts no-ops to the
// main thread one after another while the page posts, and the longest any of
// them waited is the stall. Beside it the bare engine's delivery of the same
// 64 MiB to a handler that reads its text, and the floor: the longest wait
// of the same probe while the page makes the same 64 MiB text and sends a
// short call instead (what the machine's load alone costs). Five messages
// each, taken in turn; the figures are their median and their worst.
//
// Goal: the framework's median stall under 50 ms.
//
// BM_MessageFlood: 2,000 messages of 1 MiB each, and the longest a no-op
// posted to the main thread waited while they went (the same probe as
// above). From a page the host does not trust, as calls through the
// runtime and as bare posts to the message handler, all posted at once;
// from the application's own page, as calls that the host decodes, 32 at a
// time. Beside them the bare engine delivering the same 1 MiB messages to a
// handler that reads each one's text, posted at once; and the floor, the
// probe's longest wait while the page makes the same texts and posts none
// (what the machine's load alone costs).
//
// Goals: the untrusted page's floods under 50 ms; the trusted page's under
// 100 ms.
//
// BM_FrameFlood/N: a page of another site makes N frames (1, 10, 100), each
// of which posts 1,000 messages of 1 KiB to the window's handler at once,
// and the longest a no-op posted to the main thread waited (the same probe)
// until every message had reached the application. Beside it the bare
// engine, whose page makes the same frames posting to a handler that reads
// each text.
//
// Goal: the framework's worst wait under 50 ms however many frames post.
#include <benchmark/benchmark.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <cstdio>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/json.h"
#include "base/task.h"
#include "qelo/app.h"
#include "qelo/page.h"
#include "qelo/service.h"
#include "qelo/startup.h"
#include "qelo/window.h"
#include "standin/control/app.h"
#include "standin/control/web.h"
#include "testsupport/private_xvfb.h"

namespace benchwebkit {

// The moments the calls arrived, in nanoseconds of the monotonic clock.
struct arrivals {
  std::mutex mu;
  std::vector<int64_t> at;
  void note() {
    int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
    std::lock_guard lock(mu);
    at.push_back(now);
  }
  std::vector<int64_t> take() {
    std::lock_guard lock(mu);
    return std::exchange(at, {});
  }
};
arrivals& noted() {
  static arrivals a;
  return a;
}

struct Bench {
  int Ping(int i) {
    noted().note();
    return i;
  }
  // The length of what a page sent, read whole.
  int64_t Take(std::string text) { return static_cast<int64_t>(text.size()); }
};
}  // namespace benchwebkit
QELO_SERVICE(benchwebkit::Bench, Ping, Take);

namespace {

constexpr int kRounds = 10;
constexpr int kCallsPerRound = 300;
constexpr base::Duration kBound = 120 * base::Second;

// Makes n round trips of once(i), one after another.
std::string measureScript() {
  return "window.measure = async (once, n) => { for (let i = 0; i < n; i++) await once(i); return 1; };";
}

struct figures {
  double p50 = 0;
  double p99 = 0;
};

void onMain(const std::function<void()>& fn) {
  base::Signal done;
  standin::app::Perform([&fn, done] {
    fn();
    done.Notify();
  });
  done.Wait();
}

figures framework, bare;

// The main-thread stalls of the huge messages, in milliseconds: median and worst.
figures frameworkStall, bareStall, floorStall;
constexpr int kHugeRounds = 5;

figures medianAndWorst(std::vector<double> ms) {
  if (ms.empty()) return {};
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms.back()};
}

// The longest a no-op posted to the main thread waited while fn ran.
double longestStallMs(const std::function<base::Error()>& fn, base::Error& err) {
  std::atomic<bool> stop = false;
  std::atomic<int64_t> worst = 0;
  base::Signal ended;
  base::Go([&stop, &worst, ended] {
    while (!stop.load()) {
      auto t0 = std::chrono::steady_clock::now();
      onMain([] {});
      int64_t waited = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
      if (waited > worst.load()) worst = waited;
    }
    ended.Notify();
  });
  err = fn();
  stop = true;
  ended.Wait();
  return static_cast<double>(worst.load()) / 1000;
}

constexpr const char* kHugeCall = "'x'.repeat(64 << 20)";

// The flood's messages: 2,000 of 1 MiB (less what the runtime's framing of a
// call adds, so that each whole message is just under the host's limit).
constexpr const char* kFloodText = "const big = 'x'.repeat((1 << 20) - 256); const n = 2000;";
// Through the runtime, all at once; what each call got.
constexpr const char* kFloodCalls = R"(
  const got = await Promise.all(Array.from({ length: n }, () =>
    qelo.call('Bench.Take', big).then(() => 'ran', (e) => e.message)));
  return got.every((g) => g.includes('not allowed')) ? 'refused' : got.find((g) => !g.includes('not allowed'));)";
// Bare posts to the handler, all at once, then a call: its answer comes
// after the host has had every post.
constexpr const char* kFloodPosts = R"(
  const handler = window.webkit.messageHandlers.qelo;
  for (let i = 0; i < n; i++) handler.postMessage(big);
  const last = await qelo.call('Bench.Ping', 0).then(() => 'ran', (e) => e.message);
  return last.includes('not allowed') ? 'refused' : last;)";
// The same texts made, none posted.
constexpr const char* kFloodNone = R"(
  let made = 0;
  for (let i = 0; i < n; i++) made += JSON.stringify(['Bench.Take', big]).length > big.length ? 1 : 0;
  return made === n ? 'made' : 'made ' + made;)";
// Calls the host decodes, 32 waiting at a time.
constexpr const char* kFloodTaken = R"(
  let next = 0, taken = 0;
  const worker = async () => {
    while (next < n) {
      next++;
      if (await qelo.call('Bench.Take', big) === big.length) taken++;
    }
  };
  await Promise.all(Array.from({ length: 32 }, worker));
  return taken === n ? 'taken' : 'taken ' + taken;)";

// The frames' flood: frames of the page, each posting posts messages of
// 1 KiB to the handler named handler at once; it ends once each has posted.
constexpr int kFramePosts = 1000;
std::string frameFloodScript(const std::string& handler, int frames) {
  return "const frames = " + std::to_string(frames) + ", posts = " + std::to_string(kFramePosts) +
         ", handler = " + *base::json::Marshal(handler) + ";" + R"(
    const done = new Set();
    addEventListener("message", (e) => { if (e.data === "flooded") done.add(e.source); });
    const each = "<script>const h = window.webkit.messageHandlers[" + JSON.stringify(handler) + "];" +
                 "const text = 'x'.repeat(1024); for (let i = 0; i < " + posts + "; i++) h.postMessage(text);" +
                 "parent.postMessage('flooded', '*');<\/script>";
    for (let i = 0; i < frames; i++) {
      const f = document.createElement("iframe");
      f.srcdoc = each;
      document.body.append(f);
    }
    while (done.size < frames) await new Promise((r) => setTimeout(r, 5));
    return "flooded";)";
}

// Waits until seen() (read on the main thread) reaches n.
base::Error waitForMessages(const std::function<size_t()>& seen, size_t n) {
  auto [ctx, cancel] = base::WithTimeout(base::Background(), kBound);
  size_t got = 0;
  while (got < n && !base::Sleep(ctx, 5 * base::Millisecond)) onMain([&] { got += seen(); });
  cancel();
  if (got < n) return base::Errorf("%d of %d messages arrived", static_cast<int64_t>(got), static_cast<int64_t>(n));
  return {};
}

// A page of the framework whose calls go to a bound method.
struct frameworkPage {
  std::shared_ptr<qelo::Window> w;
  base::Error open() {
    w = qelo::NewWindow({.Title = "bench", .Width = 320, .Height = 240, .Hidden = true});
    base::Signal ready;
    qelo::Remover off = w->Page()->OnDOMReady([ready] { ready.Notify(); });
    w->Page()->LoadHTML("<!doctype html><title>bench</title><script>" + measureScript() + "</script>", "");
    bool came = ready.WaitFor(kBound);
    off();
    return came ? base::Error() : base::NewError("the framework's page did not get ready");
  }
  base::Error calls(int n) {
    auto [ctx, cancel] = base::WithTimeout(base::Background(), kBound);
    auto raw = qelo::evalRawJSON(*w->Page(), ctx, "await measure((i) => qelo.call('Bench.Ping', i), " + std::to_string(n) + ")");
    cancel();
    return raw.ok() ? base::Error() : raw.error();
  }
  // A page of another site, which may not call the host.
  base::Error openForeign() {
    w = qelo::NewWindow({.Title = "bench", .Width = 320, .Height = 240, .Hidden = true});
    base::Signal ready;
    qelo::Remover off = w->Page()->OnDOMReady([ready] { ready.Notify(); });
    w->Page()->LoadHTML("<!doctype html><title>elsewhere</title>", "http://127.0.0.2/");
    bool came = ready.WaitFor(kBound);
    off();
    return came ? base::Error() : base::NewError("the foreign page did not get ready");
  }
  // One huge call, answered with the refusal; or, short, the same text made
  // and a short call sent.
  base::Error huge(bool shortCall = false) {
    auto [ctx, cancel] = base::WithTimeout(base::Background(), kBound);
    std::string arg = std::string(kHugeCall) + (shortCall ? ".length" : "");
    auto raw = qelo::evalRawJSON(*w->Page(), ctx,
                                 "try { await qelo.call('Bench.Ping', " + arg + "); return 'ran'; } catch (e) { return e.message; }");
    cancel();
    if (!raw.ok()) return raw.error();
    if (raw->find("not allowed") == std::string::npos) return base::Errorf("the huge call got %s", *raw);
    return {};
  }
  // Runs one of the flood scripts after head; an error unless the page says want.
  base::Error flood(const char* script, const std::string& want) { return flood(kFloodText, script, want); }
  base::Error flood(const std::string& head, const char* script, const std::string& want) {
    auto [ctx, cancel] = base::WithTimeout(base::Background(), 10 * kBound);
    auto raw = qelo::evalRawJSON(*w->Page(), ctx, head + script);
    cancel();
    if (!raw.ok()) return raw.error();
    if (*raw != "\"" + want + "\"") return base::Errorf("the flood got %s", *raw);
    return {};
  }
  // Makes frames that flood the window's handler and waits until the
  // application has had every message.
  base::Error frameFlood(int frames) {
    onMain([] { (void)standin::web::TakeMessagePeaks(); });
    if (base::Error err = flood("", frameFloodScript("qelo", frames).c_str(), "flooded")) return err;
    return waitForMessages([] { return standin::web::TakeMessagePeaks().count; },
                           static_cast<size_t>(frames) * kFramePosts);
  }
  ~frameworkPage() {
    if (w) w->Destroy();
  }
};

// WebKitGTK alone, on the main thread as the engine runs: the page's message
// is answered with evaluate_javascript.
struct barePage {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  base::Chan<bool> done{1};
  base::Signal loaded;

  base::Error open() {
    onMain([&] {
      WebKitUserContentManager* ucm = webkit_user_content_manager_new();
      g_signal_connect(ucm, "script-message-received::bare",
                       G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, barePage* b) {
                         benchwebkit::noted().note();
                         webkit_web_view_evaluate_javascript(b->view, "reply()", -1, nullptr, nullptr, nullptr, nullptr,
                                                             nullptr);
                       }),
                       this);
      webkit_user_content_manager_register_script_message_handler(ucm, "bare");
      // The huge message's handler reads its text, as any host must.
      g_signal_connect(ucm, "script-message-received::huge",
                       G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* r, barePage* b) {
                         char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(r));
                         g_free(text);
                         webkit_web_view_evaluate_javascript(b->view, "reply()", -1, nullptr, nullptr, nullptr, nullptr,
                                                             nullptr);
                       }),
                       this);
      webkit_user_content_manager_register_script_message_handler(ucm, "huge");
      // The flood's handler reads each text and answers the last.
      g_signal_connect(ucm, "script-message-received::flood",
                       G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* r, barePage* b) {
                         char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(r));
                         bool last = text[0] == 'y';
                         g_free(text);
                         if (last) {
                           webkit_web_view_evaluate_javascript(b->view, "reply()", -1, nullptr, nullptr, nullptr,
                                                               nullptr, nullptr);
                         }
                       }),
                       this);
      webkit_user_content_manager_register_script_message_handler(ucm, "flood");
      // The frames' flood's handler reads each text and counts it.
      g_signal_connect(ucm, "script-message-received::frames",
                       G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* r, barePage* b) {
                         char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(r));
                         g_free(text);
                         b->framePosts++;
                       }),
                       this);
      webkit_user_content_manager_register_script_message_handler(ucm, "frames");
      view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm, nullptr));
      g_object_unref(ucm);
      window = gtk_offscreen_window_new();
      gtk_window_set_default_size(GTK_WINDOW(window), 320, 240);
      gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
      gtk_widget_show_all(window);
      g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, barePage* b) {
                         if (e == WEBKIT_LOAD_FINISHED) b->loaded.Notify();
                       }),
                       this);
      std::string page = "<!doctype html><script>" + measureScript() +
                         "let pending = null; window.reply = () => { const r = pending; pending = null; r(); };"
                         "window.ping = (i) => new Promise((r) => { pending = r;"
                         " window.webkit.messageHandlers.bare.postMessage(String(i)); });"
                         "window.huge = () => new Promise((r) => { pending = r;"
                         " window.webkit.messageHandlers.huge.postMessage(" +
                         std::string(kHugeCall) + "); });"
                         "window.flood = () => new Promise((r) => { pending = r; " + kFloodText +
                         " for (let i = 1; i < n; i++) window.webkit.messageHandlers.flood.postMessage(big);"
                         " window.webkit.messageHandlers.flood.postMessage('y' + big.slice(1)); });</script>";
      webkit_web_view_load_html(view, page.c_str(), nullptr);
    });
    return loaded.WaitFor(kBound) ? base::Error() : base::NewError("the bare page did not load");
  }
  base::Error frameFlood(int frames) {
    onMain([&] { framePosts = 0; });
    if (base::Error err = run(frameFloodScript("frames", frames))) return err;
    return waitForMessages([this] { return std::exchange(framePosts, 0); }, static_cast<size_t>(frames) * kFramePosts);
  }
  size_t framePosts = 0;  // main thread
  base::Error huge() { return run("await huge(); return 1"); }
  base::Error flood() { return run("await flood(); return 1"); }
  base::Error calls(int n) { return run("await measure(ping, " + std::to_string(n) + "); return 1"); }
  base::Error run(const std::string& body) {
    onMain([&] {
      webkit_web_view_call_async_javascript_function(
          view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
          [](GObject* source, GAsyncResult* res, gpointer data) {
            GError* error = nullptr;
            JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
            if (v) g_object_unref(v);
            if (error) g_error_free(error);
            static_cast<barePage*>(data)->done.TrySend(error == nullptr);
          },
          this);
    });
    std::optional<bool> ok;
    if (base::Select({base::Recv(done, &ok), base::After(kBound)}) != 0 || !ok || !*ok) {
      return base::NewError("the bare page did not answer");
    }
    return {};
  }
  ~barePage() {
    if (!window) return;
    onMain([&] {
      g_signal_handlers_disconnect_by_data(view, this);
      gtk_widget_destroy(window);
    });
  }
};

// The round trips between the arrivals noted since the last take, after the
// first (which ends the round's warm-up).
void addRoundTrips(std::vector<double>& us) {
  std::vector<int64_t> at = benchwebkit::noted().take();
  for (size_t i = 2; i < at.size(); i++) us.push_back(static_cast<double>(at[i] - at[i - 1]) / 1000);
}

figures percentiles(std::vector<double> us) {
  if (us.empty()) return {};
  std::sort(us.begin(), us.end());
  auto q = [&](double f) { return us[std::min(us.size() - 1, static_cast<size_t>(f * static_cast<double>(us.size())))]; };
  return {q(0.50), q(0.99)};
}

// Rounds of calls of both pages in turn, so that both meet the same load of
// the machine; each round begins with a warm-up the figures leave out.
void BM_RoundTrips(benchmark::State& state) {
  frameworkPage ours;
  barePage anchor;
  for (base::Error err : {ours.open(), anchor.open()}) {
    if (err) {
      state.SkipWithError(err.Text().c_str());
      return;
    }
  }
  std::vector<double> oursUs, anchorUs;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; round++) {
      (void)benchwebkit::noted().take();
      if (base::Error err = ours.calls(kCallsPerRound)) {
        state.SkipWithError(err.Text().c_str());
        return;
      }
      addRoundTrips(oursUs);
      if (base::Error err = anchor.calls(kCallsPerRound)) {
        state.SkipWithError(err.Text().c_str());
        return;
      }
      addRoundTrips(anchorUs);
    }
  }
  framework = percentiles(oursUs);
  bare = percentiles(anchorUs);
  state.counters["ours_p50_us"] = framework.p50;
  state.counters["ours_p99_us"] = framework.p99;
  state.counters["bare_p50_us"] = bare.p50;
  state.counters["bare_p99_us"] = bare.p99;
}
BENCHMARK(BM_RoundTrips)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_HugeMessage(benchmark::State& state) {
  frameworkPage ours;
  barePage anchor;
  for (base::Error err : {ours.openForeign(), anchor.open()}) {
    if (err) {
      state.SkipWithError(err.Text().c_str());
      return;
    }
  }
  std::vector<double> oursMs, bareMs, floorMs;
  for (auto _ : state) {
    for (int round = 0; round < kHugeRounds; round++) {
      base::Error err;
      oursMs.push_back(longestStallMs([&] { return ours.huge(); }, err));
      if (!err) floorMs.push_back(longestStallMs([&] { return ours.huge(true); }, err));
      if (!err) bareMs.push_back(longestStallMs([&] { return anchor.huge(); }, err));
      if (err) {
        state.SkipWithError(err.Text().c_str());
        return;
      }
    }
  }
  frameworkStall = medianAndWorst(oursMs);
  bareStall = medianAndWorst(bareMs);
  floorStall = medianAndWorst(floorMs);
  state.counters["ours_stall_ms"] = frameworkStall.p50;
  state.counters["bare_stall_ms"] = bareStall.p50;
  state.counters["floor_ms"] = floorStall.p50;
}
BENCHMARK(BM_HugeMessage)->Iterations(1)->Unit(benchmark::kMillisecond);

// The floods' stalls in milliseconds; 0 for a row that did not run.
struct floodStalls {
  double calls = 0;  // untrusted, through the runtime
  double posts = 0;  // untrusted, bare posts
  double taken = 0;  // trusted, decoded
  double bare = 0;   // WebKitGTK alone
  double floor = 0;  // no messages
} flooded;

void BM_MessageFlood(benchmark::State& state) {
  frameworkPage foreign, own;
  barePage anchor;
  for (base::Error err : {foreign.openForeign(), own.open(), anchor.open()}) {
    if (err) {
      state.SkipWithError(err.Text().c_str());
      return;
    }
  }
  for (auto _ : state) {
    base::Error err;
    flooded.calls = longestStallMs([&] { return foreign.flood(kFloodCalls, "refused"); }, err);
    if (!err) flooded.posts = longestStallMs([&] { return foreign.flood(kFloodPosts, "refused"); }, err);
    if (!err) flooded.taken = longestStallMs([&] { return own.flood(kFloodTaken, "taken"); }, err);
    if (!err) flooded.bare = longestStallMs([&] { return anchor.flood(); }, err);
    if (!err) flooded.floor = longestStallMs([&] { return own.flood(kFloodNone, "made"); }, err);
    if (err) {
      state.SkipWithError(err.Text().c_str());
      return;
    }
  }
  state.counters["untrusted_calls_ms"] = flooded.calls;
  state.counters["untrusted_posts_ms"] = flooded.posts;
  state.counters["trusted_ms"] = flooded.taken;
  state.counters["bare_ms"] = flooded.bare;
  state.counters["floor_ms"] = flooded.floor;
}
BENCHMARK(BM_MessageFlood)->Iterations(1)->Unit(benchmark::kMillisecond);

// The frames' floods' worst waits in milliseconds, by the number of frames.
struct frameStalls {
  double ours = 0;
  double bare = 0;
};
std::map<int, frameStalls> frameFlooded;

void BM_FrameFlood(benchmark::State& state) {
  int frames = static_cast<int>(state.range(0));
  frameworkPage foreign;
  barePage anchor;
  for (base::Error err : {foreign.openForeign(), anchor.open()}) {
    if (err) {
      state.SkipWithError(err.Text().c_str());
      return;
    }
  }
  frameStalls& f = frameFlooded[frames];
  for (auto _ : state) {
    base::Error err;
    f.ours = longestStallMs([&] { return foreign.frameFlood(frames); }, err);
    if (!err) f.bare = longestStallMs([&] { return anchor.frameFlood(frames); }, err);
    if (err) {
      state.SkipWithError(err.Text().c_str());
      return;
    }
  }
  state.counters["ours_ms"] = f.ours;
  state.counters["bare_ms"] = f.bare;
}
BENCHMARK(BM_FrameFlood)->Arg(1)->Arg(10)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (base::Error err = testsupport::UseRealWebEngine()) {
    std::fprintf(stderr, "bench_qelo_webkit: %s\n", err.Text().c_str());
    return 1;
  }
  static benchwebkit::Bench service;
  if (base::Error err = qelo::Bind(&service)) {
    std::fprintf(stderr, "bench_qelo_webkit: %s\n", err.Text().c_str());
    return 1;
  }
  qelo::App.OnWindowAllClosed([] {});
  qelo::App.WhenReady([] {
    base::Go([] {
      benchmark::RunSpecifiedBenchmarks();
      if (framework.p50 > 0 && bare.p50 > 0) {
        std::printf("\n%-28s %10s %10s %8s  %s\n", "round trip (us)", "ours", "bare", "ratio", "goal");
        std::printf("%-28s %10.1f %10.1f %7.2fx  <= 1.50x\n", "p50", framework.p50, bare.p50, framework.p50 / bare.p50);
        std::printf("%-28s %10.1f %10.1f %7.2fx\n", "p99", framework.p99, bare.p99, framework.p99 / bare.p99);
      }
      if (frameworkStall.p50 > 0 && bareStall.p50 > 0) {
        std::printf("\n%-28s %10s %10s %8s  %s\n", "64 MiB message, stall (ms)", "ours", "bare", "ratio", "goal");
        std::printf("%-28s %10.1f %10.1f %7.2fx  < 50 ms\n", "median of 5", frameworkStall.p50, bareStall.p50,
                    frameworkStall.p50 / bareStall.p50);
        std::printf("%-28s %10.1f %10.1f %7.2fx\n", "worst of 5", frameworkStall.p99, bareStall.p99,
                    frameworkStall.p99 / bareStall.p99);
        std::printf("%-28s %10.1f %10.1f  (the load alone: a short call, same page work)\n", "floor, median and worst",
                    floorStall.p50, floorStall.p99);
      }
      if (flooded.calls > 0 && flooded.bare > 0) {
        std::printf("\n%-40s %10s %10s %8s  %s\n", "2,000 messages of 1 MiB, worst stall (ms)", "ours", "bare", "ratio",
                    "goal");
        std::printf("%-40s %10.1f %10.1f %7.2fx  < 50 ms\n", "untrusted page, calls", flooded.calls, flooded.bare,
                    flooded.calls / flooded.bare);
        std::printf("%-40s %10.1f %10.1f %7.2fx  < 50 ms\n", "untrusted page, bare posts", flooded.posts, flooded.bare,
                    flooded.posts / flooded.bare);
        std::printf("%-40s %10.1f %10.1f %7.2fx  < 100 ms\n", "trusted page, calls decoded", flooded.taken,
                    flooded.bare, flooded.taken / flooded.bare);
        std::printf("%-40s %10.1f  (the load alone: the same texts made, none posted)\n", "floor", flooded.floor);
      }
      if (!frameFlooded.empty()) {
        std::printf("\n%-40s %10s %10s %8s  %s\n", "frames posting 1,000 x 1 KiB, worst wait", "ours", "bare", "ratio",
                    "goal");
        for (const auto& [frames, f] : frameFlooded) {
          std::printf("%-40s %10.1f %10.1f %7.2fx  < 50 ms\n", (std::to_string(frames) + " frames (ms)").c_str(),
                      f.ours, f.bare, f.bare > 0 ? f.ours / f.bare : 0.0);
        }
      }
      qelo::App.Quit();
    });
  });
  if (base::Error err = qelo::App.Run()) {
    std::fprintf(stderr, "bench_qelo_webkit: %s\n", err.Text().c_str());
    return 1;
  }
  return 0;
}
