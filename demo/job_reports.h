// What the stand-in cloud service heard of a dispatched job: the statuses of
// its "job.status" reports, in order. Shared by the demo programs.
//
//   demo::jobReports heard = demo::waitForJobEnd(cloud, 60 * base::Second);
//   if (heard.finished && heard.statuses.back() == "completed") ...
#pragma once

#include <string>
#include <vector>

#include "base/format.h"
#include "base/strings.h"
#include "base/time.h"
#include "testsupport/fake_cloud.h"

namespace demo {

// "printing", "completed" or "failed" as a frame reports it; "" for others.
inline std::string jobStatus(const std::string& frame) {
  for (const char* status : {"printing", "completed", "failed"}) {
    if (base::Contains(frame, base::Sprintf("\"status\":\"%s\"", status))) return status;
  }
  return "";
}

struct jobReports {
  bool finished = false;              // a final status arrived in time
  std::vector<std::string> statuses;  // every job.status heard, in order
};

// Waits up to bound for a final status, then lists what was heard.
inline jobReports waitForJobEnd(const testsupport::FakeCloud& cloud, base::Duration bound) {
  jobReports out;
  out.finished = cloud.WaitForFrame(
      [](const testsupport::FakeFrame& f) {
        std::string s = jobStatus(f.Text);
        return s == "completed" || s == "failed";
      },
      bound);
  for (const auto& f : cloud.Frames()) {
    if (f.Kind == testsupport::FrameKind::Text && base::Contains(f.Text, "job.status")) {
      out.statuses.push_back(jobStatus(f.Text));
    }
  }
  return out;
}

}  // namespace demo
