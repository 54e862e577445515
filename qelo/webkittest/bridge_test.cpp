// A page of the application's own scheme on the real engine: the runtime
// boots and calls the host's bound services, gets events and channels.
#include <gtest/gtest.h>

#include "qelo/webkittest/pages.h"

namespace webkittest {
namespace {

TEST(WebKitBridge, APageCallsABoundServiceAndGetsItsReply) {
  auto w = OpenPage("index.html");
  ASSERT_TRUE(w.ok()) << w.error().Text();
  auto reply = Script(*w, "await qelo.call('Echo.Hello', 'page')");
  ASSERT_TRUE(reply.ok()) << reply.error().Text();
  EXPECT_EQ(*reply, "\"hello page\"");
  (*w)->Destroy();
}

}  // namespace
}  // namespace webkittest
