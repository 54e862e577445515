/*
 * Plays clipboard scenarios in a started application and compares the notes they leave, in order,
 * with one expected line. Where a release notice stands among the notes shows when it was handed
 * on. The driver acts as the other application, reading the clipboard or taking it over. A
 * separate test makes service calls before App.Run and expects a panic that names the call.
 */
#include "qelo/clipboard.h"

#include <gtest/gtest.h>

#include <atomic>

#include "base/format.h"
#include "base/task.h"
#include "qelo/app.h"
#include "qelo/dialog.h"
#include "qelo/harness_test.h"
#include "qelo/loop.h"
#include "qelo/modules.h"
#include "qelo/scenario_test.h"

namespace qelo {
namespace {

using scenario::note;

std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Reads the text as another application would, on the main thread.
std::string readAsOtherApp() { return driver().ClipboardText(); }

// The second write displaces the first data while its own operation is still open, so release1
// waits in clipboardPending and is posted when that operation ends. It therefore runs after this
// body, but before the task posted last. Nothing displaces the second data, so release2 comes only
// when the application finishes.
void twoWrites() {
  App.WhenReady([] {
    note("w1(" + Clipboard.Write(transfer::TextData("one"), {.OnRelease = [] { note("release1"); }}).Text() + ")");
    note("w2(" + Clipboard.Write(transfer::TextData("two"), {.OnRelease = [] { note("release2"); }}).Text() + ")");
    note("read=" + readAsOtherApp());
    postMain([] {
      note("queued-after");
      App.Quit();
    });
  });
}

// Writing reads nothing, so calls is still 0 after it. The first read runs the provider, whose own
// write and flush get errProviderAccess because guardedProvider has set inClipboardProvider. The
// second read yields the same text without another call.
void providerReEnters() {
  App.WhenReady([] {
    static int calls = 0;
    transfer::Data data = transfer::NewData({transfer::NewItem({transfer::Lazy("text/plain", [] {
      calls++;
      note("inner-write(" + Clipboard.WriteText("inner").Text() + ")");
      note("inner-flush(" + Clipboard.Flush().Text() + ")");
      return bytes("outer");
    })})});
    note("write(" + Clipboard.Write(data).Text() + ")");
    note(base::Sprintf("calls=%d", calls));
    note("read=" + readAsOtherApp());
    note("again=" + readAsOtherApp());
    note(base::Sprintf("calls=%d", calls));
    note("after-provider(" + Clipboard.Flush().Text() + ")");
    App.Quit();
  });
}

// A release that arrives before WriteData has returned finds the lifetime not yet armed and is
// only remembered. writeBody then arms it and releases again inside the operation, so the notice
// runs after the write's result was noted.
void releasedDuringTheWrite() {
  App.WhenReady([] {
    driver().CopyAfterNextClipboardWrite();
    note("w(" + Clipboard.Write(transfer::TextData("a"), {.OnRelease = [] { note("release"); }}).Text() + ")");
    postMain([] {
      note("next read=" + readAsOtherApp());
      App.Quit();
    });
  });
}

void itemsAndFormats() {
  App.WhenReady([] {
    transfer::Data data = transfer::NewData({transfer::NewItem({}), transfer::NewItem({transfer::Bytes("text/plain", bytes("x"))})});
    note("w(" + Clipboard.Write(data).Text() + ")");
    note(base::Sprintf("items=%d", int(driver().ClipboardItems())));
    // The second format makes write refuse the data before it reaches the backend, so the item
    // count stays at the 1 left by the previous write.
    transfer::Data drag = transfer::NewData({transfer::NewItem(
        {transfer::Bytes("text/plain", bytes("x")), transfer::Bytes("application/x-qelo-drag-session", bytes("s"))})});
    note("drag(" + Clipboard.Write(drag).Text() + ")");
    note(base::Sprintf("items=%d", int(driver().ClipboardItems())));
    // Two options values select the template overload, which hands write a vector of two; the size
    // check panics before anything is written.
    try {
      (void)Clipboard.Write(transfer::TextData("x"), {}, {});
    } catch (const base::PanicError& e) {
      note("panic(" + e.message() + ")");
    }
    App.Quit();
  });
}

// Where the release of the data written from another thread ran. A backend
// may release it as soon as a flush has made the data plain, while the writing
// thread still waits, so it is noted once the application has finished.
std::atomic<int> releasedOn{0};  // 1 the main thread, 2 another

// releasedOn stays 0 if the notice never runs, so the expected 1 shows both that it ran and on
// which thread.
void fromAnotherThread() {
  App.WhenReady([] {
    base::Go([] {
      note("w(" + Clipboard.Write(transfer::TextData("bg"), {.OnRelease = [] { releasedOn = isMainThread() ? 1 : 2; }}).Text() + ")");
      note("flush(" + Clipboard.Flush().Text() + ")");
      App.Quit();
    });
  });
}

TEST(ClipboardDeathTest, Scenarios) {
  scenario::expectEach({
      {"two writes: the first is released once, after the second returned; the second when the app finishes",
       twoWrites, nullptr, "w1(<nil>) w2(<nil>) read=two release1 queued-after release2"},
      {"a provider that uses the clipboard is refused; it runs once and its data stays", providerReEnters, nullptr,
       "write(<nil>) calls=0 inner-write(qelo: clipboard access from a clipboard provider) "
       "inner-flush(qelo: clipboard access from a clipboard provider) read=outer again=outer calls=1 "
       "after-provider(<nil>)"},
      {"a release reported during the write is handed on after it; the other application's content stays",
       releasedDuringTheWrite, nullptr, "w(<nil>) release next read=another application's"},
      {"empty items are left out; drag sessions and extra options are refused", itemsAndFormats, nullptr,
       "w(<nil>) items=1 drag(qelo: clipboard cannot contain a process-local drag session) items=1 "
       "panic(qelo: Clipboard.Write accepts at most one options value)"},
      {"writes from another thread run on the main thread", fromAnotherThread,
       [] { note(base::Sprintf("released-on=%d", releasedOn.load())); }, "w(<nil>) flush(<nil>) released-on=1"},
      {"after the loop stopped", [] { App.WhenReady([] { App.Quit(); }); },
       [] {
         // clipboardOnMain starts from errLoopStopped and replaces it only when the body runs, so
         // a call that comes too late returns that error whichever thread makes it.
         note("main(" + Clipboard.WriteText("late").Text() + ")");
         scenario::offMain([] { note("other(" + Clipboard.Write(transfer::TextData("late")).Text() + ")"); });
         scenario::offMain([] { note("flush(" + Clipboard.Flush().Text() + ")"); });
       },
       "main(qelo: the event loop has stopped) other(qelo: the event loop has stopped) "
       "flush(qelo: the event loop has stopped)"},
  });
}

// Needs a process in which App.Run has not begun. WriteText checks under its own name before it
// calls write, so the panic names Clipboard.WriteText.
TEST(Services, OnTheMainThreadBeforeRunStop) {
  struct Case {
    std::function<void()> call;
    std::string op;
  } cases[] = {
      {[] { (void)Clipboard.Write(transfer::TextData("x")); }, "Clipboard.Write"},
      {[] { (void)Clipboard.WriteText("x"); }, "Clipboard.WriteText"},
      {[] { (void)Clipboard.Flush(); }, "Clipboard.Flush"},
      {[] { (void)Shell.OpenExternal("https://example.com"); }, "Shell.OpenExternal"},
      {[] { (void)Dialog.Message({}); }, "Dialog.Message"},
      {[] { (void)Dialog.Error("a", "b"); }, "Dialog.Error"},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.op << " returned";
    } catch (const base::PanicError& e) {
      EXPECT_EQ(e.message(), "qelo: " + c.op + " called before App.Run; call it once the application is ready (App.WhenReady)");
    }
  }
}

}  // namespace
}  // namespace qelo
