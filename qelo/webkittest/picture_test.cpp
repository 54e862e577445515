// A window that draws its own content and shows a page in it: what it
// presents holds the page beneath the drawing, where the page shows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>

#include "base/fs.h"
#include "qelo/ui/builder.h"
#include "qelo/ui/color.h"
#include "qelo/ui/modifiers.h"
#include "qelo/webkittest/pages.h"
#include "qelo/webview.h"
#include "standin/control/pixels.h"
#include "standin/control/web.h"

namespace webkittest {
namespace {

// The web view the view function places, once made.
struct placedView {
  std::mutex mu;
  std::shared_ptr<qelo::WebView> view;
  std::shared_ptr<qelo::WebView> get() {
    std::lock_guard lock(mu);
    return view;
  }
};

// The picture's colour at a point, straight RGB.
std::array<int, 3> colourAt(const standin::web::Picture& p, int x, int y) {
  const uint8_t* px = &p.bgra[(static_cast<size_t>(y) * p.width + x) * 4];
  int a = px[3] ? px[3] : 1;
  return {px[2] * 255 / a, px[1] * 255 / a, px[0] * 255 / a};
}

bool near(std::array<int, 3> got, std::array<int, 3> want) {
  for (int i = 0; i < 3; i++) {
    if (std::abs(got[i] - want[i]) > 12) return false;
  }
  return true;
}

// The folder beside the test program where the pictures are kept.
std::string picturesDir() {
  char self[4096] = {};
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  std::string dir = base::fs::Join(base::fs::Dir(std::string(self, n > 0 ? static_cast<size_t>(n) : 0)), "webkit-pictures");
  (void)base::fs::MkdirAll(dir, 0755);
  return dir;
}

TEST(WebKitPictures, AWindowPresentsItsPageBeneathItsDrawing) {
  auto placed = std::make_shared<placedView>();
  auto content = ui::View([placed](ui::Context& c) {
    ui::Column(c).Fill().Background(ui::Hex("#20324a")).Padding(20).Gap(12).Children([&] {
      ui::Text(c, "Printers").FontSize(22).TextColor(ui::Hex("#ffffff"));
      if (auto v = placed->get()) ui::Column(c).Size(400, 240).WebView(v.get());
    });
  });
  auto w = qelo::NewWindow({.Title = "A page in a window", .Width = 440, .Height = 340, .UseContentSize = true,
                            .Content = content});
  auto made = w->NewWebView({.URL = "page.html"});
  ASSERT_TRUE(made.ok()) << made.error().Text();
  {
    std::lock_guard lock(placed->mu);
    placed->view = *made;
  }
  // The page is up once its runtime answers.
  ASSERT_TRUE(Eventually([&] {
    auto r = qelo::evalRawJSON(*(*made)->Page(), base::Background(), "document.readyState === 'complete' && typeof qelo");
    return r.ok() && *r == "\"object\"";
  }));
  // Each frame the window presents now holds the page where the toolkit left its hole.
  standin::web::Picture pic;
  EXPECT_TRUE(Eventually([&] {
    w->Invalidate();
    OnMain([&] { pic = standin::web::LastPicture(w->NativeHandle()); });
    return pic.width > 0 && near(colourAt(pic, pic.width / 2, pic.height / 2 + 40), {0xe8, 0xf1, 0xfb});
  })) << pic.width << "x" << pic.height;
  ASSERT_GT(pic.width, 0);
  EXPECT_TRUE(near(colourAt(pic, 5, 5), {0x20, 0x32, 0x4a})) << "the drawing around the page";
  std::string path = base::fs::Join(picturesDir(), "window-with-page.png");
  standin::pixels::Frame f{pic.bgra, pic.width, pic.height, pic.width * 4};
  EXPECT_TRUE(standin::pixels::WritePNG(f, path)) << path;
  w->Destroy();
}

}  // namespace
}  // namespace webkittest
