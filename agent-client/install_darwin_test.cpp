/*
 * Runs the installer's functions against throwaway folders and checks three things: the result or
 * error text, the calls that reached open, and what is left on disk. Shell scripts take the place
 * of the system's tools, and files placed beside or inside the bundles steer them into success or
 * failure. The tools' paths live in an environment shared by the whole process, so a test sets it
 * before calling the installer and the fixture puts the defaults back afterwards. The tests of
 * whole installations and of staging rebuild the fixture for each table row; those of bundle
 * checks and of path containment share one root between rows.
 */
#include "agent-client/install_darwin.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "agent-client/app_test_util.h"
#include "base/fs.h"
#include "base/strings.h"

namespace agentclient {
namespace {

// Stand-ins for the system's tools, as small shell scripts. PlistBuddy reads
// the identifier from a one-line Info.plist, first writing to standard error
// what a file "plistbuddy.stderr" beside it holds; codesign accepts a bundle that
// holds "_CodeSignature/CodeResources"; ditto refuses a target folder that
// holds ".refuse-copy"; open records its arguments and fails while the
// file "open-fails" exists beside its log.
constexpr std::string_view kFakePlistBuddy = R"sh(#!/bin/sh
[ "$1" = "-c" ] && [ "$2" = "Print :CFBundleIdentifier" ] || exit 2
if [ ! -f "$3" ]; then echo "Print: Entry, \":CFBundleIdentifier\", Does Not Exist"; exit 1; fi
[ -f "$(dirname "$3")/plistbuddy.stderr" ] && cat "$(dirname "$3")/plistbuddy.stderr" >&2
sed -n 's:.*<key>CFBundleIdentifier</key><string>\([^<]*\)</string>.*:\1:p' "$3"
)sh";

// Any flags other than these three, in this order, give exit status 2 instead of 1, so a changed
// command line shows up as a different error text. The bundle path is the fourth argument and is
// repeated in the message, which the expected errors rely on.
constexpr std::string_view kFakeCodesign = R"sh(#!/bin/sh
[ "$1 $2 $3" = "--verify --deep --strict" ] || exit 2
[ -f "$4/Contents/_CodeSignature/CodeResources" ] && exit 0
echo "$4: code object is not signed at all" >&2
exit 1
)sh";

// The target is a bundle inside a staging folder, so two dirname steps reach the folder being
// installed into: "{sys}/.orvanta-install-7/Orvanta.app" leads to "{sys}/.refuse-copy". The target
// must not exist yet, because cp -R would otherwise put the source inside it rather than copy it
// under that name.
constexpr std::string_view kFakeDitto = R"sh(#!/bin/sh
if [ -e "$(dirname "$(dirname "$2")")/.refuse-copy" ]; then
  echo "ditto: $2: Operation not permitted" >&2
  exit 1
fi
exec cp -R "$1" "$2"
)sh";

// Each argument goes on its own line and "<end>" closes the call, so arguments with blanks stay
// whole. The log is written before the failure check, which is why a failed start is still seen by
// openCalls.
constexpr std::string_view kFakeOpen = R"sh(#!/bin/sh
log="$(dirname "$0")/open.log"
printf '%s\n' "$@" "<end>" >> "$log"
if [ -e "$(dirname "$0")/open-fails" ]; then echo "LSOpenURLsWithRole() failed with error -10810" >&2; exit 1; fi
)sh";

// The defaults describe a bundle that passes verifyInstallBundle; a test names just the field that
// it wants to spoil.
struct bundleSpec {
  std::string identifier = "io.orvanta.agent";
  bool signedBundle = true;
  std::string toolStderr;  // what PlistBuddy writes to standard error for this bundle
};

