// The clipboard on the general pasteboard. Everything here runs on the main
// thread, where AppKit also calls the provider, so the tables need no lock.
#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "qelo/internal/darwin/clipboard.h"

#include "qelo/internal/darwin/app.h"
#include "qelo/internal/darwin/services.h"

namespace darwin {
namespace {

// The file type handed to representationUsingType:properties: when a TIFF is turned into PNG.
constexpr uint64_t kPNGFileType = 4;

const base::Error errCannotWrite = base::NewError("qelo: cannot write pasteboard items");
const base::Error errCannotPersist = base::NewError("qelo: cannot persist pasteboard items");
const base::Error errTooLarge = base::NewError("qelo: clipboard representation exceeds 64 MiB");
const base::Error errImage = base::NewError("qelo: cannot convert clipboard image");
const base::Error errInvalidImage = base::NewError("qelo: invalid image data");

// The framework's data while it is (or was last) on the pasteboard.
struct source {
  objc::ID obj;  // its provider; nil once released
  // The pasteboard's change count right after our write. A different count later means that the
  // content is no longer ours.
  int64_t change = 0;
  transfer::Data data;
  // Which item's data answers for which pasteboard item; provideData looks here.
  std::unordered_map<objc::ID, transfer::Item> items;
  // The caller's callback. It is emptied before it runs, and also when a write is refused, so that
  // it cannot run then.
  std::function<void()> released;
};

// Sources by provider object, so that a callback from AppKit, which brings only the provider, can
// find its data. The map is allocated and never destroyed, so it stays usable while the process
// exits.
std::unordered_map<objc::ID, std::shared_ptr<source>>& sources() {
  static auto* m = new std::unordered_map<objc::ID, std::shared_ptr<source>>;
  return *m;
}
// The source last written with success, or null. It may be out of date, so use current() to learn
// whether it is still the content.
std::shared_ptr<source>& active() {
  static auto* s = new std::shared_ptr<source>;
  return *s;
}

objc::ID pasteboard() { return sendID(class_("NSPasteboard"), "generalPasteboard"); }
int64_t changeCount() { return sendInt(pasteboard(), "changeCount"); }

// At most once; a source without provider is already released. By value:
// the caller's pointer may be the table's own, which the erase drops.
void release(std::shared_ptr<source> s) {
  if (!s || !s->obj) return;
  sources().erase(s->obj);
  if (active() == s) active().reset();
  autorelease(s->obj);
  s->obj = {};
  s->data = {};
  s->items.clear();
  if (std::function<void()> fn = std::exchange(s->released, nullptr)) fn();
}

// The active source while it is still the content; a replaced one is released.
std::shared_ptr<source> current() {
  // A local owner keeps the source alive while release resets the active pointer.
  std::shared_ptr<source> s = active();
  if (s && changeCount() != s->change) {
    release(s);
    return nullptr;
  }
  return s;
}

bool ignored(const transfer::Format& f) {
  // The length 3 is given because the set starts with a NUL, which would otherwise end the string
  // and leave an empty set.
  return f.empty() || f.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos ||
         f == transfer::FormatDragSession;
}

// The clipboard's view of a type: TIFF counts as PNG, since it is converted.
transfer::Format listedFormat(const std::string& type) {
  return type == "public.tiff" ? std::string(transfer::FormatPNG) : macClipboardFormat(type);
}

// Each of these types holds one URL: a list gives its first line.
std::vector<uint8_t> forType(const std::string& type, std::vector<uint8_t> bytes) {
  if (type != "public.url" && type != "public.file-url") return bytes;
  return firstURL(bytes);
}

std::vector<std::string> strings(objc::ID array) {
  std::vector<std::string> out;
  for (objc::ID s : arrayItems(array)) out.push_back(fromNSString(s));
  return out;
}

objc::ID pngFromTIFF(objc::ID tiff) {
  // Nil when the bytes do not decode as an image; callers must test for it.
  objc::ID rep = sendID(class_("NSBitmapImageRep"), "imageRepWithData:", tiff);
  if (!rep) return {};
  return sendID(rep, "representationUsingType:properties:", kPNGFileType, sendID(class_("NSDictionary"), "dictionary"));
}

// ---- QeloClipboardProvider
void provideData(objc::ID self, objc::SEL, objc::ID, objc::ID pbItem, objc::ID typeObj) {
  auto it = sources().find(self);
  if (it == sources().end()) return;
  auto item = it->second->items.find(pbItem);
  if (item == it->second->items.end()) return;
  std::string type = fromNSString(typeObj);
  // A copy: the producer may replace the content and so release the source.
  transfer::Item source = item->second;
  base::Result<std::vector<uint8_t>> bytes = source.Read(macClipboardFormat(type));
  if (!bytes) return;
  send(pbItem, "setData:forType:", pasteboardData(forType(type, std::move(*bytes))), typeObj);
}

void finishedWithProvider(objc::ID self, objc::SEL, objc::ID) {
  // release takes its own copy of the pointer, since this one lives in the map entry that it
  // erases.
  if (auto it = sources().find(self); it != sources().end()) release(it->second);
}

// ---- reading another application's item
struct readItem {
  objc::ID item;
  std::vector<std::string> types;
  std::vector<std::pair<transfer::Format, std::vector<std::string>>> byFormat;

