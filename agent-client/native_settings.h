// The agent window's forms: the setup page (nativeUI::setupView), where the
// user picks the server, names the computer and signs in, and the settings
// page (nativeUI::settingsView): language, server, background services,
// updates, facts about this computer and signing out, in titled cards of rows.
//
//   agentclient::settingsGroup(c, "Appearance", [&] {
//     agentclient::settingsRow(c, "Language", "", true, [&] { ui::Select(c, &language, options); });
//   });
#pragma once

#include <cstdint>
#include <string>

#include "qelo/ui/func.h"

namespace ui {
class Context;
}

namespace agentclient {

// The segment of the region control that shows server: 0 for the default
// endpoint, 1 for the China acceleration endpoint, -1 for any other address
// (the control shows the first segment then). Only exact equality counts.
int64_t serverRegion(const std::string& server);

// A titled card of the settings page; body builds its rows.
void settingsGroup(ui::Context& c, const std::string& title, const ui::Func<void()>& body);
// One row of a settings card: the label and an optional description (a line
// feed starts a second line) on the left, what control builds on the right.
// Every row but a card's first has a divider above it.
void settingsRow(ui::Context& c, const std::string& label, const std::string& description, bool first,
                 const ui::Func<void()>& control);

}  // namespace agentclient
