// Speaking to the cloud service before any job arrives, and the small
// facilities the rest of the agent shares: the computer's identity, stable
// identifiers, registration, the error of an HTTP status, running external
// tools and writing log lines into the log hook.
//
//   agentcore::logf(hooks, "info", "registered computer=%s", resp.ComputerID);
//   auto out = agentcore::runCommand("lpstat", {"-p"});
//   if (agentcore::isAgentAuthFailure(err)) ...   // a statusErr 401/403 somewhere in the chain
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/errors.h"
#include "base/format.h"
#include "base/http_client.h"
#include "base/json.h"
#include "base/time.h"
#include "pkg/agentcore/agent.h"

namespace agentcore {

// The service's address when the configuration names none.
inline constexpr std::string_view kDefaultServer = "https://api.orvanta.io";
// The China acceleration endpoint, the second region a user can choose at
// setup and in the settings: like the default, an https URL of its host alone.
inline constexpr std::string_view kChinaAccelerationServer = "https://api-cn.orvanta.io";

// The computer's host name; "local-agent" when it cannot be read or is blank.
std::string LocalHostname();
// The computer UID: stableID("comp", "darwin|amd64|<hardware UUID or host name>").
std::string DeriveComputerID(const std::string& hostname);

// An HTTP answer with a status of 300 or more. Text: "unexpected status: "
// and the status's reason phrase.
class statusErr : public base::ErrorImpl {
 public:
  explicit statusErr(int code) : Code(code) {}
  std::string Text() const override;
  int Code;
};
base::Error newStatusErr(int code);

// The error of an answer with a status of 300 or more: the statusErr, with
// ": " and the body's "message" when its first 16384 bytes are a JSON object
// whose "message" holds more than white space.
base::Error errStatusResponse(const base::http::Response& resp);

// prefix + "_" + the first 24 hex digits of SHA-256(text).
std::string stableID(std::string_view prefix, std::string_view text);

// The machine's hardware UUID from ioreg, or "" when it cannot be read.
std::string detectMachineFingerprint();
// The ioreg program that detectMachineFingerprint runs; tests point it at a
// script. An empty path restores "/usr/sbin/ioreg".
std::string ioregPath();
void setIoregPath(std::string path);

// The registration answer.
struct registerResp {
  std::string ComputerID;
  std::string Token;
  std::string WSURL;
  base::Time ExpiresAt;  // zero when the service gave none
};
BASE_JSON_FIELDS(registerResp, (ComputerID, "computer_id"), (Token, "token"), (WSURL, "ws_url"),
                 (ExpiresAt, "expires_at"))

// Sends req with client, within the cloud API's time bound
// (Timings::cloudAPITimeout) whatever bound the client has of its own, so no
// call to the service, sign-in included, can wait without end. The body of
// an answer with a status of 300 or more is read only up to errorBodyLimit
// bytes, and a failure while it is read only ends it: the answer comes back
// with what had arrived, so a peer whose error body never ends cannot hold
// the call. Other bodies are read whole.
base::Result<base::http::Response> doCloudRequest(const base::Context& ctx,
                                                  const base::http::Client& client,
                                                  const base::http::ClientRequest& req,
                                                  size_t errorBodyLimit);

// Registers this computer with the credential (API key or sign-in token).
base::Result<registerResp> registerAgent(const base::Context& ctx, const std::string& server,
                                         const std::string& credential, const std::string& hostname,
                                         const std::string& computerUID, const std::string& version);

// The server address with trailing "/" removed, followed by path.
std::string apiURL(std::string_view server, std::string_view path);

// The agent's process-wide HTTP clients. Both reach the service through the
// proxy that the environment names, as the WebSocket dial does
// (base::http::ProxyFromEnvironment), and both live as long as the process:
// made on first use and never destroyed, so that a task still using one while
// the process exits (a cancelled run, a job's download) finds it whole.
//
// Sign-in, registration and printer reports: 30 s per request.
const base::http::Client& cloudAPIClient();
// Job content and local print content downloads and the release manifest:
// no overall bound of its own, each call brings one; redirects followed.
const base::http::Client& agentHTTPClient();

// Runs a program (no shell, no time-out) and gives its trimmed output; on
// failure "<name> [args] failed: <cause>, output=<trimmed output>".
base::Result<std::string> runCommand(const std::string& path, const std::vector<std::string>& args);

// Formats a log line into hooks.OnLog; nothing when it is empty.
template <class... Args>
void logf(const Hooks& hooks, std::string_view level, std::string_view format, const Args&... args) {
  if (!hooks.OnLog) return;
  hooks.OnLog(std::string(level), base::Sprintf(format, args...));
}

// True when the chain holds a statusErr of 401 or 403.
bool isAgentAuthFailure(const base::Error& err);

}  // namespace agentcore
