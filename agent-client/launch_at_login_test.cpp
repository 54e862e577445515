/*
 * Checks the launch agent's exact text, the on/off setting as a sequence of changes to a temporary
 * home, the failures, and the platform's own executable path. The fixture swaps in a chosen
 * executable path and puts the platform's answer back after each test. In the assertions a
 * base::Error is true when something failed, so EXPECT_FALSE around a setter means it succeeded.
 */
#include "agent-client/launch_at_login.h"

#include <gtest/gtest.h>

#include "agent-client/app_test_util.h"
#include "base/strings.h"

namespace agentclient {
namespace {

TEST(LaunchAgentPlist, ExactTextWithEscapedValues) {
  const std::string want =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "  <key>Label</key>\n"
      "  <string>io.orvanta.agent</string>\n"
      "  <key>ProgramArguments</key>\n"
      "  <array>\n"
      "    <string>/Apps/R&amp;D &lt;1&gt;/&#34;O&#39;s&#34;&#x9;x&#xA;y\xEF\xBF\xBD/orvanta-agent</string>\n"
      "    <string>--background</string>\n"
      "  </array>\n"
      "  <key>RunAtLoad</key>\n"
      "  <true/>\n"
      "</dict>\n"
      "</plist>\n";
  // The path mixes markup characters, quotes, a tab, a newline and the byte 0xff, which is not
  // valid UTF-8 and is expected back as the replacement character EF BF BD.
  std::string got = darwinLaunchAgentPlist("/Apps/R&D <1>/\"O's\"\tx\ny\xff/orvanta-agent");
  EXPECT_EQ(got, want);
  // The path's own newline is written as &#xA;, so only the template's 15 line ends count.
  EXPECT_EQ(base::Count(got, "\n"), 15u);
  EXPECT_FALSE(base::Contains(got, "\t")) << "indentation is blanks";
}

class LaunchAtLogin : public apptest::TempHomeTest {
 protected:
  void TearDown() override {
    // The source is shared by the whole process, so a path left here would leak into later tests
    // such as CurrentExecutablePath.
    setExecutablePathSource(nullptr);
    TempHomeTest::TearDown();
  }
  void useExecutable(const std::string& path) {
    // Captures the path by value because the source is called after this function returns.
    setExecutablePathSource([path] { return path; });
  }
  std::string plistPath() const {
    return base::fs::Join(home_, "Library", "LaunchAgents", "io.orvanta.agent.plist");
  }
};

TEST_F(LaunchAtLogin, TheFileAloneIsTheSetting) {
  struct Step {
    const char* what;
    std::function<void()> act;
    bool wantOn;
  };
  // Order matters: each step starts from the file and executable path the previous one left, and
  // the setting is read after each.
  const Step steps[] = {
      {"no file reads off", [] {}, false},
      {"turning off without a file succeeds",
       [] { EXPECT_FALSE(setLaunchAtLoginEnabledDarwin(false)); }, false},
      {"turning on creates the LaunchAgents folder and the file",
       [this] {
         ASSERT_FALSE(base::fs::Exists(base::fs::Dir(plistPath())));
         EXPECT_FALSE(setLaunchAtLoginEnabledDarwin(true));
         auto info = base::fs::Stat(plistPath());
         ASSERT_TRUE(info.ok());
         EXPECT_EQ(info->mode, 0644u);
         EXPECT_EQ(readFile(plistPath()), darwinLaunchAgentPlist("/opt/R&D/orvanta-agent"));
       },
       true},
      {"a file naming another executable reads off",
       [this] { useExecutable("/elsewhere/orvanta-agent"); }, false},
      {"turning on again repairs the file",
       [] { EXPECT_FALSE(setLaunchAtLoginEnabledDarwin(true)); }, true},
      {"an unknown executable path reads an existing file as on",
       [this] { useExecutable(""); }, true},
      {"turning off removes the file",
       [this] {
         EXPECT_FALSE(setLaunchAtLoginEnabledDarwin(false));
         EXPECT_FALSE(base::fs::Exists(plistPath()));
       },
       false},
  };
  useExecutable("/opt/R&D/orvanta-agent");
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.act();
    auto on = launchAtLoginEnabledDarwin();
    ASSERT_TRUE(on.ok()) << on.error().Text();
    EXPECT_EQ(*on, s.wantOn);
  }
}

TEST_F(LaunchAtLogin, FailuresAreReported) {
  // An empty path stands for an unknown executable; a null function would restore the platform's
  // answer instead.
  useExecutable("");
  base::Error err = setLaunchAtLoginEnabledDarwin(true);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "current executable path is unavailable");
  EXPECT_FALSE(base::fs::Exists(plistPath())) << "nothing is written";

  useExecutable("/opt/orvanta-agent");
  // A folder, not empty, where the file belongs.
  ASSERT_FALSE(base::fs::MkdirAll(base::fs::Join(plistPath(), "inside"), 0755));
  // Reading a folder fails with an error other than "not exist", so it is reported rather than
  // taken as off.
  EXPECT_FALSE(launchAtLoginEnabledDarwin().ok());
  EXPECT_TRUE(setLaunchAtLoginEnabledDarwin(true));
  // Removal fails too, because the folder still holds "inside".
  EXPECT_TRUE(setLaunchAtLoginEnabledDarwin(false));
}

TEST(CurrentExecutablePath, IsTheAbsolutePathOfThisProgram) {
  // No source is set here, so this exercises the platform lookup.
  std::string exe = currentExecutablePath();
  EXPECT_TRUE(base::fs::IsAbs(exe)) << exe;
  EXPECT_EQ(base::fs::Base(exe), "agentclient_test");
}

}  // namespace
}  // namespace agentclient
