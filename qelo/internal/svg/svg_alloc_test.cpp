#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "qelo/internal/svg/svg.h"

// Counts the allocations of the calling thread while counting is on.
namespace {
thread_local bool counting = false;
thread_local int64_t allocations = 0;
}  // namespace

void* operator new(size_t n) {
  if (counting) allocations++;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace svg {
namespace {

// Once warm, drawing an icon reuses the pooled renderer's layers, coverage,
// mask buffers and scratch polylines: no allocation at all.
TEST(SvgDraw, SteadyIconDrawsAllocateNothing) {
  const char* icons[] = {
      "<svg viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\" stroke-linecap=\"round\">"
      "<linearGradient id=\"g\"><stop stop-color=\"red\"/><stop offset=\"1\" stop-color=\"blue\"/></linearGradient>"
      "<circle cx=\"12\" cy=\"12\" r=\"9\" fill=\"url(#g)\"/><path d=\"M8 12 l3 3 l5 -6\" stroke-dasharray=\"2 1\"/>"
      "<g opacity=\"0.5\"><rect x=\"2\" y=\"2\" width=\"6\" height=\"6\" fill=\"black\"/><rect x=\"4\" y=\"4\" width=\"6\" height=\"6\" fill=\"white\"/></g>"
      "</svg>",
      // Layers of several sizes held at once: a clip path in a masked group
      // in a group with opacity, beside a second clipped shape.
      "<svg viewBox=\"0 0 24 24\"><clipPath id=\"c\"><circle cx=\"12\" cy=\"12\" r=\"8\"/></clipPath>"
      "<mask id=\"m\"><rect width=\"24\" height=\"24\" fill=\"#888\"/></mask><rect width=\"24\" height=\"24\" fill=\"#eee\"/>"
      "<g opacity=\"0.8\"><rect width=\"4\" height=\"4\"/><g mask=\"url(#m)\"><rect width=\"9\" height=\"9\"/>"
      "<rect x=\"2\" y=\"2\" width=\"20\" height=\"20\" fill=\"red\" clip-path=\"url(#c)\"/></g></g>"
      "<rect x=\"14\" y=\"14\" width=\"9\" height=\"9\" fill=\"blue\" clip-path=\"url(#c)\"/></svg>",
  };
  for (const char* icon : icons) {
    base::Result<Doc> doc = Parse(icon);
    ASSERT_TRUE(doc.ok());
    std::vector<uint8_t> pix(32 * 32 * 4);
    RGBA dst{pix.data(), 32 * 4, {0, 0, 32, 32}};
    doc->Draw(dst, Color{0, 0, 0, 255}, false);
    doc->Draw(dst, Color{0, 0, 0, 255}, false);
    counting = true;
    allocations = 0;
    doc->Draw(dst, Color{0, 0, 0, 255}, false);
    counting = false;
    EXPECT_EQ(allocations, 0) << icon;
  }
}

// A chain of clip paths, each clipped by the next, is evaluated with the
// renderer's two mask buffers however long it is, not with a buffer per link.
TEST(SvgDraw, ClipChainsReuseTwoBuffers) {
  std::string doc = "<svg viewBox=\"0 0 10 10\">";
  for (int i = 0; i < 200; i++) {
    doc += "<clipPath id=\"c" + std::to_string(i) + "\" clip-path=\"url(#c" + std::to_string(i + 1) +
           ")\"><rect width=\"9\" height=\"9\"/></clipPath>";
  }
  doc += "<rect width=\"10\" height=\"10\" clip-path=\"url(#c0)\"/></svg>";
  base::Result<Doc> d = Parse(doc);
  ASSERT_TRUE(d.ok());
  std::vector<uint8_t> pix(32 * 32 * 4);
  RGBA dst{pix.data(), 32 * 4, {0, 0, 32, 32}};
  d->Draw(dst, Color{0, 0, 0, 255}, false);
  counting = true;
  allocations = 0;
  d->Draw(dst, Color{0, 0, 0, 255}, false);
  counting = false;
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(pix[(4 * 32 + 4) * 4 + 3], 255);
  EXPECT_EQ(pix[(31 * 32 + 31) * 4 + 3], 0);
}

}  // namespace
}  // namespace svg
