#include "standin/control/pasteboard.h"

#include "standin/appkit/pasteboard.h"
#include "standin/foundation/foundation.h"

namespace standin::pasteboard {
namespace {

void replace(std::vector<PasteboardEntry> entries) {
  withPool([&] {
    PasteboardObj* pb = generalPasteboard();
    clearPasteboard(pb);
    id o = allocInstance(PasteboardItemObj::klass);
    auto* it = static_cast<PasteboardItemObj*>(o);
    it->entries = std::move(entries);
    it->owner = pb;
    pb->items.push_back(o);
  });
}

}  // namespace

void OtherAppCopies(const std::vector<std::vector<Rep>>& items) {
  withPool([&] {
    PasteboardObj* pb = generalPasteboard();
    clearPasteboard(pb);
    for (const auto& reps : items) {
      id o = allocInstance(PasteboardItemObj::klass);
      auto* it = static_cast<PasteboardItemObj*>(o);
      for (const Rep& r : reps) it->entries.push_back({r.type, true, r.bytes});
      it->owner = pb;
      pb->items.push_back(o);
    }
  });
}

void OtherAppCopiesFileNames(const std::vector<std::string>& paths) {
  PasteboardEntry e{"NSFilenamesPboardType"};
  e.isList = true;
  e.list = paths;
  replace({e});
}

std::optional<std::vector<uint8_t>> OtherAppReads(size_t index, const std::string& type) {
  std::optional<std::vector<uint8_t>> out;
  withPool([&] {
    PasteboardObj* pb = generalPasteboard();
    if (index >= pb->items.size()) return;
    if (const auto* b = itemData(static_cast<PasteboardItemObj*>(pb->items[index]), type)) out = *b;
  });
  return out;
}

std::vector<std::vector<std::string>> Types() {
  std::vector<std::vector<std::string>> out;
  for (id o : generalPasteboard()->items) {
    auto& types = out.emplace_back();
    for (const auto& e : static_cast<PasteboardItemObj*>(o)->entries) types.push_back(e.type);
  }
  return out;
}

int64_t ChangeCount() { return generalPasteboard()->changeCount; }

void RefuseWrites(bool refuse) { generalPasteboard()->refuseWrites = refuse; }

void Reset() {
  withPool([] { clearPasteboard(generalPasteboard()); });
  RefuseWrites(false);
}

std::vector<uint8_t> UTF16(const std::string& utf8) {
  std::vector<uint8_t> out;
  auto unit = [&](uint32_t u) { out.push_back(uint8_t(u)), out.push_back(uint8_t(u >> 8)); };
  for (size_t i = 0; i < utf8.size();) {
    auto c = static_cast<uint8_t>(utf8[i]);
    int n = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    uint32_t cp = n == 1 ? c : c & (0x7f >> n);
    for (int k = 1; k < n && i + k < utf8.size(); k++) cp = cp << 6 | (utf8[i + k] & 0x3f);
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xd800 + (cp >> 10));
      unit(0xdc00 + (cp & 0x3ff));
    } else {
      unit(cp);
    }
  }
  return out;
}

std::vector<uint8_t> TIFF(int width, int height, const std::vector<uint8_t>& rgba) {
  return encodeTIFF(RGBARows{width, height, rgba});
}

}  // namespace standin::pasteboard
