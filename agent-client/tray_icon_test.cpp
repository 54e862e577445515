#include "agent-client/tray_icon.h"

#include <gtest/gtest.h>

#include "base/fs.h"
#include "testsupport/png.h"

namespace agentclient {
namespace {

// A template image says everything through its alpha channel: the drawing
// must be black, partly opaque and partly clear.
TEST(TrayIcon, DecodesToA64By64TemplateImage) {
  auto dir = base::fs::MkdirTemp("", "tray-icon-*");
  ASSERT_TRUE(dir.ok()) << dir.error().Text();
  std::string path = base::fs::Join(*dir, "tray.png");
  ASSERT_FALSE(base::fs::WriteFile(path, trayIconPNG, 0600));
  auto img = testsupport::ReadPNG(path);
  (void)base::fs::RemoveAll(*dir);
  ASSERT_TRUE(img.ok()) << img.error().Text();

  EXPECT_EQ(img->W, 64);
  EXPECT_EQ(img->H, 64);
  int opaque = 0;
  int clear = 0;
  bool black = true;
  for (size_t i = 0; i + 3 < img->Pix.size(); i += 4) {
    uint8_t alpha = img->Pix[i + 3];
    if (alpha == 255) opaque++;
    if (alpha == 0) clear++;
    if (alpha > 0 && (img->Pix[i] | img->Pix[i + 1] | img->Pix[i + 2]) != 0) black = false;
  }
  EXPECT_TRUE(black);
  EXPECT_GT(opaque, 64 * 64 / 10);
  EXPECT_GT(clear, 64 * 64 / 3);
}

}  // namespace
}  // namespace agentclient
