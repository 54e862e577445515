// libFuzzer target for base::Url, the escaping helpers and SplitHostPort.
// Checks that nothing crashes and that printed forms are stable: whatever
// parses prints to a text that parses again and prints the same.
//
// Built with clang and run by scripts/fuzz, which compiles this target's
// package with coverage and the sanitizers, links the rest from the default
// build folder and starts from its seeds:
//   scripts/fuzz fuzz_url              (5 seconds)
//   scripts/fuzz -t 600 fuzz_url       (longer)
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/url.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// A zone may hold raw non-ASCII bytes but not escaped ones, so a host with
// both a zone and such bytes prints to a text that does not parse again.
bool hasNonASCIIZone(const base::Url& u) {
  if (u.Host.find('%') == std::string::npos) return false;
  for (char c : u.Host) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

void checkStablePrint(const base::Url& u) {
  if (hasNonASCIIZone(u)) return;
  std::string printed = u.String();
  auto again = base::ParseUrl(printed);
  check(again.ok());
  check(again->String() == printed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);

  if (auto u = base::ParseUrl(in); u.ok()) {
    checkStablePrint(*u);
    (void)u->Hostname();
    (void)u->Port();
    (void)u->RequestURI();
    (void)u->Redacted();
    (void)u->Query().Encode();
    static const base::Url kBase = *base::ParseUrl("http://a/b/c/d;p?q#f");
    base::Url resolved = kBase.ResolveReference(*u);
    checkStablePrint(resolved);
    (void)u->ResolveReference(kBase).String();
  }
  if (auto u = base::ParseRequestURI(in); u.ok()) (void)u->String();

  auto q = base::QueryUnescape(base::QueryEscape(in));
  check(q.ok() && *q == in);
  auto p = base::PathUnescape(base::PathEscape(in));
  check(p.ok() && *p == in);
  (void)base::QueryUnescape(in);
  (void)base::ParseQuery(in);

  if (auto hp = base::SplitHostPort(in); hp.ok()) {
    auto back = base::SplitHostPort(base::JoinHostPort(hp->first, hp->second));
    check(back.ok() && back->first == hp->first && back->second == hp->second);
  }
  return 0;
}
