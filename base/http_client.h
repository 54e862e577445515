// HTTP requests to other hosts.
//
// A Client sends requests and follows redirects the way the system's peers
// expect (the rules of the Go standard client): at most 10 redirects, a
// 301/302/303 after POST becomes GET without a body, and Authorization and
// Cookie are dropped once a redirect leaves the first host. One Client is
// shared by many tasks and reuses its connections.
//
//   base::http::Client cloud({.Timeout = 30 * base::Second});
//   auto req = base::http::NewRequest("POST", server + "/v1/agents/register", body);
//   if (!req) return req.error();
//   req->Header.Set("Authorization", "Bearer " + token);
//   req->Header.Set("Content-Type", "application/json");
//   base::Result<base::http::Response> resp = cloud.Do(ctx, *req);
//   if (!resp) return resp.error();  // `Post "http://…/v1/agents/register": context deadline exceeded`
//   if (resp->StatusCode >= 300) ...
//
// Failures of the exchange read `Method "url": cause` (a base::UrlError).
// Ending ctx, or the client's Timeout, aborts the call at once, also in the
// middle of the body; the error then wraps base::Canceled or
// base::DeadlineExceeded. Large bodies go to OnData piece by piece instead of
// into Response::Body, and Limit bounds what may arrive:
//
//   base::http::BodyOptions body{.Limit = 1 << 30,
//                                .OnData = [&](std::string_view b) { return file.Write(b); }};
//   auto resp = base::http::DefaultClient().Do(ctx, *req, body);
//   if (base::Is(resp.error(), base::http::ErrResponseTooLarge)) ...
//
// Proxy variables of the environment are ignored unless a client asks for
// them (ProxyFromEnvironment, as DefaultClient does); such a client reaches
// every host that is not exempt through a CONNECT tunnel of the proxy, http
// and https hosts alike, as the WebSocket dial does, so that one proxy
// setting carries all of a program's traffic the same way.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/errors.h"
#include "base/http.h"
#include "base/time.h"
#include "base/url.h"

namespace base::http {

// An outgoing request. Method "" means GET.
struct ClientRequest {
  std::string Method = "GET";
  Url URL;
  http::Header Header;
  std::string Body;
};

// A request for the URL text; fails with the URL's parse error or
// `net/http: invalid method "..."`.
Result<ClientRequest> NewRequest(std::string_view method, std::string_view url,
                                 std::string body = "");

// An answer; the last one when redirects were followed.
struct Response {
  int StatusCode = 0;
  std::string Status;  // "200 OK"
  http::Header Header;
  int64_t ContentLength = -1;  // from Content-Length; -1 when not given
  std::string Body;            // empty when the body went to OnData
  Url URL;                     // the URL that gave this answer
};

// In the chain of the error when the body is longer than BodyOptions::Limit.
extern const Error& ErrResponseTooLarge;  // "http: response body too large"

// How a call takes the body of its final answer. The callbacks run on the
// calling task; an error they return ends the transfer and is what Do returns.
struct BodyOptions {
  // Bytes past this fail the call with ErrResponseTooLarge; negative: no limit.
  int64_t Limit = -1;
  // Called once with the status and header (Body empty) before any body byte.
  std::function<Error(const Response&)> OnHeader;
  // Takes the body piece by piece; Response::Body then stays empty.
  std::function<Error(std::string_view)> OnData;
  // Called before each redirect is followed, with the address it leads to;
  // an error stops the call there and comes back as `Get "next": error`.
  std::function<Error(const Url& next)> CheckRedirect;
};

struct ClientOptions {
  // Bounds the whole call: connecting, sending, redirects and the whole body.
  // Zero: no bound but the context.
  Duration Timeout;
  // Bounds setting up each connection (TCP and TLS). Zero: the system's own.
  Duration ConnectTimeout = 30 * Second;
  // Off: a redirect answer is returned as the response.
  bool FollowRedirects = true;
  // Off: every request uses a new connection, closed after it.
  bool KeepAlive = true;
  // Go through the proxy that ProxyFromEnvironment (below) names for each
  // request's host; loopback hosts are always reached directly.
  bool ProxyFromEnvironment = false;
};

// The proxy for a request to target as the environment names it: HTTPS_PROXY
// for https and wss, HTTP_PROXY for http and ws (the upper-case name first,
// then the lower-case one), "host:port" meaning "http://host:port"; none for
// localhost, loopback addresses and hosts that NO_PROXY (or no_proxy) matches:
// "*", "example.com" with its subdomains, ".example.com" for subdomains only,
// IP addresses and CIDR ranges, each with an optional port.
Result<std::optional<Url>> ProxyFromEnvironment(const Url& target);

// Safe for concurrent calls from many tasks. It must outlive its calls.
class Client {
 public:
  Client();
  explicit Client(ClientOptions options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  Result<Response> Do(const Context& ctx, const ClientRequest& req,
                      const BodyOptions& body = {}) const;
  Result<Response> Get(const Context& ctx, std::string_view url,
                       const BodyOptions& body = {}) const;
  Result<Response> Post(const Context& ctx, std::string_view url, std::string_view contentType,
                        std::string body, const BodyOptions& bodyOptions = {}) const;

  // Closes the connections kept for reuse that no call is using.
  void CloseIdleConnections() const;

  const ClientOptions& Options() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The process-wide client: default options, no overall time-out, and the
// environment's proxy.
Client& DefaultClient();

}  // namespace base::http
