#include "base/http_client.h"

#include <sys/socket.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "base/crypto.h"
#include "base/format.h"
#include "base/strconv.h"

namespace base::http {

const Error& ErrResponseTooLarge = NewSentinel("http: response body too large");

namespace {

using Clock = std::chrono::steady_clock;

// Redirects followed before a call gives up, counting the first request.
constexpr int kMaxRequests = 10;
// How much of a redirect's body is read so that its connection can be reused;
// a longer one is cut off and its connection closed.
constexpr size_t kRedirectBodySlurp = 2 << 10;
// Connection pools kept for reuse per client; more concurrent calls get
// pools of their own, dropped afterwards.
constexpr size_t kMaxIdlePools = 16;

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    base::detail::initOpenSSL();  // before libcurl sets it up with its clean-up at exit
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

bool isTokenByte(unsigned char c) {
  if (std::isalnum(c)) return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

bool isToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return isTokenByte(c); });
}

// No control characters but tab: a CR or LF would let a value add header lines.
bool isValidFieldValue(std::string_view v) {
  return std::none_of(v.begin(), v.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7f;
  });
}

// "POST" -> "Post": how error texts name the operation.
std::string opName(std::string_view method) {
  std::string op(method);
  for (size_t i = 1; i < op.size(); ++i) {
    op[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(op[i])));
  }
  return op;
}

// Checks made before anything is sent, in the order the reference client makes them.
Error checkRequest(const std::string& method, const Url& url, const Header& header) {
  for (const auto& [name, value] : header.Entries()) {
    if (!isToken(name)) return Errorf("net/http: invalid header field name %q", name);
    // The value itself stays out of the text: it may be a credential.
    if (!isValidFieldValue(value)) return Errorf("net/http: invalid header field value for %q", name);
  }
  if (url.Scheme != "http" && url.Scheme != "https") {
    return Errorf("unsupported protocol scheme %q", url.Scheme);
  }
  if (!isToken(method)) return Errorf("net/http: invalid method %q", method);
  if (url.Host.empty()) return NewError("http: no Host in request URL");
  return Error();
}

