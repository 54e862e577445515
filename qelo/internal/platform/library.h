// Where a system library, named by its macOS path, is to be opened from.
//
// On macOS that is the path itself. On Linux every macOS framework
// ("/System/Library/Frameworks/<Name>.framework/<Name>") and every library
// under "/usr/lib/" is the stand-in, libqelo_standin.so: the file that
// QELO_STANDIN_LIB names, else the one beside the executable, else the one
// this build made. QELO_STANDIN_MAP overrides single libraries, by framework
// name or file name, as comma-separated entries: "IOKit=-" leaves IOKit
// missing, "AppKit=/tmp/libother.so" opens another file in AppKit's place.
//
//   void* appKit = dlopen(platform::SystemLibraryPath(
//       "/System/Library/Frameworks/AppKit.framework/AppKit").c_str(), RTLD_NOW | RTLD_GLOBAL);
#pragma once

#include <string>

namespace platform {

std::string SystemLibraryPath(const std::string& path);

}  // namespace platform
