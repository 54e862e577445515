// A platform::AppHandler that ignores every callback, for tests and
// benchmarks that drive a backend without the framework's application and
// override only what they watch:
//
//   class queueHandler final : public testsupport::NullAppHandler {
//     void Dispatch() override { qelo::mainQueue().drain(); }
//   };
#pragma once

#include <string>
#include <vector>

#include "qelo/internal/platform/backend.h"

namespace testsupport {

class NullAppHandler : public platform::AppHandler {
 public:
  void Activated(bool) override {}
  void DidBecomeActive() override {}
  void DidResignActive() override {}
  void Dispatch() override {}
  void DisplaysChanged() override {}
  void HotkeyPressed(int) override {}
  void MenuItemClicked(int) override {}
  void NotificationClicked(const std::string&) override {}
  void OpenFiles(const std::vector<std::string>&) override {}
  void OpenURLs(const std::vector<std::string>&) override {}
  void PowerEvent(const std::string&) override {}
  // Lets a quit go on.
  bool QuitRequested() override { return true; }
  void Ready() override {}
  void Terminating() override {}
  void ThemeChanged() override {}
};

}  // namespace testsupport
