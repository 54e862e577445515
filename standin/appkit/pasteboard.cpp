// NSPasteboard and NSPasteboardItem. Reading a promised type asks the
// item's provider, as AppKit does for whichever application reads; clearing
// tells every provider of the old content that the pasteboard is done with it.
#include "standin/appkit/pasteboard.h"

#include <algorithm>
#include <utility>

#include "standin/foundation/foundation.h"

namespace standin {

// Keeps each pasteboard's content as retained items, whose entries hold bytes, a list of strings,
// or just a promised type. Reads made on a pasteboard first pick an item by type and then use that
// item's own reader; byte and text reads all end in itemData, the one place that calls a provider.
// Writing appends items, while clearPasteboard takes them out and moves the change count on. The
// replacement path builds on clearing, so old providers are told there as well.
Class PasteboardObj::klass = nullptr;
Class PasteboardItemObj::klass = nullptr;

PasteboardItemObj::~PasteboardItemObj() {
  if (provider) releaseObj(provider);
}

// A pasteboard holds its items: they go with it (a drag's private pasteboard
// goes when the drag ends).
PasteboardObj::~PasteboardObj() {
  for (id o : items) {
    // The item may outlive the pasteboard if someone else retains it, so its unretained back
    // pointer is cleared before the release. Providers are not told here, unlike in
    // clearPasteboard.
    static_cast<PasteboardItemObj*>(o)->owner = nullptr;
    releaseObj(o);
  }
}

void declareBitmaps();

namespace {

PasteboardItemObj* item(id self) { return static_cast<PasteboardItemObj*>(self); }
PasteboardObj* board(id self) { return static_cast<PasteboardObj*>(self); }

// Finds an entry by exact type, or null. The pointer goes into the entries vector, so adding an
// entry can invalidate it.
PasteboardEntry* entryOf(PasteboardItemObj* it, const std::string& type) {
  for (auto& e : it->entries) {
    if (e.type == type) return &e;
  }
  return nullptr;
}

id dataObject(const std::vector<uint8_t>& bytes) {
  return send(reinterpret_cast<id>(DataObj::klass), "dataWithBytes:length:", static_cast<const void*>(bytes.data()),
              static_cast<uint64_t>(bytes.size()));
}

// Text of a type: UTF-16 for the UTF-16 types (a byte-order mark decides,
// else little-endian), UTF-8 for the rest.
std::string textOf(const std::string& type, const std::vector<uint8_t>& b) {
  if (type != "public.utf16-plain-text" && type != "public.utf16-external-plain-text") {
    return std::string(b.begin(), b.end());
  }
  bool big = false;
  size_t at = 0;
  // FE FF selects big-endian and FF FE little-endian; either way decoding starts after the mark,
  // so it never reaches the text.
  if (b.size() >= 2 && ((b[0] == 0xfe && b[1] == 0xff) || (b[0] == 0xff && b[1] == 0xfe))) {
    big = b[0] == 0xfe;
    at = 2;
  }
  auto unit = [&](size_t i) -> uint32_t { return big ? (b[i] << 8) | b[i + 1] : b[i] | (b[i + 1] << 8); };
  std::string out;
  // Appends one code point as one to four UTF-8 bytes: 0x20AC falls in the three-byte range and
  // becomes E2 82 AC.
  auto put = [&](uint32_t cp) {
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xc0 | cp >> 6), out += char(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
      out += char(0xe0 | cp >> 12), out += char(0x80 | (cp >> 6 & 0x3f)), out += char(0x80 | (cp & 0x3f));
    } else {
      out += char(0xf0 | cp >> 18), out += char(0x80 | (cp >> 12 & 0x3f)), out += char(0x80 | (cp >> 6 & 0x3f)),
          out += char(0x80 | (cp & 0x3f));
    }
  };
  // A unit needs two bytes, so an odd byte at the end is dropped rather than read past the buffer.
  for (; at + 1 < b.size(); at += 2) {
    uint32_t u = unit(at);
    if (u >= 0xd800 && u < 0xdc00 && at + 3 < b.size()) {
      uint32_t lo = unit(at + 2);
      if (lo >= 0xdc00 && lo < 0xe000) {
        // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
        // extra step of two skips the low half.
        put(0x10000 + ((u - 0xd800) << 10) + (lo - 0xdc00));
        at += 2;
        continue;
      }
    }
    // A surrogate without its partner becomes U+FFFD. Only its own two bytes are consumed, so the
    // unit after it is still decoded.
    put(u >= 0xd800 && u < 0xe000 ? 0xfffd : u);
  }
  return out;
}

// ---- NSPasteboardItem
id itemTypes(id self, SEL) {
  std::vector<id> types;
  for (auto& e : item(self)->entries) types.push_back(string(e.type));
  return autoreleaseObj(newArray(types));
}
bool setDataProvider(id self, SEL, id provider, id types) {
  PasteboardItemObj* it = item(self);
  if (it->provider) releaseObj(it->provider);
  it->provider = provider ? retainObj(provider) : nullptr;
  ArrayObj* list = stateOf<ArrayObj>(types);
  for (id t : list ? list->items : std::vector<id>{}) {
    // A type the item already has keeps its entry, so data set earlier is served without asking
    // the new provider. New types get an entry without data, which is what marks them as promised.
    if (!entryOf(it, stringOf(t))) it->entries.push_back({stringOf(t)});
  }
  return true;
}
bool setDataForType(id self, SEL, id data, id type) {
  DataObj* d = stateOf<DataObj>(data);
  if (!d) return false;
  std::string t = stringOf(type);
  PasteboardEntry* e = entryOf(item(self), t);
  // An existing entry is filled in place, which keeps the declaration order; this is also how a
  // provider fulfils a promise.
  if (!e) e = &item(self)->entries.emplace_back(PasteboardEntry{t});
  e->hasData = true;
  e->bytes = d->bytes;
  return true;
}
bool setStringForType(id self, SEL, id text, id type) {
  std::string s = stringOf(text);
  return setDataForType(self, nullptr, dataObject(std::vector<uint8_t>(s.begin(), s.end())), type);
}
id itemDataForType(id self, SEL, id type) {
  const std::vector<uint8_t>* b = itemData(item(self), stringOf(type));
  return b ? dataObject(*b) : nullptr;
}
id itemStringForType(id self, SEL, id type) {
  std::string t = stringOf(type);
  const std::vector<uint8_t>* b = itemData(item(self), t);
  return b ? string(textOf(t, *b)) : nullptr;
}
id itemPropertyListForType(id self, SEL, id type) {
  PasteboardEntry* e = entryOf(item(self), stringOf(type));
  // Only list entries answer here. A promised type gives nil and its provider is not asked.
  if (!e || !e->isList) return nullptr;
  std::vector<id> strings;
  for (auto& s : e->list) strings.push_back(string(s));
  return autoreleaseObj(newArray(strings));
}

// ---- NSPasteboard: the content is its items; a type of the pasteboard is
// the first item's that has it.
id generalPasteboardMethod(id, SEL) { return generalPasteboard(); }
int64_t changeCount(id self, SEL) { return board(self)->changeCount; }
int64_t clearContents(id self, SEL) { return clearPasteboard(board(self)); }
bool writeObjects(id self, SEL, id objects) {
  PasteboardObj* pb = board(self);
  ArrayObj* list = stateOf<ArrayObj>(objects);
  if (pb->refuseWrites || !list) return false;
  // All objects are checked before any is added, so one that is not a pasteboard item leaves the
  // content as it was.
  for (id o : list->items) {
    if (!stateOf<PasteboardItemObj>(o)) return false;
  }
  for (id o : list->items) {
    item(o)->owner = self;
    pb->items.push_back(retainObj(o));
  }
  // The exchange empties the pending copy first, so it happens once. The items just written are
  // then cleared and their providers told, yet the write still reports success.
  if (auto other = std::exchange(pb->copyAfterNextWrite, std::nullopt)) replaceWithItems(pb, *other);
  return true;
}
// Lists the types of all items without repeats, in the order they first appear.
id boardTypes(id self, SEL) {
  std::vector<std::string> seen;
  for (id o : board(self)->items) {
    for (auto& e : item(o)->entries) {
      if (std::find(seen.begin(), seen.end(), e.type) == seen.end()) seen.push_back(e.type);
    }
  }
  std::vector<id> types;
  for (auto& t : seen) types.push_back(string(t));
  return autoreleaseObj(newArray(types));
}
id boardItems(id self, SEL) { return autoreleaseObj(newArray(board(self)->items)); }
// A promised type counts as a match. If its provider then supplies nothing the read gives nil,
// even when a later item holds data for that type.
id firstWith(id self, id type) {
  std::string t = stringOf(type);
  for (id o : board(self)->items) {
    if (entryOf(item(o), t)) return o;
  }
  return nullptr;
}
id boardDataForType(id self, SEL, id type) {
  id o = firstWith(self, type);
  return o ? itemDataForType(o, nullptr, type) : nullptr;
}
id boardStringForType(id self, SEL, id type) {
  id o = firstWith(self, type);
  return o ? itemStringForType(o, nullptr, type) : nullptr;
}
id boardPropertyListForType(id self, SEL, id type) {
  id o = firstWith(self, type);
  return o ? itemPropertyListForType(o, nullptr, type) : nullptr;
}

// NSURL objects of the items' URLs (file URLs only when the options say so),
// as a drop's receiver reads them; other classes read nothing.
id boardReadObjects(id self, SEL, id classes, id options) {
  std::vector<id> urls;
  auto* list = stateOf<ArrayObj>(classes);
  // Classes are compared by identity, so a subclass of NSURL in the list does not count.
  bool wantsURLs = list && std::any_of(list->items.begin(), list->items.end(),
                                       [](id c) { return c == reinterpret_cast<id>(classNamed("NSURL")); });
  id fileOnly = options ? dictionaryGet(options, "NSPasteboardURLReadingFileURLsOnlyKey") : nullptr;
  bool onlyFiles = fileOnly && send<bool>(fileOnly, "boolValue");
  if (wantsURLs) {
    for (id item : static_cast<PasteboardObj*>(self)->items) {
      auto* it = static_cast<PasteboardItemObj*>(item);
      const std::vector<uint8_t>* bytes = itemData(it, "public.file-url");
      // Each item gives at most one URL, with the file URL preferred. The general type is not even
      // tried when only files are wanted, so its provider is not asked for it.
      if (!bytes && !onlyFiles) bytes = itemData(it, "public.url");
      if (!bytes) continue;
      std::string text(bytes->begin(), bytes->end());
      if (onlyFiles && text.rfind("file:", 0) != 0) continue;
      if (id u = send(reinterpret_cast<id>(classNamed("NSURL")), "URLWithString:", string(text))) urls.push_back(u);
    }
  }
  return autoreleaseObj(newArray(urls));
}

}  // namespace