bool isRedirect(int code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// Credentials set on the first request may follow a redirect to the same host
// or one of its subdomains, never elsewhere.
bool isDomainOrSubdomain(std::string_view sub, std::string_view parent) {
  if (sub == parent) return true;
  // An IPv6 address (maybe with a zone) is no host name and has no subdomains.
  if (sub.find_first_of(":%") != std::string_view::npos) return false;
  return sub.size() > parent.size() && sub.ends_with(parent) &&
         sub[sub.size() - parent.size() - 1] == '.';
}

bool isSensitiveHeader(const std::string& key) {
  return key == "Authorization" || key == "Www-Authenticate" || key == "Cookie" ||
         key == "Cookie2" || key == "Proxy-Authorization" || key == "Proxy-Authenticate";
}

Header withoutSensitive(const Header& h) {
  Header out;
  for (const auto& [k, v] : h.Entries()) {
    if (!isSensitiveHeader(k)) out.Add(k, v);
  }
  return out;
}

// Headers curl writes itself; a caller's value would be sent twice or be wrong.
bool isTransportHeader(const std::string& key) {
  return key == "Host" || key == "Content-Length" || key == "Transfer-Encoding";
}

std::string trimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

// One request and its answer, as the curl callbacks see them.
struct Hop {
  Hop(const BodyOptions& o, bool follow) : opts(o), mayFollow(follow) {}

  const BodyOptions& opts;
  const bool mayFollow;

  Response resp;
  std::string pendingName, pendingValue;  // a header line that may continue
  bool headDone = false;
  bool redirect = false;  // this answer is followed; its body is thrown away
  bool cut = false;       // a redirect's body was cut off on purpose
  bool tooLarge = false;
  Error stop;             // the error of a caller's callback
  int64_t received = 0;
  size_t discarded = 0;

  void flushHeader() {
    if (!pendingName.empty()) resp.Header.Add(pendingName, trimOWS(pendingValue));
    pendingName.clear();
    pendingValue.clear();
  }

  void statusLine(std::string_view line) {
    resp = Response{};
    pendingName.clear();
    pendingValue.clear();
    headDone = false;
    size_t sp = line.find(' ');
    std::string_view rest = sp == std::string_view::npos ? "" : line.substr(sp + 1);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    size_t end = rest.find(' ');
    std::string_view code = rest.substr(0, end);
    std::string_view reason = end == std::string_view::npos ? "" : rest.substr(end + 1);
    Result<int64_t> n = ParseInt(code);
    resp.StatusCode = n ? static_cast<int>(*n) : 0;
    std::string text = reason.empty() ? StatusText(resp.StatusCode) : std::string(reason);
    resp.Status = text.empty() ? std::string(code) : std::string(code) + " " + text;
  }

  // The final answer's header is complete. False stops the transfer.
  bool finishHead() {
    if (headDone) return true;
    flushHeader();
    headDone = true;
    if (resp.Header.Has("Content-Length")) {
      Result<int64_t> n = ParseInt(resp.Header.Get("Content-Length"));
      if (n && *n >= 0) resp.ContentLength = *n;
    }
    if (mayFollow && isRedirect(resp.StatusCode) && !resp.Header.Get("Location").empty()) {
      redirect = true;
      return true;
    }
    if (opts.OnHeader) {
      stop = opts.OnHeader(resp);
      if (stop) return false;
    }
    return true;
  }

  bool headerLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      statusLine(line);
      return true;
    }
    if (headDone) return true;  // trailers
    if (line.empty()) {
      // An interim answer (100 Continue): the real one follows.
      if (resp.StatusCode >= 100 && resp.StatusCode < 200) return true;
      return finishHead();
    }
    if (line.front() == ' ' || line.front() == '\t') {
      if (!pendingName.empty()) pendingValue += " " + trimOWS(line);
      return true;
    }
    flushHeader();
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return true;
    pendingName = std::string(line.substr(0, colon));
    pendingValue = std::string(line.substr(colon + 1));
    return true;
  }

  bool data(std::string_view chunk) {
    if (!headDone && !finishHead()) return false;
    if (redirect) {
      discarded += chunk.size();
      if (discarded > kRedirectBodySlurp) cut = true;
      return !cut;
    }
    bool over = false;
    if (opts.Limit >= 0 && received + static_cast<int64_t>(chunk.size()) > opts.Limit) {
      chunk = chunk.substr(0, static_cast<size_t>(opts.Limit - received));
      over = true;
    }
    received += static_cast<int64_t>(chunk.size());
    if (!chunk.empty()) {
      if (opts.OnData) {
        stop = opts.OnData(chunk);
        if (stop) return false;
      } else {
        resp.Body.append(chunk);
      }
    }
    if (over) tooLarge = true;
    return !over;
  }
};

size_t onHeader(char* data, size_t size, size_t n, void* p) {
  size_t len = size * n;
  return static_cast<Hop*>(p)->headerLine(std::string_view(data, len)) ? len : 0;
}

size_t onData(char* data, size_t size, size_t n, void* p) {
  size_t len = size * n;
  return static_cast<Hop*>(p)->data(std::string_view(data, len)) ? len : 0;
}

struct EasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

void append(SlistPtr& list, const std::string& line) {
  curl_slist* l = curl_slist_append(list.get(), line.c_str());
  if (!l) throw std::bad_alloc();
  list.release();
  list.reset(l);
}

struct HopRequest {
  const std::string& method;
  const Url& url;
  const Header& header;
  const std::string& body;  // sent only when includeBody
  bool includeBody;
  const std::optional<Url>& proxy;  // reached through its CONNECT tunnel when set
};

