#include "qelo/dialog.h"

#include <gtest/gtest.h>

#include "base/chan.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/task.h"
#include "qelo/app.h"
#include "qelo/harness_test.h"
#include "qelo/scenario_test.h"

namespace qelo {
namespace {

using scenario::note;

// Asks from another thread while this (the main) thread turns the fake loop.
base::Result<MessageResult> askFromAnotherThread(std::function<base::Result<MessageResult>()> ask) {
  base::Chan<base::Result<MessageResult>> done(1);
  base::Go([ask, done] { done.Send(ask()); });
  for (int i = 0; i < 1000; i++) {
    if (!fake()->Idle()) {
      fake()->Step();
      continue;
    }
    std::optional<base::Result<MessageResult>> r;
    if (base::Select({base::Recv(done, &r), base::After(10 * base::Millisecond)}) == 0) return *r;
  }
  return base::NewError("the message box was never answered");
}

TEST(DialogMessage, ButtonsCancelIndexAndAnswers) {
  struct Case {
    const char* name;
    MessageOptions options;
    std::optional<platform::MessageBoxResult> answer;  // none: dismissed
    std::string shown;  // buttons / default / cancel as the backend got them
    std::string want;   // button and check box, or the error
  } cases[] = {
      {"no buttons: one OK; dismissed is button 0", {.Message = "Saved"}, std::nullopt, "OK/0/0", "0 false"},
      {"Yes and No: out of range is No", {.Buttons = {"Yes", "No"}}, platform::MessageBoxResult{5, false},
       "Yes,No/0/1", "1 false"},
      {"Save, Don't Save, Cancel: -1 is Cancel", {.Buttons = {"Save", "Don't Save", "Cancel"}, .DefaultButton = 0},
       platform::MessageBoxResult{-1, false}, "Save,Don't Save,Cancel/0/2", "2 false"},
      {"cancel found ignoring case", {.Buttons = {"Retry", "CANCEL"}}, std::nullopt, "Retry,CANCEL/0/1", "1 false"},
      {"OK and Later: the first is the cancel index", {.Buttons = {"OK", "Later"}}, platform::MessageBoxResult{2, false},
       "OK,Later/0/0", "0 false"},
      {"an explicit cancel button wins", {.Buttons = {"A", "No", "C"}, .DefaultButton = 2, .CancelButton = 2},
       platform::MessageBoxResult{3, false}, "A,No,C/2/2", "2 false"},
      {"an answer in range is kept", {.Buttons = {"Yes", "No"}}, platform::MessageBoxResult{0, false}, "Yes,No/0/1",
       "0 false"},
      {"the check box's final state", {.CheckboxLabel = "Don't ask again"}, platform::MessageBoxResult{0, true},
       "OK/0/0", "0 true"},
  };
  for (const Case& c : cases) {
    size_t before = fake()->ShownDialogs().size();
    if (c.answer) fake()->ScriptMessageBox(*c.answer);
    base::Result<MessageResult> got = askFromAnotherThread([o = c.options] { return Dialog.Message(o); });
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Text();
    EXPECT_EQ(base::Sprintf("%d %t", got->Button, got->CheckboxChecked), c.want) << c.name;
    std::vector<testsupport::FakeDialog> shown = fake()->ShownDialogs();
    ASSERT_EQ(shown.size(), before + 1) << c.name;
    const platform::MessageBoxOptions& o = shown.back().message;
    EXPECT_EQ(base::Sprintf("%s/%d/%d", base::Join(o.Buttons, ","), o.DefaultID, o.CancelID), c.shown) << c.name;
  }
}

TEST(DialogMessage, ErrorBoxesAndBackendErrors) {
  size_t before = fake()->ShownDialogs().size();
  base::Result<MessageResult> got = askFromAnotherThread([] { return Dialog.Error("Printing failed", "PRINTER_OFFLINE"); });
  ASSERT_TRUE(got.ok());
  const platform::MessageBoxOptions o = fake()->ShownDialogs().at(before).message;
  EXPECT_EQ(o.Type, "error");
  EXPECT_EQ(o.Message, "Printing failed");
  EXPECT_EQ(o.Detail, "PRINTER_OFFLINE");
  EXPECT_EQ(o.Buttons, std::vector<std::string>{"OK"});

  fake()->ScriptMessageBox({0, false}, base::NewError("alert failed"));
  got = askFromAnotherThread([] { return Dialog.Message({.Title = "t"}); });
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text(), "alert failed");
}

TEST(DialogDeathTest, OnTheMainThreadAndAfterTheLoop) {
  EXPECT_EXIT(scenario::run(
                  [] {
                    App.WhenReady([] {
                      fake()->ScriptMessageBox({1, true});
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
                    note(base::Sprintf("shown=%d", int(fake()->ShownDialogs().size())));
                  }),
              testing::ExitedWithCode(0), scenario::trace("main:1,true late(qelo: the event loop has stopped) shown=1"));
}

}  // namespace
}  // namespace qelo
