// The URL-loading classes that web views hand over: requests with their
// method, header fields and body (bytes or a stream), responses, and input
// streams that count how they are read.
#include <algorithm>
#include <cstring>

#include "standin/foundation/foundation.h"
#include "standin/webkit/webkit.h"

namespace standin {

// Null at start; newRequestFor sends to this class, so declareURLLoading has to come before the
// first request is made.
Class URLRequestObj::klass = nullptr;
Class URLResponseObj::klass = nullptr;
Class InputStreamObj::klass = nullptr;

// The request owns one reference to its URL and one to its stream, so whoever stores either must
// retain it first, as requestWithURL does for the URL.
URLRequestObj::~URLRequestObj() {
  releaseObj(url);
  releaseObj(stream);
}

URLResponseObj::~URLResponseObj() { releaseObj(url); }

namespace {

// Makes the object through the class method, so the caller gets one it does not own and must
// retain to keep.
id dataOf(const std::vector<uint8_t>& bytes) {
  return send(reinterpret_cast<id>(DataObj::klass), "dataWithBytes:length:", static_cast<const void*>(bytes.data()),
              static_cast<uint64_t>(bytes.size()));
}

// Builds a new dictionary from the stored pairs at each call, so a caller that changes the result
// does not change the request or response.
id headerDictionary(const std::vector<std::pair<std::string, std::string>>& headers) {
  std::vector<std::pair<id, id>> items;
  for (const auto& [k, v] : headers) items.push_back({string(k), string(v)});
  return autoreleaseObj(newDictionary(items));
}

// ---- NSURLRequest
id requestWithURL(id cls, SEL, id url) {
  // Only the URL is set here; the method, headers, body and stream keep their defaults until
  // someone fills in the object's fields.
  id r = allocInstance(reinterpret_cast<Class>(cls));
  static_cast<URLRequestObj*>(r)->url = retainObj(url);
  return autoreleaseObj(r);
}
id requestURL(id self, SEL) { return static_cast<URLRequestObj*>(self)->url; }
id requestMethod(id self, SEL) {
  auto* r = static_cast<URLRequestObj*>(self);
  return string(r->method);
}
id requestHeaders(id self, SEL) { return headerDictionary(static_cast<URLRequestObj*>(self)->headers); }
id requestBody(id self, SEL) {
  auto* r = static_cast<URLRequestObj*>(self);
  // A body that is not set answers nil, while one that is set but empty answers a data object of
  // length 0.
  return r->body ? dataOf(*r->body) : nullptr;
}
id requestStream(id self, SEL) { return static_cast<URLRequestObj*>(self)->stream; }

// ---- NSURLResponse and NSHTTPURLResponse
id initHTTPResponse(id self, SEL, id url, int64_t status, id version, id fields) {
  // Expects a newly allocated object: the URL is stored without releasing an earlier one, and the
  // headers are appended to those already there.
  auto* r = static_cast<URLResponseObj*>(self);
  r->url = retainObj(url);
  r->status = status;
  r->httpVersion = stringOf(version);
  // Nil fields leave the header list empty.
  if (auto* d = stateOf<DictObj>(fields)) {
    for (auto& [k, v] : d->items) r->headers.push_back({stringOf(k), stringOf(v)});
  }
  return self;
}
id responseURL(id self, SEL) { return static_cast<URLResponseObj*>(self)->url; }
id responseMIMEType(id self, SEL) { return string(static_cast<URLResponseObj*>(self)->mimeType); }
int64_t responseStatus(id self, SEL) { return static_cast<URLResponseObj*>(self)->status; }
id responseHeaders(id self, SEL) { return headerDictionary(static_cast<URLResponseObj*>(self)->headers); }

// ---- NSInputStream
InputStreamObj* stream(id self) { return static_cast<InputStreamObj*>(self); }
void streamOpen(id self, SEL) {
  // The state is written twice: the stream's own flag decides whether streamRead may go on, and
  // the one in reads is the record of how the stream was used.
  stream(self)->opened = true;
  stream(self)->reads->opened = true;
}
void streamClose(id self, SEL) {
  stream(self)->closed = true;
  stream(self)->reads->closed = true;
}
// 0 at the end, -1 for a read that fails or comes before open or after close.
int64_t streamRead(id self, SEL, uint8_t* buffer, uint64_t maxLength) {
  InputStreamObj* s = stream(self);
  // Counted ahead of the checks, so a read that is refused still shows up in the record with the
  // size it asked for.
  s->reads->calls++;
  s->reads->largest = std::max(s->reads->largest, maxLength);
  if (!s->opened || s->closed) return -1;
  // A negative failAfter means no failure. The test precedes the one for the end, so a failAfter
  // equal to the length gives -1 there and not 0.
  if (s->failAfter >= 0 && s->pos >= static_cast<size_t>(s->failAfter)) return -1;
  size_t n = std::min<size_t>(maxLength, s->bytes.size() - s->pos);
  // Stops short of the failing position. With 10 bytes, failAfter 6 and reads of 4, the calls
  // return 4, then 2, then -1.
  if (s->failAfter >= 0) n = std::min<size_t>(n, static_cast<size_t>(s->failAfter) - s->pos);
  if (n == 0) return 0;
  std::memcpy(buffer, s->bytes.data() + s->pos, n);
  s->pos += n;
  return static_cast<int64_t>(n);
}
// Looks at the position alone, so it is also true before open and after close while bytes are
// left.
bool streamHasBytes(id self, SEL) { return stream(self)->pos < stream(self)->bytes.size(); }

}  // namespace

id newRequestFor(const std::string& url) {
  // Both objects come from class methods, so the caller must retain the request if it is to
  // outlive the current pool.
  id u = send(reinterpret_cast<id>(classNamed("NSURL")), "URLWithString:", string(url));
  return send(reinterpret_cast<id>(URLRequestObj::klass), "requestWithURL:", u);
}

void declareURLLoading() {
  declare<URLRequestObj>("NSURLRequest", "NSObject", Framework::Foundation)
      .classMethod<&requestWithURL>("requestWithURL:")
      .method<&requestURL>("URL")
      .method<&requestMethod>("HTTPMethod")
      .method<&requestHeaders>("allHTTPHeaderFields")
      .method<&requestBody>("HTTPBody")
      .method<&requestStream>("HTTPBodyStream");
  declare<URLResponseObj>("NSURLResponse", "NSObject", Framework::Foundation)
      .method<&responseURL>("URL")
      .method<&responseMIMEType>("MIMEType");
  // Has no object type of its own: it inherits URLResponseObj from NSURLResponse, which the casts
  // above rely on, so its superclass is declared first.
  declare("NSHTTPURLResponse", "NSURLResponse", Framework::Foundation)
      .method<&initHTTPResponse>("initWithURL:statusCode:HTTPVersion:headerFields:")
      .method<&responseStatus>("statusCode")
      .method<&responseHeaders>("allHeaderFields");
  declare<InputStreamObj>("NSInputStream", "NSObject", Framework::Foundation)
      .method<&streamOpen>("open")
      .method<&streamClose>("close")
      .method<&streamRead>("read:maxLength:")
      .method<&streamHasBytes>("hasBytesAvailable");
}

}  // namespace standin
