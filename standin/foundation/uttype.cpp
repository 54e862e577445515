// UTType as a fixed table: the types the backend names by file extension (the
// dialogs' filters), by MIME type or by identifier (the clipboard's formats).
// Extensions are compared without case.
#include <cctype>
#include <string>

#include "standin/foundation/foundation.h"
#include "standin/objc/objects.h"

namespace standin {
namespace {

// Looks up a type in a constant table by extension, MIME type or identifier and wraps the matching
// row in a new UTType object. The object holds only a pointer to its row, so the property methods
// simply read the table. An unknown key gives nil.
struct utEntry {
  const char* identifier;
  const char* mime;
  const char* extensions;  // space-separated, lower case
};
constexpr utEntry kUTTypes[] = {
    {"public.plain-text", "text/plain", "txt"},
    {"public.html", "text/html", "html htm"},
    {"public.png", "image/png", "png"},
    {"public.jpeg", "image/jpeg", "jpg jpeg"},
    {"public.tiff", "image/tiff", "tif tiff"},
    {"com.compuserve.gif", "image/gif", "gif"},
    {"com.adobe.pdf", "application/pdf", "pdf"},
    {"public.json", "application/json", "json"},
    {"public.rtf", "text/rtf", "rtf"},
    {"public.svg-image", "image/svg+xml", "svg"},
    {"public.zip-archive", "application/zip", "zip"},
    {"public.comma-separated-values-text", "text/csv", "csv"},
};

struct UTTypeObj : Object {
  const utEntry* entry = nullptr;
  static Class klass;
};
Class UTTypeObj::klass = nullptr;

// Passes a failed lookup on as nil. The row is static, so the object neither copies nor frees it.
id utType(id cls, const utEntry* e) {
  if (!e) return nullptr;
  id t = allocInstance(reinterpret_cast<Class>(cls));
  static_cast<UTTypeObj*>(t)->entry = e;
  return autoreleaseObj(t);
}

// Compares whole words of the list. With "html htm" it tries "html", drops five characters and
// then tries "htm"; "ht" matches neither.
bool hasExtension(const utEntry& e, const std::string& ext) {
  std::string_view list = e.extensions;
  while (!list.empty()) {
    size_t space = list.find(' ');
    if (list.substr(0, space) == ext) return true;
    if (space == std::string_view::npos) break;
    list.remove_prefix(space + 1);
  }
  return false;
}

id typeWithFilenameExtension(id cls, SEL, id ext) {
  std::string key = stringOf(ext);
  // The table's extensions must stay in lower case, because only the key is folded here: "PNG"
  // finds "png".
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (key.empty()) return nullptr;
  for (const auto& e : kUTTypes) {
    if (hasExtension(e, key)) return utType(cls, &e);
  }
  return nullptr;
}
id typeWithMIMEType(id cls, SEL, id mime) {
  // Unlike extensions, MIME types are compared exactly, so "Text/HTML" finds nothing.
  std::string m = stringOf(mime);
  for (const auto& e : kUTTypes) {
    if (m == e.mime) return utType(cls, &e);
  }
  return nullptr;
}
id typeWithIdentifier(id cls, SEL, id identifier) {
  std::string i = stringOf(identifier);
  for (const auto& e : kUTTypes) {
    if (i == e.identifier) return utType(cls, &e);
  }
  return nullptr;
}
id utIdentifier(id self, SEL) { return string(static_cast<UTTypeObj*>(self)->entry->identifier); }
id utMIMEType(id self, SEL) { return string(static_cast<UTTypeObj*>(self)->entry->mime); }

}  // namespace

// Gives C++ callers the identifier without a message send, and "" when the object carries no table
// row.
std::string utTypeIdentifier(id type) {
  auto* t = stateOf<UTTypeObj>(type);
  return t && t->entry ? t->entry->identifier : "";
}

void declareUTTypes() {
  declare<UTTypeObj>("UTType", "NSObject", Framework::UniformTypeIdentifiers)
      .anyThreadClass<&typeWithFilenameExtension>("typeWithFilenameExtension:")
      .anyThreadClass<&typeWithMIMEType>("typeWithMIMEType:")
      .anyThreadClass<&typeWithIdentifier>("typeWithIdentifier:")
      .anyThread<&utIdentifier>("identifier")
      .anyThread<&utMIMEType>("preferredMIMEType");
}

}  // namespace standin
