// What the operating system does to a running application, and what it saw
// the application do, for framework tests that run on either backend: the
// in-process FakeBackend, or the macOS backend over the stand-in of the
// system frameworks.
//
//   testsupport::SystemDriver& system = driver();    // one per test binary
//   qelo::App.WhenReady([&] {
//     system.OpenURLs({"orvanta://print"});
//     system.Post([] { qelo::App.Quit(); });         // after the URLs arrived
//   });
//   qelo::App.Run();
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

class FakeBackend;

class SystemDriver {
 public:
  virtual ~SystemDriver() = default;

  // ---- actions; any thread, carried out on the main thread in order
  // The system asks the application to quit, as the Dock's Quit or a log-out does.
  virtual void RequestQuit() = 0;
  // The application is told to terminate, as by the application menu's Quit:
  // it negotiates like a quit and the loop ends only when that goes ahead.
  virtual void Terminate() = 0;
  // URLs handed to the running application.
  virtual void OpenURLs(std::vector<std::string> urls) = 0;
  // A click on the Dock icon of the running application.
  virtual void Reopen(bool hasVisibleWindows) = 0;
  // Runs fn on the main thread after the actions queued before it.
  virtual void Post(std::function<void()> fn) = 0;

  // ---- records
  // Nothing waits for the main thread: no queued action, event or wake-up.
  virtual bool Idle() = 0;
  // How many times the main thread has begun waiting for the system.
  virtual int Waits() = 0;
};

std::unique_ptr<SystemDriver> NewFakeSystemDriver(std::shared_ptr<FakeBackend> fake);
// The stand-in's system, which the default backend runs on.
std::unique_ptr<SystemDriver> NewStandinSystemDriver();

}  // namespace testsupport