// A temporary root with fake tools, a stand-in for "/Applications", HOME in a
// temporary folder, and production mode on through QELO_ENV in a build that
// is not a production build.
class InstallTest : public apptest::TempHomeTest {
 protected:
  // Also called by hand from the table loops, so it must set every field again and not count on a
  // new fixture object.
  void SetUp() override {
    TempHomeTest::SetUp();
    auto dir = base::fs::MkdirTemp("", "install-root-*");
    ASSERT_TRUE(dir.ok()) << dir.error().Text();
    root_ = *dir;
    bin_ = base::fs::Join(root_, "bin");
    // An error value converts to true when it holds an error, so ASSERT_FALSE here means that the
    // step must succeed.
    ASSERT_FALSE(base::fs::MkdirAll(bin_, 0755));
    // The first entry is spelled as a pair to fix the element type; the braced entries after it
    // are converted to that type. Mode 0755 is needed because the scripts are run as programs.
    for (auto [name, text] : {std::pair{"PlistBuddy", kFakePlistBuddy}, {"codesign", kFakeCodesign},
                              {"ditto", kFakeDitto}, {"open", kFakeOpen}}) {
      ASSERT_FALSE(base::fs::WriteFile(base::fs::Join(bin_, name), text, 0755));
    }
    sysApps_ = base::fs::Join(root_, "Applications");
    ASSERT_FALSE(base::fs::MkdirAll(sysApps_, 0755));
    env_.Set("QELO_ENV", "production");
    // A path kept from an earlier table row would point into a root that has been removed.
    exe_.clear();
    args_ = {"--background"};
    applyEnvironment();
  }
  void TearDown() override {
    // The environment set by applyEnvironment holds lambdas that capture this fixture, so it has
    // to be replaced before the fixture goes away.
    setInstallEnvironment({});
    // The root is empty when SetUp failed before making it; then there is nothing to remove.
    if (!root_.empty()) (void)base::fs::RemoveAll(root_);
    TempHomeTest::TearDown();
  }

  // The tool paths and the system folder are copied as they are now, so a later change of sysApps_
  // needs another call. The executable and the arguments are read through lambdas at the time of
  // use, so changes of exe_ and args_ take effect at once.
  void applyEnvironment() {
    setInstallEnvironment({
        .plistBuddy = base::fs::Join(bin_, "PlistBuddy"),
        .codesign = base::fs::Join(bin_, "codesign"),
        .ditto = base::fs::Join(bin_, "ditto"),
        .open = base::fs::Join(bin_, "open"),
        .systemApplicationsDir = sysApps_,
        .executable = [this]() -> base::Result<std::string> { return exe_; },
        .arguments = [this] { return args_; },
        .productionBuildFlag = "",
    });
  }

  // Only names the folder and does not make it. Several cases check that it is still missing, as
  // proof that the installer left the home folder alone.
  std::string homeApps() const { return base::fs::Join(home_, "Applications"); }

  // A bundle folder with an executable, an Info.plist and maybe a signature.
  void makeBundle(const std::string& path, const bundleSpec& spec = {}) {
    std::string contents = base::fs::Join(path, "Contents");
    ASSERT_FALSE(base::fs::MkdirAll(base::fs::Join(contents, "MacOS"), 0755));
    ASSERT_FALSE(base::fs::WriteFile(base::fs::Join(contents, "MacOS", "Orvanta"), "#!/bin/sh\n", 0755));
    // The key and its value must stay on one line, since the sed command in the PlistBuddy script
    // matches both within a single line.
    ASSERT_FALSE(base::fs::WriteFile(
        base::fs::Join(contents, "Info.plist"),
        "<plist><dict><key>CFBundleIdentifier</key><string>" + spec.identifier + "</string></dict></plist>\n",
        0644));
    // Placed next to Info.plist, because the script looks for it in the folder of the file that it
    // is given.
    if (!spec.toolStderr.empty()) {
      ASSERT_FALSE(base::fs::WriteFile(base::fs::Join(contents, "plistbuddy.stderr"), spec.toolStderr, 0644));
    }
    // The codesign script tests just for the existence of this file; its content does not matter.
    if (spec.signedBundle) {
      ASSERT_FALSE(base::fs::MkdirAll(base::fs::Join(contents, "_CodeSignature"), 0755));
      ASSERT_FALSE(base::fs::WriteFile(base::fs::Join(contents, "_CodeSignature", "CodeResources"), "ok", 0644));
    }
  }

  // Makes the bundle the running one.
  void runFrom(const std::string& bundle) { exe_ = base::fs::Join(bundle, "Contents", "MacOS", "Orvanta"); }

