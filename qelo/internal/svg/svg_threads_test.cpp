#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/task.h"
#include "qelo/internal/svg/svg.h"

namespace svg {
namespace {

// One document drawn from several threads at once gives the same pixels as
// drawn alone: the render tree is shared read-only, each draw has its own
// renderer from the pool.
TEST(SvgThreads, OneDocumentFromFourThreads) {
  base::Result<Doc> doc = Parse(
      "<svg viewBox=\"0 0 32 32\"><linearGradient id=\"g\"><stop stop-color=\"red\"/><stop offset=\"1\" stop-color=\"currentColor\"/></linearGradient>"
      "<clipPath id=\"c\"><circle cx=\"16\" cy=\"16\" r=\"14\"/></clipPath><mask id=\"m\"><rect width=\"32\" height=\"32\" fill=\"white\" opacity=\"0.7\"/></mask>"
      "<g clip-path=\"url(#c)\" mask=\"url(#m)\"><rect width=\"32\" height=\"32\" fill=\"url(#g)\"/>"
      "<path d=\"M4 28 L16 4 L28 28\" fill=\"none\" stroke=\"black\" stroke-width=\"3\" stroke-dasharray=\"4 2\" opacity=\"0.5\"/></g></svg>");
  ASSERT_TRUE(doc.ok());
  auto draw = [&](std::vector<uint8_t>& pix) {
    pix.assign(48 * 48 * 4, 0);
    doc->Draw(RGBA{pix.data(), 48 * 4, {0, 0, 48, 48}}, Color{0, 0, 255, 255}, false);
  };
  std::vector<uint8_t> want;
  draw(want);
  std::vector<std::vector<uint8_t>> got(4);
  base::WaitGroup wg;
  for (auto& pix : got) {
    wg.Go([&] {
      for (int i = 0; i < 20; i++) draw(pix);
    });
  }
  wg.Wait();
  for (const auto& pix : got) EXPECT_EQ(pix, want);
}

}  // namespace
}  // namespace svg
