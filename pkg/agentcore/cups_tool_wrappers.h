// Tools of the CUPS tools' names first on PATH, for the tests that run the
// real tools against a private cupsd: while a file is there, the calls of a
// tool whose arguments match a pattern fail as a tool that cannot reach its
// scheduler does; every other call is the real tool's.
//
//   cupsToolWrappers wrappers;
//   wrappers.failWhile("lpq", "*");        // each call of lpq, ...
//   wrappers.startFailing();               // ... from now on
//   ... wrappers.failedCalls() ...
//   wrappers.stopFailing();
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "base/format.h"
#include "base/fs.h"
#include "base/strings.h"
#include "pkg/agentcore/agent_test_util.h"
#include "testsupport/scoped_env.h"

namespace agentcore::agenttest {

class cupsToolWrappers {
 public:
  cupsToolWrappers() : dir_("cups-wrappers-*") {
    const char* path = std::getenv("PATH");
    realPath_ = path ? path : "";
    path_.emplace("PATH", (dir_.path() + ":" + realPath_).c_str());
  }

  // While failing, the calls of tool whose arguments match pattern (a shell
  // case pattern, tried on " <arguments> ") fail, each noted in
  // failedCalls(). A later call for the same tool replaces the pattern.
  void failWhile(const std::string& tool, const std::string& pattern) {
    ASSERT_FALSE(dir_.path().empty());
    std::string real;
    for (const std::string& dir : base::Split(realPath_, ":")) {
      if (!dir.empty() && ::access(base::fs::Join(dir, tool).c_str(), X_OK) == 0) {
        real = base::fs::Join(dir, tool);
        break;
      }
    }
    ASSERT_FALSE(real.empty()) << tool << " not found";
    const std::string script = base::Sprintf(
        "#!/bin/sh\n"
        "if [ -e %s ]; then case \" $* \" in %s)\n"
        "  echo \"%s $*\" >> %s; echo '%s: Unable to connect to server' >&2; exit 1;; esac; fi\n"
        "exec %s \"$@\"\n",
        failing(), pattern, tool, dir_.join("failed"), tool, real);
    const std::string wrapper = dir_.join(tool);
    ASSERT_FALSE(base::fs::WriteFile(wrapper, script, 0755));
    ASSERT_FALSE(base::fs::Chmod(wrapper, 0755));
  }

  void startFailing() { ASSERT_FALSE(base::fs::WriteFile(failing(), "", 0644)); }
  void stopFailing() { ASSERT_FALSE(base::fs::Remove(failing())); }
  // While this file is there, the wrapped calls fail.
  std::string failing() const { return dir_.join("failing"); }
  size_t failedCalls() const {
    std::string calls = base::TrimSpace(base::fs::ReadFile(dir_.join("failed")).value_or(""));
    return calls.empty() ? 0 : base::Split(calls, "\n").size();
  }
  void forgetFailedCalls() { (void)base::fs::Remove(dir_.join("failed")); }

 private:
  TempFolder dir_;
  std::string realPath_;
  std::optional<testsupport::ScopedEnv> path_;
};

}  // namespace agentcore::agenttest
