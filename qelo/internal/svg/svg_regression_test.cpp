#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/strings.h"
#include "qelo/internal/svg/dom.h"
#include "qelo/internal/svg/svg.h"

namespace svg {
namespace {

void drawBoth(const Doc& d) {
  std::vector<uint8_t> pix(32 * 32 * 4, 0);
  RGBA dst{pix.data(), 32 * 4, {0, 0, 32, 32}};
  d.Draw(dst, Color{0, 0, 0, 255}, false);
  d.DrawRotated(dst, Color{0, 0, 0, 255}, 32, 16, 30);
}

// Each link nests its target once more; compiling, drawing and freeing stay
// within the stack however long the chain.
TEST(SlowSvgRegression, LongUseChain) {
  std::string doc = "<svg viewBox=\"0 0 10 10\"><use href=\"#g0\"/>";
  for (int i = 0; i < 100000; i++) {
    doc += "<g id=\"g" + std::to_string(i) + "\"><use href=\"#g" + std::to_string(i + 1) + "\" x=\"0.001\"/></g>";
  }
  doc += "<rect id=\"g100000\" width=\"5\" height=\"5\"/></svg>";
  base::Result<Doc> d = Parse(doc);
  ASSERT_TRUE(d.ok()) << d.error().Text();
  drawBoth(*d);
}

TEST(SlowSvgRegression, DeepClipChain) {
  std::string doc = "<svg viewBox=\"0 0 10 10\">";
  for (int i = 0; i < 100000; i++) {
    doc += "<clipPath id=\"c" + std::to_string(i) + "\" clip-path=\"url(#c" + std::to_string(i + 1) +
           ")\"><rect width=\"9\" height=\"9\"/></clipPath>";
  }
  doc += "<rect width=\"10\" height=\"10\" clip-path=\"url(#c0)\"/></svg>";
  base::Result<Doc> d = Parse(doc);
  ASSERT_TRUE(d.ok()) << d.error().Text();
  drawBoth(*d);
}

// 4,096 universal rules over 262,144 elements: the sheet declarations stop at
// the document's cap instead of growing to a billion.
TEST(SlowSvgRegression, CascadeCapDocument) {
  std::string doc = "<svg><style>" + base::Repeat("*{fill:red}", maxRules) + "</style>" +
                    base::Repeat("<g/>", maxElements - 2) + "</svg>";
  EXPECT_GT(doc.size(), 1000000u);
  base::Result<std::unique_ptr<elem>> root = parseXML(doc);
  ASSERT_TRUE(root.ok());
  int64_t sheetDecls = 0;
  walk(**root, [&](elem& e) { sheetDecls += static_cast<int64_t>(e.props.size()); });
  EXPECT_EQ(sheetDecls, maxSheetDecls);
  EXPECT_TRUE(Parse(doc).ok());
}

}  // namespace
}  // namespace svg