  // The argument lists of every call of open, in order.
  std::vector<std::vector<std::string>> openCalls() const {
    // Starts with one open list, and each "<end>" begins the next, so the last list is always an
    // empty one that is dropped at the end. A log with lines "-n", "<end>" gives {"-n"} and {},
    // and after the drop one call. An empty log gives no calls. Empty lines are skipped, so an
    // empty argument would not be seen.
    std::vector<std::vector<std::string>> calls(1);
    for (const std::string& line : base::Split(readFile(base::fs::Join(bin_, "open.log")), "\n")) {
      if (line == "<end>") {
        calls.emplace_back();
      } else if (!line.empty()) {
        calls.back().push_back(line);
      }
    }
    calls.pop_back();
    return calls;
  }

  // Names in the folder that begin with the staging prefix.
  std::vector<std::string> stagingLeftovers(const std::string& folder) const {
    std::vector<std::string> out;
    auto names = base::fs::ReadDir(folder);
    // A folder that cannot be read counts as having no leftovers; the home folder's Applications
    // is often never made.
    if (!names.ok()) return out;
    for (const std::string& name : *names) {
      if (base::HasPrefix(name, ".orvanta-install-")) out.push_back(name);
    }
    return out;
  }

  // Fills {root}, {home}, {sys} and {bundle}, the running bundle.
  std::string expand(std::string text) const {
    text = base::ReplaceAll(text, "{root}", root_);
    text = base::ReplaceAll(text, "{home}", home_);
    text = base::ReplaceAll(text, "{sys}", sysApps_);
    // Three steps up from the executable undo what runFrom appended:
    // "X.app/Contents/MacOS/Orvanta" becomes "X.app". For an executable outside a bundle the
    // result would have no meaning.
    std::string bundle = exe_.empty() ? "" : base::fs::Dir(base::fs::Dir(base::fs::Dir(exe_)));
    return base::ReplaceAll(text, "{bundle}", bundle);
  }

  std::string root_, bin_, sysApps_, exe_;
  std::vector<std::string> args_{"--background"};
};

// An error's text; "" for none.
std::string errText(const base::Error& err) { return err ? err.Text() : ""; }

// The random part of staging folder names, made constant for comparisons.
std::string withoutStagingNumber(const std::string& text) {
  // Matches digits only, so a staging name of another form stays as it is and makes the comparison
  // fail.
  static const std::regex staging(R"(\.orvanta-install-[0-9]+)");
  return std::regex_replace(text, staging, ".orvanta-install-N");
}

// The table is built once, but each row runs in a new root. Paths in the expectations are
// therefore placeholders that expand fills in after setup has run. With started false and err
// empty, the row expects a plain false: nothing to do.
struct installCase {
  std::string name;
  std::function<void()> setup;
  bool started = false;
  std::string err;                   // expected error text ("" none), placeholders expanded
  std::string opened;                // bundle that open was asked to start ("" none)
  std::vector<std::string> present;  // paths that exist afterwards
  std::vector<std::string> absent;   // paths that do not
};

