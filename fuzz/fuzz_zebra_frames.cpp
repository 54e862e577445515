// libFuzzer target for what label printers and CUPS hand the agent: host
// status and identification answers, and device URIs. Any input gives a
// value or an error; never a crash. Checks what each answer promises: flags
// only from a complete frame, a non-empty model without a comma, and a host
// text with a port dialled unchanged, one without on port 9100.
//
// Built with clang and run by scripts/fuzz, which compiles this target's
// package with coverage and the sanitizers, links the rest from the default
// build folder and starts from its seeds:
//   scripts/fuzz fuzz_zebra_frames              (5 seconds)
//   scripts/fuzz -t 600 fuzz_zebra_frames       (longer)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/url.h"
#include "pkg/agentcore/zpl.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  auto status = agentcore::parseZebraHostStatus(input);
  if (status.ok()) {
    size_t stx = input.find('\x02');
    check(stx != std::string_view::npos && input.find('\x03', stx) != std::string_view::npos);
  } else {
    check(status.error().Text() == "no host status frames in printer response");
  }

  auto identity = agentcore::parseZebraHostIdentity(input);
  if (identity.ok()) {
    check(!identity->Model.empty() && identity->Model.find(',') == std::string::npos);
    check(identity->Firmware.find(',') == std::string::npos);
  }

  std::string host = agentcore::zebraHostFromDeviceURI(input);
  std::string addr = agentcore::zebraStatusAddr(host);
  if (base::SplitHostPort(host).ok()) check(addr == host);
  if (host.find_first_of(":[]") == std::string::npos) check(addr == host + ":9100");
  return 0;
}
