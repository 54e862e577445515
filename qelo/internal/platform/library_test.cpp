/*
 * Checks which file each kind of library path resolves to, with the environment variables set or
 * cleared before the first lookup because every lookup reads them afresh. The expectations fit
 * only platforms where the mapping is active, since on Apple platforms each path would come back
 * as given.
 */
#include "qelo/internal/platform/library.h"

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/strings.h"
#include "testsupport/scoped_env.h"

namespace platform {
namespace {

TEST(SystemLibraryPath, MacOSPathsMapToTheStandIn) {
  testsupport::ScopedEnv env;
  env.Set("QELO_STANDIN_LIB", "/opt/standin/libqelo_standin.so");
  // The blanks around AppKit and its value check that both sides of an entry are trimmed.
  env.Set("QELO_STANDIN_MAP", "IOKit=-, AppKit = /tmp/lacking.so,libobjc.A.dylib=/tmp/objc.so");
  struct Row {
    const char* path;
    const char* want;
  } rows[] = {
      {"/System/Library/Frameworks/Foundation.framework/Foundation", "/opt/standin/libqelo_standin.so"},
      {"/System/Library/Frameworks/Metal.framework/Metal", "/opt/standin/libqelo_standin.so"},
      {"/usr/lib/libSystem.B.dylib", "/opt/standin/libqelo_standin.so"},
      {"/System/Library/Frameworks/IOKit.framework/IOKit", "/System/Library/Frameworks/IOKit.framework/IOKit"},
      {"/System/Library/Frameworks/AppKit.framework/AppKit", "/tmp/lacking.so"},
      {"/usr/lib/libobjc.A.dylib", "/tmp/objc.so"},
      {"/opt/vendor/libprinter.so", "/opt/vendor/libprinter.so"},
      {"/System/Library/Frameworks/NotAFramework", "/System/Library/Frameworks/NotAFramework"},
  };
  for (const Row& row : rows) EXPECT_EQ(SystemLibraryPath(row.path), row.want) << row.path;
}

TEST(SystemLibraryPath, WithoutAnOverrideTheBuiltLibrary) {
  testsupport::ScopedEnv env;
  env.Unset("QELO_STANDIN_LIB");
  env.Unset("QELO_STANDIN_MAP");
  std::string path = SystemLibraryPath("/System/Library/Frameworks/AppKit.framework/AppKit");
  // The file may come from beside the executable or from the build path, so only its name and
  // existence are checked.
  EXPECT_TRUE(base::HasSuffix(path, "/libqelo_standin.so")) << path;
  EXPECT_TRUE(base::fs::Exists(path)) << path;
}

}  // namespace
}  // namespace platform