// Walks through the installer's decisions: whether to install at all, whether the running bundle
// may be copied, whether an installation exists already, and which folder takes the new copy.
TEST_F(InstallTest, InstallApplicationOutcomes) {
  // Makes the usual starting point, a bundle outside both Applications folders that is also the
  // running one. Production mode is on from SetUp, so by itself this leads to an installation.
  auto downloaded = [this](const bundleSpec& spec = {}) {
    std::string bundle = base::fs::Join(root_, "Downloads", "Orvanta.app");
    makeBundle(bundle, spec);
    runFrom(bundle);
  };
  // The newline at the end comes from the script's echo and is kept in the error text.
  const std::string unsignedSys =
      "{sys}/Orvanta.app: code object is not signed at all\n";
  const std::vector<installCase> cases = {
      {.name = "a development run installs nothing",
       .setup = [&]() { downloaded(); env_.Unset("QELO_ENV"); },
       .absent = {"{sys}/Orvanta.app"}},
      {.name = "QELO_ENV must be production exactly",
       .setup = [&]() { downloaded(); env_.Set("QELO_ENV", "Production"); },
       .absent = {"{sys}/Orvanta.app"}},
      {.name = "an extension in capitals is no bundle",
       .setup =
           [this]() {
             std::string bundle = base::fs::Join(root_, "Downloads", "Orvanta.APP");
             makeBundle(bundle);
             runFrom(bundle);
           },
       .absent = {"{sys}/Orvanta.app"}},
      {.name = "a bundle in a subfolder of the system folder is installed",
       .setup =
           [this]() {
             // Being anywhere below the folder is enough; the bundle need not be its direct child
             // or be the one that an installation would create.
             std::string bundle = base::fs::Join(sysApps_, "Tools", "Orvanta.app");
             makeBundle(bundle);
             runFrom(bundle);
           },
       .absent = {"{sys}/Orvanta.app", "{home}/Applications"}},
      {.name = "a bundle in the home folder's Applications is installed",
       .setup =
           [this]() {
             std::string bundle = base::fs::Join(homeApps(), "Orvanta.app");
             makeBundle(bundle);
             runFrom(bundle);
           },
       .absent = {"{sys}/Orvanta.app"}},
      {.name = "a bundle reached through a link into the system folder is installed",
       .setup =
           [this]() {
             // The executable's path goes through Downloads and lies in the system folder only
             // once the link is resolved. Comparing the unresolved path would start an
             // installation.
             std::string real = base::fs::Join(sysApps_, "Orvanta.app");
             makeBundle(real);
             ASSERT_FALSE(base::fs::MkdirAll(base::fs::Join(root_, "Downloads"), 0755));
             std::string link = base::fs::Join(root_, "Downloads", "Link.app");
             ASSERT_FALSE(base::fs::Symlink(real, link));
             runFrom(link);
           },
       .absent = {"{home}/Applications"}},
      {.name = "a sibling folder named like Applications is outside",
       .setup =
           [this]() {
             // "ApplicationsOld" begins with the text "Applications", so a bare comparison of
             // prefixes would wrongly take this bundle as installed.
             std::string bundle = base::fs::Join(root_, "ApplicationsOld", "Orvanta.app");
             makeBundle(bundle);
             runFrom(bundle);
           },
       .started = true,
       .opened = "{sys}/Orvanta.app"},
      {.name = "the marker in capitals with blanks means an isolated copy",
       .setup = [&]() { downloaded(); args_ = {"  --ORVANTA-INSTALLED "}; },
       .err = std::string(isolatedCopyMessage),
       .absent = {"{sys}/Orvanta.app"}},
      {.name = "an unsigned running bundle is not copied",
       .setup = [&]() { downloaded({.signedBundle = false}); },
       .err = "application signature: exit status 1: {bundle}: code object is not signed at all\n",
       .absent = {"{sys}/Orvanta.app", "{home}/Applications"}},
      {.name = "a running bundle of another application is not copied",
       .setup = [&]() { downloaded({.identifier = "com.example.other"}); },
       .err = "unexpected application identity: {bundle}",
       .absent = {"{sys}/Orvanta.app"}},
      {.name = "a valid installation in the system folder is started",
       .setup =
           [&]() {
             downloaded();
             makeBundle(base::fs::Join(sysApps_, "Orvanta.app"));
           },
       .started = true,
       .opened = "{sys}/Orvanta.app",
       .absent = {"{home}/Applications"}},
      {.name = "a valid installation in the home folder is started",
       .setup =
           [&]() {
             // The system folder is the first target and is empty here, yet nothing is copied to
             // it: both folders are searched for an installation before a copy is made.
             downloaded();
             makeBundle(base::fs::Join(homeApps(), "Orvanta.app"));
           },
       .started = true,
       .opened = "{home}/Applications/Orvanta.app",
       .absent = {"{sys}/Orvanta.app"}},
      {.name = "an invalid installation stops before the other folder",
       .setup =
           [&]() {
             // The home folder holds a valid bundle, so an error here shows that the search ends
             // at the first bad installation and does not pass over it.
             downloaded();
             makeBundle(base::fs::Join(sysApps_, "Orvanta.app"), {.signedBundle = false});
             makeBundle(base::fs::Join(homeApps(), "Orvanta.app"));
           },
       .err = "existing installation: application signature: exit status 1: " + unsignedSys},
      {.name = "an invalid installation is neither replaced nor followed by an install",
       .setup =
           [&]() {
             downloaded();
             makeBundle(base::fs::Join(sysApps_, "Orvanta.app"), {.identifier = "x"});
           },
       .err = "existing installation: unexpected application identity: {sys}/Orvanta.app",
       .absent = {"{home}/Applications"}},
      {.name = "a system folder that cannot be examined ends the installation",
       .setup =
           [&]() {
             // With a plain file as the parent, lstat fails with "not a directory" rather than "no
             // such file or directory". Only the latter means that no installation is there; other
             // failures end the attempt. This row changes sysApps_, so the environment has to be
             // applied again after setup.
             downloaded();
             ASSERT_FALSE(base::fs::WriteFile(base::fs::Join(root_, "file"), "", 0644));
             sysApps_ = base::fs::Join(root_, "file", "Applications");
           },
       .err = "lstat {root}/file/Applications/Orvanta.app: not a directory",
       .absent = {"{home}/Applications"}},
      {.name = "a fresh install goes to the system folder",
       .setup = [&]() { downloaded(); },
       .started = true,
       .opened = "{sys}/Orvanta.app",
       .present = {"{sys}/Orvanta.app/Contents/_CodeSignature/CodeResources",
                   "{sys}/Orvanta.app/Contents/MacOS/Orvanta"},
       .absent = {"{home}/Applications"}},
      {.name = "a refusing system folder sends the copy to a new home folder",
       .setup =
           [&]() {
             // The home folder's Applications does not exist at this point, so the installer has
             // to make it before it can stage a copy there.
             downloaded();
             ASSERT_FALSE(base::fs::WriteFile(base::fs::Join(sysApps_, ".refuse-copy"), "", 0644));
           },
       .started = true,
       .opened = "{home}/Applications/Orvanta.app",
       .present = {"{home}/Applications/Orvanta.app/Contents/Info.plist"},
       .absent = {"{sys}/Orvanta.app"}},
      {.name = "both folders failing names both, the system folder first",
       .setup =
           [&]() {
             // The home folder has to be made first, to hold the file that makes the copy fail.
             // Both errors are then joined with "; ", each keeping the newline of its tool's
             // message.
             downloaded();
             ASSERT_FALSE(base::fs::WriteFile(base::fs::Join(sysApps_, ".refuse-copy"), "", 0644));
             ASSERT_FALSE(base::fs::MkdirAll(homeApps(), 0755));
             ASSERT_FALSE(base::fs::WriteFile(base::fs::Join(homeApps(), ".refuse-copy"), "", 0644));
           },
       .err = "cannot install Orvanta: "
              "copy application: exit status 1: ditto: {sys}/.orvanta-install-N/Orvanta.app: "
              "Operation not permitted\n; "
              "copy application: exit status 1: ditto: {home}/Applications/.orvanta-install-N/Orvanta.app: "
              "Operation not permitted\n",
       .absent = {"{sys}/Orvanta.app", "{home}/Applications/Orvanta.app"}},
      {.name = "open failing for the new copy is an error",
       .setup =
           [&]() {
             // The copy is already in place when open fails, and it stays there; the row expects
             // the bundle to be present along with the error.
             downloaded();
             ASSERT_FALSE(base::fs::WriteFile(base::fs::Join(bin_, "open-fails"), "", 0644));
           },
       .err = "open installed application: exit status 1: LSOpenURLsWithRole() failed with error -10810\n",
       .opened = "{sys}/Orvanta.app",
       .present = {"{sys}/Orvanta.app"}},
  };

  for (const installCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The test framework has already run SetUp once, so that state is removed first. Its own
    // TearDown after the test cleans up behind the last row.
    TearDown();
    SetUp();
    c.setup();
    // Must follow setup, which may have moved the system folder.
    applyEnvironment();

    base::Result<bool> got = installApplication();
    if (c.err.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().Text();
      EXPECT_EQ(*got, c.started);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(withoutStagingNumber(got.error().Text()), expand(c.err));
    }

    std::vector<std::vector<std::string>> calls = openCalls();
    if (c.opened.empty()) {
      EXPECT_TRUE(calls.empty()) << "open was called";
    } else {
      // The whole list of calls is compared, so a second start would fail the test too. The marker
      // comes before the process's own arguments, and "-n" asks for a new instance even while this
      // application is running.
      std::vector<std::vector<std::string>> want{
          {"-n", "-a", expand(c.opened), "--args", "--orvanta-installed", "--background"}};
      EXPECT_EQ(calls, want);
    }
    if (c.started) {
      EXPECT_TRUE(base::Contains(readFile(logPath()), "[INFO] opened installed application: " + expand(c.opened)));
    }
    for (const std::string& p : c.present) EXPECT_TRUE(base::fs::Exists(expand(p))) << expand(p);
    for (const std::string& p : c.absent) EXPECT_FALSE(base::fs::Exists(expand(p))) << expand(p);
    // Checked for every row, so failed copies and errors must clean up just as a finished
    // installation does.
    EXPECT_TRUE(stagingLeftovers(sysApps_).empty());
    EXPECT_TRUE(stagingLeftovers(homeApps()).empty());
  }
}