  // The pointer goes into byFormat and is valid only until the next add of a new format.
  std::vector<std::string>* candidates(const transfer::Format& f) {
    for (auto& [format, list] : byFormat) {
      if (format == f) return &list;
    }
    return nullptr;
  }
  void add(const transfer::Format& f, const std::string& type) {
    if (auto* list = candidates(f)) list->push_back(type);
    else byFormat.push_back({f, {type}});
  }
};

// The bytes of one type for a wanted format: nothing when it gives none,
// an error when the whole read must end.
base::Result<std::optional<std::vector<uint8_t>>> tryType(readItem& r, const std::string& type,
                                                          const transfer::Format& wanted) {
  using out = std::optional<std::vector<uint8_t>>;
  if (type == "NSFilenamesPboardType") {
    // File names come as a property list of paths. A path that FileData refuses, such as a
    // relative one, ends the whole read, while a format that the list cannot give only passes on
    // to the next type.
    base::Result<transfer::Data> files =
        transfer::FileData(strings(sendID(r.item, "propertyListForType:", nsString(type))));
    if (!files) return files.error();
    base::Result<std::vector<uint8_t>> bytes = files->Read(wanted);
    return bytes ? out(std::move(*bytes)) : out();
  }
  objc::ID data = sendID(r.item, "dataForType:", nsString(type));
  if (!data) return out();
  // Checked on the length before the bytes are copied out. Exactly kMaxData bytes still pass.
  if (static_cast<uint64_t>(send(data, "length")) > kMaxData) return errTooLarge;
  if (type == "public.tiff" && wanted == transfer::FormatPNG) {
    objc::ID png = pngFromTIFF(data);
    if (!png) return errImage;
    return out(fromNSData(png).value_or(std::vector<uint8_t>{}));
  }
  // Text in another encoding, UTF-16 for example, is fetched as a string so that AppKit decodes
  // it; its raw bytes would not be UTF-8.
  if (wanted == transfer::FormatText && type != "public.utf8-plain-text") {
    std::string text = fromNSString(sendID(r.item, "stringForType:", nsString(type)));
    return out(std::vector<uint8_t>(text.begin(), text.end()));
  }
  // Empty data still counts as given, so the result is an empty vector and not "nothing".
  std::vector<uint8_t> bytes = fromNSData(data).value_or(std::vector<uint8_t>{});
  if (type == "public.file-url") bytes = filePathURLBytes(bytes);
  return out(std::move(bytes));
}

// Gives at most one representation for each wanted format, in the order wanted. Types are first
// grouped by format, then tried one after another until one gives bytes. Formats that the item
// does not offer are left out without an error.
base::Result<std::vector<transfer::Representation>> readClipboardItem(objc::ID pbItem,
                                                                      const std::vector<transfer::Format>& wanted) {
  readItem r{pbItem, strings(sendID(pbItem, "types")), {}};
  for (const std::string& type : r.types) {
    transfer::Format f = listedFormat(type);
    if (ignored(f)) continue;
    r.add(f, type);
    // A file list can also be read as a URI list, so its type is a candidate for both.
    if (f == transfer::FormatFileList) r.add(std::string(transfer::FormatURIList), type);
  }
  std::vector<transfer::Representation> reps;
  std::vector<transfer::Format> done;
  for (const transfer::Format& f : wanted) {
    // A format asked for twice is read once.
    if (std::find(done.begin(), done.end(), f) != done.end()) continue;
    done.push_back(f);
    std::vector<std::string>* candidates = r.candidates(f);
    if (!candidates) continue;
    std::vector<std::string> order;
    // The type that we write for this format goes first, then the others in the item's order.
    // Example: an item with public.url and then kURIListType is tried for text/uri-list as
    // kURIListType, then public.url, because public.url holds one line only.
    std::vector<std::string> preferred = {macType(f)};
    if (f == transfer::FormatFileList || f == transfer::FormatURIList) preferred.push_back(kFileListType);
    for (const auto& p : preferred) {
      if (std::find(candidates->begin(), candidates->end(), p) != candidates->end()) order.push_back(p);
    }
    for (const auto& c : *candidates) {
      if (std::find(order.begin(), order.end(), c) == order.end()) order.push_back(c);
    }
    for (const std::string& type : order) {
      auto bytes = tryType(r, type, f);
      if (!bytes) return bytes.error();
      // An engaged optional ends the search even when its vector is empty; only "nothing" moves on
      // to the next type.
      if (*bytes) {
        reps.push_back(transfer::Bytes(f, std::move(**bytes)));
        break;
      }
    }
  }
  return reps;
}

// Holds no state of its own: the tables above are shared, so every object made by newClipboard
// sees the same content. Each public method does its AppKit work inside withPool, and the private
// functions expect to be called there.
class clipboard final : public platform::Clipboard {
 public:
  std::vector<std::string> AvailableFormats() override {
    std::vector<std::string> out;
    withPool([&] { out = strings(sendID(pasteboard(), "types")); });
    return out;
  }

