/*
 * Shows a message box through the backend and turns its callback into a return value. Message and
 * Error both end in the private message, which settles the buttons and the cancel index, posts the
 * display to the main loop and waits on a channel for the answer.
 */
#include "qelo/dialog.h"

#include <memory>

#include "base/chan.h"
#include "base/strings.h"
#include "qelo/app_internal.h"
#include "qelo/app_services.h"
#include "qelo/backend.h"
#include "qelo/loop.h"

namespace qelo {

DialogModule Dialog;

namespace {

// An explicit 0 cannot be told from an unset one, so it goes through the label search too: {"Yes",
// "No"} with 0 gives 1, {"OK", "Later"} gives 0.
int cancelIndex(const std::vector<std::string>& buttons, int chosen) {
  if (chosen != 0) return chosen;
  for (size_t i = 0; i < buttons.size(); i++) {
    std::string label = base::ToLower(buttons[i]);
    if (label == "cancel" || label == "no") return static_cast<int>(i);
  }
  return 0;
}

}  // namespace

base::Result<MessageResult> DialogModule::Message(MessageOptions options) {
  return message(std::move(options), "Dialog.Message");
}

base::Result<MessageResult> DialogModule::Error(const std::string& message, const std::string& detail) {
  return this->message({.Type = "error", .Message = message, .Detail = detail}, "Dialog.Error");
}

base::Result<MessageResult> DialogModule::message(MessageOptions o, const char* op) {
  requireInitialized(op);
  std::vector<std::string> buttons = o.Buttons.empty() ? std::vector<std::string>{"OK"} : o.Buttons;
  int cancel = cancelIndex(buttons, o.CancelButton);
  int count = static_cast<int>(buttons.size());
  // Lives until the answer, however long the backend keeps the options.
  auto box = std::make_shared<platform::MessageBoxOptions>(platform::MessageBoxOptions{
      .Type = o.Type,
      .Title = o.Title,
      .Message = o.Message,
      .Detail = o.Detail,
      .Buttons = std::move(buttons),
      .DefaultID = o.DefaultButton,
      .CancelID = cancel,
      .CheckboxLabel = o.CheckboxLabel,
      .CheckboxChecked = o.CheckboxChecked,
  });

  struct result {
    MessageResult res;
    base::Error err;
  };
  base::Chan<result> slot(1);
  bool posted = postMain([slot, box, parent = o.Parent, count, cancel] {
    backend()->Dialogs()->ShowMessageBox(
        nativeWindow(parent), box.get(), [slot, box, count, cancel](platform::MessageBoxResult r, base::Error err) {
          // An answer outside the buttons counts as a dismissal: with two buttons and cancel 1, a
          // response of 5 or -1 becomes 1.
          int button = r.Response < 0 || r.Response >= count ? cancel : r.Response;
          deliver(slot, result{{button, r.CheckboxChecked}, std::move(err)});
        });
  });
  // A refused post will not run the lambda, so nothing would ever fill the slot.
  if (!posted) return errLoopStopped;
  result r = await(slot);
  if (r.err) return r.err;
  return r.res;
}

}  // namespace qelo
