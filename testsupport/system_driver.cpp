#include "testsupport/system_driver.h"

#include "standin/control/app.h"
#include "testsupport/fake_backend.h"

namespace testsupport {
namespace {

class fakeDriver final : public SystemDriver {
 public:
  explicit fakeDriver(std::shared_ptr<FakeBackend> fake) : fake_(std::move(fake)) {}

  void RequestQuit() override { fake_->RequestQuit(); }
  // The fake's own Terminate ends the loop without asking; macOS asks first.
  void Terminate() override { fake_->RequestQuit(); }
  void OpenURLs(std::vector<std::string> urls) override { fake_->OpenURLs(std::move(urls)); }
  void Reopen(bool hasVisibleWindows) override { fake_->FireActivated(hasVisibleWindows); }
  void Post(std::function<void()> fn) override { fake_->Post(std::move(fn)); }
  bool Idle() override { return fake_->Idle(); }
  int Waits() override { return fake_->Steps(); }

 private:
  std::shared_ptr<FakeBackend> fake_;
};

class standinDriver final : public SystemDriver {
 public:
  void RequestQuit() override { standin::app::SendQuitEvent(); }
  void Terminate() override { standin::app::Terminate(); }
  void OpenURLs(std::vector<std::string> urls) override { standin::app::OpenURLs(urls); }
  void Reopen(bool hasVisibleWindows) override { standin::app::Reopen(hasVisibleWindows); }
  void Post(std::function<void()> fn) override { standin::app::Perform(std::move(fn)); }
  bool Idle() override { return standin::app::Idle(); }
  int Waits() override { return standin::app::EventWaits(); }
};

}  // namespace

std::unique_ptr<SystemDriver> NewFakeSystemDriver(std::shared_ptr<FakeBackend> fake) {
  return std::make_unique<fakeDriver>(std::move(fake));
}

std::unique_ptr<SystemDriver> NewStandinSystemDriver() { return std::make_unique<standinDriver>(); }

}  // namespace testsupport