  void Clear() override {
    withPool([] {
      send(pasteboard(), "clearContents");
      // Clearing may already have released the source through finishedWithProvider; release then
      // sees null or a cleared obj and does nothing.
      release(active());
    });
  }

  void Close() override {
    withPool([] {
      // Unlike Clear, this touches the pasteboard only while the content is ours, so another
      // application's copy survives.
      if (std::shared_ptr<source> s = current()) {
        send(pasteboard(), "clearContents");
        release(s);
      }
    });
  }

  base::Error Flush() override {
    base::Error err;
    withPool([&] { err = flush(); });
    return err;
  }

  std::vector<transfer::Format> Formats() override {
    std::vector<transfer::Format> out;
    withPool([&] { out = formats(); });
    return out;
  }

  base::Result<transfer::Data> ReadData(const std::vector<transfer::Format>& formats) override {
    // The result is built inside the pool's function, and the optional carries it out.
    std::optional<base::Result<transfer::Data>> out;
    withPool([&] { out.emplace(read(formats)); });
    return std::move(*out);
  }

  std::string ReadHTML() override { return stringFor("public.html"); }
  std::string ReadText() override { return stringFor("public.utf8-plain-text"); }

  std::vector<uint8_t> ReadImage() override {
    std::vector<uint8_t> out;
    withPool([&] {
      // Asks the pasteboard even when the content is ours, in which case the provider is called to
      // produce the bytes. PNG is preferred and TIFF is converted only when there is none; no
      // image or a failed conversion gives an empty vector.
      objc::ID pb = pasteboard();
      objc::ID png = sendID(pb, "dataForType:", nsString("public.png"));
      if (!png) {
        if (objc::ID tiff = sendID(pb, "dataForType:", nsString("public.tiff"))) png = pngFromTIFF(tiff);
      }
      if (png) out = fromNSData(png).value_or(std::vector<uint8_t>{});
    });
    return out;
  }

