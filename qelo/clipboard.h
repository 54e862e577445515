// The clipboard service.
//
// Writes hand the system lazily provided data: the application's bytes and
// providers are read only when some application asks for a format, on the main
// thread. An optional OnRelease hears, once, that the written data stopped
// being the clipboard's content.
//
//   base::Error err = qelo::Clipboard.WriteText("ORV-1234");
//   qelo::Clipboard.Write(transfer::TextData(report), {.OnRelease = [] { dropCachedReport(); }});
//
// Any thread may call it once the application runs; other threads wait for the
// main thread. A provider must not use the clipboard itself.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "qelo/transfer/transfer.h"

namespace qelo {

// Settings of one write.
struct ClipboardOptions {
  // Called once, on the main thread, when the written data stops being the
  // clipboard's content; never for a write that failed.
  std::function<void()> OnRelease;
};

class ClipboardModule {
 public:
  // Makes the data the clipboard's content.
  base::Error Write(transfer::Data data) { return write(std::move(data), {}); }
  base::Error Write(transfer::Data data, ClipboardOptions options) {
    return write(std::move(data), {std::move(options)});
  }
  // More than one options value stops the program.
  template <class... More>
  base::Error Write(transfer::Data data, ClipboardOptions first, ClipboardOptions second, More&&... more) {
    return write(std::move(data), {std::move(first), std::move(second), ClipboardOptions(std::forward<More>(more))...});
  }
  base::Error WriteText(const std::string& text);
  // Turns lazily offered clipboard data into data that outlives the process.
  base::Error Flush();

 private:
  base::Error write(transfer::Data data, std::vector<ClipboardOptions> options);
};

// The process's clipboard service.
extern ClipboardModule Clipboard;

}  // namespace qelo
