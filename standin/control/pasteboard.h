// Test control of the general pasteboard: what is on it, and what another
// application does with it.
//
// Another application's copy empties the pasteboard the way AppKit does
// (the change count moves on and every provider of the old content hears
// that the pasteboard is done with it) and puts its own items there. Its
// read of a promised type calls the provider that promised it.
//
//   standin::pasteboard::OtherAppCopies({{{"public.utf16-plain-text", standin::pasteboard::UTF16("hé")}}});
//   std::optional<std::vector<uint8_t>> url = standin::pasteboard::OtherAppReads(0, "public.url");
//   standin::pasteboard::RefuseWrites(true);   // writeObjects: answers NO
//
// Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace standin::pasteboard {

struct Rep {
  std::string type;
  std::vector<uint8_t> bytes;
};

// Another application replaces the content with one item per entry.
void OtherAppCopies(const std::vector<std::vector<Rep>>& items);
// Another application puts a list of paths under "NSFilenamesPboardType".
void OtherAppCopiesFileNames(const std::vector<std::string>& paths);
// The bytes of a type of the item at index, produced on request when only
// promised; nothing when the item lacks the type or its provider gave nothing.
std::optional<std::vector<uint8_t>> OtherAppReads(size_t item, const std::string& type);
// The types of each item, in order.
std::vector<std::vector<std::string>> Types();
int64_t ChangeCount();
void RefuseWrites(bool refuse);
// Empties the pasteboard (as another application's clearContents) and lets it
// accept writes again.
void Reset();

// ---- content as other applications write it
// Little-endian UTF-16 without a byte-order mark.
std::vector<uint8_t> UTF16(const std::string& utf8);
// A baseline TIFF (uncompressed RGBA) of straight-alpha rows.
std::vector<uint8_t> TIFF(int width, int height, const std::vector<uint8_t>& rgba);

}  // namespace standin::pasteboard
