/*
 * Runs the panels, message boxes and page dialogs against a simulated AppKit. A test queues
 * answers with Script, opens a dialog, and then checks both what the callback received and what
 * Shown() recorded about the dialog. Records add up within a test until world::Reset clears them,
 * so loops either reset for each row or look at the last entry. Application-modal dialogs have
 * answered when the call returns; sheets need settle() first.
 */
#include <gtest/gtest.h>

#include "base/fs.h"
#include "qelo/internal/darwin/harness_test.h"
#include "qelo/internal/darwin/services.h"
#include "standin/control/app.h"
#include "standin/control/dialogs.h"
#include "standin/control/system.h"
#include "standin/control/world.h"

namespace darwin {
namespace {

using standin::dialogs::Answer;
using standin::dialogs::Shown;

class Dialogs : public QuietBackend {
 protected:
  // Made anew for each test, since gtest builds a fresh fixture every time.
  std::shared_ptr<platform::Dialogs> dialogs = backend().Dialogs();

  // Shows an open panel (nil parent: application-modal) and returns what it reported.
  std::vector<std::string> open(const platform::OpenDialogOptions& o) {
    // The placeholder tells a callback that never ran from a cancelled panel, which reports an
    // empty list.
    std::vector<std::string> got{"<not called>"};
    dialogs->ShowOpenDialog(nullptr, &o, [&](std::vector<std::string> paths, base::Error err) {
      EXPECT_FALSE(err);
      got = std::move(paths);
    });
    return got;
  }

  // Like open, relies on the null parent: the dialog runs modally, so the callback has filled got
  // before it is returned. The -99 stands for no answer and is no button index.
  platform::MessageBoxResult message(const platform::MessageBoxOptions& o) {
    platform::MessageBoxResult got{-99, false};
    dialogs->ShowMessageBox(nullptr, &o, [&](platform::MessageBoxResult r, base::Error err) {
      EXPECT_FALSE(err);
      got = r;
    });
    return got;
  }

