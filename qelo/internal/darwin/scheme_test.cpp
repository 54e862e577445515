/*
 * Drives the scheme handler from both ends: StartSchemeTask plays WebKit beginning a load, and
 * web::Task reads back what WebKit was told. In between, the WindowRecorder keeps each request it
 * is handed in requests and, when serve is set, passes it there to be answered. Without serve a
 * test answers later through the request's Responder. The cases cover the translated request, the
 * order of head, data and end, stopping, closed windows, answers posted from a worker, and the
 * body limit.
 */
#include <gtest/gtest.h>

#include "base/chan.h"
#include "base/task.h"
#include "qelo/internal/darwin/harness_test.h"
#include "qelo/internal/darwin/window.h"
#include "standin/control/web.h"

namespace darwin {
namespace {

namespace web = standin::web;

std::string bodyOf(platform::SchemeRequest& r) {
  if (!r.Body) return "<none>";
  auto all = base::http::ReadAll(*r.Body, -1);
  return all.ok() ? *all : "<error>";
}

class SchemeTasks : public QuietBackend {
 protected:
  void SetUp() override {
    QuietBackend::SetUp();
    platform::WindowOptions o;
    o.Title = "Schemes";
    o.Width = 320;
    o.Height = 200;
    o.Opacity = 1;
    o.Schemes = {"app"};
    h = std::make_shared<WindowRecorder>();
    w = asWindow(*backend().NewWindow(&o, h));
    view = w->WebViewHandle();
  }
  void TearDown() override {
    w->Close();
    settle();
    // The table outlives the window and the fixture. Entries left here would upset the exact
    // counts in TheDispositionTableKeepsRecentResponses.
    schemeDispositions().clear();
    QuietBackend::TearDown();
  }

