// A host program of the agent core that returns from main while job content
// downloads are still running, as a program that embeds the agent may:
//
//   exit_while_downloading <content base> <ready address> <downloads>
//
// It starts the downloads, each on a task of its own that fetches
// <content base>/v1/agents/jobs/<n>/content again and again, waits until a
// GET of <ready address> is answered (the server answers once the downloads
// are under way), and returns from main. Exit status 0 unless the process
// ends some other way.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/context.h"
#include "base/http_client.h"
#include "base/task.h"
#include "pkg/agentcore/job_worker.h"

// The host's own clean-up at exit takes a moment, as closing its files or
// flushing its log may. Set up before any static object of the process, it
// runs after exit has destroyed all of them, while the downloads go on.
__attribute__((constructor(101))) static void slowCleanUpAtExit() {
  std::atexit([] { ::usleep(20000); });
}

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: exit_while_downloading <content base> <ready address> <downloads>\n");
    return 2;
  }
  const std::string base = argv[1];
  const int downloads = std::atoi(argv[3]);
  for (int i = 0; i < downloads; ++i) {
    base::Go([url = base + "/v1/agents/jobs/" + std::to_string(i) + "/content"] {
      for (;;) (void)agentcore::fetchJobContent(url, "agent-token");
    });
  }
  auto ready = base::http::DefaultClient().Get(base::Background(), argv[2]);
  if (!ready.ok() || ready->StatusCode != 200) {
    std::fprintf(stderr, "the downloads did not start\n");
    return 3;
  }
  return 0;
}
