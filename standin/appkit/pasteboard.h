// The pasteboard as the stand-in keeps it: the general pasteboard, its items
// with data, property lists or a provider's promise per type, and the images
// that travel on it (baseline TIFF in, PNG out).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "standin/objc/runtime.h"

namespace standin {

struct PasteboardEntry {
  std::string type;
  bool hasData = false;
  std::vector<uint8_t> bytes;
  bool isList = false;             // a property list of strings ("NSFilenamesPboardType")
  std::vector<std::string> list;
};

struct PasteboardItemObj : Object {
  std::vector<PasteboardEntry> entries;  // in declaration order
  id provider = nullptr;                 // retained; promises the entries without data
  id owner = nullptr;                    // the pasteboard holding the item, not retained
  ~PasteboardItemObj();
  static Class klass;
};

struct PasteboardObj : Object {
  ~PasteboardObj();
  int64_t changeCount = 0;
  std::vector<id> items;  // retained PasteboardItemObj
  bool refuseWrites = false;
  // Another application's copy that follows the next accepted write at once.
  std::optional<std::vector<std::vector<PasteboardEntry>>> copyAfterNextWrite;
  static Class klass;
};

PasteboardObj* generalPasteboard();
// The bytes of a type of an item, asking its provider when only promised;
// null when there are none. Valid until the item changes.
const std::vector<uint8_t>* itemData(PasteboardItemObj* item, const std::string& type);
// Empties a pasteboard as clearContents does: the change count moves on and
// every provider hears that the pasteboard is done with it.
int64_t clearPasteboard(PasteboardObj* pb);
// Empties the pasteboard and puts items of data there, as another application's copy.
void replaceWithItems(PasteboardObj* pb, const std::vector<std::vector<PasteboardEntry>>& items);

// ---- images
// Straight RGBA rows of a baseline TIFF (uncompressed, 8-bit RGB or RGBA,
// strips); nothing when the bytes are not one.
struct RGBARows {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
};
std::optional<RGBARows> decodeTIFF(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> encodeTIFF(const RGBARows& px);
// An RGBA PNG with stored (uncompressed) deflate blocks.
std::vector<uint8_t> encodePNG(const RGBARows& px);

void declarePasteboard();

}  // namespace standin
