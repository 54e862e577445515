// Open panels, save panels and message boxes, as sheets on a visible window
// or application-modal, and the four dialogs a web page opens through
// WebKit. Every outcome arrives through a callback, exactly once, on the
// main thread.
#include <memory>

#include "base/fs.h"
#include "qelo/internal/darwin/services.h"
#include "qelo/internal/darwin/window.h"

namespace darwin {

namespace {

constexpr int64_t kModalResponseOK = 1;
// Alert responses count up from here in button order: 1000 is the first button, 1001 the second.
constexpr int64_t kAlertFirstButtonReturn = 1000;
// AppKit's numbering puts warning at zero, so a zero style is not the informational one.
constexpr int64_t kAlertStyleWarning = 0;
constexpr int64_t kAlertStyleInformational = 1;
constexpr int64_t kAlertStyleCritical = 2;
constexpr double kPromptFieldWidth = 280;
constexpr double kPromptFieldHeight = 24;

// The extensions the filters allow, or none when anything goes ("*", or no
// extension at all).
std::optional<std::vector<std::string>> allowedExtensions(const std::vector<platform::FileFilter>& filters) {
  std::vector<std::string> out;
  for (const platform::FileFilter& f : filters) {
    for (const std::string& ext : f.Extensions) {
      // One star in any filter lifts the restriction for all of them, whatever was collected so
      // far.
      if (ext == "*") return std::nullopt;
      // Drops a single leading dot and keeps the case: ".JPG" becomes "JPG".
      out.push_back(!ext.empty() && ext[0] == '.' ? ext.substr(1) : ext);
    }
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Uses content types where the UTType class exists and plain extensions otherwise. With no
// restriction neither setter is called.
void applyFilters(objc::ID panel, const std::vector<platform::FileFilter>& filters) {
  std::optional<std::vector<std::string>> exts = allowedExtensions(filters);
  if (!exts) return;
  std::vector<objc::ID> items;
  if (objc::Class types = rt.getClass("UTType")) {
    for (const std::string& e : *exts) {
      // An extension the system has no type for is skipped, so the list set below can be shorter
      // than the filters, or even empty.
      if (objc::ID t = sendID(types, "typeWithFilenameExtension:", nsString(e))) items.push_back(t);
    }
    send(panel, "setAllowedContentTypes:", nsArray(items));
    return;
  }
  for (const std::string& e : *exts) items.push_back(nsString(e));
  send(panel, "setAllowedFileTypes:", nsArray(items));
}

// WebKit's completion block, copied on entry and released once called.
struct heldBlock {
  objc::ID block;
  // The callers hold this through a shared_ptr, because the response lambda goes into a
  // std::function and must be copyable. The block is released when the last copy of that lambda is
  // gone.
  explicit heldBlock(objc::ID b) : block{rt.blockCopy(reinterpret_cast<const void*>(b.v))} {}
  ~heldBlock() { releaseBlock(block); }
  // A copied holder would release the same block twice.
  heldBlock(const heldBlock&) = delete;
  heldBlock& operator=(const heldBlock&) = delete;
};

}  // namespace

// Serves open panels too, since NSOpenPanel derives from NSSavePanel. Empty strings are not sent,
// which leaves the panel's own wording in place. The filters pointer must not be null.
void setupSavePanel(objc::ID panel, const panelOptions& o) {
  if (!o.title.empty()) send(panel, "setTitle:", nsString(o.title));
  if (!o.message.empty()) send(panel, "setMessage:", nsString(o.message));
  if (!o.prompt.empty()) send(panel, "setPrompt:", nsString(o.prompt));
  send(panel, "setShowsHiddenFiles:", boolArg(o.showHidden));
  send(panel, "setCanCreateDirectories:", boolArg(o.createDirectories));
  send(panel, "setTreatsFilePackagesAsDirectories:", boolArg(o.packagesAsDirectories));
  if (!o.defaultPath.empty()) {
    base::Result<base::fs::FileInfo> st = base::fs::Stat(o.defaultPath);
    // A path that is missing or cannot be read counts as a file: "/tmp/a.pdf" opens the folder
    // "/tmp" with "a.pdf" in the name field.
    if (st.ok() && st->is_dir) {
      send(panel, "setDirectoryURL:", fileURL(o.defaultPath));
    } else {
      send(panel, "setDirectoryURL:", fileURL(base::fs::Dir(o.defaultPath)));
      send(panel, "setNameFieldStringValue:", nsString(base::fs::Base(o.defaultPath)));
    }
  }
  applyFilters(panel, *o.filters);
}

// Shows a panel or alert and passes on its raw response code. With a sheet window it returns at
// once and the response comes later; without one it blocks, and the response has run before it
// returns. Callers must therefore not let the response refer to their own locals.
void runPanel(objc::ID object, objc::ID sheetWindow, std::function<void(int64_t)> response) {
  if (sheetWindow) {
    // The object is autoreleased and the caller's pool drains before the sheet is answered. This
    // reference keeps it alive until the block below releases it.
    send(object, "retain");
    objc::ID block = newBlock<void, int64_t>(std::function<void(int64_t)>([object, response](int64_t r) {
      // The response reads from the panel or alert, so it runs before the release. Its own pool
      // clears the temporary objects it creates.
      withPool([&] { response(r); });
      send(object, "release");
    }));
    send(object, "beginSheetModalForWindow:completionHandler:", sheetWindow, block);
    // AppKit holds its own copy of the handler by now, so the local reference can go.
    releaseBlock(block);
    return;
  }
  Backend* b = theBackend;
  send(b->app, "activateIgnoringOtherApps:", boolArg(true));
  response(sendInt(object, "runModal"));
  // A quit left pending during the modal run is carried out here, after the response, so the
  // dialog's caller hears its result first. The flag is cleared before Quit runs.
  if (b->quitAfterModal) {
    b->quitAfterModal = false;
    b->Quit();
  }
}

// Returns an autoreleased alert, so call it inside a pool. The type is matched exactly: "Error" or
// an unknown word gives the informational style. An ID that matches no index, such as -1, assigns
// no key.
objc::ID newAlert(const std::string& type, const std::string& message, const std::string& detail,
                  const std::vector<std::string>& buttons, int defaultID, int cancelID) {
  objc::ID alert = autorelease(alloc("NSAlert"));
  int64_t style = kAlertStyleInformational;
  if (type == "error") style = kAlertStyleCritical;
  if (type == "warning") style = kAlertStyleWarning;
  send(alert, "setAlertStyle:", style);
  send(alert, "setMessageText:", nsString(message));
  if (!detail.empty()) send(alert, "setInformativeText:", nsString(detail));
  for (const std::string& title : buttons) send(alert, "addButtonWithTitle:", nsString(title));
  // Every button's key is set, even to nothing, because AppKit gives out keys of its own, such as
  // Escape for a button titled Cancel. {"OK", "Cancel"} with IDs 0 and 1 gets Return and Escape.
  std::vector<objc::ID> made = arrayItems(sendID(alert, "buttons"));
  for (size_t i = 0; i < made.size(); i++) {
    const char* key = "";
    // Tested before the cancel ID, so a button that is both gets Return.
    if (static_cast<int>(i) == defaultID) {
      key = "\r";
    } else if (static_cast<int>(i) == cancelID) {
      key = "\x1b";
    }
    send(made[i], "setKeyEquivalent:", nsString(key));
  }
  return alert;
}

// A sheet on a window nobody sees would wait unseen for an answer. A
// popover's window is seen while its popover is shown.
objc::ID sheetWindowFor(const window& w) {
  // A window with a host is judged by the host's popover or window, and both it and the host must
  // still be open.
  const window& shown = w.host ? *w.host : w;
  if (w.closed || shown.closed || !shown.win) return objc::ID{};
  bool visible = shown.popover ? sendBool(shown.popover, "isShown") : sendBool(shown.win, "isVisible");
  return visible ? shown.win : objc::ID{};
}

// A null result, also when there is no parent, makes runPanel choose the application-modal path.
objc::ID sheetWindowOf(const std::shared_ptr<platform::Window>& parent) {
  std::shared_ptr<window> w = asWindow(parent);
  return w ? sheetWindowFor(*w) : objc::ID{};
}

std::shared_ptr<platform::Dialogs> Backend::Dialogs() { return std::make_shared<dialogs>(this); }

// The options are read only while the panel is being set up and are not captured, so they need not
// outlive this call. Cancelling reports an empty list without an error.
void dialogs::ShowOpenDialog(std::shared_ptr<platform::Window> parent, const platform::OpenDialogOptions* o,
                             std::function<void(std::vector<std::string>, base::Error)> done) {
  withPool([&] {
    objc::ID panel = sendID(class_("NSOpenPanel"), "openPanel");
    send(panel, "setCanChooseFiles:", boolArg(o->OpenFiles));
    send(panel, "setCanChooseDirectories:", boolArg(o->OpenDirectories));
    send(panel, "setAllowsMultipleSelection:", boolArg(o->Multiple));
    setupSavePanel(panel, {o->Title, o->Message, o->ButtonLabel, o->DefaultPath, &o->Filters, o->ShowHiddenFiles,
                           o->CreateDirectories, o->TreatPackagesAsDirectories});
    // The lambda holds the panel as a plain ID; for a sheet, the retain in runPanel keeps it
    // valid.
    runPanel(panel, sheetWindowOf(parent), [panel, done](int64_t response) {
      std::vector<std::string> paths;
      if (response == kModalResponseOK) {
        for (objc::ID url : arrayItems(sendID(panel, "URLs"))) paths.push_back(fromNSString(sendID(url, "path")));
      }
      done(paths, {});
    });
  });
}

void dialogs::ShowSaveDialog(std::shared_ptr<platform::Window> parent, const platform::SaveDialogOptions* o,
                             std::function<void(std::string, base::Error)> done) {
  withPool([&] {
    objc::ID panel = sendID(class_("NSSavePanel"), "savePanel");
    if (!o->NameFieldLabel.empty()) send(panel, "setNameFieldLabel:", nsString(o->NameFieldLabel));
    setupSavePanel(panel, {o->Title, o->Message, o->ButtonLabel, o->DefaultPath, &o->Filters, o->ShowHiddenFiles,
                           o->CreateDirectories, o->TreatPackagesAsDirectories});
    runPanel(panel, sheetWindowOf(parent), [panel, done](int64_t response) {
      std::string path;
      // The path stays empty on cancel, which is how the caller tells the two outcomes apart.
      if (response == kModalResponseOK) path = fromNSString(sendID(sendID(panel, "URL"), "path"));
      done(path, {});
    });
  });
}

void dialogs::ShowMessageBox(std::shared_ptr<platform::Window> parent, const platform::MessageBoxOptions* o,
                             std::function<void(platform::MessageBoxResult, base::Error)> done) {
  withPool([&] {
    // The title is shown only when there is no message; with both set, it is dropped.
    const std::string& text = o->Message.empty() ? o->Title : o->Message;
    objc::ID alert = newAlert(o->Type, text, o->Detail, o->Buttons, o->DefaultID, o->CancelID);
    bool checkbox = !o->CheckboxLabel.empty();
    if (checkbox) {
      send(alert, "setShowsSuppressionButton:", boolArg(true));
      objc::ID button = sendID(alert, "suppressionButton");
      send(button, "setTitle:", nsString(o->CheckboxLabel));
      send(button, "setState:", int64_t{o->CheckboxChecked ? 1 : 0});
    }
    runPanel(alert, sheetWindowOf(parent), [alert, checkbox, done](int64_t response) {
      platform::MessageBoxResult result;
      // Turns the response into a button index: 1001 - 1000 = 1, the second button. A run aborted
      // by a quit answers -1001 and so reports -2001, which matches no button.
      result.Response = static_cast<int>(response - kAlertFirstButtonReturn);
      // Without a label the checkbox was not shown, so its state is not asked for and the result
      // is false.
      result.CheckboxChecked = checkbox && sendInt(sendID(alert, "suppressionButton"), "state") == 1;
      done(result, {});
    });
  });
}

// ---- the page's dialogs
void jsAlert(objc::ID sheetWindow, const std::string& message, objc::ID completion) {
  // Copied at once, because a sheet answers after this function has returned and the caller's
  // block may be gone by then. The other three page dialogs do the same.
  auto held = std::make_shared<heldBlock>(completion);
  withPool([&] {
    // The one button is both default and cancel, so it gets Return and not Escape.
    objc::ID alert = newAlert("info", message, "", {"OK"}, 0, 0);
    runPanel(alert, sheetWindow, [held](int64_t) { callBlock(held->block); });
  });
}

void jsConfirm(objc::ID sheetWindow, const std::string& message, objc::ID completion) {
  auto held = std::make_shared<heldBlock>(completion);
  withPool([&] {
    objc::ID alert = newAlert("info", message, "", {"OK", "Cancel"}, 0, 1);
    // Only the first button counts as yes; Cancel and an aborted run both answer false.
    runPanel(alert, sheetWindow,
             [held](int64_t r) { callBlock(held->block, boolArg(r == kAlertFirstButtonReturn)); });
  });
}

void jsPrompt(objc::ID sheetWindow, const std::string& prompt, const std::string& defaultText, objc::ID completion) {
  auto held = std::make_shared<heldBlock>(completion);
  withPool([&] {
    objc::ID alert = newAlert("info", prompt, "", {"OK", "Cancel"}, 0, 1);
    // The autoreleased field outlives this pool because the alert holds it as its accessory view,
    // and runPanel retains the alert for a sheet.
    objc::ID field = autorelease(msgRectGetID(sendID(class_("NSTextField"), "alloc"), sel("initWithFrame:"),
                                              NSRect{{0, 0}, {kPromptFieldWidth, kPromptFieldHeight}}));
    send(field, "setStringValue:", nsString(defaultText));
    send(alert, "setAccessoryView:", field);
    // Puts the keyboard focus in the field, so the user can type without clicking it first.
    send(sendID(alert, "window"), "setInitialFirstResponder:", field);
    runPanel(alert, sheetWindow, [held, field](int64_t r) {
      // OK with an empty field passes an empty string, while nil means the prompt was cancelled.
      // The page can tell the two apart.
      callBlock(held->block, r == kAlertFirstButtonReturn ? sendID(field, "stringValue") : objc::ID{});
    });
  });
}

// Skips setupSavePanel, so the panel gets no title, filters or starting folder. A cancelled panel
// answers nil rather than an empty array.
void jsFileInput(objc::ID sheetWindow, objc::ID parameters, objc::ID completion) {
  auto held = std::make_shared<heldBlock>(completion);
  withPool([&] {
    objc::ID panel = sendID(class_("NSOpenPanel"), "openPanel");
    send(panel, "setCanChooseFiles:", boolArg(true));
    send(panel, "setAllowsMultipleSelection:", boolArg(sendBool(parameters, "allowsMultipleSelection")));
    // Parameter objects on older systems lack this method, and sending it to them would raise.
    if (respondsTo(parameters, "allowsDirectories")) {
      send(panel, "setCanChooseDirectories:", boolArg(sendBool(parameters, "allowsDirectories")));
    }
    runPanel(panel, sheetWindow, [held, panel](int64_t r) {
      callBlock(held->block, r == kModalResponseOK ? sendID(panel, "URLs") : objc::ID{});
    });
  });
}

}  // namespace darwin
