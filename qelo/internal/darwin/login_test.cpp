/*
 * Drives appController's URL scheme and start-at-login methods against a simulated system. The
 * standin calls set what the system will answer and record what it was asked, and each fixture
 * pretends to run from an app bundle. The login tests go through both routes, the login-item
 * service and the launch agent file, and then the cases where neither may be used: no home folder
 * and no bundle.
 */
#include <gtest/gtest.h>

#include "base/fs.h"
#include "qelo/internal/darwin/harness_test.h"
#include "qelo/internal/darwin/services.h"
#include "standin/control/app.h"
#include "standin/control/system.h"
#include "standin/control/world.h"
#include "testsupport/scoped_env.h"

namespace darwin {
namespace {

// Has to stay equal to the text bundlePath returns in login.cpp.
constexpr const char* kBundleError =
    "qelo: starting at login needs an app bundle; run the app with qelo dev or build it with qelo build";

// An app whose bundle declares its schemes in two URL types, one of them in mixed case, so that
// matching without regard to case is put to use.
class Schemes : public QuietBackend {
 protected:
  void SetUp() override {
    QuietBackend::SetUp();
    useBundle("/Applications/Orvanta.app", {{"CFBundleIdentifier", "com.orvanta.Agent"}});
    standin::system::SetBundleURLTypes({{"https-not-mine"}, {"Orvanta", "ORVANTA-Print"}});
  }
  // Constructed with the fixture, before SetUp runs, so backend() must already have an object to
  // point to.
  appController app{&backend()};
};

// A declared scheme reaches Launch Services in lower case with the bundle id; an undeclared one is
// refused with a quoted name and leaves no call behind, which the recorded list of two shows.
TEST_F(Schemes, OnlyDeclaredSchemesReachLaunchServicesCaseFolded) {
  struct Row {
    const char* scheme;
    std::string err;
  } rows[] = {
      {"orvanta", "<nil>"},
      {"orvanta-print", "<nil>"},
      {"mailto", "qelo: the app does not declare the URL scheme \"mailto\": list it in urlSchemes in qelo.config.ts"},
      {"a\"b", "qelo: the app does not declare the URL scheme \"a\\\"b\": list it in urlSchemes in qelo.config.ts"},
  };
  for (const Row& row : rows) EXPECT_EQ(app.RegisterURLScheme(row.scheme, "", "").Text(), row.err) << row.scheme;
  EXPECT_EQ(standin::system::LaunchServicesCalls(),
            (std::vector<std::string>{"orvanta com.orvanta.Agent", "orvanta-print com.orvanta.Agent"}));

  // From here the system itself refuses. The error then names the scheme as the caller spelled it,
  // not the folded form.
  standin::system::ScriptLaunchServicesStatus(-54);
  EXPECT_EQ(app.RegisterURLScheme("ORVANTA", "", "").Text(),
            "qelo: cannot handle the URL scheme \"ORVANTA\" (Launch Services error -54)");
  EXPECT_EQ(app.UnregisterURLScheme("orvanta", "", "").Text(), "not supported on this platform");
}

// Bundle ids are compared without regard to case: "COM.ORVANTA.agent" is this app's
// "com.orvanta.Agent". An empty handler stands for none set and reads as not registered.
TEST_F(Schemes, RegisteredWhenTheDefaultHandlerIsThisBundle) {
  long live = standin::world::LiveObjects();
  struct Row {
    std::string handler;
    bool registered;
  } rows[] = {{"", false}, {"COM.ORVANTA.agent", true}, {"com.apple.Safari", false}};
  for (const Row& row : rows) {
    standin::system::SetDefaultHandler("orvanta", row.handler);
    EXPECT_EQ(app.IsURLSchemeRegistered("orvanta", "", ""), row.registered) << row.handler;
  }
  EXPECT_EQ(standin::world::LiveObjects(), live) << "the copied handler is released";
}

// The ampersand and space in the bundle path are there for the launch agent test, which expects
// them escaped in the property list.
class Login : public QuietBackend {
 protected:
  void SetUp() override {
    QuietBackend::SetUp();
    useBundle("/Applications/Orvanta & Co.app", {{"CFBundleIdentifier", "com.orvanta.Agent"}});
  }
  appController app{&backend()};
};

TEST_F(Login, TheLoginItemServiceByItsStatus) {
  using standin::system::LoginItemCalls;
  standin::system::SetLoginItemStatus(0);
  // An error converts to true when it holds one, so EXPECT_FALSE on SetOpenAtLogin means success.
  EXPECT_FALSE(app.SetOpenAtLogin(false, "com.orvanta.agent", "Orvanta", "--hidden"));
  EXPECT_TRUE(LoginItemCalls().empty()) << "status 0: nothing to unregister";

  EXPECT_FALSE(app.SetOpenAtLogin(true, "com.orvanta.agent", "Orvanta", "--hidden"));
  EXPECT_TRUE(app.OpenAtLogin("com.orvanta.agent", "", ""));
  EXPECT_FALSE(app.SetOpenAtLogin(false, "com.orvanta.agent", "Orvanta", "--hidden"));
  EXPECT_FALSE(app.OpenAtLogin("com.orvanta.agent", "", ""));
  // Two calls for three requests: the first disable found status 0 and stopped before the service.
  EXPECT_EQ(LoginItemCalls(), (std::vector<std::string>{"register", "unregister"}));

  // Registering now leads to status 2 instead of 1.
  standin::system::SetLoginItemNeedsApproval(true);
  EXPECT_EQ(app.SetOpenAtLogin(true, "com.orvanta.agent", "Orvanta", "").Text(),
            "qelo: allow Orvanta to open at login in System Settings > General > Login Items");
  EXPECT_EQ(standin::system::LoginItemStatus(), 2) << "the registration stays";
  EXPECT_FALSE(app.OpenAtLogin("com.orvanta.agent", "", "")) << "waiting for approval counts as off";

  // The status is still 2 here, not 0, so disabling does reach the service and its error text
  // comes back behind the qelo prefix.
  standin::system::ScriptLoginItemError("Operation not permitted");
  EXPECT_EQ(app.SetOpenAtLogin(false, "com.orvanta.agent", "Orvanta", "").Text(), "qelo: Operation not permitted");
}

// The whole life of the agent file: absent, disabled without harm, written, read back and removed.
// HOME points to a temporary folder so that the real one is not touched.
TEST_F(Login, WithoutTheServiceALaunchAgentUnderHome) {
  standin::system::SetFrameworkPresent("ServiceManagement", false);
  base::Result<std::string> home = base::fs::MkdirTemp("", "qelo-home-");
  ASSERT_TRUE(home.ok());
  testsupport::ScopedEnv env("HOME", home->c_str());
  std::string path = *home + "/Library/LaunchAgents/com.orvanta.agent.plist";

  EXPECT_FALSE(app.OpenAtLogin("com.orvanta.agent", "", ""));
  EXPECT_FALSE(app.SetOpenAtLogin(false, "com.orvanta.agent", "Orvanta", "")) << "no file to remove";
  // Enabled twice to show that an existing file is no obstacle. The argument holds quotes, a line
  // break and angle brackets, which appear below as &#34;, &#xA;, &lt; and &gt;.
  for (int i = 0; i < 2; i++) EXPECT_FALSE(app.SetOpenAtLogin(true, "com.orvanta.agent", "Orvanta", "--from \"login\"\n<now>"));
  base::Result<std::string> written = base::fs::ReadFile(path);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(*written,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n"
            "<dict>\n"
            "\t<key>Label</key>\n"
            "\t<string>com.orvanta.agent</string>\n"
            "\t<key>ProgramArguments</key>\n"
            "\t<array>\n"
            "\t\t<string>/usr/bin/open</string>\n"
            "\t\t<string>-a</string>\n"
            "\t\t<string>/Applications/Orvanta &amp; Co.app</string>\n"
            "\t\t<string>--args</string>\n"
            "\t\t<string>--from &#34;login&#34;&#xA;&lt;now&gt;</string>\n"
            "\t</array>\n"
            "\t<key>RunAtLoad</key>\n"
            "\t<true/>\n"
            "</dict>\n"
            "</plist>\n");
  // The mask keeps the nine permission bits and leaves out the file type.
  EXPECT_EQ(base::fs::Stat(path)->mode & 0777, 0644u);
  EXPECT_TRUE(app.OpenAtLogin("com.orvanta.agent", "", ""));
  EXPECT_FALSE(app.SetOpenAtLogin(false, "com.orvanta.agent", "Orvanta", ""));
  EXPECT_FALSE(base::fs::Exists(path));
  EXPECT_FALSE(app.OpenAtLogin("com.orvanta.agent", "", ""));
  base::fs::RemoveAll(*home);
}

// An empty HOME must give an error, since joining the path onto nothing would yield the relative
// path checked in the last line.
TEST_F(Login, WithoutAHomeFolderNothingIsWrittenIntoTheWorkingFolder) {
  standin::system::SetFrameworkPresent("ServiceManagement", false);
  testsupport::ScopedEnv env("HOME", "");
  EXPECT_EQ(app.SetOpenAtLogin(true, "com.orvanta.agent", "Orvanta", "").Text(),
            "qelo: starting at login needs a home folder");
  EXPECT_FALSE(app.OpenAtLogin("com.orvanta.agent", "", ""));
  EXPECT_FALSE(base::fs::Exists("Library/LaunchAgents/com.orvanta.agent.plist"));
}

// The bundle path is set to the executable's own folder, as for a program started outside an app
// bundle.
TEST_F(Login, ABareExecutableCannotStartAtLogin) {
  useBundle(base::fs::Dir(base::fs::Executable().value()), {});
  for (bool service : {true, false}) {
    standin::system::SetFrameworkPresent("ServiceManagement", service);
    // Status 1 would read as on if the service were asked, so the false below shows that the
    // bundle check comes first.
    standin::system::SetLoginItemStatus(1);
    EXPECT_EQ(app.SetOpenAtLogin(true, "com.orvanta.agent", "Orvanta", "").Text(), kBundleError);
    EXPECT_EQ(app.SetOpenAtLogin(false, "com.orvanta.agent", "Orvanta", "").Text(), kBundleError);
    EXPECT_FALSE(app.OpenAtLogin("com.orvanta.agent", "", "")) << service;
  }
  EXPECT_TRUE(standin::system::LoginItemCalls().empty());
}

}  // namespace
}  // namespace darwin
