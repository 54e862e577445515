#include <gtest/gtest.h>

#include "base/fs.h"
#include "qelo/internal/darwin/harness_test.h"
#include "qelo/internal/darwin/services.h"
#include "standin/control/app.h"
#include "standin/control/clock.h"
#include "standin/control/system.h"
#include "standin/control/world.h"

namespace darwin {
namespace {

// The smallest GIF: one transparent pixel.
const std::vector<uint8_t> kOnePixelGIF = {
    'G',  'I',  'F',  '8',  '9',  'a',  0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0xff, 0xff,
    0xff, 0x00, 0x00, 0x00, 0x21, 0xf9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00,
    0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};

// Holds no state of its own beyond a controller pointing at the shared backend, so what one test
// sets there can reach the next.
class Controller : public QuietBackend {
 protected:
  appController app{&backend()};
};

// Names match by exact case: "Regular" and the empty name still end at policy 0, but without the
// activation that "regular" brings. The trace is cleared for each row so that an earlier
// activation cannot count for a later one.
TEST_F(Controller, ActivationPolicyNamesAndActivation) {
  struct Row {
    const char* name;
    int policy;
    bool activates;
  } rows[] = {{"regular", 0, true}, {"Regular", 0, false}, {"", 0, false}, {"accessory", 1, false},
              {"prohibited", 2, false}};
  for (const Row& row : rows) {
    standin::world::ClearTrace();
    app.SetActivationPolicy(row.name);
    EXPECT_EQ(standin::app::ActivationPolicy(), row.policy) << row.name;
    EXPECT_EQ(standin::world::Traced("activateIgnoringOtherApps:"), row.activates) << row.name;
  }
  // The last row leaves the policy at prohibited.
  app.SetActivationPolicy("regular");
}

TEST_F(Controller, BadgeAndBounces) {
  app.SetBadge("3");
  EXPECT_EQ(app.Badge(), "3");
  EXPECT_EQ(standin::system::Dock().Badge, "3");
  app.SetBadge("");
  EXPECT_EQ(app.Badge(), "");
  EXPECT_EQ(standin::system::Dock().Badge, "");

  // AppKit numbers a critical request 0 and an informational one 10, hence the expected list.
  // Cancelling must use the id that Bounce returned, and only the second is cancelled.
  int critical = app.Bounce(true);
  int informational = app.Bounce(false);
  app.CancelBounce(informational);
  EXPECT_EQ(standin::system::AttentionRequests(), (std::vector<int64_t>{0, 10}));
  EXPECT_EQ(standin::system::CancelledAttentionRequests(), std::vector<int64_t>{informational});
  EXPECT_NE(critical, informational);
}

TEST_F(Controller, DockIconFromImageBytes) {
  EXPECT_FALSE(app.SetDockIcon(kOnePixelGIF));
  EXPECT_EQ(standin::system::ApplicationIcon(), "1x1");
  // Ten bytes hold the GIF signature and the width and height, but no pixel data, so this is
  // recognisable as an image and still cannot be decoded.
  std::vector<uint8_t> broken(kOnePixelGIF.begin(), kOnePixelGIF.begin() + 10);
  EXPECT_EQ(app.SetDockIcon(broken).Text(), "qelo: invalid image data");
  EXPECT_EQ(app.SetDockIcon({'n', 'o', 't'}).Text(), "qelo: invalid image data");
  EXPECT_EQ(standin::system::ApplicationIcon(), "1x1") << "unchanged";
  // Empty bytes are a reset, not an error, unlike the broken data above.
  EXPECT_FALSE(app.SetDockIcon({}));
  EXPECT_EQ(standin::system::ApplicationIcon(), "bundle");
}

// The first call shows that a panel with no fields set passes no options at all, rather than empty
// strings.
TEST_F(Controller, AboutPanelLeavesEmptyFieldsOut) {
  app.ShowAboutPanel({});
  app.ShowAboutPanel({.ApplicationName = "Orvanta", .Version = "412", .Credits = "Made by Ada & friends"});
  EXPECT_EQ(standin::system::AboutPanels(),
            (std::vector<std::string>{"", "ApplicationName=Orvanta Credits=attributed(\"Made by Ada & friends\") Version=412"}));
}

TEST_F(Controller, LocaleIsTheFirstPreferredLanguageUnchanged) {
  // The lower-case region and the underscore must come through as they are; with no preferred
  // language the answer falls back to en-US.
  standin::system::SetPreferredLanguages({"pt_br", "en-US"});
  EXPECT_EQ(app.Locale(), "pt_br");
  standin::system::SetPreferredLanguages({});
  EXPECT_EQ(app.Locale(), "en-US");
}

TEST_F(Controller, PackageOnlyInsideAnApplicationBundle) {
  // A main bundle that is just the executable's folder does not count as a package, even when its
  // info has a name.
  useBundle(base::fs::Dir(base::fs::Executable().value()), {{"CFBundleName", "x"}});
  EXPECT_EQ(app.Package(), std::nullopt);

  useBundle("/Applications/Orvanta.app", {{"CFBundleName", "Orvanta"},
                                          {"CFBundleShortVersionString", "2.4.1"},
                                          {"CFBundleIdentifier", "com.orvanta.Agent"}});
  std::optional<platform::PackageInfo> p = app.Package();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Name, "Orvanta") << "the bundle name stands in for a missing display name";
  EXPECT_EQ(p->Version, "2.4.1");
  EXPECT_EQ(p->Identifier, "com.orvanta.Agent");