  base::Error WriteData(transfer::Data data, std::function<void()> released) override {
    base::Error err;
    withPool([&] { err = write(std::move(data), std::move(released)); });
    return err;
  }

  void WriteHTML(const std::string& html) override {
    // The same markup is also offered as plain text, so a reader that knows only text gets the
    // source with its tags.
    std::vector<uint8_t> b(html.begin(), html.end());
    (void)WriteData(transfer::NewData({transfer::NewItem({transfer::Bytes("text/html", b),
                                                          transfer::Bytes(std::string(transfer::FormatText), b)})}),
                    nullptr);
  }

  base::Error WriteImage(const std::vector<uint8_t>& png) override {
    bool image = false;
    withPool([&] {
      // The decoded image serves only as a test. It runs before the pasteboard is touched, so bad
      // bytes leave the content as it was, and good bytes are written unchanged.
      objc::ID img = sendID(sendID(class_("NSImage"), "alloc"), "initWithData:", nsData(png));
      if (img) autorelease(img);
      image = bool(img);
    });
    if (!image) return errInvalidImage;
    return WriteData(transfer::NewData({transfer::NewItem({transfer::Bytes(std::string(transfer::FormatPNG), png)})}),
                     nullptr);
  }

  void WriteText(const std::string& text) override { (void)WriteData(transfer::TextData(text), nullptr); }

 private:
  static std::string stringFor(const char* type) {
    std::string out;
    withPool([&] { out = fromNSString(sendID(pasteboard(), "stringForType:", nsString(type))); });
    return out;
  }

  static base::Error write(transfer::Data data, std::function<void()> released) {
    // Must come before alloc below, which needs the class to exist.
    registerClipboardClass();
    objc::ID pb = pasteboard();
    // With no format there is nothing to promise: the old content goes, and the new data's
    // callback runs at once.
    if (data.Formats().empty()) {
      send(pb, "clearContents");
      release(active());
      if (released) released();
      return {};
    }
    auto s = std::make_shared<source>();
    s->data = data;
    s->released = std::move(released);
    s->obj = alloc("QeloClipboardProvider");
    // Entered before the provider is given to an item, so that a callback during the write already
    // finds it.
    sources()[s->obj] = s;
    std::vector<objc::ID> pbItems;
    for (const transfer::Item& item : data.Items()) {
      objc::ID pbItem = autorelease(alloc("NSPasteboardItem"));
      s->items[pbItem] = item;
      std::vector<objc::ID> types;
      for (const std::string& t : macClipboardTypes(item)) types.push_back(nsString(t));
      send(pbItem, "setDataProvider:forTypes:", s->obj, nsArray(types));
      pbItems.push_back(pbItem);
    }
    // The previous data is cleared and its callback run before the new items arrive, so that
    // callback sees an empty pasteboard.
    send(pb, "clearContents");
    release(active());
    if (!sendBool(pb, "writeObjects:", nsArray(pbItems))) {
      // A refused write reports only through the error. The callback is dropped first, because
      // release would otherwise run it.
      s->released = nullptr;
      release(s);
      return errCannotWrite;
    }
    // Another application may have replaced the content already; its
    // provider then heard so and the source is released.
    if (!s->obj) return {};
    // Taken after the write, since clearing changes the count too. Only now does the source become
    // the active one.
    s->change = changeCount();
    active() = s;
    return {};
  }

  static std::vector<transfer::Format> formats() {
    // Our own data knows its formats, so nothing is read and no producer runs.
    if (std::shared_ptr<source> s = current()) return s->data.Formats();
    std::vector<transfer::Format> out;
    auto add = [&](const transfer::Format& f) {
      if (std::find(out.begin(), out.end(), f) == out.end()) out.push_back(f);
    };
    for (const std::string& type : strings(sendID(pasteboard(), "types"))) {
      transfer::Format f = listedFormat(type);
      if (ignored(f)) continue;
      add(f);
      if (f == transfer::FormatFileList) add(std::string(transfer::FormatURIList));
    }
    return out;
  }

