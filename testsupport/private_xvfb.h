// A private X display for the stand-in's real page engine (WebKitGTK): its
// own Xvfb on a display number no other server holds, stopped when the
// object goes. While it lives, DISPLAY points this process (and what it
// starts) at it, so several test processes can each run their own.
//
//   auto xvfb = testsupport::PrivateXvfb::Start();
//   ASSERT_TRUE(xvfb.ok()) << xvfb.error().Text();
//   ... web views made now show their pages on (*xvfb)->Display() ...
//
// A test binary or a program that shows real pages calls UseRealWebEngine
// once, before its first web view: it selects the real engine and starts a
// private display only when there is none.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/errors.h"
#include "base/process.h"

namespace testsupport {

class PrivateXvfb {
 public:
  // Starts Xvfb and waits (boundedly) until it listens.
  static base::Result<std::unique_ptr<PrivateXvfb>> Start();
  // Stops Xvfb and restores DISPLAY.
  ~PrivateXvfb();
  PrivateXvfb(const PrivateXvfb&) = delete;
  PrivateXvfb& operator=(const PrivateXvfb&) = delete;

  // ":<n>", the value of DISPLAY.
  const std::string& Display() const { return display_; }

 private:
  PrivateXvfb() = default;
  base::Error launch(int number);

  std::string display_;
  std::string log_;
  std::optional<base::Process> process_;
  std::optional<std::string> previousDisplay_;
};

// Web views made from now on run the real page engine, on the display in
// DISPLAY or, when there is none, on a private Xvfb kept until the process
// ends. Any thread, before the first web view.
base::Error UseRealWebEngine();

}  // namespace testsupport
