// The status-bar icon: a 64 × 64 PNG of a printer in black on transparency,
// shown as a template image so that the menu bar tints it.
#pragma once

#include <string_view>

namespace agentclient {

extern const std::string_view trayIconPNG;

}  // namespace agentclient
