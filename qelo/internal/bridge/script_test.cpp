/*
 * Compares the built scripts as exact text, so a changed key order, escape or number format shows
 * up without running any JavaScript.
 */
#include "qelo/internal/bridge/script.h"

#include <gtest/gtest.h>

#include "base/strings.h"

namespace bridge {
namespace {

TEST(Script, WrapsTheRuntimeInAFunctionCalledWithTheConfigInKeyOrder) {
  std::string text = Script({"darwin", 7, "0.4.5", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"});
  std::string head = "(function(__QELO_CONFIG__){\n";
  std::string tail = "})({\"platform\":\"darwin\",\"windowId\":7,\"version\":\"0.4.5\",\"secret\":\"ABCDEFGHIJKLMNOPQRSTUVWXYZ\"});";
  ASSERT_TRUE(text.starts_with(head));
  ASSERT_TRUE(text.ends_with(tail));
  // What lies between head and tail must equal the runtime byte for byte, so nothing else can slip
  // into the wrapper.
  EXPECT_EQ(text.substr(head.size(), text.size() - head.size() - tail.size()), RuntimeText());
  // The runtime reads its configuration only through the wrapper's parameter.
  EXPECT_NE(RuntimeText().find("__QELO_CONFIG__"), std::string_view::npos);
}

TEST(Script, ConfigTextsAreEscapedAsJSON) {
  std::string text = Script({"da\"rwin\u2028", 1, "v", "S"});
  EXPECT_TRUE(text.ends_with(R"(})({"platform":"da\"rwin\u2028","windowId":1,"version":"v","secret":"S"});)")) << text;
}

TEST(TitleBarScript, DividesByTheZoomAndTreatsNoZoomAsOne) {
  struct Case {
    int height, left, right;
    double scale;
    std::string payload;
  };
  // The last row gives 30 / 1.5 = 20, 75 / 1.5 = 50 and 10 / 1.5 = 6.666666666666667: quotients
  // are not rounded to whole pixels.
  const Case cases[] = {
      {28, 78, 0, 2, R"({"height":14,"left":39,"right":0})"},
      {28, 78, 0, 0, R"({"height":28,"left":78,"right":0})"},
      {28, 78, 0, -1, R"({"height":28,"left":78,"right":0})"},
      {30, 75, 10, 1.5, R"({"height":20,"left":50,"right":6.666666666666667})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TitleBarScript(c.height, c.left, c.right, c.scale),
              "window.__qelo&&window.__qelo.receive({\"t\":\"event\",\"n\":\"qelo:title-bar\",\"p\":" + c.payload + "});")
        << c.scale;
  }
}

}  // namespace
}  // namespace bridge
