// Application events for pages that are not ready yet: emitted before the
// window's first document, they wait for it when it is trusted and of the
// site they waited for, and what waits is bounded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/format.h"
#include "base/strings.h"
#include "base/task.h"
#include "qelo/page.h"
#include "qelo/service.h"
#include "qelo/window_harness_test.h"

namespace qelo {
namespace {

using wintest::WindowTest;

class EmitTest : public WindowTest {
 protected:
  void ready(const std::shared_ptr<Window>& w) {
    fakeOf(w)->handler->Message(windowAccess::secret(*w) + R"({"t":"dom-ready"})");
    drain();
  }
  std::string batches(const std::shared_ptr<Window>& w) { return base::Join(fakeOf(w)->batches, "|"); }
};

TEST_F(EmitTest, EventsBeforeTheFirstDocumentWaitForItWhenItIsTrustedAndOfTheirSite) {
  struct Case {
    std::string name;
    bool loadHTML;                     // the host gave the window its HTML first
    std::vector<std::string> commits;  // before the document reports ready
    bool delivered;
  };
  const Case cases[] = {
      {"a trusted first document", false, {"qelo://localhost/"}, true},
      {"the host's own HTML", true, {"about:blank"}, true},
      {"a trusted document, then another of its site", false, {"qelo://localhost/", "qelo://localhost/next"}, true},
      {"an untrusted first document", false, {"https://example.com/"}, false},
      {"a page's own about:blank", false, {"about:blank"}, false},
      {"a trusted document, then another trusted site", false, {"qelo://localhost/", "file:///srv/page.html"}, false},
      {"an untrusted document, then a trusted one", false, {"https://example.com/", "qelo://localhost/"}, false},
  };
  for (const Case& c : cases) {
    auto w = make({.URL = "qelo://localhost/"});
    if (c.loadHTML) w->Page()->LoadHTML("<p>own</p>", "");
    // Three at once, one from this (main) thread and two from another, all
    // handled before the page's first commit.
    ASSERT_FALSE(Emit(w, "job", 1)) << c.name;
    base::WaitGroup wg;
    wg.Add(1);
    base::Go([&] {
      EXPECT_FALSE(Emit(w, "job", 2));
      EXPECT_FALSE(EmitAll("job", 3));
      wg.Done();
    });
    wg.Wait();
    drain();
    EXPECT_EQ(batches(w), "") << c.name;
    for (const std::string& url : c.commits) fakeOf(w)->handler->NavigationCommitted(url);
    ready(w);
    const std::string jobs = R"({"t":"event","n":"job","p":1},{"t":"event","n":"job","p":2},)"
                             R"({"t":"event","n":"job","p":3})";
    if (c.delivered) {
      EXPECT_EQ(batches(w), "[" + jobs + "]") << c.name;
    } else {
      EXPECT_EQ(batches(w), "") << c.name;
    }
    w->Destroy();
  }
}

TEST_F(EmitTest, WhatWaitsIsTheNewestThatFitIn16MiB) {
  // Each event a little under 1 MiB as the page receives it: 16 fit.
  auto payload = [](int i, size_t size) { return base::Sprintf("%02d", i) + std::string(size - 2, 'x'); };
  auto delivered = [](const std::string& batch) {
    std::vector<int> got;
    for (size_t at = 0; (at = batch.find(R"("p":")", at)) != std::string::npos; at += 5) {
      got.push_back(std::stoi(batch.substr(at + 5, 2)));
    }
    return got;
  };
  auto w = make();
  fakeOf(w)->handler->NavigationCommitted("qelo://localhost/");
  for (int i = 0; i < 20; i++) ASSERT_FALSE(Emit(w, "big", payload(i, (1 << 20) - 64)));
  ready(w);
  ASSERT_EQ(fakeOf(w)->batches.size(), 1u);
  std::vector<int> want;
  for (int i = 4; i < 20; i++) want.push_back(i);
  EXPECT_EQ(delivered(fakeOf(w)->batches[0]), want);

  // One event past the bound is kept alone: it is what the page is owed last.
  fakeOf(w)->handler->NavigationCommitted("qelo://localhost/again");
  fakeOf(w)->batches.clear();
  for (int i = 0; i < 3; i++) ASSERT_FALSE(Emit(w, "big", payload(i, 10)));
  ASSERT_FALSE(Emit(w, "big", payload(3, 17 << 20)));
  ready(w);
  ASSERT_EQ(fakeOf(w)->batches.size(), 1u);
  EXPECT_EQ(delivered(fakeOf(w)->batches[0]), std::vector<int>{3});
}

}  // namespace
}  // namespace qelo
