// The version an application bundle declares in its property list, XML or
// binary.
#include <expat.h>

#include <cstring>
#include <memory>

#include "base/format.h"
#include "base/fs.h"
#include "base/strings.h"
#include "qelo/internal/update/update_internal.h"

namespace update {

namespace {

constexpr std::string_view kVersionKey = "CFBundleShortVersionString";
constexpr int64_t kMaxPlist = 1 << 20;

// Walks <plist><dict> ... </dict></plist>: the top dictionary's members are
// the elements at depth 3, a <key> followed by its value.
struct plistScan {
  int depth = 0;
  bool inKey = false;      // inside a top-level <key>
  bool inValue = false;    // inside the <string> that follows the wanted key
  bool wantNext = false;   // the last top-level key was the wanted one
  bool topDict = false;    // the element at depth 2 is a <dict>
  std::string key;
  std::string value;
  bool found = false;
};

void onStart(void* data, const XML_Char* name, const XML_Char**) {
  auto* s = static_cast<plistScan*>(data);
  s->depth++;
  if (s->depth == 2) s->topDict = std::strcmp(name, "dict") == 0;
  if (s->depth != 3 || !s->topDict || s->found) return;
  if (std::strcmp(name, "key") == 0) {
    s->inKey = true;
    s->key.clear();
    return;
  }
  if (s->wantNext && std::strcmp(name, "string") == 0) {
    s->inValue = true;
    s->value.clear();
  }
}

void onEnd(void* data, const XML_Char*) {
  auto* s = static_cast<plistScan*>(data);
  if (s->depth == 3 && s->topDict) {
    if (s->inKey) {
      s->inKey = false;
      s->wantNext = s->key == kVersionKey;
    } else {
      if (s->inValue) s->found = true;
      s->inValue = false;
      s->wantNext = false;
    }
  }
  s->depth--;
}

void onText(void* data, const XML_Char* text, int len) {
  auto* s = static_cast<plistScan*>(data);
  if (s->depth != 3) return;
  if (s->inKey) s->key.append(text, static_cast<size_t>(len));
  if (s->inValue) s->value.append(text, static_cast<size_t>(len));
}

}  // namespace

base::Result<std::string> BundleVersion(const std::string& bundle) {
  std::string path = base::fs::Join(bundle, "Contents", "Info.plist");
  base::Result<base::fs::FileInfo> info = base::fs::Stat(path);
  if (!info.ok()) return info.error();
  if (info->size > kMaxPlist) return base::Errorf("%s is too large", path);
  base::Result<std::string> text = base::fs::ReadFile(path);
  if (!text.ok()) return text.error();
  if (base::HasPrefix(*text, kBinaryPlistMagic)) {
    base::Result<std::optional<std::string>> version = binaryPlistText(*text, kVersionKey);
    if (!version.ok()) return base::Errorf("%s: %w", path, version.error());
    if (!*version) return base::Errorf("%s holds no %s", path, kVersionKey);
    return **version;
  }

  std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(XML_ParserCreate("UTF-8"), XML_ParserFree);
  if (!parser) return base::NewError("cannot create an XML parser");
  plistScan scan;
  XML_SetUserData(parser.get(), &scan);
  XML_SetElementHandler(parser.get(), onStart, onEnd);
  XML_SetCharacterDataHandler(parser.get(), onText);
  if (XML_Parse(parser.get(), text->data(), static_cast<int>(text->size()), XML_TRUE) != XML_STATUS_OK) {
    return base::Errorf("%s: %s", path, XML_ErrorString(XML_GetErrorCode(parser.get())));
  }
  if (!scan.found) return base::Errorf("%s holds no %s", path, kVersionKey);
  return scan.value;
}

}  // namespace update
