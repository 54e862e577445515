// Where the application keeps its files: "config.json", "agent.log" and the
// agent's job ledgers in "orvanta/agent-client" under the user's
// configuration folder.
#pragma once

#include <sys/types.h>

#include <string>

#include "base/errors.h"
#include "base/fs.h"

namespace agentclient {

// The folder holds the sign-in token, so only its owner may look inside.
inline constexpr mode_t kAppDirMode = 0700;

// "<user config folder>/orvanta/agent-client"; an error without a home folder.
inline base::Result<std::string> appDataDir() {
  auto config = base::fs::UserConfigDir();
  if (!config.ok()) return config.error();
  return base::fs::Join(*config, "orvanta", "agent-client");
}

}  // namespace agentclient
