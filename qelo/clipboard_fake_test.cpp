// Clipboard rows that only the fake backend can script: a backend that fails
// a write yet reports a release for it later, and the count of flushes.
#include "qelo/clipboard.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/task.h"
#include "qelo/app.h"
#include "qelo/harness_test.h"
#include "qelo/loop.h"
#include "qelo/scenario_test.h"

namespace qelo {
namespace {

using scenario::note;

void refusedWrite() {
  App.WhenReady([] {
    fake()->FailNextClipboardWrite(base::NewError("qelo: cannot write pasteboard items"));
    note("w1(" + Clipboard.Write(transfer::TextData("a"), {.OnRelease = [] { note("refused-release"); }}).Text() + ")");
    // The backend reports a release for the refused data when the next write replaces it.
    note("w2(" + Clipboard.WriteText("b").Text() + ")");
    postMain([] { App.Quit(); });
  });
}

void flushedFromAnotherThread() {
  App.WhenReady([] {
    base::Go([] {
      note("w(" + Clipboard.WriteText("bg").Text() + ")");
      note("flush(" + Clipboard.Flush().Text() + ")");
      App.Quit();
    });
  });
}

TEST(ClipboardFakeDeathTest, Scenarios) {
  scenario::expectEach({
      {"a refused write never notifies, though a careless backend reports its release", refusedWrite, nullptr,
       "w1(qelo: cannot write pasteboard items) w2(<nil>)"},
      {"the clipboard is flushed on request and once more when the application finishes", flushedFromAnotherThread,
       [] { note(base::Sprintf("flushes=%d", fake()->ClipboardFlushes())); }, "w(<nil>) flush(<nil>) flushes=2"},
  });
}

}  // namespace
}  // namespace qelo
