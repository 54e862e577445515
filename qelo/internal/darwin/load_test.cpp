#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "qelo/internal/darwin/cf.h"
#include "qelo/internal/darwin/harness_test.h"
#include "qelo/internal/darwin/objc.h"
#include "qelo/internal/platform/library.h"
#include "testsupport/scoped_env.h"

namespace darwin {
namespace {

// Loading happens once per process, so each case runs in a child process
// whose QELO_STANDIN_MAP takes a library away or puts another in its place.
TEST(LoadDeathTest, MissingLibrariesAndSymbolsStopWithTheLoadersText) {
  // The want texts are regular expressions for EXPECT_DEATH, hence the escaped dots in the
  // framework paths.
  struct Row {
    const char* name;
    std::string map;
    std::string want;
  } rows[] = {
      {"a mandatory framework that cannot be opened", "Foundation=-",
       "panic: qelo: cannot load /System/Library/Frameworks/Foundation\\.framework/Foundation: "
       "/System/Library/Frameworks/Foundation\\.framework/Foundation: cannot open shared object file"},
      {"the runtime itself", "libobjc.A.dylib=-", "panic: qelo: cannot load /usr/lib/libobjc\\.A\\.dylib: "},
      {"a symbol bound with the loader's text alone", std::string("AppKit=") + DARWIN_LACKING_LIB,
       std::string("panic: ") + DARWIN_LACKING_LIB + ": undefined symbol: NSBeep\n"},
      {"a symbol bound with the qelo prefix", std::string("CoreFoundation=") + DARWIN_LACKING_LIB,
       std::string("panic: qelo: ") + DARWIN_LACKING_LIB + ": undefined symbol: CFRunLoopSourceSignal\n"},
  };
  for (const Row& row : rows) {
    // Set in the parent, so the child inherits the map before its load() runs.
    testsupport::ScopedEnv env("QELO_STANDIN_MAP", row.map.c_str());
    EXPECT_DEATH(asTask([] { load(); }), row.want) << row.name;
  }
}

TEST(LoadDeathTest, OptionalFrameworksMayBeMissing) {
  testsupport::ScopedEnv env("QELO_STANDIN_MAP", "IOKit=-,UserNotifications=-");
  EXPECT_EXIT(
      {
        load();
        std::fprintf(stderr, "loaded iokit=%d beep=%d\n", cf.iopsCopyPowerSourcesInfo != nullptr,
                     cf.nsBeep != nullptr);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "loaded iokit=0 beep=1");
}

TEST(Load, RunsOnceAndBindsEverything) {
  // The second call has to return without binding again or stopping.
  load();
  load();
  EXPECT_NE(rt.msgSend, nullptr);
  // A structure result goes through the sender this architecture has: arm64
  // has no objc_msgSend_stret.
  EXPECT_NE(rt.msgSendStret, nullptr);
  // Looked up again by name here, so a pointer bound to the wrong sender for this architecture
  // fails.
  EXPECT_EQ(rt.msgSendStret, dlsym(libs.objc, platform::StructSendSymbol(platform::kArch)));
  EXPECT_NE(rt.mainNp, nullptr);
  EXPECT_TRUE(cf.commonModes);
  EXPECT_EQ(fromNSString(cf.commonModes), "kCFRunLoopCommonModes");
  EXPECT_NE(cf.iopsGetProvidingPowerSourceType, nullptr);
  EXPECT_TRUE(onMainThread());
}

}  // namespace
}  // namespace darwin
