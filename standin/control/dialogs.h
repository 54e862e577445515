// Test control of AppKit's dialogs: alerts, open and save panels, and the
// uniform type table behind their allowed content types.
//
// Each dialog shown takes the next scripted answer, in the order scripted.
// A modal run (runModal) nests the main loop in the modal-panel mode until
// the answer ends it; a sheet completes on a later turn of the loop. Without
// an answer left, an alert is closed by its first button and a panel is
// cancelled.
//
//   standin::dialogs::Script({.Key = "\x1b"});           // Escape on the next alert
//   standin::dialogs::Script({.Paths = {"/tmp/a.png"}});  // OK on the next panel
//   standin::dialogs::Script({.Then = [&] { backend.Quit(); }, .Stay = true});
//   ... show them ...
//   EXPECT_EQ(standin::dialogs::Shown()[0].Keys[2], "\x1b");
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace standin::dialogs {

struct Answer {
  // Alert: the button clicked, 0 for the first. Ignored when Key is set.
  int Button = 0;
  // Alert: a key pressed instead of a click ("\r" Return, "\x1b" Escape):
  // it clicks the button with that key equivalent; when none has it, the
  // key is ignored and the dialog takes the next answer.
  std::optional<std::string> Key;
  // Panel: OK with these paths (a save panel takes the first); Cancel when
  // Cancel is set.
  std::vector<std::string> Paths;
  bool Cancel = false;
  // The user ticks (true) or clears the alert's suppression check box.
  std::optional<bool> Checkbox;
  // The user types this into the alert's text field (its accessory view).
  std::optional<std::string> Text;
  // Runs on the main thread once the dialog is up, before it is answered.
  std::function<void()> Then;
  // The dialog is not answered: it stays until the application ends it
  // (abortModal, stopModal) — together with Then, "once the main queue ran this".
  bool Stay = false;
};
void Script(Answer answer);

// A dialog as the application configured it when it was shown.
struct Dialog {
  std::string Kind;  // "alert", "open", "save"
  bool Sheet = false;  // shown with beginSheetModalForWindow:completionHandler:
  // Alerts.
  int64_t Style = 0;  // 0 warning, 1 informational, 2 critical
  std::string Message;
  std::optional<std::string> Informative;  // none when never set
  std::vector<std::string> Buttons;
  std::vector<std::string> Keys;  // each button's key equivalent
  bool Suppression = false;
  std::string SuppressionTitle;
  int64_t SuppressionState = 0;
  // The accessory text field: its text and size ("280x24"), and whether it
  // is the window's initial first responder.
  std::optional<std::string> FieldText;
  std::string FieldSize;
  bool FieldFocused = false;
  // Panels: what was set, by property name without "set" ("title",
  // "canChooseFiles", "directoryURL", "allowedContentTypes", ...). Booleans
  // are "YES" or "NO", URLs their path, arrays their items joined by ",".
  std::map<std::string, std::string> Settings;
};
// Every dialog shown since the last world::Reset, in order.
std::vector<Dialog> Shown();

}  // namespace standin::dialogs