PasteboardObj* generalPasteboard() {
  // Created on the first call and kept for good, so every caller shares one pasteboard and one
  // change count.
  static id const pb = makeImmortal(allocInstance(PasteboardObj::klass));
  return board(pb);
}

const std::vector<uint8_t>* itemData(PasteboardItemObj* it, const std::string& type) {
  PasteboardEntry* e = entryOf(it, type);
  if (!e || e->isList) return nullptr;
  // The provider is expected to store its bytes in this same item during the call. That sets
  // hasData, so later reads do not ask again. An item not yet on a pasteboard passes a null owner.
  if (!e->hasData && it->provider) {
    callOut<void>(it->provider, "pasteboard:item:provideDataForType:", "v@:@@@", it->owner, static_cast<id>(it),
                  string(type));
    // The call may have added entries and moved the vector's storage, so the earlier pointer
    // cannot be used and the entry is looked up again.
    e = entryOf(it, type);
  }
  // A provider that stored nothing gives null, whereas stored data of zero length gives a pointer
  // to an empty vector.
  if (!e || !e->hasData) return nullptr;
  return &e->bytes;
}

int64_t clearPasteboard(PasteboardObj* pb) {
  std::vector<id> old;
  // The items are taken out and the count raised before any provider is called, so a callback
  // already sees the emptied pasteboard.
  old.swap(pb->items);
  pb->changeCount++;
  std::vector<id> told;
  for (id o : old) {
    id provider = item(o)->provider;
    // A provider shared by several items hears once: items with providers A, A and B lead to two
    // calls.
    if (provider && std::find(told.begin(), told.end(), provider) == told.end()) {
      told.push_back(provider);
      callOut<void>(provider, "pasteboardFinishedWithDataProvider:", "v@:@", static_cast<id>(pb));
    }
  }
  // Released only after all the calls, because the items hold the references that keep their
  // providers alive.
  for (id o : old) {
    item(o)->owner = nullptr;
    releaseObj(o);
  }
  return pb->changeCount;
}