  static base::Result<transfer::Data> read(std::vector<transfer::Format> wanted) {
    // Taken before anything is read, because a producer can run other code that replaces the
    // pasteboard content.
    int64_t change = changeCount();
    if (wanted.empty()) wanted = formats();
    // An empty pasteboard read without a wish is no error. A wish that nothing meets gives
    // ErrUnavailable further down.
    if (wanted.empty()) return transfer::Data{};
    std::optional<base::Result<transfer::Data>> out;
    if (std::shared_ptr<source> s = current()) {
      transfer::Data data = s->data;  // producers may release the source meanwhile
      out.emplace(data.Materialize(wanted));
    } else {
      std::vector<transfer::Item> items;
      for (objc::ID pbItem : arrayItems(sendID(pasteboard(), "pasteboardItems"))) {
        auto reps = readClipboardItem(pbItem, wanted);
        if (!reps) return reps.error();
        // An item without a wanted format is dropped, so the result can hold fewer items than the
        // pasteboard.
        if (!reps->empty()) items.push_back(transfer::NewItem(std::move(*reps)));
      }
      transfer::Data data = transfer::NewData(std::move(items));
      if (data.Formats().empty()) out.emplace(transfer::ErrUnavailable);
      else out.emplace(std::move(data));
    }
    // Bytes from before and after a change must not pass as one content, so a changed count
    // discards the result, even a complete one.
    if (changeCount() != change) return platform::ErrClipboardChanged;
    return std::move(*out);
  }

  // Replaces the promises with real bytes that need no provider. All producers run first, while
  // the old content is still in place, so a failed one returns its error and leaves the pasteboard
  // alone.
  static base::Error flush() {
    std::shared_ptr<source> s = current();
    if (!s) return {};
    transfer::Data own = s->data;  // producers may release the source meanwhile
    base::Result<transfer::Data> data = own.Materialize(own.Formats());
    if (!data) return data.error();
    // When the content changed while the producers ran, current() has released the source and
    // gives null, so the newer content is not overwritten.
    if (current() != s) return platform::ErrClipboardChanged;
    std::vector<objc::ID> pbItems;
    for (const transfer::Item& item : data->Items()) {
      objc::ID pbItem = autorelease(alloc("NSPasteboardItem"));
      for (const std::string& type : macClipboardTypes(item)) {
        base::Result<std::vector<uint8_t>> bytes = item.Read(macClipboardFormat(type));
        std::vector<uint8_t> b = bytes ? forType(type, std::move(*bytes)) : std::vector<uint8_t>{};
        send(pbItem, "setData:forType:", pasteboardData(b), nsString(type));
      }
      pbItems.push_back(pbItem);
    }
    objc::ID pb = pasteboard();
    send(pb, "clearContents");
    bool ok = sendBool(pb, "writeObjects:", nsArray(pbItems));
    // Runs even when the write was refused, because the clearing has already removed our data. It
    // does nothing if the provider was told about that first.
    release(s);
    return ok ? base::Error{} : errCannotPersist;
  }
};

}  // namespace

void registerClipboardClass() {
  static std::once_flag once;
  // Both registerClasses and each write come here, in either order, and the class may be declared
  // only once.
  std::call_once(once, [] {
    classDef("QeloClipboardProvider", "NSObject", {"NSPasteboardItemDataProvider"},
             {method<&provideData>("pasteboard:item:provideDataForType:"),
              method<&finishedWithProvider>("pasteboardFinishedWithDataProvider:")});
  });
}

std::shared_ptr<platform::Clipboard> newClipboard() { return std::make_shared<clipboard>(); }
std::shared_ptr<platform::Clipboard> Backend::Clipboard() { return newClipboard(); }

}  // namespace darwin
