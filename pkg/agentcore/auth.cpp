/*
 * Settles which credential the agent uses, spending a network call only when no key is configured.
 * ResolveAuthToken does the local checks first and hands a complete e-mail and password to
 * loginUserToken, which posts them as JSON through doCloudRequest and cuts the answer down to a
 * non-empty token. From the sending on, errors start with "login failed: "; those of building the
 * request pass through unchanged.
 */
#include "pkg/agentcore/auth.h"

#include "base/format.h"
#include "base/json.h"
#include "base/strings.h"
#include "pkg/agentcore/cloud_api.h"

namespace agentcore {

namespace {

constexpr size_t kLoginErrorBodyLimit = 4096;

struct loginReq {
  std::string Email;
  std::string Password;
};
BASE_JSON_FIELDS(loginReq, (Email, "email"), (Password, "password"))

struct loginResp {
  std::string Token;
};
BASE_JSON_FIELDS(loginResp, (Token, "token"))

}  // namespace

base::Result<std::string> ResolveAuthToken(const base::Context& ctx, const AuthConfig& cfg) {
  std::string key = base::TrimSpace(cfg.APIKey);
  if (!key.empty()) return key;
  // An e-mail of white space alone becomes empty here and counts as missing. The password is not
  // trimmed, so a single space is a password.
  std::string email = base::ToLower(base::TrimSpace(cfg.Email));
  if (email.empty() && cfg.Password.empty()) {
    return base::NewError("missing credentials: set api key or email/password");
  }
  if (email.empty()) return base::NewError("missing email");
  if (cfg.Password.empty()) return base::NewError("missing password");
  return loginUserToken(ctx, cfg.Server, email, cfg.Password, cfg.Client);
}

base::Result<std::string> loginUserToken(const base::Context& ctx, const std::string& server,
                                         const std::string& email, const std::string& password,
                                         const base::http::Client* client) {
  const base::http::Client& c = client ? *client : cloudAPIClient();
  auto body = base::json::Marshal(loginReq{email, password});
  if (!body.ok()) return body.error();
  auto req = base::http::NewRequest("POST", apiURL(server, "/v1/auth/login"), *body);
  if (!req.ok()) return req.error();
  req->Header.Set("Content-Type", "application/json");
  auto resp = doCloudRequest(ctx, c, *req, kLoginErrorBodyLimit);
  if (!resp.ok()) return base::Errorf("login failed: %w", resp.error());
  // An error status comes back as an answer, not as a failed call. %w keeps the statusErr in the
  // chain, where isAgentAuthFailure looks for it.
  if (resp->StatusCode >= 300) {
    return base::Errorf("login failed: %w: status=%d body=%s", newStatusErr(resp->StatusCode),
                        resp->StatusCode, base::TrimSpace(resp->Body));
  }
  loginResp decoded;
  if (base::Error err = base::json::DecodeFirst(resp->Body, decoded)) {
    return base::Errorf("login failed: %w", err);
  }
  std::string token = base::TrimSpace(decoded.Token);
  if (token.empty()) return base::NewError("login failed: response missing token");
  return token;
}

}  // namespace agentcore
