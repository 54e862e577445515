// Which proxy a connection goes through, as the environment says: one rule
// for the HTTP client and the WebSocket dial.
#include "base/http_client.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>
#include <cstdlib>

#include "base/format.h"
#include "base/strings.h"

namespace base::http {

namespace net = boost::asio;
using boost::system::error_code;

namespace {

// An upper-case variable that is set but empty counts as unset, so the lower-case one is tried.
// The result is empty when neither has a value.
std::string environment(const char* upper, const char* lower) {
  const char* v = std::getenv(upper);
  if (!v || !*v) v = std::getenv(lower);
  return v ? v : "";
}

// Whether one NO_PROXY entry covers host:port (host lower case, IPv6 unbracketed).
bool noProxyCovers(std::string entry, const std::string& host, const std::string& port) {
  error_code ec;
  if (entry == "*") return true;
  if (Contains(entry, "/")) {
    auto ip = net::ip::make_address(host, ec);
    if (ec) return false;
    if (ip.is_v4()) {
      auto range = net::ip::make_network_v4(entry, ec);
      return !ec && (ip.to_v4().to_uint() & range.netmask().to_uint()) == range.network().to_uint();
    }
    auto range = net::ip::make_network_v6(entry, ec);
    if (ec) return false;
    auto a = ip.to_v6().to_bytes();
    auto b = range.network().to_bytes();
    for (int i = 0, bits = range.prefix_length(); i < 16 && bits > 0; ++i, bits -= 8) {
      // With a /20 prefix the first two bytes compare whole; the third has 4 bits left, so its
      // mask is 0xf0.
      unsigned mask = bits >= 8 ? 0xffu : (0xffu << (8 - bits)) & 0xffu;
      if ((a[i] & mask) != (b[i] & mask)) return false;
    }
    return true;
  }
  std::string entryPort;
  if (auto hp = SplitHostPort(entry)) {
    entry = hp->first;
    entryPort = hp->second;
  }
  if (!entryPort.empty() && entryPort != port) return false;
  // The comma runs the parse first and then tests ec. An address entry must equal the host and
  // never reaches the suffix rules below.
  if (net::ip::make_address(entry, ec), !ec) return entry == host;
  // "*.example.com" becomes ".example.com", which covers a.example.com but not example.com itself;
  // a plain "example.com" covers both.
  if (HasPrefix(entry, "*.")) entry = entry.substr(1);
  if (entry.empty()) return false;
  if (entry[0] == '.') return HasSuffix(host, entry);
  return host == entry || HasSuffix(host, "." + entry);
}

}  // namespace

// An empty optional means a direct connection; an error means that the proxy setting itself does
// not parse.
Result<std::optional<Url>> ProxyFromEnvironment(const Url& target) {
  bool secure = target.Scheme == "wss" || target.Scheme == "https";
  std::string host = ToLower(target.Hostname());
  // The default port is filled in so that an entry like "example.com:443" also covers a URL that
  // names no port.
  std::string port = target.Port().empty() ? (secure ? "443" : "80") : target.Port();
  error_code ec;
  auto ip = net::ip::make_address(host, ec);
  if (host == "localhost" || (!ec && ip.is_loopback())) return std::optional<Url>();
  std::string proxyText = secure ? environment("HTTPS_PROXY", "https_proxy") : environment("HTTP_PROXY", "http_proxy");
  if (proxyText.empty()) return std::optional<Url>();
  for (const auto& entry : Split(environment("NO_PROXY", "no_proxy"), ",")) {
    std::string e = ToLower(TrimSpace(entry));
    if (!e.empty() && noProxyCovers(e, host, port)) return std::optional<Url>();
  }
  auto u = ParseUrl(proxyText);
  if (!u || u->Scheme.empty() || u->Host.empty()) u = ParseUrl("http://" + proxyText);
  if (!u) return Errorf("invalid proxy address %q: %w", proxyText, u.error());
  return std::optional<Url>(*u);
}

}  // namespace base::http
