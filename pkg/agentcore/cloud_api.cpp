/*
 * Gives the computer a stable identity and carries the agent's requests to the cloud service. The
 * identity is a hash over the hardware UUID that ioreg prints, or over the host name when there is
 * none. Requests go through doCloudRequest, which bounds their time and the size of error bodies;
 * registerAgent builds on it and turns error statuses into errors with errStatusResponse. The
 * ioreg path is process-wide and guarded by a mutex, and the two HTTP clients are shared by all
 * callers.
 */
#include "pkg/agentcore/cloud_api.h"

#include <re2/re2.h>
#include <unistd.h>

#include <climits>
#include <mutex>
#include <optional>

#include "base/crypto.h"
#include "base/fs.h"
#include "base/http.h"
#include "base/process.h"
#include "base/strings.h"
#include "pkg/agentcore/timings.h"

namespace agentcore {

namespace {

constexpr std::string_view kDefaultIoregPath = "/usr/sbin/ioreg";
// Used twice: as the most that registerAgent reads of an error body, and as the most that
// errStatusResponse decodes of any answer.
constexpr size_t kStatusBodyLimit = 16384;

struct errorBody {
  std::string Message;
};
BASE_JSON_FIELDS(errorBody, (Message, "message"))

struct registerReq {
  std::string Hostname;
  std::string ComputerUID;
  std::string Version;
};
BASE_JSON_FIELDS(registerReq, (Hostname, "hostname"), (ComputerUID, "computer_uid"),
                 (Version, "version"))

// Ends the transfer of an error body once enough of it has arrived.
const base::Error& errErrorBodyRead = base::NewSentinel("error body read far enough");

std::mutex& ioregMu() {
  static std::mutex mu;
  return mu;
}
// Never destroyed: a run deriving the computer's identity while the process
// exits finds it whole.
std::string& ioregSetting() {
  static auto* path = new std::string(kDefaultIoregPath);
  return *path;
}

}  // namespace

std::string LocalHostname() {
  // Zeroed and one byte longer than the size passed on, so the name ends in a null even if
  // gethostname cuts it short.
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof(name) - 1) != 0) return "local-agent";
  std::string host(name);
  if (base::TrimSpace(host).empty()) return "local-agent";
  return host;
}

std::string DeriveComputerID(const std::string& hostname) {
  std::string source = detectMachineFingerprint();
  // With the fallback the identity follows the host name, so renaming the computer then changes
  // its UID.
  if (source.empty()) source = hostname;
  // Every part goes into the hash: changing one, their order or the separator would give every
  // computer a new UID.
  return stableID("comp", base::Join({"darwin", "amd64", source}, "|"));
}

std::string statusErr::Text() const {
  return "unexpected status: " + base::http::StatusText(Code);
}

base::Error newStatusErr(int code) { return base::MakeError<statusErr>(code); }

base::Error errStatusResponse(const base::http::Response& resp) {
  base::Error status = newStatusErr(resp.StatusCode);
  std::string_view body(resp.Body);
  // An object longer than the limit is cut open, fails to decode and yields the bare status.
  if (body.size() > kStatusBodyLimit) body = body.substr(0, kStatusBodyLimit);
  errorBody decoded;
  if (base::json::Unmarshal(body, decoded)) return status;
  std::string message = base::TrimSpace(decoded.Message);
  if (message.empty()) return status;
  return base::Errorf("%w: %s", status, message);
}

std::string stableID(std::string_view prefix, std::string_view text) {
  // For "comp" the result has 29 characters: the prefix, the underscore and 24 of the 64 hex
  // digits.
  return std::string(prefix) + "_" + base::Sha256Hex(text).substr(0, 24);
}

std::string ioregPath() {
  std::lock_guard lock(ioregMu());
  return ioregSetting();
}

void setIoregPath(std::string path) {
  std::lock_guard lock(ioregMu());
  ioregSetting() = path.empty() ? std::string(kDefaultIoregPath) : std::move(path);
}