  // With both names present the display name wins, and an absent identifier reads as empty.
  useBundle("/Applications/Orvanta.app", {{"CFBundleName", "Orvanta"}, {"CFBundleDisplayName", "Orvanta Print"}});
  EXPECT_EQ(app.Package()->Name, "Orvanta Print");
  EXPECT_EQ(app.Package()->Identifier, "");
}

TEST_F(Controller, ClearBrowsingDataAnswersOnceOnTheMainThread) {
  // Under the Manual clock, which SetUp chose, that thread's answer would not be waited for in
  // real time.
  standin::clock::SetMode(standin::clock::Mode::Realtime);  // WebKit answers on its own thread
  int calls = 0;
  bool onMain = false;
  app.ClearBrowsingData([&](base::Error err) {
    EXPECT_FALSE(err);
    calls++;
    onMain = onMainThread();
  });
  settle();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(onMain);
  ASSERT_EQ(standin::system::WebsiteDataRemovals().size(), 1u);
  // rfind from position 0 returns 0 only for a prefix match, so the digits after the minus sign
  // are left open.
  EXPECT_EQ(standin::system::WebsiteDataRemovals()[0].rfind("types=7 since=-", 0), 0u)
      << standin::system::WebsiteDataRemovals()[0] << ": every type, since the distant past";
}

// ---- the progress bar on the Dock tile (128 × 128 points)
class DockProgress : public QuietBackend {
 protected:
  void TearDown() override {
    // Done before the base TearDown, while the test's pool is still in place; otherwise the shared
    // backend would carry its views into the next test.
    backend().setDockProgress("", 0);
    QuietBackend::TearDown();
  }
  // Subviews come in the order they were added: icon, track, fill. Both helpers throw when no bar
  // is showing.
  static standin::system::View fill() { return content().Subviews.at(2); }
  static standin::system::View content() { return standin::system::Dock().Content.value(); }
};

TEST_F(DockProgress, NothingBeforeABarAndNothingLeftAfterIt) {
  long live = standin::world::LiveObjects();
  // Clearing a bar that was never shown returns early, whatever the progress, so not even a redraw
  // is made.
  backend().setDockProgress("", 0.5);
  EXPECT_EQ(standin::system::Dock().Redraws, 0);
  EXPECT_FALSE(standin::system::Dock().Content);

  backend().setDockProgress("normal", 0.5);
  std::optional<standin::system::View> v = standin::system::Dock().Content;
  ASSERT_TRUE(v);
  ASSERT_EQ(v->Subviews.size(), 3u);
  EXPECT_EQ(v->Subviews[0].Class, "NSImageView");
  EXPECT_EQ(v->Subviews[1].Detail, "type=4 title=0 fill=40,40,40,200 border=160,160,160,255 width=1.5 radius=7");
  EXPECT_EQ(v->Subviews[2].Detail, "type=4 title=0 fill=51,153,255,255 border=160,160,160,255 width=0 radius=7");
  EXPECT_EQ(v->Subviews[1].X, 6);
  // The 128-point tile less an inset of 6 on both sides.
  EXPECT_EQ(v->Subviews[1].W, 116);
  EXPECT_EQ(v->Subviews[1].H, 14);

  backend().setDockProgress("", 0);
  EXPECT_FALSE(standin::system::Dock().Content);
  // One redraw for showing the bar and one for removing it.
  EXPECT_EQ(standin::system::Dock().Redraws, 2);
  EXPECT_EQ(standin::world::LiveObjects(), live) << "the four views are released";
}

// The track is 116 wide, so 0.5 gives 58, while 0.01 gives 1.16 and is raised to 14. Indeterminate
// ignores its progress of 0 and fills the track. At "normal" 0 the width is still set to 14, but
// the view is hidden.
TEST_F(DockProgress, FillWidths) {
  struct Row {
    const char* state;
    double progress;
    bool hidden;
    double width;
  } rows[] = {
      {"indeterminate", 0, false, 116}, {"normal", 0, true, 14},     {"normal", 0.01, false, 14},
      {"paused", 0.5, false, 58},       {"normal", 1, false, 116},
  };
  for (const Row& row : rows) {
    backend().setDockProgress(row.state, row.progress);
    EXPECT_EQ(fill().Hidden, row.hidden) << row.state << " " << row.progress;
    EXPECT_EQ(fill().W, row.width) << row.state << " " << row.progress;
    EXPECT_EQ(fill().X, 6);
    EXPECT_EQ(fill().Y, 6);
  }
  EXPECT_EQ(content().Subviews.size(), 3u) << "the views are reused";
}

}  // namespace
}  // namespace darwin
