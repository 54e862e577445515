#include "qelo/internal/platform/library.h"

#include <cstdlib>
#include <optional>
#include <string_view>

#include "base/fs.h"
#include "base/strings.h"

#ifndef QELO_STANDIN_BUILD_PATH
#define QELO_STANDIN_BUILD_PATH ""
#endif

namespace platform {

#ifdef __APPLE__

std::string SystemLibraryPath(const std::string& path) { return path; }

#else

namespace {

constexpr std::string_view kFrameworks = "/System/Library/Frameworks/";
constexpr std::string_view kSystemLibs = "/usr/lib/";
constexpr const char* kStandinFile = "libqelo_standin.so";

// "AppKit" for a framework, the file name for a /usr/lib library; empty for
// any other path.
std::string libraryName(std::string_view path) {
  // The name ends at the first ".framework/"; a path without one, such as the prefix plus
  // "NotAFramework", yields an empty name and so stays unmapped.
  if (base::HasPrefix(path, kFrameworks)) {
    std::string_view rest = path.substr(kFrameworks.size());
    auto dot = rest.find(".framework/");
    return dot == std::string_view::npos ? "" : std::string(rest.substr(0, dot));
  }
  if (base::HasPrefix(path, kSystemLibs)) return base::fs::Base(path);
  return "";
}

// The first entry whose trimmed key equals the name wins, and entries without "=" are skipped.
std::optional<std::string> mapped(const std::string& name) {
  const char* map = std::getenv("QELO_STANDIN_MAP");
  if (!map) return std::nullopt;
  for (const std::string& entry : base::Split(map, ",")) {
    auto [key, value, found] = base::Cut(entry, "=");
    if (found && base::TrimSpace(key) == name) return base::TrimSpace(value);
  }
  return std::nullopt;
}

std::string standinLibrary() {
  // A variable that is set but empty counts as unset.
  if (const char* lib = std::getenv("QELO_STANDIN_LIB"); lib && *lib) return lib;
  if (auto exe = base::fs::Executable(); exe.ok()) {
    std::string beside = base::fs::Join(base::fs::Dir(*exe), kStandinFile);
    // Checked for existence so that a missing neighbour still leaves the build path its turn.
    if (base::fs::Exists(beside)) return beside;
  }
  return QELO_STANDIN_BUILD_PATH;
}

}  // namespace

std::string SystemLibraryPath(const std::string& path) {
  std::string name = libraryName(path);
  if (name.empty()) return path;
  if (auto entry = mapped(name)) return *entry == "-" ? path : *entry;
  return standinLibrary();
}

#endif

const char* StructSendSymbol(Arch a) { return a == Arch::x86_64 ? "objc_msgSend_stret" : "objc_msgSend"; }

}  // namespace platform
