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

// The processor architectures the framework runs on.
enum class Arch { x86_64, arm64 };
#if defined(__aarch64__) || defined(__arm64__)
inline constexpr Arch kArch = Arch::arm64;
#else
inline constexpr Arch kArch = Arch::x86_64;
#endif

// The runtime function that sends a message whose result is a structure
// larger than two registers (a rectangle of four doubles). On x86-64 such a
// result comes back through memory the caller hands over, which only
// objc_msgSend_stret does; arm64 returns it through objc_msgSend and has no
// objc_msgSend_stret at all.
const char* StructSendSymbol(Arch a);

}  // namespace platform
