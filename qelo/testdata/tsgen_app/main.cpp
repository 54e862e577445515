// An application for the declarations generator's tests: run with
// QELO_GENERATE set, it writes the declarations of what it binds and ends.
#include <cstdio>
#include <string>

#include "qelo/app.h"
#include "qelo/service.h"
#include "qelo/testdata/tsgen_app/catalog/shelf.h"
#include "qelo/testdata/tsgen_app/printing/printer.h"

namespace fixtureapp {

// Reports on the agent itself.
struct Status {
  // The agent's version.
  std::string Version() { return "1.0"; }
};

// Sent when a job has printed.
inline const std::string kJobDone = qelo::DeclareEvent<printing::Job>("job:done");
// Sent when the connection to the service changes; true while connected.
inline const std::string kOnline = qelo::DeclareEvent<bool>("connection-changed");

}  // namespace fixtureapp
QELO_SERVICE(fixtureapp::Status, Version);

int main() {
  static printing::Printer printer;
  static catalog::Shelf shelf;
  static fixtureapp::Status status;
  for (base::Error err : {qelo::Bind(&printer), qelo::Bind(&shelf), qelo::Bind(&status)}) {
    if (err) {
      std::fprintf(stderr, "%s\n", err.Text().c_str());
      return 1;
    }
  }
  if (base::Error err = qelo::App.Run()) {
    std::fprintf(stderr, "%s\n", err.Text().c_str());
    return 1;
  }
  return 0;
}
