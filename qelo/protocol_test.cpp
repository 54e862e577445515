/*
 * Drives scheme requests through a fake page window and compares what comes back. A fixture
 * registers handlers under generated scheme names, starts fake tasks on the window's handler and
 * pumps the main thread until a task ends, while the handlers run on other tasks and meet the test
 * through channels and atomics. Two further fixtures build on it, one with a frontend folder and
 * one with a download folder, and plain tables check URL, file and download names. Registered
 * schemes, the frontend, the production flag, the environment and the working folder belong to the
 * whole process, so a test that changes one has to put it back.
 */
#include "qelo/protocol.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "base/fs.h"
#include "base/http_server.h"
#include "base/log.h"
#include "base/strings.h"
#include "qelo/frontend.h"
#include "qelo/loop.h"
#include "qelo/protocol_internal.h"
#include "qelo/startup.h"
#include "qelo/window_harness_test.h"
#include "testsupport/fake_scheme.h"
#include "testsupport/scoped_env.h"

namespace qelo {
namespace {

using testsupport::FakeSchemeTask;
using Calls = std::vector<std::string>;

// Collects the lines of the process-wide logger.
class logLines {
 public:
  logLines() {
    // The sink holds a raw this and may be called from whichever thread logs, so text_ is touched
    // under mu_ only.
    id_ = base::StdLogger().AddSink([this](std::string_view line) {
      std::lock_guard lock(mu_);
      text_ += line;
      return base::Error();
    });
  }
  // Removes the sink before text_ and mu_ are destroyed, since a line logged later would otherwise
  // reach a dead object.
  ~logLines() { base::StdLogger().RemoveSink(id_); }
  std::string text() {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  base::Logger::SinkId id_;
  std::mutex mu_;
  std::string text_;
};

// A scheme whose handler the test sets, removed again at the end.
class SchemeTest : public wintest::WindowTest {
 protected:
  // Unregisters the schemes first, because their handlers hold references to locals of a test body
  // that has already returned.
  void TearDown() override {
    for (const std::string& s : schemes_) Protocol.Handle(s, nullptr);
    WindowTest::TearDown();
  }
  std::string handle(base::http::Handler h) {
    // Numbered by how many schemes this test has registered so far: the first is test0, the
    // twelfth test11. The count restarts with each test, as gtest makes a new fixture object.
    std::string scheme = "test" + std::to_string(schemes_.size());
    Protocol.Handle(scheme, std::move(h));
    schemes_.push_back(scheme);
    return scheme;
  }
  // Starts the request on a new page window and waits for its end.
  std::shared_ptr<FakeSchemeTask> fetch(const std::string& url, bool bodyWriter = false,
                                        FakeSchemeTask::HeaderMap header = {}, std::string body = "") {
    auto task = FakeSchemeTask::New("GET", url, std::move(header), std::move(body), bodyWriter);
    start(task);
    // Only an EXPECT, so after a timeout the caller still gets the task, unfinished, and its own
    // checks run too.
    EXPECT_TRUE(pumpUntil([&] { return task->Finished(); })) << url;
    return task;
  }
  void start(const std::shared_ptr<FakeSchemeTask>& task) {
    // The window is made by the first request and shared by the later ones, so window_ is null
    // until then. A scheme registered after that is still found, which the table tests rely on.
    if (!window_) window_ = make();
    task->Start(*fakeOf(window_)->handler);
  }
  std::shared_ptr<Window> window_;

