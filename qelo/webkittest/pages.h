// The real page engine's test fixtures: one application, one Xvfb and one
// WebKitGTK per process (main.cpp runs the application on the main thread and
// the tests on a task of their own), and helpers that open pages and wait on
// them, each wait bounded.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "base/errors.h"
#include "base/json.h"
#include "base/time.h"
#include "qelo/window.h"

namespace webkittest {

// How long a test waits for a page before it fails.
inline constexpr base::Duration kPageBound = 30 * base::Second;

// The fixture pages' folder (testdata/), served as the application's frontend.
std::string PagesDir();

// A window showing url (resolved as Page.LoadURL resolves it) once its
// document's runtime has reported ready; an error when it does not within the bound.
base::Result<std::shared_ptr<qelo::Window>> OpenPage(const std::string& url, qelo::WindowOptions options = {});
// Loads url into the window's page and waits until its document is ready.
base::Error Navigate(const std::shared_ptr<qelo::Window>& w, const std::string& url);
// The script's value as JSON text ("" for undefined), run in the page.
base::Result<std::string> Script(const std::shared_ptr<qelo::Window>& w, const std::string& script);
// The script's value as JSON text, or "error: " and the error's text.
std::string Value(const std::shared_ptr<qelo::Window>& w, const std::string& script);

// A test with a window showing the fixture page of the application's own scheme.
class PageTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string run(const std::string& script) { return Value(w, script); }
  std::shared_ptr<qelo::Window> w;
};

// Runs fn on the main thread (the stand-in's controls are the main thread's)
// and waits for it.
void OnMain(const std::function<void()>& fn);
// Waits until cond holds, checking every few milliseconds; false after the bound.
bool Eventually(const std::function<bool()>& cond, base::Duration bound = kPageBound);
// The resident memory of WebKit's web processes that this process started, in bytes.
size_t WebProcessesResident();

}  // namespace webkittest
