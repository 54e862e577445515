// Conversions between the framework's values and Foundation objects.
#include <string_view>

#include "qelo/internal/darwin/objc.h"

namespace darwin {

namespace {
// The value of Foundation's NSUTF8StringEncoding.
constexpr uint64_t kUTF8 = 4;
constexpr std::string_view kFileReferencePrefix = "file:///.file/";
}  // namespace

// The length is passed along, so the text needs no closing NUL and may contain some. The result is
// autoreleased: the caller needs a pool, and must retain the string to keep it past that pool.
objc::ID nsString(std::string_view text) {
  objc::ID s = sendID(sendID(class_("NSString"), "alloc"), "initWithBytes:length:encoding:", text.data(),
                      static_cast<uint64_t>(text.size()), kUTF8);
  return autorelease(s);
}

// Null gives an empty string, so callers can pass a lookup's result without testing it. The
// returned copy does not depend on any pool.
std::string fromNSString(objc::ID s) {
  if (!s) return "";
  auto* bytes = reinterpret_cast<const char*>(send(s, "UTF8String"));
  if (!bytes) return "";
  // The byte count, not the first NUL: text with NUL characters keeps them.
  auto n = static_cast<size_t>(send(s, "lengthOfBytesUsingEncoding:", kUTF8));
  return std::string(bytes, n);
}

// The NSData holds its own copy of the bytes. Empty input gives null, not an empty object.
objc::ID nsData(const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return {};
  return sendID(class_("NSData"), "dataWithBytes:length:", bytes.data(), static_cast<uint64_t>(bytes.size()));
}

// Keeps two cases apart: a null object gives nullopt, while data of length zero gives an empty
// vector.
std::optional<std::vector<uint8_t>> fromNSData(objc::ID d) {
  if (!d) return std::nullopt;
  auto n = static_cast<size_t>(send(d, "length"));
  // Returns before asking for the pointer, which may be null when there are no bytes.
  if (n == 0) return std::vector<uint8_t>{};
  auto* p = reinterpret_cast<const uint8_t*>(send(d, "bytes"));
  return std::vector<uint8_t>(p, p + n);
}

objc::ID nsURL(std::string_view text) { return sendID(class_("NSURL"), "URLWithString:", nsString(text)); }

// Takes a plain path and lets Foundation escape it, whereas nsURL expects text that is already a
// URL.
objc::ID fileURL(std::string_view path) { return sendID(class_("NSURL"), "fileURLWithPath:", nsString(path)); }

// A file reference URL names a file by an identifier; this asks Foundation for the matching path
// URL. Other input, and a reference that cannot be resolved, comes back byte for byte, including
// trailing NULs that are ignored for the comparison.
std::vector<uint8_t> filePathURLBytes(const std::vector<uint8_t>& bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  if (text.substr(0, kFileReferencePrefix.size()) != kFileReferencePrefix) return bytes;
  objc::ID url = nsURL(text);
  if (!url) return bytes;
  objc::ID resolved = sendID(url, "filePathURL");
  if (!resolved) return bytes;
  std::string out = fromNSString(sendID(resolved, "absoluteString"));
  if (out.empty()) return bytes;
  return std::vector<uint8_t>(out.begin(), out.end());
}

// Items keep their order and must not be null, since addObject: raises on nil.
objc::ID nsArray(const std::vector<objc::ID>& items) {
  objc::ID a = sendID(class_("NSMutableArray"), "arrayWithCapacity:", static_cast<uint64_t>(items.size()));
  for (objc::ID item : items) send(a, "addObject:", item);
  return a;
}

// A null array counts as empty. The items are not retained here, so they must not be used after
// the array has let them go.
std::vector<objc::ID> arrayItems(objc::ID array) {
  std::vector<objc::ID> out;
  if (!array) return out;
  auto n = static_cast<uint64_t>(send(array, "count"));
  out.reserve(n);
  for (uint64_t i = 0; i < n; i++) out.push_back(sendID(array, "objectAtIndex:", i));
  return out;
}

objc::ID nsNumberInt(int64_t v) { return sendID(class_("NSNumber"), "numberWithLongLong:", v); }

objc::ID nsBool(bool v) { return sendID(class_("NSNumber"), "numberWithBool:", boolArg(v)); }

// Prefers the script's own exception message, when userInfo has one, to the general localized
// description. A null error gives an empty base::Error, meaning success.
base::Error nsError(objc::ID error) {
  if (!error) return {};
  objc::ID info = sendID(error, "userInfo");
  objc::ID script = info ? sendID(info, "objectForKey:", nsString("WKJavaScriptExceptionMessage")) : objc::ID{};
  if (script) return base::NewError(fromNSString(script));
  return base::NewError(fromNSString(sendID(error, "localizedDescription")));
}

}  // namespace darwin
