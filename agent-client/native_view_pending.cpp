// The window's content until the shell and its pages land: an empty window,
// so start-up and the controller can be wired and tested already.
#include "agent-client/native_ui.h"

namespace agentclient {

void nativeUI::view(ui::Context&) {}

}  // namespace agentclient
