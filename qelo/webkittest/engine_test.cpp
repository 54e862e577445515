// What an application sees when the real engine cannot start: its windows'
// web views fail their loads with what is missing, and it runs on. The
// engine starts once per process, so a process of its own (this program
// again, running one test) meets the missing part.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "base/chan.h"
#include "base/fs.h"
#include "base/process.h"
#include "base/strings.h"
#include "qelo/page.h"
#include "qelo/webkittest/pages.h"
#include "standin/webkit/engine.h"

extern char** environ;

namespace webkittest {
namespace {

constexpr const char* kChild = "QELO_WEBKIT_TEST_CHILD";

TEST(WebKitEngine, ChildLoadsAPage) {
  if (!std::getenv(kChild)) GTEST_SKIP() << "runs as the child of WebKitEngine.AMissingWebProcessModuleFailsEveryLoad";
  std::shared_ptr<qelo::Window> w = qelo::NewWindow({.Width = 320, .Height = 240});
  base::Chan<std::string> failed(4);
  w->Page()->OnDidFailLoad([failed](qelo::LoadError& e) { failed.TrySend(e.Text()); });
  ASSERT_FALSE(w->Page()->LoadURL("page.html"));
  std::optional<std::string> text;
  ASSERT_EQ(base::Select({base::Recv(failed, &text), base::After(kPageBound)}), 0);
  std::printf("child: %s\n", text->c_str());
  w->Destroy();
}

TEST(WebKitEngine, AMissingWebProcessModuleFailsEveryLoad) {
  if (std::getenv(kChild)) GTEST_SKIP();
  base::Result<std::string> empty = base::fs::MkdirTemp("", "qelo-no-module-*");
  ASSERT_TRUE(empty.ok());
  // The child starts a display of its own: the one here ends when its last
  // client leaves, which the child could be.
  std::vector<std::string> env;
  for (char** e = environ; *e; e++) {
    if (!base::HasPrefix(*e, "DISPLAY=")) env.emplace_back(*e);
  }
  env.push_back(std::string(kChild) + "=1");
  env.push_back(std::string(standin::engine::kWebProcessFolderVariable) + "=" + *empty);
  base::CommandOutput out =
      base::RunCommand(base::Background(), {.Path = "/proc/self/exe",
                                            .Args = {"--gtest_filter=WebKitEngine.ChildLoadsAPage"},
                                            .Env = env,
                                            .Timeout = 4 * kPageBound});
  (void)base::fs::RemoveAll(*empty);
  EXPECT_FALSE(out.Err) << out.Err.Text() << "\n" << out.Output;
  EXPECT_TRUE(base::Contains(out.Output, "child: qelo: failed to load qelo://localhost/page.html: the WebKitGTK page "
                                         "engine's web-process module " +
                                             *empty + "/libqelo_standin_webprocess.so is missing (2)"))
      << out.Output;
}

}  // namespace
}  // namespace webkittest
