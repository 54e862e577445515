/*
 * Checks that a default Element is an empty handle that can be copied bytewise, and that selected
 * flags, the lowest and highest included, keep their bit positions.
 */
#include <gtest/gtest.h>

#include <type_traits>

#include "qelo/ui/engine.h"

namespace ui {
namespace {

TEST(Records, ElementIsATriviallyCopyableTriple) {
  static_assert(std::is_trivially_copyable_v<Element>);
  Element e;
  EXPECT_EQ(e.owner, nullptr);
  EXPECT_EQ(e.slot, 0u);
  EXPECT_EQ(e.gen, 0u);
}

TEST(Records, FlagBitsCoverAllThirtyTwo) {
  EXPECT_EQ(flagClicks, 1u);
  EXPECT_EQ(flagAbsolute, 1u << 8);
  EXPECT_EQ(flagPassThrough, 1u << 11);
  EXPECT_EQ(flagInvisible, 1u << 18);
  EXPECT_EQ(flagUnselectable, 1u << 31);
}

}  // namespace
}  // namespace ui
