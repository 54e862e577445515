/*
 * Builds the payloads of clipboard and drag transfers and reads them back as bytes, URLs or paths.
 * Bytes, Lazy and NewItem stop the program on malformed parts, so the read methods use a
 * representation's value without checking it. Item::Read settles that value through resolve and
 * returns a copy; Data::Read gathers such copies across items, and URLs and Files parse the
 * result. Copying a representation, item or data copies only a pointer to the value, so the copies
 * share one provider answer; Snapshot is what breaks that link.
 */
#include "qelo/transfer/transfer.h"

#include <algorithm>
#include <exception>
#include <mutex>

#include "base/format.h"
#include "base/strings.h"
#include "base/url.h"

namespace transfer {

const base::Error ErrUnavailable = base::NewError("transfer: representation unavailable");
const base::Error ErrProviderPanicked = base::NewError("transfer: provider panicked");

// A once_flag can be neither copied nor moved, so representations hold this through a shared_ptr.
// For a lazy value, bytes and err are meaningful only after resolve has returned.
struct Representation::value {
  std::once_flag once;
  Provider provider;  // none for fixed bytes
  std::vector<uint8_t> bytes;
  base::Error err;
};

namespace {

// The length 3 is needed because the literal begins with NUL; without it the view would be empty
// and no character would be refused.
bool validFormat(std::string_view f) { return !f.empty() && f.find_first_of(std::string_view("\0\r\n", 3)) == f.npos; }

// Runs the provider of a lazy value once, also under concurrent readers; a
// provider that panics leaves an error that wraps ErrProviderPanicked.
void resolve(Representation::value& v) {
  // Nothing may escape this lambda: call_once leaves its flag unset when the callable throws, and
  // the next reader would run the provider again. Concurrent readers wait here until the first has
  // stored the outcome.
  std::call_once(v.once, [&v] {
    if (!v.provider) return;
    try {
      base::Result<std::vector<uint8_t>> r = v.provider();
      if (r.ok()) {
        v.bytes = std::move(*r);
      } else {
        v.err = r.error();
      }
    } catch (const base::PanicError& p) {
      // The %w verb keeps ErrProviderPanicked findable with base::Is, while the text gains the
      // cause, as in "transfer: provider panicked: boom".
      v.err = base::Errorf("%w: %v", ErrProviderPanicked, p.message());
    } catch (const std::exception& e) {
      v.err = base::Errorf("%w: %v", ErrProviderPanicked, e.what());
    } catch (...) {
      v.err = base::Errorf("%w: %v", ErrProviderPanicked, "unknown exception");
    }
  });
}

bool joinedFormat(std::string_view f) { return f == FormatText || f == FormatURIList || f == FormatFileList; }

// Accepts CRLF and plain LF. A final line break gives an empty last element: "a\r\nb\n" becomes
// "a", "b" and "", so callers must cope with blank lines.
std::vector<std::string> lines(const std::vector<uint8_t>& bytes) {
  std::string text(bytes.begin(), bytes.end());
  return base::Split(base::ReplaceAll(text, "\r\n", "\n"), "\n");
}

std::optional<Format> firstOffered(const std::vector<Format>& offered, const std::vector<Format>& wanted) {
  // The order of wanted decides, not that of offered; an empty wanted list gives no format.
  for (const Format& f : wanted) {
    if (std::find(offered.begin(), offered.end(), f) != offered.end()) return f;
  }
  return std::nullopt;
}

}  // namespace

Operation Allowed(Operation ops) {
  if (ops == 0) return OperationCopy;
  // A non-empty set may still come out as 0: 4 holds neither copy nor move.
  return ops & (OperationCopy | OperationMove);
}

Operation Negotiate(const Offer& offer, Operation allowed) {
  Operation both = offer.Operations & allowed & (OperationCopy | OperationMove);
  // The suggestion must lie wholly within both and be a single operation. With 3 offered, move (2)
  // suggested and copy (1) allowed, both is 1 and 2 & 1 is 0, so copy is chosen below.
  if (offer.Suggested != 0 && (offer.Suggested & both) == offer.Suggested &&
      (offer.Suggested == OperationCopy || offer.Suggested == OperationMove)) {
    return offer.Suggested;
  }
  if (both & OperationCopy) return OperationCopy;
  if (both & OperationMove) return OperationMove;
  return 0;
}

Representation Bytes(Format format, std::vector<uint8_t> bytes) {
  if (!validFormat(format)) base::Panic("transfer: invalid format");
  Representation r;
  r.format_ = std::move(format);
  r.value_ = std::make_shared<Representation::value>();
  r.value_->bytes = std::move(bytes);
  return r;
}

Representation Lazy(Format format, Provider provider) {
  if (!validFormat(format)) base::Panic("transfer: invalid format");
  if (!provider) base::Panic("transfer: nil provider");
  Representation r;
  r.format_ = std::move(format);
  r.value_ = std::make_shared<Representation::value>();
  r.value_->provider = std::move(provider);
  return r;
}

Item NewItem(std::vector<Representation> reps) {
  for (size_t i = 0; i < reps.size(); i++) {
    bool repeated = std::any_of(reps.begin(), reps.begin() + static_cast<ptrdiff_t>(i),
                                [&](const Representation& r) { return r.format_ == reps[i].format_; });
    // Comparing each entry with those before it finds any repeat. Refusing a missing value here is
    // what lets Item::Read dereference value_ directly.
    if (!reps[i].value_ || repeated) base::Panic("transfer: invalid or duplicate representation");
  }
  Item item;
  item.reps_ = std::move(reps);
  return item;
}

std::vector<Format> Item::Formats() const {
  std::vector<Format> out;
  out.reserve(reps_.size());
  for (const Representation& r : reps_) out.push_back(r.format_);
  return out;
}

base::Result<std::vector<uint8_t>> Item::Read(std::string_view format) const {
  for (const Representation& r : reps_) {
    if (r.format_ != format) continue;
    resolve(*r.value_);
    // The error is checked after resolve, which stores either bytes or an error, so a failed
    // provider gives the same error on each read.
    if (r.value_->err) return r.value_->err;
    return r.value_->bytes;
  }
  return ErrUnavailable;
}

Data NewData(std::vector<Item> items) {
  Data d;
  d.items_ = std::move(items);
  return d;
}

Data TextData(std::string_view text) {
  return NewData({NewItem({Bytes(std::string(FormatText), std::vector<uint8_t>(text.begin(), text.end()))})});
}

base::Result<Data> FileData(const std::vector<std::string>& paths) {
  std::vector<Item> items;
  for (const std::string& p : paths) {
    // One unusable path fails the whole call, and no partial data is returned.
    if (p.empty() || p[0] != '/' || p.find('\0') != std::string::npos) {
      return base::Errorf("transfer: file path must be absolute: %q", p);
    }
    base::Url u;
    u.Scheme = "file";
    u.Path = p;
    std::string s = u.String();
    std::vector<uint8_t> bytes(s.begin(), s.end());
    items.push_back(NewItem({Bytes(std::string(FormatFileList), bytes), Bytes(std::string(FormatURIList), bytes)}));
  }
  return NewData(std::move(items));
}

std::vector<Format> Data::Formats() const {
  std::vector<Format> out;
  for (const Item& item : items_) {
    for (const Representation& r : item.reps_) {
      if (std::find(out.begin(), out.end(), r.format_) == out.end()) out.push_back(r.format_);
    }
  }
  return out;
}

std::optional<Format> Data::Preferred(const std::vector<Format>& formats) const {
  return firstOffered(Formats(), formats);
}

std::optional<Format> Offer::Preferred(const std::vector<Format>& formats) const {
  return firstOffered(Formats, formats);
}

base::Result<std::vector<uint8_t>> Data::Read(std::string_view format) const {
  std::vector<std::vector<uint8_t>> pieces;
  for (const Item& item : items_) {
    std::vector<Format> formats = item.Formats();
    // Asking for the item's formats first separates an item that lacks the format, which is
    // skipped, from one whose read fails, which ends the whole read.
    if (std::find(formats.begin(), formats.end(), format) == formats.end()) continue;
    base::Result<std::vector<uint8_t>> r = item.Read(format);
    if (!r.ok()) return r.error();
    pieces.push_back(std::move(*r));
    if (!joinedFormat(format)) break;
  }
  // This counts pieces, not bytes: an item offering empty content still makes the read succeed.
  if (pieces.empty()) return ErrUnavailable;
  // Separators go only between pieces, so text items "a" and "b" give "a\nb", and two URI lists
  // are joined by CRLF.
  std::string_view sep = format == FormatText ? "\n" : "\r\n";
  std::vector<uint8_t> out;
  for (size_t i = 0; i < pieces.size(); i++) {
    if (i > 0) out.insert(out.end(), sep.begin(), sep.end());
    out.insert(out.end(), pieces[i].begin(), pieces[i].end());
  }
  return out;
}

Data Data::Snapshot() const {
  Data copy;
  copy.items_.reserve(items_.size());
  for (const Item& item : items_) {
    Item fresh;
    for (const Representation& r : item.reps_) {
      Representation c;
      c.format_ = r.format_;
      c.value_ = std::make_shared<Representation::value>();
      // Copies the provider and not its stored answer; the new value has an unused once_flag, so
      // the copy's first read calls the provider again. Fixed bytes never change after building
      // and are copied as they are.
      if (r.value_->provider) {
        c.value_->provider = r.value_->provider;
      } else {
        c.value_->bytes = r.value_->bytes;
      }
      fresh.reps_.push_back(std::move(c));
    }
    copy.items_.push_back(std::move(fresh));
  }
  return copy;
}

base::Result<Data> Data::Materialize(const std::vector<Format>& formats) const {
  std::vector<Item> items;
  for (const Item& item : items_) {
    std::vector<Representation> reps;
    for (const Representation& r : item.reps_) {
      if (std::find(formats.begin(), formats.end(), r.format_) == formats.end()) continue;
      base::Result<std::vector<uint8_t>> bytes = item.Read(r.format_);
      // The first provider that fails ends the call, even when other items could be read.
      if (!bytes.ok()) return bytes.error();
      reps.push_back(Bytes(r.format_, std::move(*bytes)));
    }
    if (!reps.empty()) items.push_back(NewItem(std::move(reps)));
  }
  if (items.empty()) return ErrUnavailable;
  return NewData(std::move(items));
}

base::Result<std::vector<std::string>> Data::URLs() const {
  base::Result<std::vector<uint8_t>> raw = Read(FormatURIList);
  if (!raw.ok()) return raw.error();
  std::vector<std::string> out;
  for (const std::string& line : lines(*raw)) {
    std::string t = base::TrimSpace(line);
    if (t.empty() || t[0] == '#') continue;
    out.push_back(std::move(t));
  }
  return out;
}

base::Result<std::vector<std::string>> Data::Files() const {
  std::vector<std::string> candidates;
  base::Result<std::vector<uint8_t>> raw = Read(FormatFileList);
  if (raw.ok()) {
    candidates = lines(*raw);
  } else if (base::Is(raw.error(), ErrUnavailable)) {
    // Only a missing file list leads to the URI list; any other error is returned, so a failed
    // provider is not hidden by the fallback.
    base::Result<std::vector<std::string>> urls = URLs();
    if (!urls.ok()) return urls.error();
    candidates = std::move(*urls);
  } else {
    return raw.error();
  }

  std::vector<std::string> paths;
  for (const std::string& line : candidates) {
    base::Result<base::Url> u = base::ParseUrl(line);
    // Lines that don't parse or aren't file URLs are skipped, not reported, so the result may be
    // an empty list without an error.
    if (!u.ok() || u->Scheme != "file") continue;
    if (!u->Host.empty() && u->Host != "localhost") continue;
    std::string path = u->Path;
    if (path.find('\0') != std::string::npos) continue;
    // "/C:/Users/x" becomes "C:/Users/x", which the next check drops because it no longer starts
    // with a slash.
    if (path.size() > 3 && path[0] == '/' && path[2] == ':') path.erase(0, 1);  // "/C:/..." drive form
    if (path.empty() || path[0] != '/') continue;
    paths.push_back(std::move(path));
  }
  return paths;
}

}  // namespace transfer