std::string detectMachineFingerprint() {
  auto out = runCommand(ioregPath(), {"-rd1", "-c", "IOPlatformExpertDevice"});
  // A failed command and output without the UUID both give "", which DeriveComputerID takes as the
  // sign to use the host name.
  if (!out.ok()) return "";
  // Never destroyed: a run still starting while the process exits uses it.
  static const RE2& pattern = *new RE2(R"re("IOPlatformUUID"\s*=\s*"([^"]+)")re");
  std::string uuid;
  if (!RE2::PartialMatch(*out, pattern, &uuid)) return "";
  return base::TrimSpace(uuid);
}

std::string apiURL(std::string_view server, std::string_view path) {
  return base::TrimRight(server, "/") + std::string(path);
}

const base::http::Client& cloudAPIClient() {
  // Made once, so with the real bound; doCloudRequest applies a shorter one
  // that a test puts in force.
  static const auto* client = new base::http::Client(
      {.Timeout = Timings().cloudAPITimeout, .ProxyFromEnvironment = true});
  return *client;
}

const base::http::Client& agentHTTPClient() {
  static const auto* client = new base::http::Client({.ProxyFromEnvironment = true});
  return *client;
}

base::Result<base::http::Response> doCloudRequest(const base::Context& parent,
                                                  const base::http::Client& client,
                                                  const base::http::ClientRequest& req,
                                                  size_t errorBodyLimit) {
  // The client's own bound stands when it is no longer than the call's: its
  // time-out names itself in the error.
  const base::Duration bound = timings().cloudAPITimeout;
  const base::Duration own = client.Options().Timeout;
  base::Context ctx = parent;
  base::CancelFunc release = [] {};
  // A client time-out of zero or less means none. With a bound of 30 s, a client of 5 s keeps its
  // own; with a bound of 300 ms, a client of 30 s gets the shorter context.
  if (own <= base::Duration() || own > bound) {
    base::ContextWithCancel bounded = base::WithTimeout(parent, bound);
    ctx = bounded.ctx;
    release = bounded.cancel;
  }
  // Releases the bounded context on every return, after the transfer is over; when no context was
  // made, release does nothing.
  struct releaseOnReturn {
    base::CancelFunc& fn;
    ~releaseOnReturn() { fn(); }
  } releasing{release};

  // Kept outside the transfer, because a Do that fails midway returns only an error, and the
  // status would be lost with it.
  std::optional<base::http::Response> head;
  std::string body;
  base::http::BodyOptions options{
      .OnHeader =
          [&](const base::http::Response& r) {
            head = r;
            return base::Error();
          },
      .OnData =
          [&](std::string_view piece) {
            if (head->StatusCode < 300) {
              body.append(piece);
              return base::Error();
            }
            // The subtraction cannot wrap, as the transfer ends once the limit is reached. With a
            // limit of 4096 and 4000 bytes held, a piece of 200 adds 96, and the sentinel then
            // stops the transfer.
            body.append(piece.substr(0, errorBodyLimit - body.size()));
            return body.size() >= errorBodyLimit ? errErrorBodyRead : base::Error();
          },
  };
  auto resp = client.Do(ctx, req, options);
  if (!resp.ok()) {
    // Without a head, or with a success status, the failure stands and a partial body is dropped.
    // After an error status the head becomes the answer, whether the sentinel, a time-out or a
    // broken connection ended the body.
    if (!head || head->StatusCode < 300) return resp.error();
    resp = std::move(*head);
  }
  resp->Body = std::move(body);
  return resp;
}

base::Result<registerResp> registerAgent(const base::Context& ctx, const std::string& server,
                                         const std::string& credential, const std::string& hostname,
                                         const std::string& computerUID, const std::string& version) {
  auto body = base::json::Marshal(registerReq{hostname, computerUID, version});
  if (!body.ok()) return body.error();
  auto req = base::http::NewRequest("POST", apiURL(server, "/v1/agents/register"), *body);
  if (!req.ok()) return req.error();
  req->Header.Set("Authorization", "Bearer " + credential);
  req->Header.Set("Content-Type", "application/json");
  auto resp = doCloudRequest(ctx, cloudAPIClient(), *req, kStatusBodyLimit);
  if (!resp.ok()) return resp.error();
  // Must come before decoding, as doCloudRequest returns error statuses as ordinary answers.
  if (resp->StatusCode >= 300) return errStatusResponse(*resp);
  registerResp out;
  if (base::Error err = base::json::DecodeFirst(resp->Body, out)) return err;
  return out;
}

base::Result<std::string> runCommand(const std::string& path, const std::vector<std::string>& args) {
  base::CommandOutput out = base::RunCommand(base::Background(), {.Path = path, .Args = args});
  if (!out.Err) return base::TrimSpace(out.Output);
  // Names the program without its folder and keeps the cause in the chain through %w.
  return base::Errorf("%s %v failed: %w, output=%s", base::fs::Base(path), args, out.Err,
                      base::TrimSpace(out.Output));
}

}  // namespace agentcore