EasyPtr makeEasy(const ClientOptions& o, const HopRequest& r, Hop& hop, SlistPtr& headers,
                 std::string& target, char* errbuf) {
  EasyPtr easy(curl_easy_init());
  if (!easy) throw std::bad_alloc();
  CURL* e = easy.get();
  Url u = r.url;
  u.Fragment.clear();
  u.RawFragment.clear();
  target = u.String();
  curl_easy_setopt(e, CURLOPT_URL, target.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // An aborted transfer leaves a name lookup still running to finish on its
  // own thread instead of waiting for it, so cancelling is prompt there too.
  curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  // curl reads proxy variables of its own, by rules of its own; the proxy is
  // always the one chosen here, or none.
  if (r.proxy) {
    curl_easy_setopt(e, CURLOPT_PROXY, r.proxy->String().c_str());
    curl_easy_setopt(e, CURLOPT_HTTPPROXYTUNNEL, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_PROXY, "");
  }
  if (o.ConnectTimeout > Duration()) {
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::max<int64_t>(1, o.ConnectTimeout.Milliseconds())));
  }
  if (!o.KeepAlive) {
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
  }

  bool sendsBody = false;
  if (r.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if ((r.includeBody && !r.body.empty()) || r.method == "POST" || r.method == "PUT" ||
             r.method == "PATCH") {
    sendsBody = true;
    static const std::string kNoBody;
    const std::string& body = r.includeBody ? r.body : kNoBody;
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, body.c_str());
    if (r.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    if (r.method != "GET") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }

  for (const auto& [k, v] : r.header.Entries()) {
    if (isTransportHeader(k) || (!o.KeepAlive && k == "Connection")) continue;
    append(headers, v.empty() ? k + ";" : k + ": " + v);
  }
  // Take out what curl would add on its own and the reference client does not send.
  if (!r.header.Has("Accept")) append(headers, "Accept:");
  if (sendsBody && !r.header.Has("Content-Type")) append(headers, "Content-Type:");
  if (!r.header.Has("Expect")) append(headers, "Expect:");
  if (!o.KeepAlive) append(headers, "Connection: close");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());

  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &hop);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onData);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &hop);
  return easy;
}

enum class Abort { kNone, kContext, kTimeout };

struct Performed {
  CURLcode code = CURLE_OK;
  Abort abort = Abort::kNone;
};

// Drives one transfer on the calling task until it ends, the context ends
// (its wake-up interrupts the wait) or the deadline passes.
Performed perform(CURLM* multi, CURL* easy, const Context& ctx,
                  const std::optional<Clock::time_point>& deadline) {
  Performed p;
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
    p.code = CURLE_FAILED_INIT;
    return p;
  }
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      p.code = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
        if (m->msg == CURLMSG_DONE && m->easy_handle == easy) p.code = m->data.result;
      }
      break;
    }
    if (ctx.Err()) {
      p.abort = Abort::kContext;
      break;
    }
    int waitMs = 1000;
    if (deadline) {
      auto left = *deadline - Clock::now();
      if (left <= Clock::duration::zero()) {
        p.abort = Abort::kTimeout;
        break;
      }
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      waitMs = static_cast<int>(std::min<int64_t>(waitMs, ms));
    }
    curl_multi_poll(multi, nullptr, 0, waitMs, nullptr);
  }
  curl_multi_remove_handle(multi, easy);
  return p;
}

std::string lowerFirst(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

// The cause of a failed transfer, in the words of the reference client where
// the failure has a counterpart there.
Error transportError(CURLcode code, CURL* easy, const Url& url, const char* errbuf) {
  std::string port = url.Port();
  if (port.empty()) port = url.Scheme == "https" ? "443" : "80";
  char* ip = nullptr;
  curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &ip);
  std::string addr = JoinHostPort(ip && *ip ? std::string(ip) : url.Hostname(), port);
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return Errorf("dial tcp: lookup %s: no such host", url.Hostname());
    case CURLE_COULDNT_CONNECT: {
      long osErr = 0;
      curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErr);
      std::string why = osErr ? lowerFirst(std::strerror(static_cast<int>(osErr))) : "connection refused";
      return Errorf("dial tcp %s: connect: %s", addr, why);
    }
    case CURLE_OPERATION_TIMEDOUT:  // only the connect time-out is left to curl
      return Errorf("dial tcp %s: i/o timeout", addr);
    case CURLE_GOT_NOTHING:
      return NewError("EOF");
    case CURLE_PARTIAL_FILE:
      return NewError("unexpected EOF");
    default:
      return NewError(errbuf && *errbuf ? std::string(errbuf) : curl_easy_strerror(code));
  }
}

