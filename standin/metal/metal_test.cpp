#include "standin/metal/metal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "standin/control/metal.h"
#include "standin/control/world.h"

namespace standin {
namespace {

using ::testing::ElementsAre;

// The functions a text offers are the ones the Metal compiler would see:
// after its #ifdef blocks, outside comments.
TEST(MetalLibraries, OfferTheFunctionsTheirTextDefines) {
  // __METAL_VERSION__ has to count as defined for vs to appear, while the #define of EFFECT drops
  // ps and keeps effect_ps, whose declaration is split over two lines. helper has no stage
  // qualifier, and its call to vertex(p) must not be taken for one.
  std::string text =
      "// vertex VSOut commented(\n"
      "#ifdef __METAL_VERSION__\n"
      "vertex VSOut vs(uint vid [[vertex_id]]) {}\n"
      "#endif\n"
      "#define EFFECT\n"
      "#ifndef EFFECT\n"
      "fragment PSOut ps(VSOut v) {}\n"
      "#else\n"
      "fragment  float4\n  effect_ps (VSOut v) {}\n"
      "#endif\n"
      "float4 helper(float2 p) { return vertex(p); }\n";
  EXPECT_THAT(metalFunctions(text), ElementsAre("vs", "effect_ps"));
}

TEST(MetalTextures, HoldTheirBytesAndRefuseWhatTestsFilter) {
  world::Reset(15);
  metal::Reset();
  metal::SetDevice(true);
  void* pool = objc_autoreleasePoolPush();
  id device = MTLCreateSystemDefaultDevice();
  id desc = send(reinterpret_cast<id>(classNamed("MTLTextureDescriptor")),
                 "texture2DDescriptorWithPixelFormat:width:height:mipmapped:", uint64_t(70), uint64_t(3), uint64_t(2), false);
  id tex = send(device, "newTextureWithDescriptor:", desc);
  ASSERT_TRUE(tex);
  EXPECT_EQ(metal::LiveTextures(), 1);
  const uint8_t pix[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  send<void>(tex, "replaceRegion:mipmapLevel:withBytes:bytesPerRow:", MTLRegionRec{1, 1, 0, 2, 1, 1}, uint64_t(0),
             static_cast<const void*>(pix), uint64_t(8));
  const metal::TextureRecord& rec = stateOf<TextureObj>(tex)->rec;
  // A row of three 4-byte pixels takes 12 bytes, so bytes 12 to 23 are row 1. The region starts at
  // x = 1, which leaves the first pixel zero.
  EXPECT_EQ(std::vector<uint8_t>(rec.pix + 12, rec.pix + 24),
            (std::vector<uint8_t>{0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}));
  metal::FilterTextures([](uint64_t, int w, int, uint64_t) { return w != 3; });
  EXPECT_FALSE(send(device, "newTextureWithDescriptor:", desc));
  releaseObj(tex);
  releaseObj(device);
  EXPECT_EQ(metal::LiveTextures(), 0);
  objc_autoreleasePoolPop(pool);
  metal::Reset();
}

}  // namespace
}  // namespace standin
