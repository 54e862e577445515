// HTTP records shared by the client, the loopback server and the framework's
// URL-scheme handlers: header maps, requests, response writers, handlers, and
// the status-text table.
//
//   void health(base::http::ResponseWriter& w, base::http::Request& r) {
//     w.Header().Set("Content-Type", "application/json");
//     w.WriteHeader(200);
//     w.Write("{\"ok\":true}\n");
//   }
//
// The client lives in base/http_client.h, the server in base/http_server.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/errors.h"
#include "base/url.h"

namespace base::http {

// The reason phrase of a status code ("Not Found" for 404); "" when unknown.
std::string StatusText(int code);

// Header fields with case-insensitive names; names are stored in canonical
// form ("content-type" -> "Content-Type") and keep the order they were added in.
class Header {
 public:
  // The first value of the field, "" when absent.
  std::string Get(std::string_view name) const;
  std::vector<std::string> Values(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces every value of the field.
  void Set(std::string_view name, std::string value);
  void Add(std::string_view name, std::string value);
  void Del(std::string_view name);

  const std::vector<std::pair<std::string, std::string>>& Entries() const { return fields_; }
  bool Empty() const { return fields_.empty(); }

  // "content-type" -> "Content-Type".
  static std::string CanonicalKey(std::string_view name);

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// A readable request body: the server hands it over once it has arrived
// whole; other sources (scheme handlers, tests) hold it in memory too.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // Up to n bytes into buf; 0 at the end of the body.
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
};

// A body held in memory.
std::unique_ptr<BodyReader> StringBody(std::string data);

// An error in the chain of ReadAll when the body is longer than its limit.
extern const Error& ErrBodyTooLarge;  // "http: request body too large"

// Reads the whole body, failing with ErrBodyTooLarge past limit bytes
// (negative: no limit).
Result<std::string> ReadAll(BodyReader& body, int64_t limit);

// One incoming request as a handler sees it.
struct Request {
  std::string Method;      // "GET", "POST", ...
  Url URL;                 // the parsed request target
  std::string Proto;       // "HTTP/1.1"
  ::base::http::Header Header;
  std::unique_ptr<BodyReader> Body;  // never null; empty body reads 0 at once
  int64_t ContentLength = -1;        // -1 when unknown
  std::string Host;        // the Host header or the URL's host
  std::string RemoteAddr;  // "127.0.0.1:53412"
  std::string RequestURI;  // the request target exactly as received
  Context Ctx;             // ends when the client goes away or the server shuts down
};

// How a handler answers. Headers may change until the first WriteHeader or
// Write; Write without WriteHeader answers 200.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  virtual ::base::http::Header& Header() = 0;
  virtual void WriteHeader(int statusCode) = 0;
  virtual Result<size_t> Write(std::string_view data) = 0;
};

using Handler = std::function<void(ResponseWriter&, Request&)>;

}  // namespace base::http