  // Tells a setter that was never called, "<unset>", from one called with an empty value, "".
  static std::string setting(const standin::dialogs::Dialog& d, const std::string& key) {
    auto it = d.Settings.find(key);
    return it == d.Settings.end() ? "<unset>" : it->second;
  }
};

// Covers both branches of applyFilters. In the row with only unknown extensions the expected
// content types are "", not "<unset>": the setter is still called, with an empty list. The last
// row shows that ".JPG" loses its dot but keeps its case.
TEST_F(Dialogs, FiltersBecomeContentTypesOrFileTypes) {
  struct Row {
    const char* name;
    std::vector<platform::FileFilter> filters;
    bool utType;
    std::string contentTypes;  // allowedContentTypes as set
    std::string fileTypes;     // allowedFileTypes as set
  } rows[] = {
      {"types for png and JPG", {{"Images", {"png", ".JPG"}}}, true, "public.png,public.jpeg", "<unset>"},
      {"a star anywhere lifts the restriction", {{"Images", {"png"}}, {"All", {"gif", "*"}}}, true, "<unset>", "<unset>"},
      {"unknown extensions are dropped", {{"", {"orvx", "pdf"}}}, true, "com.adobe.pdf", "<unset>"},
      {"only unknown ones: an empty list", {{"", {"orvx"}}}, true, "", "<unset>"},
      {"no extensions: no restriction", {{"Nothing", {}}}, true, "<unset>", "<unset>"},
      {"without UTType the extensions themselves", {{"Images", {"png", ".JPG"}}}, false, "<unset>", "png,JPG"},
  };
  for (const Row& row : rows) {
    // Clears the earlier rows' dialogs, so that Shown() holds just this one.
    standin::world::Reset(15);
    // Decides whether the UTType class can be found, and so which of the two setters is expected.
    standin::system::SetFrameworkPresent("UniformTypeIdentifiers", row.utType);
    standin::dialogs::Script({.Cancel = true});
    EXPECT_EQ(open({.Filters = row.filters}), std::vector<std::string>{}) << row.name;
    ASSERT_EQ(Shown().size(), 1u) << row.name;
    EXPECT_EQ(setting(Shown()[0], "allowedContentTypes"), row.contentTypes) << row.name;
    EXPECT_EQ(setting(Shown()[0], "allowedFileTypes"), row.fileTypes) << row.name;
  }
}

// Open and save panels share setupSavePanel, so each row shows one of each and expects the same
// folder and name from both.
TEST_F(Dialogs, DefaultPathIsAFolderOrAFileInOne) {
  base::Result<std::string> dir = base::fs::MkdirTemp("", "qelo-dialog-");
  ASSERT_TRUE(dir.ok());
  // Left uncreated on purpose: the failed Stat must lead to the split into folder and file name.
  // The space checks that the name comes through unescaped.
  std::string file = *dir + "/report 2026.pdf";  // does not exist yet
  struct Row {
    std::string path;
    std::string directory;
    std::string name;
  } rows[] = {{*dir, *dir, "<unset>"}, {file, *dir, "report 2026.pdf"}};
  for (const Row& row : rows) {
    standin::world::Reset(15);
    open({.DefaultPath = row.path});
    platform::SaveDialogOptions save{.DefaultPath = row.path};
    dialogs->ShowSaveDialog(nullptr, &save, [](std::string, base::Error) {});
    ASSERT_EQ(Shown().size(), 2u);
    for (const auto& d : Shown()) {
      // The folder is expected in both rows; the name field must stay untouched when the path is
      // itself a folder.
      EXPECT_EQ(setting(d, "directoryURL"), row.directory) << d.Kind << " " << row.path;
      EXPECT_EQ(setting(d, "nameFieldStringValue"), row.name) << d.Kind << " " << row.path;
    }
  }
  base::fs::RemoveAll(*dir);
}

// Shows two open panels and then two save panels, so indexes 0 and 1 below are open panels and 2
// and 3 save panels.
TEST_F(Dialogs, PanelsReportTheChosenPathsOrNothingWhenCancelled) {
  standin::dialogs::Script({.Paths = {"/Users/ada/a.png", "/Users/ada/b.png"}});
  EXPECT_EQ(open({.Title = "Pick", .OpenFiles = true, .Multiple = true}),
            (std::vector<std::string>{"/Users/ada/a.png", "/Users/ada/b.png"}));
  standin::dialogs::Script({.Cancel = true});
  EXPECT_EQ(open({}), std::vector<std::string>{});

  platform::SaveDialogOptions save{.Title = "Export", .ButtonLabel = "Export", .NameFieldLabel = "Export As:",
                                   .CreateDirectories = false};
  std::vector<std::string> saved;
  // Two answers are queued ahead of the loop and used in order: the first save reports the path,
  // the second is cancelled and reports an empty string.
  standin::dialogs::Script({.Paths = {"/Users/ada/out.pdf"}});
  standin::dialogs::Script({.Cancel = true});
  for (int i = 0; i < 2; i++) {
    dialogs->ShowSaveDialog(nullptr, &save, [&](std::string path, base::Error err) {
      EXPECT_FALSE(err);
      saved.push_back(path);
    });
  }
  EXPECT_EQ(saved, (std::vector<std::string>{"/Users/ada/out.pdf", ""}));

  std::vector<standin::dialogs::Dialog> shown = Shown();
  ASSERT_EQ(shown.size(), 4u);
  // Compares the whole map, so a setter called for an empty option, such as the message or prompt,
  // would fail the test.
  EXPECT_EQ(shown[0].Settings, (std::map<std::string, std::string>{{"title", "Pick"},
                                                                    {"canChooseFiles", "YES"},
                                                                    {"canChooseDirectories", "NO"},
                                                                    {"allowsMultipleSelection", "YES"},
                                                                    {"showsHiddenFiles", "NO"},
                                                                    {"canCreateDirectories", "NO"},
                                                                    {"treatsFilePackagesAsDirectories", "NO"}}));
  EXPECT_EQ(shown[2].Kind, "save");
  EXPECT_EQ(setting(shown[2], "nameFieldLabel"), "Export As:");
  // ButtonLabel ends up as the panel's prompt, which is AppKit's name for the text on its confirm
  // button.
  EXPECT_EQ(setting(shown[2], "prompt"), "Export");
  EXPECT_EQ(setting(shown[2], "canCreateDirectories"), "NO") << "switched off on a save panel too";
  EXPECT_EQ(setting(shown[2], "message"), "<unset>");
}

TEST_F(Dialogs, ReturnAndEscapeGoToTheDefaultAndCancelButtons) {
  platform::MessageBoxOptions o{.Message = "Replace the file?", .Buttons = {"Replace", "Keep Both", "Cancel"},
                                .DefaultID = 0, .CancelID = 2};
  // One message box answered by key or by button index. Escape must reach index 2 because CancelID
  // is 2: the raw response 1002 less 1000.
  struct Row {
    Answer answer;
    int response;
  } rows[] = {{{.Key = "\x1b"}, 2}, {{.Key = "\r"}, 0}, {{.Button = 2}, 2}, {{.Button = 1}, 1}};
  for (const Row& row : rows) {
    standin::dialogs::Script(row.answer);
    EXPECT_EQ(message(o).Response, row.response);
  }
  // The middle button is neither default nor cancel, so its key is set to nothing.
  EXPECT_EQ(Shown()[0].Keys, (std::vector<std::string>{"\r", "", "\x1b"}));

  // Both on one button: Return wins; a button titled Cancel loses AppKit's Escape.
  standin::dialogs::Script({});
  message({.Buttons = {"OK", "Cancel"}, .DefaultID = 1, .CancelID = 1});
  EXPECT_EQ(Shown().back().Keys, (std::vector<std::string>{"", "\r"}));
}

// The styles are AppKit's numbers: 2 critical, 0 warning, 1 informational. "Error" with a capital
// expects 1, since the type is matched exactly. The "T" and "M" row shows that a title is dropped
// when there is a message.
TEST_F(Dialogs, AlertTextAndStyle) {
  struct Row {
    platform::MessageBoxOptions o;
    int64_t style;
    std::string text;
    // Holds no value when the informative text must not be set at all, as opposed to being set to
    // an empty string.
    std::optional<std::string> detail;
  } rows[] = {
      {{.Type = "error", .Message = "Printing failed", .Detail = "The printer is offline."},
       2, "Printing failed", "The printer is offline."},
      {{.Type = "warning", .Title = "T", .Message = "M"}, 0, "M", std::nullopt},
      {{.Type = "Error", .Title = "Only a title"}, 1, "Only a title", std::nullopt},
      {{.Type = "", .Message = ""}, 1, "", std::nullopt},
  };
  for (const Row& row : rows) {
    standin::world::Reset(15);
    message(row.o);
    ASSERT_EQ(Shown().size(), 1u);
    EXPECT_EQ(Shown()[0].Style, row.style) << row.o.Type;
    EXPECT_EQ(Shown()[0].Message, row.text) << row.o.Type;
    EXPECT_EQ(Shown()[0].Informative, row.detail) << row.o.Type;
    EXPECT_TRUE(Shown()[0].Buttons.empty()) << "an empty list adds no button";
  }
}

TEST_F(Dialogs, TheCheckboxIsReadOnlyWhenItHasALabel) {
  standin::dialogs::Script({.Checkbox = true});
  platform::MessageBoxResult r = message({.Buttons = {"OK"}, .CheckboxLabel = "Always", .CheckboxChecked = false});
  EXPECT_TRUE(r.CheckboxChecked);
  EXPECT_TRUE(Shown()[0].Suppression);
  EXPECT_EQ(Shown()[0].SuppressionTitle, "Always");
  // This is the state the box was opened with. The user's tick shows up in the result, not here.
  EXPECT_EQ(Shown()[0].SuppressionState, 0);

  // The scripted answer leaves the box alone, so the initial tick must come back in the result.
  standin::dialogs::Script({});
  EXPECT_TRUE(message({.Buttons = {"OK"}, .CheckboxLabel = "Always", .CheckboxChecked = true}).CheckboxChecked);
  EXPECT_EQ(Shown()[1].SuppressionState, 1);

  // The answer ticks a box that is not on show. Without a label the result must still be false,
  // because ShowMessageBox does not read the state then.
  standin::dialogs::Script({.Checkbox = true});
  EXPECT_FALSE(message({.Buttons = {"OK"}}).CheckboxChecked);
  EXPECT_FALSE(Shown()[2].Suppression);
}

// There is no settle() here on purpose: called must already be true when ShowMessageBox returns.
TEST_F(Dialogs, WithoutAParentTheDialogRunsModalAndHasAnsweredOnReturn) {
  standin::dialogs::Script({.Button = 0});
  bool called = false;
  platform::MessageBoxOptions o{.Message = "Done", .Buttons = {"OK"}};
  dialogs->ShowMessageBox(nullptr, &o, [&](platform::MessageBoxResult, base::Error) { called = true; });
  EXPECT_TRUE(called);
  EXPECT_FALSE(Shown()[0].Sheet);
  EXPECT_TRUE(standin::world::Traced("-[NSApplication activateIgnoringOtherApps:]"));
  // 1000 is the raw code of the first button, before the message box turns it into index 0.
  EXPECT_TRUE(standin::world::Traced("runModalForWindow: -> 1000"));
}

TEST_F(Dialogs, AQuitDuringAModalAlertReportsTheAbortThenRunReturns) {
  Backend& b = backend();
  standin::app::Perform([&] {
    // Quit is called while the alert is up and no button is scripted, so the abort is what ends
    // the modal run.
    standin::dialogs::Script({.Then = [&] { b.Quit(); }, .Stay = true});
    platform::MessageBoxOptions o{.Message = "Unsaved changes", .Buttons = {"Save", "Cancel"}};
    dialogs->ShowMessageBox(nullptr, &o, [&](platform::MessageBoxResult r, base::Error) {
      recorder().note("answered " + std::to_string(r.Response) + (b.quitAfterModal ? " quit pending" : ""));
    });
    recorder().note("returned");
  });
  EXPECT_FALSE(b.Run());
  // Fixes the order in runPanel: the callback runs while the quit is still pending, and only then
  // is the flag cleared and Quit called. The number is the abort code less the first button's,
  // -1001 - 1000 = -2001.
  EXPECT_EQ(recorder().take(), "answered -2001 quit pending returned");
  EXPECT_FALSE(b.quitAfterModal);
  EXPECT_TRUE(standin::world::Traced("-[NSApplication abortModal]"));
}

TEST_F(Dialogs, ASheetAnswersOnALaterTurnAndKeepsItsAlert) {
  // The baseline for the leak check at the end, so it is taken before the window and the alert
  // exist.
  long live = standin::world::LiveObjects();
  objc::ID window = alloc("NSWindow");
  std::string got = "<not called>";
  // The pool drains before the sheet has answered, so from here on the retain in runPanel is what
  // keeps the alert alive.
  withPool([&] {
    objc::ID alert = newAlert("info", "Sheet", "", {"OK", "Cancel"}, 0, 1);
    runPanel(alert, window, [&](int64_t r) { got = std::to_string(r); });
  });
  EXPECT_EQ(got, "<not called>") << "a sheet answers later";
  // Queued after the sheet was opened but before settle(), which is when it gets its answer.
  standin::dialogs::Script({.Key = "\x1b"});
  settle();
  // Escape belongs to Cancel, the second button: 1000 + 1. runPanel passes the raw code, not an
  // index.
  EXPECT_EQ(got, "1001");
  ASSERT_EQ(Shown().size(), 1u);
  EXPECT_TRUE(Shown()[0].Sheet);
  // The test's own window must go first, or it would count as one object too many in the
  // comparison.
  release(window);
  EXPECT_EQ(standin::world::LiveObjects(), live) << "the alert is let go once it has answered";
}

TEST_F(Dialogs, AnOpenVisibleParentTakesTheDialogAsASheet) {
  platform::WindowOptions wo;
  wo.Title = "Jobs";
  wo.Width = 640;
  wo.Height = 480;
  wo.Closable = true;
  wo.Opacity = 1.0;
  auto made = backend().NewWindow(&wo, std::make_shared<WindowRecorder>());
  ASSERT_TRUE(made.ok());
  std::shared_ptr<platform::Window> parent = *made;
  platform::WindowOptions po;
  po.Width = 200;
  po.Height = 100;
  po.Opacity = 1.0;
  po.Parent = parent;
  // The popover flag makes this window's visibility depend on its popover, the case sheetWindowFor
  // handles apart from an ordinary window.
  po.Flyout = platform::Flyout{.Anchor = {10, 20, 100, 30}, .Focusable = true, .Popover = true};
  auto flyout = backend().NewWindow(&po, std::make_shared<WindowRecorder>());
  ASSERT_TRUE(flyout.ok());
  std::shared_ptr<platform::Window> popover = *flyout;

  // The rows build on each other and their order matters: the popover opens over the parent shown
  // in the first row, and is hidden and closed before the parent is.
  struct Row {
    const char* name;
    std::function<void()> before;
    std::shared_ptr<platform::Window> dialogParent;
    bool sheet;
  } rows[] = {
      {"a shown window", [&] { parent->Show(); }, parent, true},
      {"a shown popover", [&] { popover->Show(); }, popover, true},
      {"a hidden popover", [&] { popover->Hide(); }, popover, false},
      {"a closed popover", [&] { popover->Close(); }, popover, false},
      {"a hidden window", [&] { parent->Hide(); }, parent, false},
      {"a closed window", [&] { parent->Close(); }, parent, false},
  };
  // No reset between rows, because the two windows must live on. That is why the checks below look
  // at the last dialog shown.
  for (const Row& row : rows) {
    row.before();
    standin::dialogs::Script({.Button = 0});
    bool called = false;
    platform::MessageBoxOptions o{.Message = "Cancel the job?", .Buttons = {"OK"}};
    dialogs->ShowMessageBox(row.dialogParent, &o, [&](platform::MessageBoxResult, base::Error) { called = true; });
    // Lets a sheet answer. The application-modal rows have answered by now, and the wait does them
    // no harm.
    settle();
    EXPECT_TRUE(called) << row.name;
    ASSERT_FALSE(Shown().empty()) << row.name;
    EXPECT_EQ(Shown().back().Sheet, row.sheet) << row.name;
  }
}

// ---- the page's dialogs, with WebKit's completion blocks
TEST_F(Dialogs, ScriptConfirmAndPrompt) {
  std::vector<std::string> got;
  // The same block serves several calls. Each dialog copies and releases its own reference, so
  // this one stays valid until releaseBlock below.
  objc::ID confirmed = newBlock<void, bool>(std::function<void(bool)>([&](bool yes) { got.push_back(yes ? "YES" : "NO"); }));
  objc::ID prompted = newBlock<void, objc::ID>(std::function<void(objc::ID)>(
      [&](objc::ID text) { got.push_back(text ? "\"" + fromNSString(text) + "\"" : "nil"); }));
  objc::ID alerted = newBlock<void>(std::function<void()>([&] { got.push_back("alerted"); }));

  standin::dialogs::Script({.Key = "\r"});
  jsConfirm(objc::ID{}, "Leave the page?", confirmed);
  standin::dialogs::Script({.Button = 1});
  jsConfirm(objc::ID{}, "Leave the page?", confirmed);
  standin::dialogs::Script({.Button = 0, .Text = "Ada"});
  jsPrompt(objc::ID{}, "Your name", "guest", prompted);
  // OK with an empty field must give an empty string, not nil, which would read as cancelled.
  standin::dialogs::Script({.Button = 0, .Text = ""});
  jsPrompt(objc::ID{}, "Your name", "", prompted);
  // The typed text must be thrown away when Escape cancels the prompt.
  standin::dialogs::Script({.Key = "\x1b", .Text = "typed"});
  jsPrompt(objc::ID{}, "Your name", "guest", prompted);
  standin::dialogs::Script({.Button = 0});
  jsAlert(objc::ID{}, "Hello", alerted);
  releaseBlock(confirmed);
  releaseBlock(prompted);
  releaseBlock(alerted);
  EXPECT_EQ(got, (std::vector<std::string>{"YES", "NO", "\"Ada\"", "\"\"", "nil", "alerted"}));

  // Indexes 0 and 1 are the confirms, 2 to 4 the prompts and 5 the alert.
  std::vector<standin::dialogs::Dialog> shown = Shown();
  ASSERT_EQ(shown.size(), 6u);
  EXPECT_EQ(shown[0].Buttons, (std::vector<std::string>{"OK", "Cancel"}));
  EXPECT_EQ(shown[0].Keys, (std::vector<std::string>{"\r", "\x1b"}));
  EXPECT_EQ(shown[2].Message, "Your name");
  EXPECT_EQ(shown[2].FieldText, "guest");
  // Written as width by height, from kPromptFieldWidth and kPromptFieldHeight.
  EXPECT_EQ(shown[2].FieldSize, "280x24");
  EXPECT_TRUE(shown[2].FieldFocused);
  EXPECT_EQ(shown[3].FieldText, "") << "the field holds the default also when it is empty";
  EXPECT_EQ(shown[5].Buttons, std::vector<std::string>{"OK"});
  EXPECT_EQ(shown[5].Style, 1);
}

// WebKit's open-panel parameters: an older system's answer only allowsMultipleSelection.
bool allowsMultiple(objc::ID, objc::SEL) { return true; }
// Given only to the newer of the two parameter classes below.
bool allowsDirectories(objc::ID, objc::SEL) { return true; }

TEST_F(Dialogs, ScriptFileInput) {
  // Static because a class name can be registered with the Objective-C runtime only once per
  // process.
  static const objc::Class older =
      classDef("DialogTestOlderParameters", "NSObject", {}, {method<&allowsMultiple>("allowsMultipleSelection")});
  static const objc::Class newer =
      classDef("DialogTestParameters", "NSObject", {},
               {method<&allowsMultiple>("allowsMultipleSelection"), method<&allowsDirectories>("allowsDirectories")});
  std::vector<std::string> got;
  // Turns the URLs into text inside the callback, so that nothing refers to the array after the
  // panel is done. Paths are joined with commas, and a null array is noted as "nil".
  objc::ID chosen = newBlock<void, objc::ID>(std::function<void(objc::ID)>([&](objc::ID urls) {
    if (!urls) {
      got.push_back("nil");
      return;
    }
    std::string paths;
    for (objc::ID u : arrayItems(urls)) paths += (paths.empty() ? "" : ",") + fromNSString(sendID(u, "path"));
    got.push_back(paths);
  }));
  objc::ID a = sendID(sendID(older, "alloc"), "init");
  objc::ID b = sendID(sendID(newer, "alloc"), "init");
  standin::dialogs::Script({.Paths = {"/Users/ada/a.txt", "/Users/ada/b.txt"}});
  jsFileInput(objc::ID{}, a, chosen);
  // A cancelled panel must hand over nil, even though the newer parameters allow folders.
  standin::dialogs::Script({.Cancel = true});
  jsFileInput(objc::ID{}, b, chosen);
  releaseBlock(chosen);
  release(a);
  release(b);
  EXPECT_EQ(got, (std::vector<std::string>{"/Users/ada/a.txt,/Users/ada/b.txt", "nil"}));

  std::vector<standin::dialogs::Dialog> shown = Shown();
  ASSERT_EQ(shown.size(), 2u);
  // An exact match, so canChooseDirectories must be missing: the older class does not respond to
  // allowsDirectories, and jsFileInput has to ask first.
  EXPECT_EQ(shown[0].Settings, (std::map<std::string, std::string>{{"canChooseFiles", "YES"},
                                                                    {"allowsMultipleSelection", "YES"}}))
      << "no title, filters or folder";
  EXPECT_EQ(setting(shown[1], "canChooseDirectories"), "YES");
}

}  // namespace
}  // namespace darwin
