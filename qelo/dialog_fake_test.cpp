// Message-box answers that only the fake can give: dismissals, answers
// outside the buttons and failures of the backend. qelo_test only.
#include <gtest/gtest.h>

#include "base/format.h"
#include "qelo/dialog.h"
#include "qelo/dialog_test.h"
#include "qelo/harness_test.h"

namespace qelo {
namespace {

// Every answer outside 0..count-1 must come back as the cancel index. For Save, Don't Save, Cancel
// the label search gives 2, so -1 becomes 2; OK and Later have no cancel label, so 2 becomes 0.
TEST(DialogMessageFake, DismissalsAndAnswersOutsideTheButtons) {
  struct Case {
    const char* name;
    MessageOptions options;
    std::optional<platform::MessageBoxResult> answer;  // none: dismissed
    std::string want;
  } cases[] = {
      {"dismissed with one OK is button 0", {.Message = "Saved"}, std::nullopt, "0 false"},
      {"dismissed is the cancel button", {.Buttons = {"Retry", "CANCEL"}}, std::nullopt, "1 false"},
      {"out of range is the cancel button", {.Buttons = {"Yes", "No"}}, platform::MessageBoxResult{5, false},
       "1 false"},
      {"-1 is the cancel button", {.Buttons = {"Save", "Don't Save", "Cancel"}, .DefaultButton = 0},
       platform::MessageBoxResult{-1, false}, "2 false"},
      {"OK and Later: the first is the cancel index", {.Buttons = {"OK", "Later"}},
       platform::MessageBoxResult{2, false}, "0 false"},
      {"an explicit cancel button", {.Buttons = {"A", "No", "C"}, .DefaultButton = 2, .CancelButton = 2},
       platform::MessageBoxResult{3, false}, "2 false"},
  };
  for (const Case& c : cases) {
    // Scripted before the question, since the box is shown and answered while the helper below is
    // still turning the loop.
    if (c.answer) fake()->ScriptMessageBox(*c.answer);
    base::Result<MessageResult> got = askFromAnotherThread([o = c.options] { return Dialog.Message(o); });
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Text();
    EXPECT_EQ(base::Sprintf("%d %t", got->Button, got->CheckboxChecked), c.want) << c.name;
  }
}

TEST(DialogMessageFake, TypeAndBackendErrors) {
  ASSERT_TRUE(askFromAnotherThread([] { return Dialog.Error("Printing failed", ""); }).ok());
  EXPECT_EQ(fake()->ShownDialogs().back().message.Type, "error");

  // Response 0 would be a valid answer on its own. The error has to win, because message looks at
  // the error before it returns the result.
  fake()->ScriptMessageBox({0, false}, base::NewError("alert failed"));
  base::Result<MessageResult> got = askFromAnotherThread([] { return Dialog.Message({.Title = "t"}); });
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text(), "alert failed");
}

}  // namespace
}  // namespace qelo
