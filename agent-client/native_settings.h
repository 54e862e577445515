// The agent window's forms: the setup page (nativeUI::setupView), where the
// user picks the server, names the computer and signs in.
#pragma once

#include <cstdint>
#include <string>

namespace agentclient {

// The segment of the region control that shows server: 0 for the default
// endpoint, 1 for the China acceleration endpoint, -1 for any other address
// (the control shows the first segment then). Only exact equality counts.
int64_t serverRegion(const std::string& server);

}  // namespace agentclient
