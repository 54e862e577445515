// The agent's credential: an API key as it is, or the token that signing in
// with an account's e-mail and password gives.
//
//   auto token = agentcore::ResolveAuthToken(ctx, {.Server = server, .Email = email,
//                                                  .Password = password});
//   if (!token.ok()) ...   // "missing email", "login failed: ..."
#pragma once

#include <string>

#include "base/context.h"
#include "base/errors.h"
#include "base/http_client.h"

namespace agentcore {

struct AuthConfig {
  std::string Server;
  std::string APIKey;
  std::string Email;
  std::string Password;  // sent exactly as given
  // null: the agent's cloud client (cloudAPIClient: 30 s, the environment's
  // proxy). Any client's sign-in ends within the cloud API's time bound.
  const base::http::Client* Client = nullptr;
};

// The API key when one is set (nothing is sent); otherwise signs in.
base::Result<std::string> ResolveAuthToken(const base::Context& ctx, const AuthConfig& cfg);

// POST /v1/auth/login; the trimmed "token" of the answer.
base::Result<std::string> loginUserToken(const base::Context& ctx, const std::string& server,
                                         const std::string& email, const std::string& password,
                                         const base::http::Client* client);

}  // namespace agentcore
