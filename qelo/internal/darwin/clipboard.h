// The clipboard on the general pasteboard, and the translation between the
// framework's transfer formats and pasteboard types that drag and drop share.
//
// The framework's data goes on the pasteboard as promises: its bytes are
// produced when a reader first asks for a type. While it is the content, the
// backend tells the framework exactly once when it stops being so.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qelo/internal/darwin/objc.h"
#include "qelo/internal/platform/backend.h"
#include "qelo/transfer/transfer.h"

namespace darwin {

// The framework's private pasteboard types.
extern const std::string kURIListType;   // "text/uri-list" as written
extern const std::string kFileListType;  // the file list beside "public.file-url"
// The private type of any MIME type that the system does not name.
std::string privateMIMEType(const transfer::Format& format);

// Format to pasteboard type, and back; translations made through UTType are
// kept for the life of the process.
std::string macType(const transfer::Format& format);
transfer::Format macFormat(const std::string& type);
// macFormat with the clipboard's extra rows (UTF-16 text, file names).
transfer::Format macClipboardFormat(const std::string& type);
// The types one item declares on the pasteboard, in its formats' order.
std::vector<std::string> macClipboardTypes(const transfer::Item& item);

// The first line of a URL list with the white space around it removed: the
// one URL that a "public.url" or "public.file-url" entry holds.
std::vector<uint8_t> firstURL(const std::vector<uint8_t>& list);
// NSData of the bytes, empty ones included (nsData gives nil for those).
objc::ID pasteboardData(const std::vector<uint8_t>& bytes);

// Declares QeloClipboardProvider once; a write may need it before Init.
void registerClipboardClass();
std::shared_ptr<platform::Clipboard> newClipboard();

}  // namespace darwin