// A failure on the way through the proxy, before the tunnel stood.
std::optional<Error> proxyError(CURLcode code, CURL* easy, const Url& proxy) {
  long connectCode = 0;
  curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connectCode);
  if (connectCode != 0 && connectCode != 200) {
    return Errorf("proxyconnect tcp: %d %s", connectCode, StatusText(static_cast<int>(connectCode)));
  }
  if (connectCode != 0) return std::nullopt;
  std::string port = proxy.Port().empty() ? (proxy.Scheme == "https" ? "443" : "80") : proxy.Port();
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
      return Errorf("proxyconnect tcp: dial tcp: lookup %s: no such host", proxy.Hostname());
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT: {
      std::string addr = JoinHostPort(proxy.Hostname(), port);
      if (code == CURLE_OPERATION_TIMEDOUT) return Errorf("proxyconnect tcp: dial tcp %s: i/o timeout", addr);
      long osErr = 0;
      curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErr);
      std::string why = osErr ? lowerFirst(std::strerror(static_cast<int>(osErr))) : "connection refused";
      return Errorf("proxyconnect tcp: dial tcp %s: connect: %s", addr, why);
    }
    default:
      return std::nullopt;
  }
}

Error clientTimeout(bool readingBody) {
  return WrapErrors(readingBody ? "context deadline exceeded (Client.Timeout or context "
                                  "cancellation while reading body)"
                                : "context deadline exceeded (Client.Timeout exceeded while "
                                  "awaiting headers)",
                    {DeadlineExceeded});
}

// What the wake-up of an ending context reaches; cleared before the pool is
// handed back, so a late wake-up never touches another call's transfer.
struct Wake {
  std::mutex mu;
  CURLM* multi = nullptr;
};

}  // namespace

struct Client::Impl {
  explicit Impl(ClientOptions o) : opts(o) {}
  ~Impl() {
    for (CURLM* m : idle) curl_multi_cleanup(m);
  }

  // A multi handle owns the connections it keeps alive between transfers.
  CURLM* take() {
    {
      std::lock_guard lk(mu);
      if (!idle.empty()) {
        CURLM* m = idle.back();
        idle.pop_back();
        return m;
      }
    }
    CURLM* m = curl_multi_init();
    if (!m) throw std::bad_alloc();
    curl_multi_setopt(m, CURLMOPT_MAXCONNECTS, 8L);
    return m;
  }

  void give(CURLM* m) {
    {
      std::lock_guard lk(mu);
      if (idle.size() < kMaxIdlePools) {
        idle.push_back(m);
        return;
      }
    }
    curl_multi_cleanup(m);
  }

  const ClientOptions opts;
  std::mutex mu;
  std::vector<CURLM*> idle;
};

Result<ClientRequest> NewRequest(std::string_view method, std::string_view url, std::string body) {
  std::string m = method.empty() ? "GET" : std::string(method);
  if (!isToken(m)) return Errorf("net/http: invalid method %q", m);
  Result<Url> u = ParseUrl(url);
  if (!u) return u.error();
  ClientRequest req;
  req.Method = std::move(m);
  req.URL = std::move(*u);
  req.Body = std::move(body);
  return req;
}

Client::Client() : Client(ClientOptions{}) {}

Client::Client(ClientOptions options) : impl_(std::make_unique<Impl>(options)) { globalInit(); }

Client::~Client() = default;

const ClientOptions& Client::Options() const { return impl_->opts; }

void Client::CloseIdleConnections() const {
  std::vector<CURLM*> idle;
  {
    std::lock_guard lk(impl_->mu);
    idle.swap(impl_->idle);
  }
  for (CURLM* m : idle) curl_multi_cleanup(m);
}

Result<Response> Client::Get(const Context& ctx, std::string_view url, const BodyOptions& body) const {
  Result<ClientRequest> req = NewRequest("GET", url);
  if (!req) return req.error();
  return Do(ctx, *req, body);
}

Result<Response> Client::Post(const Context& ctx, std::string_view url, std::string_view contentType,
                              std::string body, const BodyOptions& bodyOptions) const {
  Result<ClientRequest> req = NewRequest("POST", url, std::move(body));
  if (!req) return req.error();
  req->Header.Set("Content-Type", std::string(contentType));
  return Do(ctx, *req, bodyOptions);
}

