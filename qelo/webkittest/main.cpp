// qelo_webkit_test: the framework's pages on the real engine. The process runs
// one application on the main thread, with web views on WebKitGTK (on a
// private Xvfb when there is no display), and its tests on a task of their
// own, so that one engine and one display serve every test.
#include <gtest/gtest.h>

#include <cstdio>

#include "base/task.h"
#include "qelo/app.h"
#include "qelo/startup.h"
#include "qelo/webkittest/services.h"
#include "standin/control/world.h"
#include "testsupport/private_xvfb.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  if (base::Error err = testsupport::UseRealWebEngine()) {
    std::fprintf(stderr, "qelo_webkit_test: %s\n", err.Text().c_str());
    return 1;
  }
  standin::world::Reset(15);
  // A development build: pages of the development server are the application's.
  qelo::setProductionBuildFlag("0");
  webkittest::Serve();
  // Tests close their windows; the application runs until they are all done.
  qelo::App.OnWindowAllClosed([] {});
  int result = 1;
  qelo::App.WhenReady([&result] {
    base::Go([&result] {
      result = RUN_ALL_TESTS();
      qelo::App.Quit();
    });
  });
  if (base::Error err = qelo::App.Run()) {
    std::fprintf(stderr, "qelo_webkit_test: the application ended with %s\n", err.Text().c_str());
    return 1;
  }
  return result;
}