void replaceWithItems(PasteboardObj* pb, const std::vector<std::vector<PasteboardEntry>>& items) {
  clearPasteboard(pb);
  for (const auto& entries : items) {
    id o = allocInstance(PasteboardItemObj::klass);
    auto* it = static_cast<PasteboardItemObj*>(o);
    it->entries = entries;
    it->owner = pb;
    // The reference from allocInstance passes to the pasteboard, so there is no extra retain here,
    // unlike in writeObjects.
    pb->items.push_back(o);
  }
}

void declarePasteboard() {
  declare<PasteboardItemObj>("NSPasteboardItem", "NSObject", Framework::AppKit)
      .method<&itemTypes>("types")
      .method<&setDataProvider>("setDataProvider:forTypes:")
      .method<&setDataForType>("setData:forType:")
      .method<&setStringForType>("setString:forType:")
      .method<&itemDataForType>("dataForType:")
      .method<&itemStringForType>("stringForType:")
      .method<&itemPropertyListForType>("propertyListForType:");
  declare<PasteboardObj>("NSPasteboard", "NSObject", Framework::AppKit)
      .classMethod<&generalPasteboardMethod>("generalPasteboard")
      .method<&changeCount>("changeCount")
      .method<&clearContents>("clearContents")
      .method<&writeObjects>("writeObjects:")
      .method<&boardTypes>("types")
      .method<&boardItems>("pasteboardItems")
      .method<&boardDataForType>("dataForType:")
      .method<&boardStringForType>("stringForType:")
      .method<&boardPropertyListForType>("propertyListForType:")
      .method<&boardReadObjects>("readObjectsForClasses:options:");
  declareBitmaps();
}

}  // namespace standin
