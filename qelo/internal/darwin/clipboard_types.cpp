// Transfer formats and pasteboard types.
#include <map>

#include "qelo/internal/darwin/clipboard.h"

namespace darwin {

namespace {

// Shared root of the private types below, which keeps them apart from the system's "public."
// names.
const std::string kPrivatePrefix = "com.qelo";
const std::string kMIMEPrefix = kPrivatePrefix + ".mime.";

// Filled only for formats outside the fixed table; main thread.
std::map<transfer::Format, std::string>& formatTypes() {
  // Allocated once and not deleted, so the map stays usable even while other statics are being
  // destroyed at exit.
  static auto* m = new std::map<transfer::Format, std::string>;
  return *m;
}
std::map<std::string, transfer::Format>& typeFormats() {
  static auto* m = new std::map<std::string, transfer::Format>;
  return *m;
}

// Null when the runtime has no such class. Both callers test for that and then go on without the
// system's type database.
objc::Class utType() { return rt.getClass("UTType"); }

// Undoes the hex digits of privateMIMEType, two per byte: "74" gives 7 * 16 + 4 = 116, the letter
// t. An odd length or a character outside 0-9 and a-f, upper case included, gives an empty string,
// which macFormat treats as not decodable.
std::string decodeHex(std::string_view hex) {
  if (hex.size() % 2) return "";
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int v = 0;
    for (char c : hex.substr(i, 2)) {
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (d < 0) return "";
      v = v * 16 + d;
    }
    out += static_cast<char>(v);
  }
  return out;
}

}  // namespace

const std::string kURIListType = kPrivatePrefix + ".uri-list";
const std::string kFileListType = kPrivatePrefix + ".file-list";

// Hex digits let a format with any bytes in it fit into a type name, and let macFormat recover it
// from the name alone: "a/b" becomes "com.qelo.mime.612f62".
std::string privateMIMEType(const transfer::Format& format) {
  static const char digits[] = "0123456789abcdef";
  std::string out = kMIMEPrefix;
  // The unsigned type matters: with a signed char, a byte above 127 would give a negative index
  // into digits.
  for (unsigned char c : format) out += {digits[c >> 4], digits[c & 15]};
  return out;
}

// Tries the fixed names, then the cache, then the system, and last the private encoding, so the
// result is not empty. The fixed names return before the maps are touched.
std::string macType(const transfer::Format& format) {
  if (format == transfer::FormatText) return "public.utf8-plain-text";
  if (format == "text/html") return "public.html";
  if (format == transfer::FormatPNG) return "public.png";
  if (format == transfer::FormatURIList) return kURIListType;
  if (format == transfer::FormatFileList) return "public.file-url";
  if (auto it = formatTypes().find(format); it != formatTypes().end()) return it->second;
  std::string type;
  // An empty format skips the system lookup and ends up with the bare private prefix as its type.
  if (objc::Class ut = utType(); ut && !format.empty()) {
    withPool([&] {
      objc::ID t = sendID(ut, "typeWithMIMEType:", nsString(format));
      if (t) type = fromNSString(sendID(t, "identifier"));
    });
  }
  if (type.empty()) type = privateMIMEType(format);
  // Storing both directions lets macFormat give back the very format asked for here, even where
  // the system prefers another MIME name. When two formats share a type, the one stored later wins
  // in typeFormats.
  formatTypes()[format] = type;
  typeFormats()[type] = format;
  return type;
}

// Not a strict inverse of macType: several types fold into one format, such as the three plain
// text names.
transfer::Format macFormat(const std::string& type) {
  if (type == "public.utf8-plain-text" || type == "public.plain-text" || type == "NSStringPboardType") {
    return std::string(transfer::FormatText);
  }
  if (type == "public.html") return "text/html";
  if (type == "public.png") return std::string(transfer::FormatPNG);
  if (type == "public.url" || type == kURIListType) return std::string(transfer::FormatURIList);
  if (type == "public.file-url") return std::string(transfer::FormatFileList);
  // This must come before the system lookup, whose preferred MIME type may differ from the format
  // macType was given.
  if (auto it = typeFormats().find(type); it != typeFormats().end()) return it->second;
  // Decoding needs no earlier macType call, so a private type written by another process can be
  // read as well.
  if (type.starts_with(kMIMEPrefix)) {
    std::string decoded = decodeHex(std::string_view(type).substr(kMIMEPrefix.size()));
    if (!decoded.empty()) return decoded;
  }
  std::string mime;
  if (objc::Class ut = utType()) {
    withPool([&] {
      objc::ID t = sendID(ut, "typeWithIdentifier:", nsString(type));
      if (t) mime = fromNSString(sendID(t, "preferredMIMEType"));
    });
  }
  // A type with no known MIME name passes through unchanged and serves as its own format.
  return mime.empty() ? type : mime;
}

// Handles further names for text and file lists that macFormat does not list, then leaves the rest
// to it.
transfer::Format macClipboardFormat(const std::string& type) {
  if (type == "public.utf16-plain-text" || type == "public.utf16-external-plain-text") {
    return std::string(transfer::FormatText);
  }
  if (type == kFileListType || type == "NSFilenamesPboardType") return std::string(transfer::FormatFileList);
  return macFormat(type);
}

// Keeps what precedes the first newline and trims it, so "a\r\nb" gives "a". Without a newline the
// whole text is used; a blank first line gives an empty result, as later lines are not looked at.
std::vector<uint8_t> firstURL(const std::vector<uint8_t>& list) {
  std::string_view text(reinterpret_cast<const char*>(list.data()), list.size());
  text = text.substr(0, text.find('\n'));
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return std::vector<uint8_t>(text.begin(), text.end());
}

// nsData answers null for empty bytes; here they become an empty NSData object instead, so a
// present but empty value still has an object.
objc::ID pasteboardData(const std::vector<uint8_t>& bytes) {
  return bytes.empty() ? sendID(class_("NSData"), "data") : nsData(bytes);
}

// Keeps the order of the item's formats. A URI list or file list is followed directly by its
// second type, so one format can yield two entries.
std::vector<std::string> macClipboardTypes(const transfer::Item& item) {
  std::vector<std::string> types;
  for (const transfer::Format& f : item.Formats()) {
    types.push_back(macType(f));
    if (f == transfer::FormatURIList) types.push_back("public.url");
    if (f == transfer::FormatFileList) types.push_back(kFileListType);
  }
  return types;
}

}  // namespace darwin
