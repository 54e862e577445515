// Where the application keeps its files: "config.json", "agent.log" and the
// agent's job ledger "job-ledger" in "orvanta/agent-client" under the user's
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

// Where the agent keeps what it knows of its jobs across runs; an error
// without a home folder.
inline base::Result<std::string> jobLedgerPath() {
  auto dir = appDataDir();
  if (!dir.ok()) return dir.error();
  return base::fs::Join(*dir, "job-ledger");
}

}  // namespace agentclient
