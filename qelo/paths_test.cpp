/*
 * Checks the folder rules, the resources lookup and the start-up helpers, mostly against tables of
 * inputs and expected results. The path tests work on the process-wide App, so a name or an
 * override set in one test is still there in the next, while HOME and TMPDIR are held by ScopedEnv
 * objects for a block. Tests that need files build them in a temporary folder of their own.
 */
#include "qelo/paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/fs.h"
#include "qelo/app.h"
#include "qelo/startup.h"
#include "testsupport/scoped_env.h"

namespace qelo {
namespace {

using testsupport::ScopedEnv;

bool isDir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(Paths, WithHomeSet) {
  auto tmp = base::fs::MkdirTemp("", "qelo-paths-");
  ASSERT_TRUE(tmp.ok());
  const std::string home = *tmp;
  ScopedEnv h("HOME", home.c_str());
  ScopedEnv t("TMPDIR", "/var/tmp/x/");
  App.SetName("Orvanta");
  struct Case {
    PathName name;
    std::string want;
    // True where Path must have made the folder itself; false leaves its existence unchecked.
    bool created;
  } cases[] = {
      {"home", home, false},
      {"appData", home + "/Library/Application Support", false},
      {"userData", home + "/Library/Application Support/Orvanta", true},
      {"cache", home + "/Library/Caches/Orvanta", true},
      {"logs", home + "/Library/Logs/Orvanta", true},
      {"temp", "/var/tmp/x/", false},
      {"desktop", home + "/Desktop", false},
      {"documents", home + "/Documents", false},
      {"downloads", home + "/Downloads", false},
      {"music", home + "/Music", false},
      {"pictures", home + "/Pictures", false},
      {"videos", home + "/Movies", false},
  };
  for (const Case& c : cases) {
    auto got = App.Path(c.name);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.name;
    if (c.created) {
      EXPECT_TRUE(isDir(*got)) << c.name;
    }
  }
  // Names are matched with their letter case, so Home is unknown although home is valid.
  auto unknown = App.Path("Home");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().Text(), "qelo: unknown path \"Home\"");
  base::fs::RemoveAll(home);
}

TEST(Paths, WithHomeUnset) {
  auto tmp = base::fs::MkdirTemp("", "qelo-cwd-");
  ASSERT_TRUE(tmp.ok());
  std::string wd = *base::fs::Getwd();
  // With HOME unset, logs is a relative path that Path creates, so the test moves to a temporary
  // folder to keep it out of the real working folder.
  ASSERT_EQ(::chdir(tmp->c_str()), 0);
  {
    ScopedEnv h("HOME", nullptr);
    ScopedEnv t("TMPDIR", "");
    App.SetName("Orvanta");
    struct Case {
      PathName name;
      std::string want;  // empty: an error
      // The loop chooses by this field: home has both want and err empty and is expected to
      // succeed with an empty path.
      std::string err;
    } cases[] = {
        {"home", "", ""},
        {"desktop", "Desktop", ""},
        {"videos", "Movies", ""},
        {"logs", "Library/Logs/Orvanta", ""},  // relative to the working folder, and created there
        {"temp", "/tmp", ""},
        {"appData", "", "$HOME is not defined"},
        {"userData", "", "$HOME is not defined"},
        {"cache", "", "$HOME is not defined"},
    };
    for (const Case& c : cases) {
      auto got = App.Path(c.name);
      if (!c.err.empty()) {
        ASSERT_FALSE(got.ok()) << c.name;
        EXPECT_EQ(got.error().Text(), c.err) << c.name;
        continue;
      }
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Text();
      EXPECT_EQ(*got, c.want) << c.name;
    }
    EXPECT_TRUE(isDir(*tmp + "/Library/Logs/Orvanta"));
  }
  // Goes back before the removal, so that later tests do not start in a deleted working folder.
  ASSERT_EQ(::chdir(wd.c_str()), 0);
  base::fs::RemoveAll(*tmp);
}

TEST(Paths, OverridesWin) {
  // The override stays in App after this test. WithHomeSet expects downloads under the home
  // folder, so within one process it has to run first, as the order here has it.
  App.SetPath("downloads", "/srv/incoming");
  EXPECT_EQ(*App.Path("downloads"), "/srv/incoming");
}

TEST(Paths, ResourcesFolder) {
  auto tmp = base::fs::MkdirTemp("", "qelo-res-");
  ASSERT_TRUE(tmp.ok());
  const std::string root = *tmp;
  ASSERT_FALSE(base::fs::MkdirAll(root + "/X.app/Contents/MacOS", 0755));
  ASSERT_FALSE(base::fs::MkdirAll(root + "/opt/tool", 0755));
  ASSERT_FALSE(base::fs::MkdirAll(root + "/build-release/qelo/bin", 0755));
  ASSERT_FALSE(base::fs::WriteFile(root + "/X.app/Contents/MacOS/X", "", 0755));
  ASSERT_FALSE(base::fs::Symlink(root + "/X.app/Contents/MacOS/X", root + "/opt/tool/linked"));
  struct Case {
    std::string exe;
    std::string want;
  } cases[] = {
      {root + "/X.app/Contents/MacOS/X", root + "/X.app/Contents/Resources"},
      {root + "/opt/tool/linked", root + "/X.app/Contents/Resources"},  // links resolved first
      {root + "/opt/tool/plain", root + "/opt/tool"},
      {root + "/build-release/qelo/bin/app", "/work/dir/resources"},  // run from a build tree
  };
  // The file plain is not created, so its path is used unresolved. For build-release/qelo/bin the
  // matching folder is the third one tested, the last within the limit.
  for (const Case& c : cases) {
    EXPECT_EQ(resourcesDir(c.exe, "/work/dir"), c.want) << c.exe;
  }
  base::fs::RemoveAll(root);
}

// Only the first marker is taken: after the program path, the arguments m, x, m become x, m.
TEST(Startup, TakeLoginArg) {
  using Args = std::vector<std::string>;
  const std::string m = "--qelo-opened-at-login";
  struct Case {
    Args in;
    Args want;
    bool flag;
  } cases[] = {
      {{"/bin/app", m, "x", m}, {"/bin/app", "x", m}, true},
      {{m}, {m}, false},  // the program path is never taken
      {{m, "x", m}, {m, "x", m}, false},  // the first marker decides, and it is the program path
      {{"/bin/app", "x"}, {"/bin/app", "x"}, false},
      {{}, {}, false},
  };
  for (const Case& c : cases) {
    auto [got, flag] = takeLoginArg(c.in);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(flag, c.flag);
  }
}

// Both inputs matter: env has to be exactly 1 and flag something other than 1, so 1 with 0 is
// true, while the text true with an empty flag is false.
TEST(Startup, DevMarker) {
  struct Case {
    const char* env;
    const char* flag;
    bool want;
  } cases[] = {
      {"1", "1", false},  // a production build never runs as development
      {"1", "", true},
      {"1", "0", true},
      {"true", "", false},
      {nullptr, "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(devMarkerFor(c.env, c.flag), c.want) << (c.env ? c.env : "unset") << "/" << c.flag;
  }
  // The call to devMarker is expected to remove the variable as well as answer, so nothing is left
  // to undo here.
  setenv("QELO_DEV", "1", 1);
  EXPECT_FALSE(devMarker());  // this is a production build
  EXPECT_EQ(std::getenv("QELO_DEV"), nullptr);
}

TEST(Startup, ExecutablePath) {
  EXPECT_EQ(absoluteStartPath("/usr/bin/app", "/home/u"), "/usr/bin/app");
  EXPECT_EQ(absoluteStartPath("./bin/app", "/home/u"), "/home/u/bin/app");
  EXPECT_EQ(absoluteStartPath("bin/app", "/home/u"), "/home/u/bin/app");
  auto exe = startupExecutable();
  ASSERT_TRUE(exe.ok());
  // Ties the test to the name of its binary: built under another name, it fails here.
  EXPECT_EQ(base::fs::Base(*exe), "qelo_test");
  ASSERT_FALSE(Args().empty());
}

}  // namespace
}  // namespace qelo
