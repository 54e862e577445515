// The steps behind the updater: the HTTP GET every download goes through,
// progress reports, the install target and the installation itself. Private
// to the framework and its tests.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/errors.h"
#include "base/http.h"
#include "base/time.h"
#include "base/url.h"
#include "qelo/internal/update/update.h"
#include "qelo/updater.h"

namespace qelo {

// The build-time settings; empty means no updates.
extern const std::string_view updateFeed;
extern const std::string_view updatePublicKey;

// Downloads announce 1 byte to 1 GiB; manifests are read up to 1 MiB.
inline constexpr int64_t kMaxUpdateSize = int64_t{1} << 30;
inline constexpr int64_t kMaxManifest = 1 << 20;

// The check with a given feed, key and running version.
base::Result<std::optional<Update>> checkUpdate(const base::Context& ctx, const std::string& feed,
                                                const std::string& key, const std::string& version);

// Enabled's tests in order; target is asked only when the earlier ones pass.
bool updatesPossible(std::string_view feed, std::string_view key, bool production,
                     const std::function<base::Result<std::string>()>& target);

// "localhost", or an IP literal in 127.0.0.0/8 or ::1.
bool isLoopback(std::string_view host);
// HTTPS, or plain HTTP to a loopback host; else "refusing to download %s:
// updates need HTTPS" with asked.
base::Error requireHTTPS(const base::Url& u, const std::string& asked);
// "Qelo/0.4.5 " followed by the application's name, "/" and its version.
std::string userAgent();
// The updater's GET: the body of a 200 answer, streamed as it is read;
// redirects must keep to the rule of requireHTTPS.
base::Result<update::Body> httpGet(const base::Context& ctx, const std::string& url);

// Reports progress after reads: the first, one that fails or ends the input,
// one that reaches total, and any more than 100 ms after the last report.
class progressReader final : public base::http::BodyReader {
 public:
  progressReader(base::http::BodyReader& r, int64_t total, ProgressFunc fn,
                 std::function<base::Time()> now = base::Now)
      : r(r), total(total), fn(std::move(fn)), now(std::move(now)) {}
  base::Result<size_t> Read(char* p, size_t n) override;

 private:
  base::http::BodyReader& r;
  int64_t n = 0;
  int64_t total;
  ProgressFunc fn;
  base::Time last;
  std::function<base::Time()> now;
};

// The bundle holding the running executable: its path with links resolved,
// three folders up, named "*.app".
base::Result<std::string> installTarget();
base::Result<std::string> installTargetOf(const base::Result<std::string>& executable);

base::Error installUpdate(const base::Context& ctx, const std::string& key, const std::string& current,
                          const std::string& target, const ProgressFunc& progress, const update::Manifest& manifest);
// Downloads url into dest; it must be size bytes with a valid signature.
base::Error download(const base::Context& ctx, const std::string& url, int64_t size, const std::string& signature,
                     const std::string& dest, const std::string& publicKey, const ProgressFunc& progress);
// Puts the single bundle in appDir in place of target, once it declares version.
base::Error swapBundle(const std::string& appDir, const std::string& target, const std::string& version);

}  // namespace qelo
