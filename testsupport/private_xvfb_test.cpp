/*
 * Checks that private X servers listen on displays of their own and that DISPLAY gets its earlier
 * value back when they end.
 */
#include "testsupport/private_xvfb.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/fs.h"
#include "testsupport/scoped_env.h"

namespace testsupport {
namespace {

TEST(PrivateXvfb, ListensOnAFreeDisplayWhileItLivesAndThenRestoresDisplay) {
  ScopedEnv env("DISPLAY", ":4242");
  std::string socket;
  {
    auto x = PrivateXvfb::Start();
    ASSERT_TRUE(x.ok()) << x.error().Text();
    std::string display = (*x)->Display();
    ASSERT_TRUE(display.starts_with(":")) << display;
    EXPECT_EQ(std::getenv("DISPLAY"), display);
    socket = "/tmp/.X11-unix/X" + display.substr(1);
    EXPECT_TRUE(base::fs::Exists(socket));
    // A second one takes another number.
    auto other = PrivateXvfb::Start();
    ASSERT_TRUE(other.ok()) << other.error().Text();
    EXPECT_NE((*other)->Display(), display);
  }
  // Locals are destroyed in reverse order: other goes first and puts back x's display, then x puts
  // back :4242.
  EXPECT_STREQ(std::getenv("DISPLAY"), ":4242");
  EXPECT_FALSE(base::fs::Exists(socket)) << "the server is gone with its socket";
}

}  // namespace
}  // namespace testsupport