// Production mode is on and no marker is given, so the missing ".app" folder around the executable
// is the reason for doing nothing. It is not treated as an error.
TEST_F(InstallTest, ProgramOutsideABundleInstallsNothing) {
  exe_ = base::fs::Join(root_, "build", "orvanta");
  applyEnvironment();
  base::Result<bool> got = installApplication();
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_FALSE(*got);
  EXPECT_TRUE(openCalls().empty());
}

struct verifyCase {
  std::string name;
  std::function<std::string()> make;  // returns the path to check
  std::string err;                                // "" for none; placeholders {path}
};

// All rows share one root, so each must use a bundle name of its own.
TEST_F(InstallTest, VerifyInstallBundle) {
  auto at = [this](const std::string& name) { return base::fs::Join(root_, name); };
  const std::vector<verifyCase> cases = {
      {"a signed bundle of this application",
       [&]() { makeBundle(at("A.app")); return at("A.app"); }, ""},
      {"a missing path", [&]() { return at("Missing.app"); },
       "lstat {path}: no such file or directory"},
      {"a plain file",
       [&]() {
         // ASSERT macros return without a value, which does not compile in a lambda that returns a
         // string; EXPECT is used in these lambdas instead.
         EXPECT_FALSE(base::fs::WriteFile(at("F.app"), "", 0644));
         return at("F.app");
       },
       "not an application directory: {path}"},
      {"a link to a valid bundle",
       [&]() {
         // The target would pass every check, so the refusal is due to the link alone: the path is
         // examined without following it.
         makeBundle(at("Real.app"));
         EXPECT_FALSE(base::fs::Symlink(at("Real.app"), at("Link.app")));
         return at("Link.app");
       },
       "not an application directory: {path}"},
      {"another application's identifier",
       [&]() { makeBundle(at("B.app"), {.identifier = "io.orvanta.agentx"}); return at("B.app"); },
       "unexpected application identity: {path}"},
      {"no Info.plist",
       [&]() {
         // The script prints its complaint on standard output and exits with 1. The result is the
         // same error as for a wrong identifier, without the tool's own text.
         makeBundle(at("C.app"));
         EXPECT_FALSE(base::fs::Remove(base::fs::Join(at("C.app"), "Contents", "Info.plist")));
         return at("C.app");
       },
       "unexpected application identity: {path}"},
      {"the identity is checked before the signature",
       [&]() {
         // Both checks would fail for this bundle, so the error text tells which one ran first.
         makeBundle(at("D.app"), {.identifier = "other", .signedBundle = false});
         return at("D.app");
       },
       "unexpected application identity: {path}"},
      {"a warning of the identifier tool on standard error",
       [&]() {
         // The identifier is still right on standard output. Mixing the two streams would spoil
         // the comparison and refuse a valid bundle.
         makeBundle(at("W.app"), {.toolStderr = "PlistBuddy: warning: the file is damaged\n"});
         return at("W.app");
       },
       ""},
      {"the identifier on standard error only",
       [&]() { makeBundle(at("S.app"), {.identifier = "", .toolStderr = "io.orvanta.agent\n"}); return at("S.app"); },
       "unexpected application identity: {path}"},
      {"an unsigned bundle",
       [&]() { makeBundle(at("E.app"), {.signedBundle = false}); return at("E.app"); },
       "application signature: exit status 1: {path}: code object is not signed at all\n"},
  };
  for (const verifyCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = c.make();
    base::Error err = verifyInstallBundle(path);
    EXPECT_EQ(errText(err), base::ReplaceAll(c.err, "{path}", path));
  }
}

