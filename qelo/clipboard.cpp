#include "qelo/clipboard.h"

#include <memory>
#include <utility>

#include "qelo/app_internal.h"
#include "qelo/app_services.h"
#include "qelo/backend.h"
#include "qelo/loop.h"

namespace qelo {

ClipboardModule Clipboard;

namespace {

const base::Error errProviderAccess = base::NewError("qelo: clipboard access from a clipboard provider");
const base::Error errDragSession = base::NewError("qelo: clipboard cannot contain a process-local drag session");

// Main thread only, so no lock: the depth of clipboard operations in progress,
// the release notices waiting for it to fall to 0, whether a provider of
// written data is being read, and whether the application has finished.
int clipboardDepth = 0;
std::vector<std::function<void()>> clipboardPending;
bool inClipboardProvider = false;
bool clipboardClosed = false;

// Runs a release notice from the queue, or at once when the loop has stopped.
void queueClipboardRelease(const std::function<void()>& fn) {
  if (!postMain(fn)) fn();
}

// Release notices that arise inside a clipboard operation run only after the
// outermost one has ended, never inside a clipboard body.
void withClipboardOperation(const std::function<void()>& body) {
  clipboardDepth++;
  struct onLeave {
    ~onLeave() {
      if (--clipboardDepth > 0) return;
      for (auto& fn : std::exchange(clipboardPending, {})) queueClipboardRelease(fn);
    }
  } leave;
  body();
}

// Runs body on the main thread as a clipboard operation; "the event loop has
// stopped" when it cannot run there any more.
base::Error clipboardOnMain(const std::function<base::Error()>& body) {
  base::Error result = errLoopStopped;
  onMain([&] {
    if (clipboardClosed) return;
    withClipboardOperation([&] { result = body(); });
  });
  return result;
}

// One successful write: its release notice is handed on once, and only after
// the backend accepted the data, whichever comes first.
struct clipboardLifetime {
  bool armed = false;
  bool released = false;
  bool notified = false;
  std::function<void()> onRelease;

  void release() {
    released = true;
    if (!armed || notified) return;
    notified = true;
    std::function<void()> fn = std::exchange(onRelease, nullptr);
    if (!fn) return;
    if (clipboardDepth > 0) {
      clipboardPending.push_back(std::move(fn));
    } else {
      queueClipboardRelease(fn);
    }
  }
};

// A provider that reads one format of the snapshot item while the clipboard
// is closed to the application.
transfer::Provider guardedProvider(transfer::Item item, transfer::Format format) {
  return [item = std::move(item), format = std::move(format)]() -> base::Result<std::vector<uint8_t>> {
    inClipboardProvider = true;
    struct onLeave {
      ~onLeave() { inClipboardProvider = false; }
    } leave;
    return item.Read(format);
  };
}

base::Error writeBody(const transfer::Data& data, const ClipboardOptions& options) {
  if (inClipboardProvider) return errProviderAccess;
  auto lifetime = std::make_shared<clipboardLifetime>();
  lifetime->onRelease = options.OnRelease;

  transfer::Data snapshot = data.Snapshot();
  std::vector<transfer::Item> items;
  for (const transfer::Item& item : snapshot.Items()) {
    std::vector<transfer::Format> formats = item.Formats();
    if (formats.empty()) continue;
    std::vector<transfer::Representation> reps;
    for (const transfer::Format& f : formats) reps.push_back(transfer::Lazy(f, guardedProvider(item, f)));
    items.push_back(transfer::NewItem(std::move(reps)));
  }

  base::Error err = backend()->Clipboard()->WriteData(transfer::NewData(std::move(items)), [lifetime] {
    lifetime->release();
  });
  if (err) {
    lifetime->onRelease = nullptr;
    return err;
  }
  lifetime->armed = true;
  if (lifetime->released) lifetime->release();
  return {};
}

}  // namespace

base::Error ClipboardModule::write(transfer::Data data, std::vector<ClipboardOptions> options) {
  requireInitialized("Clipboard.Write");
  if (options.size() > 1) base::Panic("qelo: Clipboard.Write accepts at most one options value");
  for (const transfer::Format& f : data.Formats()) {
    if (f == transfer::FormatDragSession) return errDragSession;
  }
  ClipboardOptions opts = options.empty() ? ClipboardOptions{} : std::move(options[0]);
  return clipboardOnMain([&] { return writeBody(data, opts); });
}

base::Error ClipboardModule::WriteText(const std::string& text) {
  requireInitialized("Clipboard.WriteText");
  return write(transfer::TextData(text), {});
}

base::Error ClipboardModule::Flush() {
  requireInitialized("Clipboard.Flush");
  return clipboardOnMain([] {
    if (inClipboardProvider) return errProviderAccess;
    return backend()->Clipboard()->Flush();
  });
}

base::Error flushClipboard() { return Clipboard.Flush(); }

void closeClipboardService() { clipboardClosed = true; }

}  // namespace qelo