  std::shared_ptr<WindowRecorder> h;
  std::shared_ptr<window> w;
  uintptr_t view = 0;
};

TEST_F(SchemeTasks, RequestsReachTheHandlerTranslated) {
  // Longer than two pieces: 150000 = 2 × 65536 + 18928, so reading it whole takes at least three
  // reads.
  std::vector<uint8_t> big(150000);
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<uint8_t>(i * 7);
  struct Row {
    const char* name;
    web::SchemeRequest req;
    std::string method;
    // What bodyOf must return. The failing stream gives 70000 bytes, one full piece of 65536 and
    // 4464 of the next, because a read error ends the body as its end would.
    std::string body;
  } rows[] = {
      {"no method is GET, no body is none", {.url = "app://x/a"}, "GET", "<none>"},
      {"a body", {.url = "app://x/b", .method = "POST", .body = std::vector<uint8_t>{'h', 'i'}}, "POST", "hi"},
      {"a stream read whole", {.url = "app://x/c", .method = "PUT", .stream = big}, "PUT", std::string(big.begin(), big.end())},
      {"a failing stream gives what was read", {.url = "app://x/d", .method = "PUT", .stream = big, .streamFailAfter = 70000},
       "PUT", std::string(big.begin(), big.begin() + 70000)},
  };
  for (const Row& r : rows) {
    // Emptied for each row, so the count and requests[0] below speak of this row alone.
    h->requests.clear();
    uintptr_t t = web::StartSchemeTask(view, r.req);
    ASSERT_NE(t, 0u) << r.name;
    ASSERT_EQ(h->requests.size(), 1u) << r.name;
    auto& got = *h->requests[0];
    EXPECT_EQ(got.URL, r.req.url) << r.name;
    EXPECT_EQ(got.Method, r.method) << r.name;
    EXPECT_EQ(bodyOf(got), r.body) << r.name;
    if (auto s = web::Task(t).stream) {
      EXPECT_EQ(s->largest, 65536u) << r.name;
      EXPECT_TRUE(s->opened && s->closed) << r.name;
    }
    // Ends the task, which takes its record out of the handler's table before the next row.
    got.Responder->Finish();
  }
}

TEST_F(SchemeTasks, HeaderNamesAreCanonical) {
  // Two spellings that are not canonical, one all lower case and one mixed, to show that the
  // handler sees a single form.
  web::StartSchemeTask(view, {.url = "app://x/h", .headers = {{"content-type", "text/plain"}, {"X-CUSTOM-thing", "1"}}});
  ASSERT_EQ(h->requests.size(), 1u);
  auto& header = h->requests[0]->Header;
  EXPECT_EQ(header["Content-Type"], std::vector<std::string>{"text/plain"});
  EXPECT_EQ(header["X-Custom-Thing"], std::vector<std::string>{"1"});
  h->requests[0]->Responder->Finish();
}

TEST_F(SchemeTasks, ResponsesAsWebKitSeesThem) {
  struct Row {
    const char* name;
    std::function<void(platform::SchemeResponder&)> answer;
    int64_t status;
    std::string data;
    bool finished;
    std::string failure;
  } rows[] = {
      {"finish alone is 200 and empty", [](auto& r) { r.Finish(); }, 200, "", true, ""},
      {"write first sends the implicit head",
       [](auto& r) {
         // Sends the implied 200 before the data, so the 404 on the next line comes too late and
         // is dropped.
         r.Write({'a', 'b'});
         r.Respond(404, {});
         // An empty chunk adds nothing; the data is "ab" and then "c".
         r.Write({});
         r.Write({'c'});
         r.Finish();
       },
       200, "abc", true, ""},
      {"a head of its own", [](auto& r) {
         r.Respond(404, {{"Content-Type", {"text/plain"}}});
         r.Finish();
       }, 404, "", true, ""},
      {"failure after a head", [](auto& r) {
         r.Respond(200, {});
         r.Fail(base::NewError("disk gone"));
         // Dropped, since Fail has already ended the task. The row therefore expects finished to
         // be false.
         r.Finish();
       }, 200, "", false, "disk gone"},
  };
  for (const Row& r : rows) {
    // The answer is given inside StartSchemeTask, so the task is complete when that returns and no
    // main loop has to be stepped.
    h->serve = [&](auto req) { r.answer(*req->Responder); };
    uintptr_t t = web::StartSchemeTask(view, {.url = "app://x/r"});
    web::SchemeTask got = web::Task(t);
    EXPECT_EQ(got.status, r.status) << r.name;
    EXPECT_EQ(got.httpVersion, "HTTP/1.1") << r.name;
    EXPECT_EQ(std::string(got.data.begin(), got.data.end()), r.data) << r.name;
    EXPECT_EQ(got.finished, r.finished) << r.name;
    EXPECT_EQ(got.failure.value_or(""), r.failure) << r.name;
    if (got.failure) {
      EXPECT_EQ(got.failureDomain, "qelo") << r.name;
      EXPECT_EQ(got.failureCode, -1) << r.name;
    }
    // The late calls made by some rows must stop at the responder and not show up as misuse of the
    // task.
    EXPECT_TRUE(got.misuse.empty()) << r.name << ": " << (got.misuse.empty() ? "" : got.misuse[0]);
  }
}

TEST_F(SchemeTasks, HeaderValuesAreJoined) {
  h->serve = [](auto req) {
    req->Responder->Respond(200, {{"Set-Cookie", {"a=1", "b=2"}}, {"Content-Disposition", {"attachment; filename=r.pdf"}}});
    req->Responder->Finish();
  };
  uintptr_t t = web::StartSchemeTask(view, {.url = "app://x/joined"});
  auto headers = web::Task(t).headers;
  std::map<std::string, std::string> byName(headers.begin(), headers.end());
  EXPECT_EQ(byName["Set-Cookie"], "a=1, b=2");
  // The key is the absolute URL, and the value is kept apart from the header fields WebKit
  // receives.
  EXPECT_EQ(schemeDispositions()["app://x/joined"], "attachment; filename=r.pdf");
}

TEST_F(SchemeTasks, TheDispositionTableKeepsRecentResponses) {
  h->serve = [](auto req) { req->Responder->Finish(); };
  // The 65th insert finds 64 entries, which is not over the maximum, so all 65 stay. The request
  // after the loop finds 65, and the table is cleared before its own entry goes in.
  for (int i = 0; i < 65; i++) web::StartSchemeTask(view, {.url = "app://x/" + std::to_string(i)});
  EXPECT_EQ(schemeDispositions().size(), 65u);
  web::StartSchemeTask(view, {.url = "app://x/next"});
  EXPECT_EQ(schemeDispositions().size(), 1u);
  EXPECT_TRUE(schemeDispositions().count("app://x/next"));
}

TEST_F(SchemeTasks, AStoppedTaskCancelsTheContextAndDropsTheRest) {
  uintptr_t t = web::StartSchemeTask(view, {.url = "app://x/slow"});
  ASSERT_EQ(h->requests.size(), 1u);
  // Holding the request keeps its responder alive after the stop has removed the record from the
  // table, so the late calls below reach a valid object.
  auto req = h->requests[0];
  req->Responder->Write({'x'});
  web::StopSchemeTask(view, t);
  EXPECT_TRUE(base::Is(req->Context.Err(), base::Canceled));
  // Three late calls, data, end and failure, each dropped because the task is marked stopped. The
  // "x" sent earlier stays.
  req->Responder->Write({'y'});
  req->Responder->Finish();
  req->Responder->Fail(base::NewError("late"));
  web::SchemeTask got = web::Task(t);
  EXPECT_EQ(std::string(got.data.begin(), got.data.end()), "x");
  EXPECT_FALSE(got.finished);
  EXPECT_TRUE(got.misuse.empty()) << got.misuse[0];
}

TEST_F(SchemeTasks, AClosedWindowIsAnswered503) {
  // Keeps the view alive across Close, so that a task can still be started on it.
  objc::ID keep = retain(objc::ID{view});
  w->Close();
  uintptr_t t = web::StartSchemeTask(view, {.url = "app://x/late"});
  web::SchemeTask got = web::Task(t);
  EXPECT_EQ(got.status, 503);
  EXPECT_TRUE(got.finished);
  EXPECT_TRUE(got.data.empty());
  // The 503 comes from startTask itself; the handler never hears of the request.
  EXPECT_TRUE(h->requests.empty());
  release(keep);
}

// The framework serves each request on a thread of its own and posts every
// responder call to the main thread, in order.
TEST_F(SchemeTasks, AnsweredFromAWorkerThroughTheMainQueue) {
  base::Signal posted;
  h->serve = [posted](std::shared_ptr<platform::SchemeRequest> req) {
    base::Go([req, posted] {
      // The body is read on the worker; the responder calls alone go through the main queue.
      std::string body = bodyOf(*req);
      Backend* b = &backend();
      b->post([req] { req->Responder->Respond(201, {{"Content-Type", {"text/plain"}}}); });
      // Sent back in reverse, "abc" as "cba", which shows that the body really passed through the
      // worker.
      b->post([req, body] { req->Responder->Write(std::vector<uint8_t>(body.rbegin(), body.rend())); });
      b->post([req] { req->Responder->Finish(); });
      posted.Notify();
    });
  };
  uintptr_t t = web::StartSchemeTask(view, {.url = "app://x/w", .method = "POST", .body = std::vector<uint8_t>{'a', 'b', 'c'}});
  ASSERT_TRUE(posted.WaitFor(30 * base::Second));
  // The three calls are queued by now, but the main loop has not been stepped, so none of them has
  // run.
  EXPECT_FALSE(web::Task(t).responded) << "nothing reaches WebKit off the main thread";
  ASSERT_TRUE(stepUntil([&] { return web::Task(t).finished; }, 20));
  web::SchemeTask got = web::Task(t);
  EXPECT_EQ(got.status, 201);
  EXPECT_EQ(std::string(got.data.begin(), got.data.end()), "cba");
}

// A page cannot make the backend hold more than the clipboard's limit.
TEST_F(SchemeTasks, BodiesOverTheLimitAreRefused413) {
  // 64 MiB, 67108864 bytes, the same value as kMaxData. The rows sit on both sides of it, for a
  // body in memory and for a stream.
  const size_t limit = 64u << 20;
  struct Row {
    const char* name;
    bool stream;
    size_t size;
    bool served;
  } rows[] = {
      {"a body of exactly the limit", false, limit, true},
      {"one byte more", false, limit + 1, false},
      {"a stream of exactly the limit", true, limit, true},
      {"a stream one byte longer", true, limit + 1, false},
  };
  h->serve = [](auto req) { req->Responder->Finish(); };
  for (const Row& r : rows) {
    h->requests.clear();
    web::SchemeRequest req{.url = "app://x/upload", .method = "POST"};
    (r.stream ? req.stream : req.body) = std::vector<uint8_t>(r.size, 'z');
    uintptr_t t = web::StartSchemeTask(view, req);
    web::SchemeTask got = web::Task(t);
    EXPECT_EQ(got.status, r.served ? 200 : 413) << r.name;
    EXPECT_TRUE(got.data.empty()) << r.name;
    // A refused request is answered with 413 without reaching the handler.
    EXPECT_EQ(h->requests.size(), r.served ? 1u : 0u) << r.name;
    if (r.served) {
      EXPECT_EQ(bodyOf(*h->requests[0]).size(), r.size) << r.name;
    }
    if (got.stream) {
      EXPECT_TRUE(got.stream->closed) << r.name;
      // The limit is 1024 full pieces. One more read finds the end or the byte too many, so 1026
      // leaves one to spare.
      EXPECT_LE(got.stream->calls, limit / 65536 + 2) << r.name << ": abandoned at the limit";
    }
  }
}

}  // namespace
}  // namespace darwin
