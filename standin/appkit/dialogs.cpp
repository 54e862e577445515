// AppKit's dialogs: NSAlert, NSSavePanel and NSOpenPanel. A dialog records how the application set
// it up when it is shown and is answered from the test's script
// (standin/control/dialogs.h), as the user would answer it: runModal nests
// the loop in the modal-panel mode until the answer stops it, a sheet calls
// its completion handler on a later turn.
#include <deque>
#include <mutex>

#include "standin/appkit/appkit.h"
#include "standin/appkit/views.h"
#include "standin/appkit/windows.h"
#include "standin/control/dialogs.h"
#include "standin/foundation/foundation.h"
#include "standin/objc/blocks.h"
#include "standin/system/services.h"

namespace standin {
namespace {

constexpr int64_t kAlertFirstButtonReturn = 1000;
constexpr int64_t kModalResponseOK = 1;
constexpr int64_t kModalResponseCancel = 0;

// answers is a queue that the test fills and the dialogs drain in order; shown grows by one record
// per dialog shown. mu guards both.
struct dialogState {
  std::mutex mu;
  std::deque<dialogs::Answer> answers;
  std::vector<dialogs::Dialog> shown;
};

// Allocated once and not freed, so it stays usable while other statics are being destroyed at
// exit.
dialogState& ds() {
  static auto* d = new dialogState;
  return *d;
}

struct AlertObj : Object {
  std::string message;
  std::optional<std::string> informative;
  int64_t style = 0;
  std::vector<id> buttons;     // retained
  bool showsSuppression = false;
  id suppression = nullptr;    // retained, made when first asked for
  id accessory = nullptr;      // retained
  id window = nullptr;         // retained, made when first asked for
  id firstResponder = nullptr;  // not retained: the window's initial first responder
  ~AlertObj() {
    for (id b : buttons) releaseObj(b);
    releaseObj(suppression);
    releaseObj(accessory);
    releaseObj(window);
  }
  static Class klass;
};
Class AlertObj::klass = nullptr;

// The alert's window: it tells its alert which view gets the focus first.
struct AlertWindowObj : Object {
  AlertObj* alert = nullptr;  // not retained: the alert owns the window
  static Class klass;
};
Class AlertWindowObj::klass = nullptr;

// A panel is itself a window, so it serves as the window of its own modal session. The open panel
// shares this state and differs by kind.
struct SavePanelObj : WindowObj {
  std::string kind;  // "open" or "save"
  std::map<std::string, std::string> settings;
  std::vector<std::string> chosen;
  static Class klass;
};
Class SavePanelObj::klass = nullptr;

AlertObj* alert(id self) { return static_cast<AlertObj*>(self); }
SavePanelObj* panel(id self) { return static_cast<SavePanelObj*>(self); }

// The caller owns the returned button and must keep or release it.
id newButton(const std::string& title) {
  id b = send(reinterpret_cast<id>(classNamed("NSButton")), "alloc");
  b = send(b, "init");
  static_cast<ControlObj*>(b)->text = title;
  return b;
}

// ---- the record of a dialog as shown
dialogs::Dialog describe(id dialog) {
  dialogs::Dialog d;
  if (auto* p = stateOf<SavePanelObj>(dialog)) {
    d.Kind = p->kind;
    d.Settings = p->settings;
    return d;
  }
  AlertObj* a = alert(dialog);
  d.Kind = "alert";
  d.Style = a->style;
  d.Message = a->message;
  d.Informative = a->informative;
  for (id b : a->buttons) {
    d.Buttons.push_back(static_cast<ControlObj*>(b)->text);
    d.Keys.push_back(static_cast<ControlObj*>(b)->keyEquivalent);
  }
  d.Suppression = a->showsSuppression;
  // Title and state are recorded only if the application asked for the button; showsSuppression
  // alone does not create it.
  if (a->suppression) {
    d.SuppressionTitle = static_cast<ControlObj*>(a->suppression)->text;
    d.SuppressionState = static_cast<ControlObj*>(a->suppression)->state;
  }
  // Other controls share ControlObj, so the class check keeps, say, a button used as accessory
  // from being recorded as a text field.
  if (auto* field = stateOf<ControlObj>(a->accessory); field && kindOf(a->accessory, classNamed("NSTextField"))) {
    d.FieldText = field->text;
    d.FieldSize = std::to_string(static_cast<int>(field->frame.size.width)) + "x" + std::to_string(static_cast<int>(field->frame.size.height));
    // The alert only learns its first responder through its window, so the field counts as focused
    // only if the application set it there before showing the alert.
    d.FieldFocused = a->firstResponder == a->accessory;
  }
  return d;
}

// The description is made before the lock is taken, so no messages are sent to application objects
// while it is held.
void record(id dialog, bool sheet) {
  dialogs::Dialog d = describe(dialog);
  d.Sheet = sheet;
  std::lock_guard lock(ds().mu);
  ds().shown.push_back(std::move(d));
}

// ---- answering
dialogs::Answer nextAnswer() {
  std::lock_guard lock(ds().mu);
  if (ds().answers.empty()) return {};
  dialogs::Answer a = std::move(ds().answers.front());
  ds().answers.pop_front();
  return a;
}

// The response the answer gives, or none when it closes nothing (a key
// that no button has).
std::optional<int64_t> apply(id dialog, const dialogs::Answer& answer) {
  if (auto* p = stateOf<SavePanelObj>(dialog)) {
    if (answer.Cancel) return kModalResponseCancel;
    p->chosen = answer.Paths;
    return kModalResponseOK;
  }
  AlertObj* a = alert(dialog);
  // Checkbox and text are applied before the key is looked up, so they stay in effect even when
  // the key matches no button and the dialog remains open.
  if (answer.Checkbox && a->suppression) static_cast<ControlObj*>(a->suppression)->state = *answer.Checkbox ? 1 : 0;
  if (answer.Text) {
    if (auto* field = stateOf<ControlObj>(a->accessory)) field->text = *answer.Text;
  }
  // A key takes precedence over the button index. With the buttons "OK" and "Cancel", Return
  // matches the first and gives 1000, Escape the second and gives 1001.
  if (answer.Key) {
    for (size_t i = 0; i < a->buttons.size(); i++) {
      if (static_cast<ControlObj*>(a->buttons[i])->keyEquivalent == *answer.Key) {
        return kAlertFirstButtonReturn + static_cast<int64_t>(i);
      }
    }
    return std::nullopt;
  }
  // Button counts from zero, so 2 means the third button and gives 1002.
  return kAlertFirstButtonReturn + answer.Button;
}

// Answers the dialog on a later turn of the main loop; finish gets the response.
void answerLater(id dialog, std::function<void(int64_t)> finish) {
  // Keeps the dialog alive until the queued action has run; the release at the end of that action
  // balances it.
  retainObj(dialog);
  systemAction([dialog, finish = std::move(finish)] {
    // Taken when the action runs and not when the dialog is shown, so an answer scripted in
    // between still counts.
    dialogs::Answer answer = nextAnswer();
    // Runs while the dialog is still open, before its controls change or a response is given.
    if (answer.Then) answer.Then();
    // With Stay set, finish is not called, so something else has to end the dialog, for example
    // the application aborting the modal session.
    if (!answer.Stay) {
      if (std::optional<int64_t> response = apply(dialog, answer)) {
        finish(*response);
      } else {
        // The answer closed nothing, so the dialog waits for the next one on another turn. The
        // nested call takes its own retain before this action gives up the present one.
        answerLater(dialog, finish);
      }
    }
    releaseObj(dialog);
  });
}

// Blocks until the session ends and returns its code. The answer has to be queued first, because
// the loop that will run it is the one started by the last line.
int64_t runModalFor(id dialog, id window) {
  record(dialog, false);
  ApplicationObj* app = sharedApp();
  answerLater(dialog, [app, window](int64_t response) {
    // Only the dialog's own session, and not after the application ended it.
    if (app->modal.empty() || app->modal.back()->window != window || app->modal.back()->ended) return;
    // The code passed here becomes the return value of runModalForWindow:, so the caller of
    // runModal gets the scripted response.
    send<void>(app, "stopModalWithCode:", response);
  });
  return send<int64_t>(app, "runModalForWindow:", window);
}

// Returns at once; the handler gets the response on a later turn.
void beginSheet(id self, id handler) {
  record(self, true);
  // The handler may be a block on the caller's stack, which is gone by the time the answer
  // arrives, hence the copy. It is released after its one call.
  id block = handler ? static_cast<id>(_Block_copy(handler)) : nullptr;
  retainObj(self);
  answerLater(self, [self, block](int64_t response) {
    if (block) {
      invokeBlock<void, int64_t>(block, response);
      _Block_release(block);
    }
    releaseObj(self);
  });
}

// ---- NSAlert
id alertWindow(id self, SEL) {
  // Later calls return the same window, so a first responder set through it reaches this alert.
  AlertObj* a = alert(self);
  if (!a->window) {
    a->window = allocInstance(AlertWindowObj::klass);
    static_cast<AlertWindowObj*>(a->window)->alert = a;
  }
  return a->window;
}
void setInitialFirstResponder(id self, SEL, id view) { static_cast<AlertWindowObj*>(self)->alert->firstResponder = view; }

void setMessageText(id self, SEL, id text) { alert(self)->message = stringOf(text); }
void setInformativeText(id self, SEL, id text) { alert(self)->informative = stringOf(text); }
void setAlertStyle(id self, SEL, int64_t style) { alert(self)->style = style; }

// As AppKit does, the first button answers Return and one titled "Cancel" Escape.
id addButtonWithTitle(id self, SEL, id title) {
  AlertObj* a = alert(self);
  id b = newButton(stringOf(title));
  auto* c = static_cast<ControlObj*>(b);
  // Position is tested before the title, so a first button called "Cancel" answers Return and not
  // Escape.
  if (a->buttons.empty()) {
    c->keyEquivalent = "\r";
  } else if (c->text == "Cancel") {
    c->keyEquivalent = "\x1b";
  }
  // The reference from newButton passes to the list and is released with the alert; the caller
  // gets the button without owning it.
  a->buttons.push_back(b);
  return b;
}
id buttons(id self, SEL) { return autoreleaseObj(newArray(alert(self)->buttons)); }

void setShowsSuppressionButton(id self, SEL, signed char shows) { alert(self)->showsSuppression = shows != 0; }
id suppressionButton(id self, SEL) {
  AlertObj* a = alert(self);
  // Starts with a default title, which the application may replace; the record shows the title at
  // the time the alert is shown.
  if (!a->suppression) a->suppression = newButton("Don\u2019t ask again");
  return a->suppression;
}

void setAccessoryView(id self, SEL, id view) {
  AlertObj* a = alert(self);
  // Retaining the new view before releasing the old one keeps it alive when the same view is set
  // again.
  retainObj(view);
  releaseObj(a->accessory);
  a->accessory = view;
}
id accessoryView(id self, SEL) { return alert(self)->accessory; }

// The session runs for the alert's window, which is made here if the application never asked for
// it.
int64_t alertRunModal(id self, SEL) { return runModalFor(self, alertWindow(self, nullptr)); }
void alertBeginSheet(id self, SEL, id, id handler) { beginSheet(self, handler); }

// ---- NSSavePanel, NSOpenPanel
id makePanel(id cls, const char* kind) {
  id p = allocInstance(reinterpret_cast<Class>(cls));
  panel(p)->kind = kind;
  return autoreleaseObj(p);
}
id savePanel(id cls, SEL) { return makePanel(cls, "save"); }
id openPanel(id cls, SEL) { return makePanel(cls, "open"); }

// "setCanChooseFiles:" is the property "canChooseFiles".
std::string property(SEL cmd) {
  std::string name = selName(cmd);
  // Drops "set" and the colon: of the 18 characters in "setCanChooseFiles:" it keeps 14. This
  // needs a selector of that form, so setFlag and setValue may only be bound to plain one-argument
  // setters.
  name = name.substr(3, name.size() - 4);
  name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
  return name;
}

// Turns a setting into text that a test can compare. Content types become identifiers, URLs become
// paths, and arrays are joined by commas item by item, such as "public.png,public.jpeg".
std::string describeValue(id v) {
  if (!v) return "nil";
  if (std::string type = utTypeIdentifier(v); !type.empty()) return type;
  if (auto* a = stateOf<ArrayObj>(v)) {
    std::string out;
    for (id item : a->items) out += (out.empty() ? "" : ",") + describeValue(item);
    return out;
  }
  if (kindOf(v, classNamed("NSURL"))) return stringOf(send(v, "path"));
  return stringOf(v);
}

// One function serves many setters because the selector it was called by names the setting:
// setCanChooseFiles: with YES stores "YES" under "canChooseFiles".
void setFlag(id self, SEL cmd, signed char on) { panel(self)->settings[property(cmd)] = on ? "YES" : "NO"; }
void setValue(id self, SEL cmd, id value) { panel(self)->settings[property(cmd)] = describeValue(value); }

id fileURL(const std::string& path) { return send(reinterpret_cast<id>(classNamed("NSURL")), "fileURLWithPath:", string(path)); }
id panelURLs(id self, SEL) {
  std::vector<id> urls;
  for (const std::string& p : panel(self)->chosen) urls.push_back(fileURL(p));
  return autoreleaseObj(newArray(urls));
}
// The first chosen path, or nil while no path has been chosen.
id panelURL(id self, SEL) { return panel(self)->chosen.empty() ? nullptr : fileURL(panel(self)->chosen[0]); }

int64_t panelRunModal(id self, SEL) { return runModalFor(self, self); }
void panelBeginSheet(id self, SEL, id, id handler) { beginSheet(self, handler); }

// Runs on each world reset, so answers one test left unused do not reach the dialogs of the next.
void resetRecords() {
  std::lock_guard lock(ds().mu);
  ds().answers.clear();
  ds().shown.clear();
}

}  // namespace

void declareDialogs() {
  declare<AlertObj>("NSAlert", "NSObject", Framework::AppKit)
      .method<&setMessageText>("setMessageText:")
      .method<&setInformativeText>("setInformativeText:")
      .method<&setAlertStyle>("setAlertStyle:")
      .method<&addButtonWithTitle>("addButtonWithTitle:")
      .method<&buttons>("buttons")
      .method<&setShowsSuppressionButton>("setShowsSuppressionButton:")
      .method<&suppressionButton>("suppressionButton")
      .method<&setAccessoryView>("setAccessoryView:")
      .method<&accessoryView>("accessoryView")
      .method<&alertWindow>("window")
      .method<&alertRunModal>("runModal")
      .method<&alertBeginSheet>("beginSheetModalForWindow:completionHandler:");
  declare<AlertWindowObj>("_NSAlertPanel", "NSPanel", Framework::AppKit)
      .method<&setInitialFirstResponder>("setInitialFirstResponder:");
  ClassBuilder save = declare<SavePanelObj>("NSSavePanel", "NSPanel", Framework::AppKit);
  save.classMethod<&savePanel>("savePanel")
      .method<&setValue>("setTitle:")
      .method<&setValue>("setMessage:")
      .method<&setValue>("setPrompt:")
      .method<&setValue>("setNameFieldLabel:")
      .method<&setValue>("setNameFieldStringValue:")
      .method<&setValue>("setDirectoryURL:")
      .method<&setValue>("setAllowedContentTypes:")
      .method<&setValue>("setAllowedFileTypes:")
      .method<&setFlag>("setShowsHiddenFiles:")
      .method<&setFlag>("setCanCreateDirectories:")
      .method<&setFlag>("setTreatsFilePackagesAsDirectories:")
      .method<&panelURL>("URL")
      .method<&panelRunModal>("runModal")
      .method<&panelBeginSheet>("beginSheetModalForWindow:completionHandler:");
  // Inherits the setters, URL, runModal and the sheet method from NSSavePanel, so only what an
  // open panel adds is listed here.
  declare("NSOpenPanel", "NSSavePanel", Framework::AppKit)
      .classMethod<&openPanel>("openPanel")
      .method<&setFlag>("setCanChooseFiles:")
      .method<&setFlag>("setCanChooseDirectories:")
      .method<&setFlag>("setAllowsMultipleSelection:")
      .method<&panelURLs>("URLs");
  onWorldReset(resetRecords);
}

namespace dialogs {

// Queues an answer behind those already waiting: the first one scripted goes to the first dialog
// that asks.
void Script(Answer answer) {
  std::lock_guard lock(ds().mu);
  ds().answers.push_back(std::move(answer));
}

// Returns a copy made under the lock, so dialogs shown afterwards do not change the caller's list.
std::vector<Dialog> Shown() {
  std::lock_guard lock(ds().mu);
  return ds().shown;
}

}  // namespace dialogs
}  // namespace standin
