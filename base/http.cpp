/*
 * Holds the HTTP pieces shared by both ends of a connection: reason phrases, an ordered header
 * list and in-memory request bodies. Header operations that take a name pass it through
 * CanonicalKey first, so stored and looked-up names compare with plain string equality. Fields sit
 * in a vector scanned from the front, which keeps insertion order and allows repeated fields.
 * Bodies are pulled through BodyReader::Read until it returns 0, and ReadAll drives that loop
 * under an optional size limit.
 */
#include "base/http.h"

#include <algorithm>

namespace base::http {

std::string StatusText(int code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";

    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";

    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";

    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";

    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
  }
  // Unlisted codes such as 299 end up here; Hop::statusLine in the client then reports the bare
  // number as the status.
  return "";
}

namespace {

// The characters of an RFC 7230 token.
bool isTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 folds ASCII upper case onto lower case ('A' 0x41 becomes 'a' 0x61), so one
  // range test covers both. Bytes from 0x80 up keep their high bit and fail it.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
  }
  return false;
}

}  // namespace

std::string Header::CanonicalKey(std::string_view name) {
  // A name that is not a token is left as it is, so that odd names still
  // round-trip instead of being merged with a different field.
  for (unsigned char c : name) {
    // Such names are therefore matched case-sensitively: "my field" and "My Field" stay two
    // fields.
    if (!isTokenChar(c)) return std::string(name);
  }
  std::string key(name);
  bool upper = true;
  for (char& c : key) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Only a hyphen starts a new word, so "x-REQUEST-id" becomes "X-Request-Id" while "x-1a"
    // becomes "X-1a".
    upper = c == '-';
  }
  return key;
}

std::string Header::Get(std::string_view name) const {
  std::string key = CanonicalKey(name);
  for (const auto& [k, v] : fields_) {
    if (k == key) return v;
  }
  // An absent field and one stored with an empty value look the same here; Has tells them apart.
  return "";
}

std::vector<std::string> Header::Values(std::string_view name) const {
  std::string key = CanonicalKey(name);
  std::vector<std::string> out;
  for (const auto& [k, v] : fields_) {
    if (k == key) out.push_back(v);
  }
  return out;
}

bool Header::Has(std::string_view name) const {
  std::string key = CanonicalKey(name);
  return std::any_of(fields_.begin(), fields_.end(), [&](const auto& f) { return f.first == key; });
}

// The first match keeps its position and takes the new value, and later duplicates are removed.
// Setting b on the fields a, b, c, b gives a, b, c.
void Header::Set(std::string_view name, std::string value) {
  std::string key = CanonicalKey(name);
  auto first = std::find_if(fields_.begin(), fields_.end(), [&](const auto& f) { return f.first == key; });
  if (first == fields_.end()) {
    fields_.emplace_back(std::move(key), std::move(value));
    return;
  }
  first->second = std::move(value);
  fields_.erase(std::remove_if(first + 1, fields_.end(), [&](const auto& f) { return f.first == key; }),
                fields_.end());
}

// Appends even when the field exists, so repeated fields such as Set-Cookie each keep their own
// entry.
void Header::Add(std::string_view name, std::string value) {
  fields_.emplace_back(CanonicalKey(name), std::move(value));
}

void Header::Del(std::string_view name) {
  std::string key = CanonicalKey(name);
  fields_.erase(std::remove_if(fields_.begin(), fields_.end(), [&](const auto& f) { return f.first == key; }),
                fields_.end());
}

namespace {

class StringBodyReader final : public BodyReader {
 public:
  explicit StringBodyReader(std::string data) : data_(std::move(data)) {}
  Result<size_t> Read(char* buf, size_t n) override {
    // pos_ never passes data_.size(), so the subtraction cannot wrap. Five bytes read three at a
    // time give 3, 2, then 0 on every later call.
    size_t k = std::min(n, data_.size() - pos_);
    std::copy_n(data_.data() + pos_, k, buf);
    pos_ += k;
    return k;
  }

 private:
  std::string data_;
  size_t pos_ = 0;
};

}  // namespace

std::unique_ptr<BodyReader> StringBody(std::string data) {
  return std::make_unique<StringBodyReader>(std::move(data));
}

const Error& ErrBodyTooLarge = NewSentinel("http: request body too large");

// A limit of 0 accepts only an empty body. On a read error or an overrun the bytes gathered so far
// are dropped and only the error is returned.
Result<std::string> ReadAll(BodyReader& body, int64_t limit) {
  std::string out;
  char buf[32 * 1024];
  for (;;) {
    size_t want = sizeof buf;
    if (limit >= 0) {
      // One byte past the limit is enough to know the body is too long.
      uint64_t room = static_cast<uint64_t>(limit) + 1 - out.size();
      // The check after each append keeps out.size() within the limit here, so room is at least 1
      // and a result of 0 can only mean the end of the body. With limit 10 and 4 bytes held, room
      // is 7, and filling it gives 11 bytes, which fails.
      want = static_cast<size_t>(std::min<uint64_t>(want, room));
    }
    Result<size_t> n = body.Read(buf, want);
    if (!n) return n.error();
    if (*n == 0) return out;
    out.append(buf, *n);
    if (limit >= 0 && out.size() > static_cast<uint64_t>(limit)) return ErrBodyTooLarge;
  }
}

}  // namespace base::http
