// Message boxes on a backend: the buttons, default and cancel the system is
// given, and the answers it reports. Built into qelo_test over the fake
// backend and into qelo_darwin_test over the macOS backend on the stand-in;
// answers the system cannot give are in dialog_fake_test.cpp.
#include "qelo/dialog.h"

#include <gtest/gtest.h>

#include "base/chan.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/task.h"
#include "qelo/app.h"
#include "qelo/dialog_test.h"
#include "qelo/harness_test.h"
#include "qelo/scenario_test.h"

namespace qelo {

// The asking thread blocks in its call while this one steps the backend whenever the driver has
// work, and otherwise waits up to 10 ms for the answer. With 1000 rounds, a question that leaves
// the loop idle is given up after about 10 seconds.
base::Result<MessageResult> askFromAnotherThread(std::function<base::Result<MessageResult>()> ask) {
  settle();
  // One slot, so the asking thread can leave its result and end even if this loop has already
  // given up.
  base::Chan<base::Result<MessageResult>> done(1);
  base::Go([ask, done] { done.Send(ask()); });
  for (int i = 0; i < 1000; i++) {
    if (!driver().Idle()) {
      backend()->Step();
      continue;
    }
    std::optional<base::Result<MessageResult>> r;
    // Index 0 means the answer arrived. On the timer the loop goes round again, because the other
    // thread may post its box only after the idle check.
    if (base::Select({base::Recv(done, &r), base::After(10 * base::Millisecond)}) == 0) return *r;
  }
  // An error instead of an endless wait, so the calling test fails with its case's name.
  return base::NewError("the message box was never answered");
}

// Yes and No with default 0 and cancel 1 give "Yes,No/0/1"; a single OK is both default and cancel
// and gives "OK/0".
std::string shownAs(const testsupport::SystemDriver::MessageShown& m) {
  std::string out = base::Sprintf("%s/%d", base::Join(m.buttons, ","), m.defaultButton);
  // A cancel button that is also the default one has no key of its own.
  if (m.cancelButton >= 0 && m.cancelButton != m.defaultButton) out += base::Sprintf("/%d", m.cancelButton);
  return out;
}

namespace {

using scenario::note;

// Checks both directions of one box: what the system was given, through shownAs, and what the
// caller got back. The clicks are valid button indexes, so message hands them on unchanged, even
// when the clicked button is not the cancel one.
TEST(DialogMessage, ButtonsCancelIndexAndAnswers) {
  struct Case {
    const char* name;
    MessageOptions options;
    int button;         // the button clicked
    bool checkbox;      // the check box's state
    std::string shown;  // buttons / default / cancel (when another) as the system got them
    std::string want;   // button and check box
  } cases[] = {
      {"no buttons: one OK", {.Message = "Saved"}, 0, false, "OK/0", "0 false"},
      {"Yes and No: No cancels", {.Buttons = {"Yes", "No"}}, 1, false, "Yes,No/0/1", "1 false"},
      {"Save, Don't Save, Cancel", {.Buttons = {"Save", "Don't Save", "Cancel"}, .DefaultButton = 0}, 2, false,
       "Save,Don't Save,Cancel/0/2", "2 false"},
      {"cancel found ignoring case", {.Buttons = {"Retry", "CANCEL"}}, 0, false, "Retry,CANCEL/0/1", "0 false"},
      {"OK and Later: the first is the cancel index", {.Buttons = {"OK", "Later"}}, 1, false, "OK,Later/0", "1 false"},
      {"an explicit cancel button wins", {.Buttons = {"A", "No", "C"}, .DefaultButton = 2, .CancelButton = 2}, 1,
       false, "A,No,C/2", "1 false"},
      {"the check box's final state", {.CheckboxLabel = "Don't ask again"}, 0, true, "OK/0", "0 true"},
  };
  for (const Case& c : cases) {
    // The driver's list keeps the boxes of earlier cases and tests, so the check is for one more
    // than before, not for a fixed number.
    size_t before = driver().Messages().size();
    driver().AnswerNextMessage(c.button, c.checkbox);
    base::Result<MessageResult> got = askFromAnotherThread([o = c.options] { return Dialog.Message(o); });
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Text();
    EXPECT_EQ(base::Sprintf("%d %t", got->Button, got->CheckboxChecked), c.want) << c.name;
    std::vector<testsupport::SystemDriver::MessageShown> shown = driver().Messages();
    // Stops the test here if no box was added, since back() below would otherwise describe an
    // earlier one.
    ASSERT_EQ(shown.size(), before + 1) << c.name;
    EXPECT_EQ(shownAs(shown.back()), c.shown) << c.name;
  }
}

TEST(DialogMessage, ErrorBoxes) {
  size_t before = driver().Messages().size();
  base::Result<MessageResult> got = askFromAnotherThread([] { return Dialog.Error("Printing failed", "PRINTER_OFFLINE"); });
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(driver().Messages().size(), before + 1);
  // A copy, so it does not depend on how long the list returned by Messages() lives.
  const testsupport::SystemDriver::MessageShown m = driver().Messages().back();
  EXPECT_EQ(m.message, "Printing failed");
  EXPECT_EQ(m.detail, "PRINTER_OFFLINE");
  // Error passes no buttons, so the default single OK is filled in.
  EXPECT_EQ(m.buttons, std::vector<std::string>{"OK"});
}

// Runs a whole application in a child process and compares its exit code and its trace. The first
// box is asked on the main thread, where blocking without turning the loop would leave the posted
// display waiting for ever. The second is asked after the loop has stopped, so postMain refuses it
// and the caller gets an error.
TEST(DialogDeathTest, OnTheMainThreadAndAfterTheLoop) {
  EXPECT_EXIT(scenario::run(
                  [] {
                    App.WhenReady([] {
                      driver().AnswerNextMessage(1, true);
                      auto r = Dialog.Message({.Buttons = {"Yes", "No"}, .CheckboxLabel = "Remember"});
                      note(r.ok() ? base::Sprintf("main:%d,%t", r->Button, r->CheckboxChecked) : r.error().Text());
                      App.Quit();
                    });
                  },
                  [] {
                    scenario::offMain([] {
                      auto r = Dialog.Message({.Message = "late"});
                      note(r.ok() ? "answered" : "late(" + r.error().Text() + ")");
                    });
                    // Still 1: the late box failed before it reached the system.
                    note(base::Sprintf("shown=%d", int(driver().Messages().size())));
                  }),
              testing::ExitedWithCode(0), scenario::trace("main:1,true late(qelo: the event loop has stopped) shown=1"));
}

}  // namespace
}  // namespace qelo
