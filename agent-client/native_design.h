// The agent window's look and frame: the agent theme derived from the
// toolkit's theme on every pass, and the small blocks the pages share (a
// titled card, a coloured status pill). The shell itself (sidebar, header,
// notices, page body) is nativeUI::view in native_design.cpp.
//
//   ui::Theme agent = agentclient::nativeTheme(*c.Theme());
//   c.SetTheme(&agent);                       // must outlive the pass
//   agentclient::card(c, "Account", [&] { ui::Text(c, "…"); });
//   agentclient::statusPill(c, "Online", c.Theme()->Success);
#pragma once

#include <string>
#include <string_view>

#include "qelo/ui/element.h"
#include "qelo/ui/func.h"
#include "qelo/ui/theme.h"

namespace agentclient {

// A copy of base with the agent's colours, radius, spacing and text size:
// the agent's accent and 13-point text hold whatever the system prefers.
ui::Theme nativeTheme(const ui::Theme& base);

// A full-width card: the title (left out when empty), then what body builds.
ui::Element card(ui::Context& c, std::string_view title, const ui::Func<void()>& body);

// The icon of nativeIcons under key, sized by its font size.
ui::Element nativeIcon(ui::Context& c, std::string_view key);

// A small label in colour on a faint background of the same colour, with the
// text as its tooltip.
ui::Element statusPill(ui::Context& c, const std::string& text, ui::Color colour);

}  // namespace agentclient
