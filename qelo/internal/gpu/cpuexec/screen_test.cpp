#include "qelo/internal/gpu/cpuexec/screen.h"

#include <gtest/gtest.h>

#include <string>

#include "qelo/internal/gpu/cpuexec/effects.h"
#include "testsupport/golden.h"
#include "testsupport/scene_file.h"

namespace cpuexec {
namespace {

// The benchmark scenes (at one pixel per point, to keep them quick) drawn
// by the Metal renderer on the stand-in and by the software renderer: the
// two paths keep every pixel within 2 levels.
TEST(SlowScenes, TheGPUPathDrawsWhatTheSoftwarePathDraws) {
  for (const char* name : {"rrects", "shadows", "gradients", "images", "text", "paths", "backdrop", "clips",
                           "dashboard"}) {
    SCOPED_TRACE(name);
    auto f = testsupport::ReadSceneFile(std::string(SCENE_DIR) + "/" + name + ".json", 1);
    ASSERT_TRUE(f.ok()) << f.error().Text();
    scene::Scene& s = (*f)->Scene;
    raster::Image want;
    want.Resize(s.Width, s.Height);
    raster::Render(&want, &s);
    UseTintForFrost(&s);
    auto screen = Screen::New();
    ASSERT_TRUE(screen.ok()) << screen.error().Text();
    ASSERT_FALSE((*screen)->Draw(s));
    EXPECT_TRUE(testsupport::MatchesPicture(testsupport::FromBGRA((*screen)->Presented()), testsupport::FromBGRA(want),
                                            std::string("scenes/") + name, {.MaxDiff = 2}));
  }
}

}  // namespace
}  // namespace cpuexec