// A tool that cannot be started must not let the bundle pass. The failure is reported as a wrong
// identity, like the other failures to read the identifier, and codesign is given a working script
// so that it cannot be the cause.
TEST_F(InstallTest, VerifyInstallBundleWithoutTools) {
  makeBundle(base::fs::Join(root_, "A.app"));
  setInstallEnvironment({.plistBuddy = base::fs::Join(root_, "no-such-tool"), .codesign = bin_ + "/codesign"});
  EXPECT_EQ(verifyInstallBundle(base::fs::Join(root_, "A.app")).Text(),
            "unexpected application identity: " + base::fs::Join(root_, "A.app"));
}

// What stands at the destination after staging.
enum class afterStage { nothing, copy, squatter, link };

// The check is given the destination as well, which stageApplication's own check does not get, so
// that a row can put something there between the copy and the move.
struct stageCase {
  std::string name;
  // The check step; it may act as a second installer would.
  std::function<base::Error(const std::string& staged, const std::string& destination)> check;
  bool copyFails = false;
  std::string err;  // expected error text after the staging number is made constant
  afterStage after = afterStage::nothing;
};

TEST_F(InstallTest, StageApplication) {
  auto accept = [](const std::string&, const std::string&) { return base::Error(); };
  const std::string refused = "rename {sys}/.orvanta-install-N/Orvanta.app {sys}/Orvanta.app: file exists";
  const std::vector<stageCase> cases = {
      {.name = "a checked copy is moved into place", .check = accept, .after = afterStage::copy},
      {.name = "a failed copy leaves nothing",
       .check = accept,
       .copyFails = true,
       .err = "copy application: exit status 1: ditto: {sys}/.orvanta-install-N/Orvanta.app: "
              "Operation not permitted\n"},
      {.name = "a copy that fails its check is not moved",
       .check = [](const std::string&, const std::string&) { return base::NewError("bad copy"); },
       .err = "bad copy"},
      {.name = "a bundle that appears during the move is never replaced",
       .check =
           [this](const std::string&, const std::string& destination) {
             // The check runs after the copy and before the move, so making a bundle here has the
             // same effect as another installer finishing first.
             makeBundle(destination, {.identifier = "someone.else"});
             return base::Error();
           },
       .err = refused,
       .after = afterStage::squatter},
      {.name = "an empty folder that appears is not replaced either",
       .check =
           [](const std::string&, const std::string& destination) {
             // Plain rename(2) replaces an empty folder with a folder, so this row tells a move
             // that never replaces from an ordinary one.
             return base::fs::Mkdir(destination, 0755);
           },
       .err = refused,
       .after = afterStage::nothing},
      {.name = "a symbolic link that appears is not replaced",
       .check =
           [](const std::string&, const std::string& destination) {
             // The link's target does not exist, so a test for existence that follows links would
             // report the destination as free.
             return base::fs::Symlink("/nowhere", destination);
           },
       .err = refused,
       .after = afterStage::link},
  };
  for (const stageCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    std::string source = base::fs::Join(root_, "Downloads", "Orvanta.app");
    makeBundle(source);
    if (c.copyFails) {
      ASSERT_FALSE(base::fs::WriteFile(base::fs::Join(sysApps_, ".refuse-copy"), "", 0644));
    }
    std::string destination = base::fs::Join(sysApps_, "Orvanta.app");
    std::vector<std::string> checked;
    // Adapts the one-argument check of stageApplication to the row's check and records the path,
    // which shows that the staged copy is examined and not the source or the destination.
    base::Error err = stageApplication(source, destination, copyInstallBundle, [&](const std::string& staged) {
      checked.push_back(staged);
      return c.check(staged, destination);
    });
    EXPECT_EQ(withoutStagingNumber(errText(err)), expand(c.err));
    // When the copy succeeds, the check must run exactly once, whether or not it accepts. Rows
    // with a failing copy make no statement about the check.
    if (!c.copyFails) {
      ASSERT_EQ(checked.size(), 1u);
      EXPECT_EQ(withoutStagingNumber(checked[0]), expand("{sys}/.orvanta-install-N/Orvanta.app"));
    }
    // Gives an empty text when no such file exists, which the last branch below relies on.
    std::string plist = readFile(base::fs::Join(destination, "Contents", "Info.plist"));
    auto link = base::fs::Lstat(destination);
    switch (c.after) {
      case afterStage::copy:
        EXPECT_TRUE(base::Contains(plist, "io.orvanta.agent"));
        EXPECT_TRUE(base::fs::Exists(base::fs::Join(destination, "Contents", "_CodeSignature", "CodeResources")));
        break;
      case afterStage::squatter:
        EXPECT_TRUE(base::Contains(plist, "someone.else"));
        break;
      case afterStage::link:
        // Lstat describes the link itself; following it would fail, as its target is missing.
        EXPECT_TRUE(link.ok() && link->is_symlink);
        break;
      case afterStage::nothing:
        // Covers both a destination that does not exist and the empty folder made by a row:
        // neither has an Info.plist.
        EXPECT_EQ(plist, "");
        break;
    }
    EXPECT_TRUE(stagingLeftovers(sysApps_).empty());
  }
}