 private:
  std::vector<std::string> schemes_;
};

// 256 * 1024 bytes, the largest piece the expected calls show for one write to the task.
constexpr size_t kChunk = 262144;

// Each row's handler runs through a real request, and the recorded calls must match in number,
// order and size. The writer owes the task one Respond, the body in pieces of at most kChunk
// bytes, and one Finish, whatever the handler did.
TEST_F(SchemeTest, TheWriterHandsOverHeadChunksAndEndInOrder) {
  struct Case {
    std::string name;
    std::function<void(base::http::ResponseWriter&)> handler;
    Calls calls;
    bool bodyWriter = false;
  };
  // The type a response gets when the handler sets none and its first bytes do not suggest
  // another; the body that starts with <html> gets text/html instead.
  const std::string text = "Content-Type=text/plain; charset=utf-8";
  const Case cases[] = {
      {"nothing written", [](auto&) {}, {"Respond 200 " + text, "Finish"}},
      {"a small body", [](auto& w) { (void)w.Write("<html><body>hi"); },
       {"Respond 200 Content-Type=text/html; charset=utf-8", "Write 14", "Finish"}},
      {"exactly one chunk", [](auto& w) { (void)w.Write(std::string(kChunk, 'a')); },
       {"Respond 200 " + text, "Write 262144", "Finish"}},
      {"one byte more than a chunk", [](auto& w) { (void)w.Write(std::string(kChunk + 1, 'a')); },
       {"Respond 200 " + text, "Write 262144", "Write 1", "Finish"}},
      {"no content", [](auto& w) { w.WriteHeader(204); }, {"Respond 204", "Finish"}},
      {"not modified", [](auto& w) { w.WriteHeader(304); }, {"Respond 304", "Finish"}},
      {"a status after the first write", [](auto& w) {
         (void)w.Write("x");
         // Comes too late: the Write before it has already fixed the status at 200.
         w.WriteHeader(500);
       }, {"Respond 200 " + text, "Write 1", "Finish"}},
      {"only the first status", [](auto& w) {
         w.WriteHeader(201);
         w.WriteHeader(202);
       }, {"Respond 201 " + text, "Finish"}},
      {"a flush before anything is written", [](auto& w) {
         // The flush sends the head while the body is still empty. The type is therefore plain
         // text even though a PDF signature follows, and X-Late does not appear in the expected
         // head.
         dynamic_cast<base::http::Flusher&>(w).Flush();
         w.Header().Set("X-Late", "1");
         (void)w.Write("%PDF-");
       }, {"Respond 200 " + text, "Write 5", "Finish"}},
      {"header fields with several values", [](auto& w) {
         // Both cookies must arrive as separate values; joined into one field they would no longer
         // be two cookies.
         w.Header().Add("Set-Cookie", "a=1");
         w.Header().Add("Set-Cookie", "b=2");
         w.Header().Set("Content-Type", "application/json");
         w.WriteHeader(201);
       }, {"Respond 201 Content-Type=application/json Set-Cookie=a=1 Set-Cookie=b=2", "Finish"}},
      {"a body writer", [](auto& w) { (void)w.Write(std::string(kChunk + 3, 'a')); },
       {"Respond 200 " + text, "WriteBody 262144", "WriteBody 3", "Finish"}, true},
      {"a throw before any status", [](auto& w) {
         // Must not survive: the 500 that replaces the answer carries none of the fields the
         // handler had set.
         w.Header().Set("X-Gone", "1");
         throw std::runtime_error("boom");
       }, {"Respond 500 " + text, "Finish"}},
      {"a throw after a status and a body", [](auto& w) {
         w.WriteHeader(202);
         (void)w.Write("partial");
         // The 202 is already fixed, so the throw cannot turn into a 500. The 7 bytes written
         // before it are still delivered, and the task is still finished.
         throw std::runtime_error("boom");
       }, {"Respond 202 " + text, "Write 7", "Finish"}},
  };
  // Has to exist before the requests run, or the line about the throwing handler would be missed.
  logLines log;
  for (const Case& c : cases) {
    // Holding c by reference works because fetch waits for the request to end before the loop
    // moves on.
    std::string scheme = handle([&c](base::http::ResponseWriter& w, base::http::Request&) { c.handler(w); });
    auto task = fetch(scheme + "://host/path", c.bodyWriter);
    EXPECT_EQ(task->Calls(), c.calls) << c.name;
    // The handler runs on another thread, but its calls on the task must be carried over to the
    // main thread.
    EXPECT_EQ(task->OffMain(), 0) << c.name;
  }
  // The throwing row without a status is the twelfth, hence test11; a row added above it changes
  // this number.
  EXPECT_TRUE(base::Contains(log.text(), "qelo: panic serving test11://host/path: boom\n")) << log.text();
}

// The handler stays in Recv after writing exactly one chunk, so the head and the chunk can arrive
// only if a full chunk is passed on at once and not when the handler returns.
TEST_F(SchemeTest, AFullChunkIsHandedOverWhileTheHandlerStillRuns) {
  base::Chan<bool> written(1), release(1);
  std::string scheme = handle([&](base::http::ResponseWriter& w, base::http::Request&) {
    (void)w.Write(std::string(kChunk, 'a'));
    written.Send(true);
    release.Recv();
  });
  auto task = FakeSchemeTask::New("GET", scheme + "://x/");
  start(task);
  ASSERT_TRUE(pumpUntil([&] { return task->Calls().size() == 2; }));
  EXPECT_EQ(task->Calls(), (Calls{"Respond 200 Content-Type=text/plain; charset=utf-8", "Write 262144"}));
  // Sent after the calls were checked, as Finish may follow as soon as the handler returns.
  release.Send(true);
  ASSERT_TRUE(pumpUntil([&] { return task->Finished(); }));
  EXPECT_EQ(task->Calls().back(), "Finish");
}

// Shows the back pressure on a handler that is faster than the main thread. Without a limit all 8
// writes would return at once and the whole 2 MiB would pile up in memory.
TEST_F(SchemeTest, AtMostFourChunksWaitForTheMainThread) {
  std::atomic<int> written = 0;
  std::string scheme = handle([&](base::http::ResponseWriter& w, base::http::Request&) {
    for (int i = 0; i < 8; ++i) {
      (void)w.Write(std::string(kChunk, 'a'));
      // Counts the writes that have returned, so a Write that is still waiting is not included.
      written++;
    }
  });
  auto task = FakeSchemeTask::New("GET", scheme + "://x/");
  start(task);
  // The main thread runs nothing meanwhile: the fifth chunk waits in Write.
  base::Time until = base::Now().Add(10 * base::Second);
  while (written < 4 && base::Now().Before(until)) (void)base::Sleep(base::Background(), base::Millisecond);
  (void)base::Sleep(base::Background(), 100 * base::Millisecond);
  // The pause before this gives a fifth write time to get through if nothing held it back.
  EXPECT_EQ(written.load(), 4);
  // Pumping takes chunks off the queue, which lets the waiting Write and the remaining ones go on.
  ASSERT_TRUE(pumpUntil([&] { return task->Finished(); }));
  EXPECT_EQ(written.load(), 8);
  EXPECT_EQ(task->Body().size(), 8 * kChunk);
}

TEST_F(SchemeTest, AStoppedRequestEndsTheHandlersWritesAndHearsNothingMore) {
  base::Chan<base::Error> result(1);
  base::Chan<bool> stopped(1);
  std::string scheme = handle([&](base::http::ResponseWriter& w, base::http::Request& r) {
    (void)w.Write("first");
    // The 5 bytes are far below a full chunk, so without the flush they would stay buffered and
    // the test would wait in vain for the second call.
    dynamic_cast<base::http::Flusher&>(w).Flush();
    // Holds the handler until the stop has happened, so that the context check and the second
    // write cannot run too early.
    stopped.Recv();
    EXPECT_TRUE(r.Ctx.Err());
    base::Result<size_t> n = w.Write("second");
    // An empty error stands for a write that succeeded, which the check on the text below would
    // then reject.
    result.Send(n.ok() ? base::Error() : n.error());
  });
  auto task = FakeSchemeTask::New("GET", scheme + "://x/");
  start(task);
  ASSERT_TRUE(pumpUntil([&] { return task->Calls().size() == 2; }));
  task->Stop();
  stopped.Send(true);
  // The main thread waits here instead of pumping, so the second write has to fail without its
  // help.
  std::optional<base::Error> err = result.Recv();
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->Text(), "context canceled");
  // The handler's task still has to return and finish the answer.
  pumpUntil([&] { return task->Ignored() > 0; });
  drain();
  EXPECT_EQ(task->Calls(), (Calls{"Respond 200 Content-Type=text/plain; charset=utf-8", "Write 5"}));
  EXPECT_EQ(task->Ignored(), 1) << "the Finish after the stop";
}

TEST_F(SchemeTest, ABodyWritersErrorEndsLaterWrites) {
  base::Chan<std::string> result(1);
  std::string scheme = handle([&](base::http::ResponseWriter& w, base::http::Request&) {
    (void)w.Write(std::string(kChunk, 'a'));
    // These 4 bytes would fit in the buffer, yet the call must return the error of the chunk
    // before it; that is how a handler learns to stop.
    base::Result<size_t> n = w.Write("more");
    result.Send(n.ok() ? "ok" : n.error().Text());
  });
  auto task = FakeSchemeTask::New("GET", scheme + "://x/", {}, "", true);
  // Set before the start, so that the very first body write already fails.
  task->FailBodyWrites(base::NewError("web view gone"));
  start(task);
  // A failed body write still has to end with a finished request.
  ASSERT_TRUE(pumpUntil([&] { return task->Finished(); }));
  EXPECT_EQ(*result.Recv(), "web view gone");
}

TEST_F(SchemeTest, DispatchFindsTheHandlerAndBuildsTheRequest) {
  struct seen {
    std::string method, uri, remote, header, body;
    int64_t length = 0;
  };
  // Shared with the handler, which fills it on its own thread. The test reads it after the request
  // has finished.
  auto got = std::make_shared<seen>();
  std::string scheme = handle([got](base::http::ResponseWriter& w, base::http::Request& r) {
    got->method = r.Method;
    got->uri = r.RequestURI;
    got->remote = r.RemoteAddr;
    got->header = r.Header.Get("X-Test");
    got->length = r.ContentLength;
    got->body = *base::http::ReadAll(*r.Body, -1);
    (void)w.Write("ok");
  });
  // The path is sent escaped and must reach RequestURI as "/a%20b?q=1", not decoded. The
  // Content-Length of 4 matches the body "data".
  auto post = FakeSchemeTask::New("POST", base::ToUpper(scheme) + "://host/a%20b?q=1",
                                  {{"X-Test", {"yes"}}, {"Content-Length", {"4"}}}, "data");
  start(post);
  ASSERT_TRUE(pumpUntil([&] { return post->Finished(); }));
  EXPECT_EQ(post->Body(), "ok") << "the scheme is compared in lower case";
  EXPECT_EQ(got->method, "POST");
  EXPECT_EQ(got->uri, "/a%20b?q=1");
  // There is no network peer, so the address names the window the request came from; start has
  // made window_ by now.
  EXPECT_EQ(got->remote, "qelo:" + std::to_string(window_->ID()));
  EXPECT_EQ(got->header, "yes");
  EXPECT_EQ(got->length, 4);
  EXPECT_EQ(got->body, "data");

  // An unknown scheme is answered with 404 instead of being left open. In the next request %zz is
  // not a valid percent escape, so the URL cannot be parsed and the answer is 400.
  EXPECT_EQ(fetch("nobody://x/")->Calls(), (Calls{"Respond 404 Content-Type=text/plain; charset=utf-8", "Finish"}));
  EXPECT_EQ(fetch(scheme + "://x/%zz")->Calls(),
            (Calls{"Respond 400 Content-Type=text/plain; charset=utf-8", "Finish"}));
  // A method may not contain a space, so this one is refused with 400 before a request is built.
  auto badMethod = FakeSchemeTask::New("GE T", scheme + "://x/");
  start(badMethod);
  ASSERT_TRUE(pumpUntil([&] { return badMethod->Finished(); }));
  EXPECT_EQ(badMethod->Status(), 400);
}

TEST_F(SchemeTest, WindowsRouteTheRegisteredSchemesAndTheBuiltIn) {
  std::string scheme = handle([](auto&, auto&) {});
  // Made after the scheme was registered, so that the scheme can be among the options the window
  // is created with.
  auto w = make();
  const std::vector<std::string>& routed = fakeOf(w)->options.Schemes;
  EXPECT_NE(std::find(routed.begin(), routed.end(), scheme), routed.end());
  EXPECT_NE(std::find(routed.begin(), routed.end(), "qelo"), routed.end());
  EXPECT_TRUE(Protocol.IsHandled(base::ToUpper(scheme)));
  EXPECT_FALSE(Protocol.IsHandled("qelo")) << "the built-in counts only when an application registered it";
}

// A frontend tree on the disk.
class FrontendTest : public SchemeTest {
 protected:
  void SetUp() override {
    SchemeTest::SetUp();
    dir_ = *base::fs::MkdirTemp("", "frontend-*");
    // An error counts as true here, so ASSERT_FALSE means that the call succeeded.
    ASSERT_FALSE(base::fs::WriteFile(base::fs::Join(dir_, "index.html"), "<!doctype html><p>app", 0644));
    ASSERT_FALSE(base::fs::WriteFile(base::fs::Join(dir_, "app.js"), "run()", 0644));
    ASSERT_FALSE(base::fs::MkdirAll(base::fs::Join(dir_, "docs"), 0755));
    ASSERT_FALSE(base::fs::WriteFile(base::fs::Join(dir_, "docs", "index.html"), "<p>docs", 0644));
  }
  void TearDown() override {
    // Runs after failed assertions as well, so neither the tree nor the production flag leaks into
    // the next test.
    SetFrontend(nullptr);
    setProductionBuildFlag(nullptr);
    (void)base::fs::RemoveAll(dir_);
    SchemeTest::TearDown();
  }
  std::string dir_;
};

// A path that names no file gets the index page when it looks like a route, as /settings/printers
// does, so the application can do its own routing. A missing name with an extension stays a 404,
// so a broken script link does not come back as HTML. The path with ".." must not leave the
// folder.
TEST_F(FrontendTest, TheTreeServesFilesAndTheApplicationsRoutes) {
  SetFrontend(base::http::Dir(dir_));
  struct Case {
    std::string path;
    int status;
    std::string type;
    std::string body;
  };
  const Case cases[] = {
      {"/", 200, "text/html; charset=utf-8", "<!doctype html><p>app"},
      {"/app.js", 200, "text/javascript; charset=utf-8", "run()"},
      {"/docs/", 200, "text/html; charset=utf-8", "<p>docs"},
      {"/settings/printers", 200, "text/html; charset=utf-8", "<!doctype html><p>app"},
      {"/missing.js", 404, "text/plain; charset=utf-8", "404 page not found\n"},
      {"/../../etc/hostname.txt", 404, "text/plain; charset=utf-8", "404 page not found\n"},
  };
  for (const Case& c : cases) {
    auto task = fetch("qelo://localhost" + c.path);
    EXPECT_EQ(task->Status(), c.status) << c.path;
    EXPECT_EQ(task->Header()["Content-Type"], std::vector<std::string>{c.type}) << c.path;
    EXPECT_EQ(task->Body(), c.body) << c.path;
  }
}

TEST_F(FrontendTest, TheDistFolderServesOutsideProductionOnly) {
  testsupport::ScopedEnv env("QELO_FRONTEND_DIST", dir_.c_str());
  testsupport::ScopedEnv mode("QELO_ENV", nullptr);
  setProductionBuildFlag("0");
  EXPECT_EQ(fetch("qelo://localhost/app.js")->Body(), "run()");

  // The window and the environment stay the same, so the changed answer comes from the flag alone:
  // it takes effect on the next request.
  setProductionBuildFlag("1");
  auto task = fetch("qelo://localhost/app.js");
  EXPECT_EQ(task->Status(), 404);
  EXPECT_EQ(task->Header()["Content-Type"], std::vector<std::string>{"text/html; charset=utf-8"});
  const std::string page =
      "<!doctype html>\n<meta charset=\"utf-8\">\n<title>No frontend</title>\n"
      "<style>body{font:15px/1.5 system-ui,sans-serif;margin:3em;color:#444}code{font-size:90%}</style>\n"
      "<h1>No frontend</h1>\n"
      "<p>Run the app with <code>qelo dev</code>, which loads <code>devUrl</code> from qelo.config.ts,\n"
      "or build it with <code>qelo build</code>, which embeds <code>frontendDist</code>.</p>\n";
  EXPECT_EQ(task->Body(), page);
  EXPECT_EQ(task->Body().size(), 366u);
}

TEST(DevServer, URLsResolveAgainstTheDevelopmentServerOutsideProduction) {
  struct Case {
    bool production;
    std::string devURL;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {false, "", "about:blank", "about:blank"},
      {true, "http://localhost:5173/", "/settings", "qelo://localhost/settings"},
      {false, "http://localhost:5173/", "/settings", "http://localhost:5173/settings"},
      {false, "http://localhost:5173/app/", "page?x=1", "http://localhost:5173/app/page?x=1"},
      {false, "", "index.html", "qelo://localhost/index.html"},
      {false, "http://localhost:5173/", "https://example.com/a", "https://example.com/a"},
  };
  for (const Case& c : cases) {
    // Scoped to one row, so the next row does not inherit this address.
    testsupport::ScopedEnv env("QELO_DEV_URL", c.devURL.c_str());
    setProductionBuildFlag(c.production ? "1" : "0");
    base::Result<std::string> got = resolveURL(c.in);
    ASSERT_TRUE(got.ok()) << c.in;
    EXPECT_EQ(*got, c.out) << c.in << " production " << c.production;
  }
  setProductionBuildFlag("0");
  testsupport::ScopedEnv env("QELO_DEV_URL", "http://localhost:5173/");
  // The bracket of the IPv6 host is never closed, which must come back as an error and not as a
  // guess.
  EXPECT_FALSE(resolveURL("http://[::1").ok());
  // Scheme and host are compared without regard to case, but the port has to match, as the next
  // check shows.
  EXPECT_TRUE(isDevOrigin("HTTP://LocalHost:5173"));
  EXPECT_FALSE(isDevOrigin("http://localhost:5174"));
  setProductionBuildFlag("1");
  EXPECT_FALSE(isDevOrigin("http://localhost:5173"));
  // Reset by hand, as a plain TEST has no TearDown that would do it.
  setProductionBuildFlag(nullptr);
}

TEST(PageFiles, RelativeNamesTryTheWorkingFolderOutsideProductionOnly) {
  // The working folder must not be the program's own, as it is under ctest.
  std::string before = *base::fs::Getwd();
  // The process id keeps test processes that run at the same time out of each other's folders and
  // files.
  std::string wd = testing::TempDir() + "resolve-wd-" + std::to_string(::getpid());
  ASSERT_FALSE(base::fs::MkdirAll(wd, 0755));
  ASSERT_EQ(::chdir(wd.c_str()), 0);
  // Read back because the system may report another spelling, such as one with symbolic links
  // resolved, and the expected paths are compared as text.
  wd = *base::fs::Getwd();
  std::string exeDir = base::fs::Dir(*base::fs::Executable());
  std::string here = "resolve-here-" + std::to_string(::getpid()) + ".html";
  std::string beside = "resolve-beside-" + std::to_string(::getpid()) + ".html";
  ASSERT_FALSE(base::fs::WriteFile(base::fs::Join(wd, here), "x", 0644));
  ASSERT_FALSE(base::fs::WriteFile(base::fs::Join(exeDir, beside), "x", 0644));
  struct Case {
    bool production;
    std::string name;
    std::string want;  // a path, or the error
  };
  // The file in the working folder is found in development and reported missing in production,
  // while the one beside the program is found in production. An absolute path skips the search in
  // both modes, and if it does not exist the error is that of stat.
  const Case cases[] = {
      {false, here, base::fs::Join(wd, here)},
      {true, here, "qelo: file \"" + here + "\" not found"},
      {true, beside, base::fs::Join(exeDir, beside)},
      {false, "/nonexistent/page.html", "stat /nonexistent/page.html: no such file or directory"},
      {true, base::fs::Join(wd, here), base::fs::Join(wd, here)},
  };
  for (const Case& c : cases) {
    setProductionBuildFlag(c.production ? "1" : "0");
    base::Result<std::string> got = resolveFile(c.name);
    EXPECT_EQ(got.ok() ? *got : got.error().Text(), c.want) << c.name << " production " << c.production;
  }
  setProductionBuildFlag(nullptr);
  (void)base::fs::Remove(base::fs::Join(wd, here));
  (void)base::fs::Remove(base::fs::Join(exeDir, beside));
  // Goes back before the folder is removed, so later tests do not run in a folder that is gone.
  ASSERT_EQ(::chdir(before.c_str()), 0);
  (void)base::fs::Remove(wd);
}

// What a download reported.
struct downloadReport {
  std::vector<std::string> started;  // suggested names
  std::vector<std::tuple<std::string, std::string, std::string>> finished;  // url, path, error
};

// Each test gets an empty folder of its own, so files() shows exactly what a download left behind,
// temporary files included.
class DownloadTest : public SchemeTest {
 protected:
  void SetUp() override {
    SchemeTest::SetUp();
    dir_ = *base::fs::MkdirTemp("", "download-*");
  }
  void TearDown() override {
    (void)base::fs::RemoveAll(dir_);
    SchemeTest::TearDown();
  }
  // Downloads url into dest ("" cancels) on this, the main thread.
  downloadReport download(const std::string& url, const std::string& dest) {
    // Shared with both hooks, so a hook that is called after this function has returned still
    // writes to a live report.
    auto report = std::make_shared<downloadReport>();
    // The first hook receives the suggested name and returns the destination; the second receives
    // the URL, the path and the error, stored as "" on success.
    downloadHooks hooks{[report, dest](const std::string&, const std::string& name) {
                          report->started.push_back(name);
                          return dest;
                        },
                        [report](const std::string& u, const std::string& path, base::Error err) {
                          report->finished.emplace_back(u, path, err ? err.Text() : "");
                        }};
    downloadScheme(hooks, url);
    drain();
    return *report;
  }
  std::vector<std::string> files() { return *base::fs::ReadDir(dir_); }
  std::string dir_;
};

TEST_F(DownloadTest, AWholeResponseReplacesTheChosenFile) {
  std::string scheme = handle([](base::http::ResponseWriter& w, base::http::Request&) {
    // This name must win over "get", the last part of the URL.
    w.Header().Set("Content-Disposition", "attachment; filename=\"report.pdf\"");
    (void)w.Write("%PDF-new");
  });
  std::string dest = base::fs::Join(dir_, "report.pdf");
  // An older file is in the way, to show that a finished download replaces it.
  ASSERT_FALSE(base::fs::WriteFile(dest, "old", 0644));
  downloadReport r = download(scheme + "://x/get", dest);
  EXPECT_EQ(r.started, std::vector<std::string>{"report.pdf"});
  ASSERT_EQ(r.finished.size(), 1u);
  EXPECT_EQ(r.finished[0], std::make_tuple(scheme + "://x/get", dest, std::string()));
  EXPECT_EQ(*base::fs::ReadFile(dest), "%PDF-new");
  EXPECT_EQ(files(), std::vector<std::string>{"report.pdf"}) << "no temporary file stays";
}

TEST_F(DownloadTest, APagesSchemeDownloadGoesThroughItsWindowsDownloadEvents) {
  std::string scheme = handle([](base::http::ResponseWriter& w, base::http::Request&) {
    w.Header().Set("Content-Disposition", "attachment; filename=\"../../labels.zpl\"");
    (void)w.Write("^XA^XZ");
  });
  auto w = make();
  std::string dest = base::fs::Join(dir_, "chosen.zpl");
  std::vector<std::string> suggested;
  std::vector<std::pair<std::string, std::string>> done;
  w->Page()->OnWillDownload([&](DownloadEvent& ev) {
    suggested.push_back(ev.SuggestedName);
    ev.Path = dest;
  });
  w->Page()->OnDownloadDone([&](Download& d) { done.emplace_back(d.Path, d.Err ? d.Err.Text() : ""); });
  // Called as the backend does when a page starts a download, so the events of the window's page
  // are used instead of hooks given by the test.
  fakeOf(w)->handler->SchemeDownload(scheme + "://x/labels");
  ASSERT_TRUE(pumpUntil([&] { return !done.empty(); }));
  // The server's name is cut to a bare file name before anyone sees it.
  EXPECT_EQ(suggested, std::vector<std::string>{"labels.zpl"});
  EXPECT_EQ(done, (std::vector<std::pair<std::string, std::string>>{{dest, ""}}));
  EXPECT_EQ(*base::fs::ReadFile(dest), "^XA^XZ");

  // A listener that prevents the download leaves no file and no report.
  std::atomic<int> asked = 0;
  // Added beside the first listener, which picks a path; preventing the download must win over
  // that.
  w->Page()->OnWillDownload([&](DownloadEvent& ev) {
    ev.PreventDefault();
    asked++;
  });
  // Removed so that an empty folder at the end proves that nothing was written.
  ASSERT_FALSE(base::fs::Remove(dest));
  fakeOf(w)->handler->SchemeDownload(scheme + "://x/labels");
  ASSERT_TRUE(pumpUntil([&] { return asked == 1; }));
  drain();
  // Still the one entry of the first download.
  EXPECT_EQ(done.size(), 1u);
  EXPECT_TRUE(files().empty());
}

TEST_F(DownloadTest, AFailedDownloadKeepsTheExistingFile) {
  std::string scheme = handle([](base::http::ResponseWriter& w, base::http::Request&) {
    (void)w.Write("half of it");
    // Thrown after part of the body was written, so the download has begun and has to be undone.
    throw std::runtime_error("disk of the server failed");
  });
  std::string dest = base::fs::Join(dir_, "keep.txt");
  ASSERT_FALSE(base::fs::WriteFile(dest, "precious", 0644));
  downloadReport r = download(scheme + "://x/keep.txt", dest);
  ASSERT_EQ(r.finished.size(), 1u);
  // The destination was already chosen, so it is reported along with the error; a 404 in the next
  // test reports an empty path.
  EXPECT_EQ(std::get<1>(r.finished[0]), dest);
  EXPECT_NE(std::get<2>(r.finished[0]), "");
  EXPECT_EQ(*base::fs::ReadFile(dest), "precious");
  EXPECT_EQ(files(), std::vector<std::string>{"keep.txt"}) << "the partial file is gone";
}

// An error before the file exists is reported with an empty path, and a cancel is not reported at
// all. No row may leave a file behind.
TEST_F(DownloadTest, ErrorsAndCancelsAreReportedAsTheyHappen) {
  std::string missing = handle([](base::http::ResponseWriter& w, base::http::Request& r) { base::http::NotFound(w, r); });
  std::string fine = handle([](base::http::ResponseWriter& w, base::http::Request&) { (void)w.Write("x"); });
  struct Case {
    std::string name;
    std::string url;
    std::string dest;
    std::vector<std::tuple<std::string, std::string, std::string>> finished;
  };
  const std::string nowhere = base::fs::Join(dir_, "no-such-folder", "f");
  const Case cases[] = {
      {"404", missing + "://x/f", base::fs::Join(dir_, "f"),
       {{missing + "://x/f", "", "qelo: downloading " + missing + "://x/f: 404 Not Found"}}},
      {"cancelled by the user", fine + "://x/f", "", {}},
      {"no handler", "nobody://x/f", base::fs::Join(dir_, "f"),
       {{"nobody://x/f", "", "qelo: cannot download nobody://x/f"}}},
      {"a destination that cannot be made", fine + "://x/f", nowhere, {}},
  };
  for (const Case& c : cases) {
    downloadReport r = download(c.url, c.dest);
    // Only a part of this error is checked, so the finished list in its row stays empty and is not
    // compared.
    if (c.name == "a destination that cannot be made") {
      ASSERT_EQ(r.finished.size(), 1u);
      EXPECT_EQ(std::get<1>(r.finished[0]), "");
      EXPECT_TRUE(base::Contains(std::get<2>(r.finished[0]), "no such file or directory")) << std::get<2>(r.finished[0]);
      continue;
    }
    EXPECT_EQ(r.finished, c.finished) << c.name;
  }
  EXPECT_TRUE(files().empty());
}

// The name in the disposition comes first, and in the filename* form its percent escapes are
// decoded to UTF-8 bytes. Without a usable name the last part of the path is taken, ignoring a
// slash at the end: /files/dir/ gives "dir". An empty path gives ".", one of slashes gives "/",
// and a URL that cannot be parsed gives "".
TEST(DownloadNames, ComeFromTheDispositionOrThePath) {
  struct Case {
    std::string disposition, url, name;
  };
  const Case cases[] = {
      {"attachment; filename=\"a b.pdf\"", "qelo://localhost/x", "a b.pdf"},
      {"attachment; filename*=UTF-8''%C3%A9t%C3%A9.txt", "qelo://localhost/x", "\xC3\xA9t\xC3\xA9.txt"},
      {"attachment", "qelo://localhost/files/report.csv", "report.csv"},
      {"attachment; filename=", "qelo://localhost/files/dir/", "dir"},
      {"", "qelo://localhost", "."},
      {"", "qelo://localhost///", "/"},
      {"", "qelo://x/%zz", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(downloadName(c.disposition, c.url), c.name) << c.disposition << " " << c.url;
}

}  // namespace
}  // namespace qelo
