// The program's entry: the images, preview or normal mode, installation, the
// single-instance lock, the diagnostics log, the service and the window's
// controller, the main window, the status-bar menu and the agent, then the
// framework's main loop.
//
//   int main(int argc, char** argv) {
//     int status = agentclient::Main(std::vector<std::string>(argv + 1, argv + argc));
//     std::fflush(nullptr);
//     std::quick_exit(status);   // threads still working never meet destroyed statics
//   }
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent-client/app.h"

namespace qelo {
class Window;
}

namespace agentclient {

class nativeUI;

// "true" in a build made for screenshots and demonstrations forces preview
// mode; release builds carry "false" and leave it to "--preview".
#ifndef ORVANTA_PREVIEW_BUILD
#define ORVANTA_PREVIEW_BUILD "false"
#endif
inline constexpr std::string_view previewBuild = ORVANTA_PREVIEW_BUILD;

// Runs the application on the calling (main) thread and returns its exit
// status once the main loop has ended or start-up stopped early. It does not
// wait for work still running on other threads (an agent run, an update
// check). args leaves the program path out.
int Main(const std::vector<std::string>& args);

// The service's events for the window: each one is handed, in the order it
// was emitted on its thread, to the controller's receive on the main thread,
// and the window draws again afterwards; dropped once the window is gone.
EventSink windowEventSink(std::weak_ptr<qelo::Window> window, std::shared_ptr<nativeUI> ui);

// The status-bar menu's labels, in Simplified Chinese when the window's
// language is "简体中文" when the menu is built, in English otherwise; empty
// for the two separators.
std::vector<std::string> statusMenuLabels(std::string_view language);

}  // namespace agentclient