// The folder that is to hold the bundle must exist beforehand, as stageApplication does not make
// it. The cause stays in the error, so callers can test for it with base::Is and need not compare
// texts.
TEST_F(InstallTest, StagingFolderThatCannotBeMade) {
  std::string source = base::fs::Join(root_, "Downloads", "Orvanta.app");
  makeBundle(source);
  base::Error err = stageApplication(source, base::fs::Join(root_, "missing", "Orvanta.app"), copyInstallBundle,
                                     verifyInstallBundle);
  ASSERT_TRUE(err);
  EXPECT_TRUE(base::Is(err, base::fs::ErrNotExist)) << err.Text();
}

// Both paths are joined to the temporary root before the call, so the function gets absolute
// paths.
struct withinCase {
  std::string name;
  std::string path;  // relative to the root
  std::string folder;
  bool within;
};

// Links lead into the folder from outside (Downloads/Tools) and to the folder itself (Apps), so
// both arguments need resolving. "Applications/New.app" does not exist and must still count as
// within, which rules out treating a path that cannot be resolved as outside.
TEST_F(InstallTest, PathWithin) {
  ASSERT_FALSE(base::fs::MkdirAll(base::fs::Join(root_, "Applications", "Tools", "X.app"), 0755));
  ASSERT_FALSE(base::fs::MkdirAll(base::fs::Join(root_, "Downloads"), 0755));
  ASSERT_FALSE(base::fs::Symlink(base::fs::Join(root_, "Applications", "Tools"),
                                 base::fs::Join(root_, "Downloads", "Tools")));
  ASSERT_FALSE(base::fs::Symlink(base::fs::Join(root_, "Applications"), base::fs::Join(root_, "Apps")));
  const std::vector<withinCase> cases = {
      {"the folder itself", "Applications", "Applications", true},
      {"a folder below", "Applications/Tools/X.app", "Applications", true},
      {"a path not yet made below", "Applications/New.app", "Applications", true},
      {"a sibling with the same prefix", "ApplicationsOld/X.app", "Applications", false},
      {"the parent", ".", "Applications", false},
      {"a link from outside into the folder", "Downloads/Tools/X.app", "Applications", true},
      {"a folder given through a link", "Applications/Tools", "Apps", true},
      {"dot segments leading out", "Applications/../Downloads", "Applications", false},
  };
  for (const withinCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pathWithin(base::fs::Join(root_, c.path), base::fs::Join(root_, c.folder)), c.within);
  }
  // Tested apart from the table, whose rows are all joined to the root and so can never be
  // relative.
  EXPECT_FALSE(pathWithin("relative/X.app", root_)) << "a relative path is never within an absolute folder";
}

}  // namespace
}  // namespace agentclient
