// NSURL: the URL text as given, checked for the characters a URL may hold.
// File reference URLs ("file:///.file/id=<device>.<inode>") are made by
// fileReferenceURL and resolved by filePathURL while the file is still there.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <map>
#include <mutex>

#include "standin/foundation/foundation.h"

namespace standin {

// Wraps a URL text in an NSURL object and works out scheme, path and equality from that text each
// time they are asked for. New objects pass through urlWithText, whether the text was checked by
// validURL or built from a file path by fileURLFor. File references also need a table shared by
// the whole process: fileReferenceURL stores the path under the file's device and inode, and
// filePathURL can resolve only what was stored there earlier in the same run.
Class URLObj::klass = nullptr;

namespace {

constexpr std::string_view kReferencePrefix = "file:///.file/id=";

// The cast matters because isxdigit is undefined for negative values, which a plain char can hold
// for bytes from 0x80 up.
bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Checks characters, not structure, so a relative text without a scheme passes too. "a%20" is
// accepted, while "a b" and the cut-off escape "a%2" are refused.
bool validURL(std::string_view s) {
  if (s.empty()) return false;
  static constexpr std::string_view allowed = "-._~:/?#[]@!$&'()*+,;=";
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 0x80) continue;
    if (allowed.find(c) != std::string_view::npos) continue;
    if (c == '%' && i + 2 < s.size() && isHex(s[i + 1]) && isHex(s[i + 2])) {
      i += 2;
      continue;
    }
    return false;
  }
  return true;
}

std::string schemeOf(std::string_view s) {
  size_t colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(s[0]))) return "";
  for (size_t i = 1; i < colon; i++) {
    char c = s[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return "";
  }
  std::string out(s.substr(0, colon));
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Escapes byte by byte, so a UTF-8 character of two bytes becomes two escapes. '%', '?' and '#'
// are not kept; otherwise pathPart would cut a file name at them and unescape would misread it.
std::string escapePath(std::string_view path) {
  static constexpr std::string_view keep = "-._~/!$&'()*+,;=:@";
  std::string out;
  for (unsigned char c : path) {
    if ((std::isalnum(c) && c < 0x80) || keep.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// Turns "%20" back into a space and leaves an incomplete escape such as "%2" as it stands.
std::string unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '%' && i + 2 < s.size() && isHex(s[i + 1]) && isHex(s[i + 2])) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The path part of a URL: after "scheme://authority", up to '?' or '#'.
std::string_view pathPart(std::string_view text) {
  size_t start = text.find("://");
  std::string_view rest = start == std::string_view::npos ? text.substr(text.find(':') + 1) : text.substr(start + 3);
  if (start != std::string_view::npos) {
    size_t slash = rest.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  size_t end = rest.find_first_of("?#");
  return end == std::string_view::npos ? rest : rest.substr(0, end);
}

struct fileRefs {
  std::mutex mu;
  std::map<std::string, std::string> paths;  // "<device>.<inode>" -> path
};

fileRefs& refs() {
  static auto* r = new fileRefs;
  return *r;
}

// stat follows symbolic links, so a link has the identity of its target. An empty result means the
// file could not be examined.
std::string fileIdentity(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "";
  return std::to_string(st.st_dev) + "." + std::to_string(st.st_ino);
}

id urlWithText(Class cls, std::string text) {
  id u = allocInstance(cls);
  static_cast<URLObj*>(u)->text = std::move(text);
  return autoreleaseObj(u);
}

id fileURLFor(std::string path) {
  // A relative path is taken from the current directory.
  if (path.empty() || path[0] != '/') {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd)) path = std::string(cwd) + "/" + path;
  }
  struct stat st {};
  if (path.back() != '/' && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) path += '/';
  return urlWithText(URLObj::klass, "file://" + escapePath(path));
}

URLObj* url(id self) { return static_cast<URLObj*>(self); }

id URLWithString(id cls, SEL, id text) {
  std::string s = stringOf(text);
  if (!text || !validURL(s)) return nullptr;
  return urlWithText(reinterpret_cast<Class>(cls), s);
}
id fileURLWithPath(id, SEL, id path) { return path ? fileURLFor(stringOf(path)) : nullptr; }
bool isFileURL(id self, SEL) { return schemeOf(url(self)->text) == "file"; }
id absoluteString(id self, SEL) { return string(url(self)->text); }
id scheme(id self, SEL) {
  std::string s = schemeOf(url(self)->text);
  return s.empty() ? nullptr : string(s);
}
id path(id self, SEL) {
  std::string p = unescape(pathPart(url(self)->text));
  // Drops the slash that fileURLFor adds to directories, but leaves the root "/" whole.
  if (p.size() > 1 && p.back() == '/') p.pop_back();
  return string(p);
}
id fileReferenceURL(id self, SEL s) {
  if (!isFileURL(self, s)) return nullptr;
  std::string p = unescape(pathPart(url(self)->text));
  std::string identity = fileIdentity(p);
  if (identity.empty()) return nullptr;
  {
    std::lock_guard lock(refs().mu);
    // A later reference to the same file replaces the stored path, so older references then
    // resolve to the newer path as well.
    refs().paths[identity] = p;
  }
  return urlWithText(URLObj::klass, std::string(kReferencePrefix) + identity);
}
id filePathURL(id self, SEL s) {
  const std::string& text = url(self)->text;
  if (text.rfind(kReferencePrefix, 0) != 0) return isFileURL(self, s) ? self : nullptr;
  std::string identity = text.substr(kReferencePrefix.size());
  if (!identity.empty() && identity.back() == '/') identity.pop_back();
  std::string p;
  {
    std::lock_guard lock(refs().mu);
    auto it = refs().paths.find(identity);
    if (it == refs().paths.end()) return nullptr;
    p = it->second;
  }
  // The stored path may by now be gone or name another file, so its identity is taken again and
  // must still match.
  if (fileIdentity(p) != identity) return nullptr;
  return fileURLFor(p);
}
bool urlEqual(id self, SEL, id other) {
  URLObj* o = stateOf<URLObj>(other);
  return o && o->text == url(self)->text;
}
id keepImmutable(id self, SEL, void*) { return retainObj(self); }

}  // namespace

void declareURLs() {
  declare<URLObj>("NSURL", "NSObject", Framework::Foundation)
      .classMethod<&URLWithString>("URLWithString:")
      .classMethod<&fileURLWithPath>("fileURLWithPath:")
      .method<&isFileURL>("isFileURL")
      .method<&absoluteString>("absoluteString")
      .method<&absoluteString>("description")
      .method<&scheme>("scheme")
      .method<&path>("path")
      .method<&fileReferenceURL>("fileReferenceURL")
      .method<&filePathURL>("filePathURL")
      .method<&urlEqual>("isEqual:")
      .method<&keepImmutable>("copyWithZone:");
}

}  // namespace standin
