// orvanta-agent: the desktop agent. Threads still working when the main loop
// ends (an agent run, an update check) are not waited for, so the process ends
// without running static destructors under them.
#include <cstdio>
#include <cstdlib>

#include "agent-client/main.h"

int main(int argc, char** argv) {
  int status = agentclient::Main(std::vector<std::string>(argv + 1, argv + argc));
  std::fflush(nullptr);
  std::quick_exit(status);
}
