// Message boxes.
//
// Message shows a box and waits for the answer: off the main thread by
// blocking, on the main thread by keeping the native loop turning until the
// user has answered. A dismissed box answers the cancel button.
//
//   auto r = qelo::Dialog.Message({.Type = "warning", .Message = "Sign out?", .Buttons = {"Sign Out", "Cancel"}});
//   if (r.ok() && r->Button == 0) signOut();
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/errors.h"

namespace qelo {

class Window;

// "error", "warning" or any other kind, passed on to the system.
using MessageType = std::string;

struct MessageOptions {
  std::shared_ptr<Window> Parent;  // shown as a sheet on it; none for a free box
  MessageType Type;
  std::string Title;
  std::string Message;
  std::string Detail;
  std::vector<std::string> Buttons;  // none: one button "OK"
  int DefaultButton = 0;             // answers Return
  // Answers Escape and dismissal; 0 means the first button named "Cancel" or
  // "No" (any case), else the first button.
  int CancelButton = 0;
  std::string CheckboxLabel;  // empty: no check box
  bool CheckboxChecked = false;
};

struct MessageResult {
  int Button = 0;  // the index of the chosen button
  bool CheckboxChecked = false;
};

class DialogModule {
 public:
  base::Result<MessageResult> Message(MessageOptions options);
  // Message with the type "error".
  base::Result<MessageResult> Error(const std::string& message, const std::string& detail);

 private:
  base::Result<MessageResult> message(MessageOptions options, const char* op);
};

// The process's dialog service.
extern DialogModule Dialog;

}  // namespace qelo