Result<Response> Client::Do(const Context& ctx, const ClientRequest& req, const BodyOptions& body) const {
  const ClientOptions& o = impl_->opts;
  std::string method = req.Method.empty() ? "GET" : req.Method;
  // Errors name the first request's method and the URL that failed, its password hidden.
  const std::string op = opName(method);
  auto fail = [&op](const Url& at, Error cause) {
    return Error(MakeError<UrlError>(op, at.Redacted(), std::move(cause)));
  };

  std::optional<Clock::time_point> deadline;
  if (o.Timeout > Duration()) deadline = Clock::now() + o.Timeout.chrono();

  CURLM* multi = impl_->take();
  auto wake = std::make_shared<Wake>();
  wake->multi = multi;
  std::function<bool()> stopWake = AfterFunc(ctx, [wake] {
    std::lock_guard lk(wake->mu);
    if (wake->multi) curl_multi_wakeup(wake->multi);
  });
  struct Release {
    ~Release() {
      stopWake();
      {
        std::lock_guard lk(wake->mu);
        wake->multi = nullptr;
      }
      impl->give(multi);
    }
    std::function<bool()>& stopWake;
    std::shared_ptr<Wake>& wake;
    Impl* impl;
    CURLM* multi;
  } release{stopWake, wake, impl_.get(), multi};

  Url url = req.URL;
  Header header = req.Header;
  bool includeBody = true;
  bool stripped = false;
  for (int sent = 1;; ++sent) {
    if (Error err = checkRequest(method, url, header)) return fail(url, err);
    if (Error err = ctx.Err()) return fail(url, err);

    std::optional<Url> proxy;
    if (o.ProxyFromEnvironment) {
      auto chosen = ProxyFromEnvironment(url);
      if (!chosen) return fail(url, chosen.error());
      proxy = std::move(*chosen);
    }

    Hop hop(body, o.FollowRedirects);
    SlistPtr headers;
    std::string target;
    char errbuf[CURL_ERROR_SIZE] = {};
    EasyPtr easy = makeEasy(o, HopRequest{method, url, header, req.Body, includeBody, proxy}, hop,
                            headers, target, errbuf);
    Performed p = perform(multi, easy.get(), ctx, deadline);

    if (p.abort == Abort::kContext) return fail(url, ctx.Err());
    if (p.abort == Abort::kTimeout) return fail(url, clientTimeout(hop.headDone && !hop.redirect));
    if (hop.stop) return hop.stop;
    if (hop.tooLarge) return fail(url, ErrResponseTooLarge);
    if (p.code != CURLE_OK && !(hop.cut && p.code == CURLE_WRITE_ERROR)) {
      if (proxy) {
        if (auto err = proxyError(p.code, easy.get(), *proxy)) return fail(url, *err);
      }
      return fail(url, transportError(p.code, easy.get(), url, errbuf));
    }
    if (!hop.headDone && !hop.finishHead()) return hop.stop;
    hop.resp.URL = url;
    if (!hop.redirect) return std::move(hop.resp);

    std::string loc = hop.resp.Header.Get("Location");
    Result<Url> next = url.Parse(loc);
    if (!next) return fail(url, Errorf("failed to parse Location header %q: %v", loc, next.error()));
    if (sent >= kMaxRequests) {
      return Error(MakeError<UrlError>(op, loc, NewError("stopped after 10 redirects")));
    }
    if (body.CheckRedirect) {
      if (Error err = body.CheckRedirect(*next)) return Error(MakeError<UrlError>(op, next->Redacted(), err));
    }
    int code = hop.resp.StatusCode;
    if (code == 301 || code == 302 || code == 303) {
      includeBody = false;
      if (method != "GET" && method != "HEAD") method = "GET";
    }
    // Once credentials were dropped they stay dropped, even back on the first host.
    if (!stripped && req.URL.Host != next->Host &&
        !isDomainOrSubdomain(next->Hostname(), req.URL.Hostname())) {
      stripped = true;
    }
    header = stripped ? withoutSensitive(req.Header) : req.Header;
    url = std::move(*next);
  }
}

Client& DefaultClient() {
  // Never destroyed: tasks may still use it while the process exits.
  static Client* client = new Client(ClientOptions{.ProxyFromEnvironment = true});
  return *client;
}

}  // namespace base::http
