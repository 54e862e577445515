/*
 * Sorts command-line arguments into URLs of handled schemes and existing document files, and tells
 * the application's open-URL and open-file listeners about them. deliverArgs runs both filters
 * over the same list, so all URL events come before the file events whatever order the arguments
 * had; launchArgs feeds it the process's own arguments. Schemes come from a build-time list and
 * from a run-time set guarded by schemesMu, while extensions come from the build-time list alone.
 */
#include "qelo/deeplink.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "base/fs.h"
#include "base/strings.h"
#include "base/url.h"
#include "qelo/app_internal.h"
#include "qelo/app_services.h"
#include "qelo/startup.h"

// What the application declares when it is built: comma-separated URL schemes
// and document extensions (lower case, without dots). This program declares none.
#ifndef QELO_URL_SCHEMES
#define QELO_URL_SCHEMES ""
#endif
#ifndef QELO_FILE_EXTENSIONS
#define QELO_FILE_EXTENSIONS ""
#endif

namespace qelo {
namespace {

std::mutex schemesMu;
// Allocated once and not freed, so it can still be used while static objects are destroyed.
// Callers hold schemesMu for as long as they use the reference.
std::set<std::string>& registeredSchemes() {
  static auto* s = new std::set<std::string>;
  return *s;
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A scheme of at least two characters, so that a drive letter ("C:") is none.
bool validScheme(std::string_view s) {
  if (s.size() < 2 || !isLetter(s[0])) return false;
  for (char c : s) {
    if (!isLetter(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// Walks back from the end and stops at a slash, so a dot in a folder name does not count:
// "folder.txt/x" gives "", "/a/Report.TXT" gives "txt".
std::string extensionOf(const std::string& path) {
  for (size_t i = path.size(); i-- > 0;) {
    if (path[i] == '/') return "";
    if (path[i] == '.') return base::ToLower(path.substr(i + 1));
  }
  return "";
}

}  // namespace

bool handlesScheme(std::string_view scheme) {
  // registerScheme stores lower case, so the lookup in the set needs the lower-case form too.
  std::string lower = base::ToLower(scheme);
  for (const std::string& declared : base::Split(QELO_URL_SCHEMES, ",")) {
    if (!declared.empty() && base::EqualFold(declared, lower)) return true;
  }
  std::lock_guard lock(schemesMu);
  return registeredSchemes().count(lower) > 0;
}

void registerScheme(std::string_view scheme) {
  std::lock_guard lock(schemesMu);
  registeredSchemes().insert(base::ToLower(scheme));
}

std::vector<std::string> urlArgs(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const std::string& arg : args) {
    size_t colon = arg.find(':');
    if (colon == std::string::npos) continue;
    std::string_view scheme(arg.data(), colon);
    if (validScheme(scheme) && handlesScheme(scheme)) out.push_back(arg);
  }
  return out;
}

std::vector<std::string> fileArgs(const std::vector<std::string>& args, const std::string& workingDir) {
  return fileArgsWith(args, workingDir, QELO_FILE_EXTENSIONS);
}

std::vector<std::string> fileArgsWith(const std::vector<std::string>& args, const std::string& workingDir,
                                      std::string_view extensions) {
  std::vector<std::string> out;
  if (extensions.empty()) return out;
  std::vector<std::string> wanted = base::Split(extensions, ",");
  for (const std::string& arg : args) {
    std::string path = arg;
    if (base::Result<base::Url> u = base::ParseUrl(arg); u.ok() && u->Scheme == "file") path = u->Path;
    std::string ext = extensionOf(path);
    // Tested before Stat, so arguments with other extensions cost no file access.
    if (ext.empty() || std::find(wanted.begin(), wanted.end(), ext) == wanted.end()) continue;
    if (!base::HasPrefix(path, "/")) path = base::fs::Join(workingDir, path);
    base::Result<base::fs::FileInfo> info = base::fs::Stat(path);
    if (info.ok() && info->is_regular) out.push_back(path);
  }
  return out;
}

void deliverArgs(const std::vector<std::string>& args, const std::string& workingDir) {
  for (const std::string& url : urlArgs(args)) fire1(appInternal::onOpenURL(), url);
  for (const std::string& file : fileArgs(args, workingDir)) fire1(appInternal::onOpenFile(), file);
}

void launchArgs() {
  const std::vector<std::string>& all = Args();
  // Skips the program's name. With one argument or none both iterators are the end, which gives an
  // empty list.
  std::vector<std::string> args(all.size() > 1 ? all.begin() + 1 : all.end(), all.end());
  deliverArgs(args, startupDir());
}

}  // namespace qelo
