// Data that moves between places: the clipboard and drag and drop, inside the
// process or to and from other applications.
//
// A Data is a list of items (one per copied or dragged thing); each item offers
// its content in one or more formats (MIME types), either as fixed bytes or
// through a provider that runs only when someone asks for that format. Values
// are immutable once built; a lazy representation only remembers what its
// provider gave the first time.
//
//   transfer::Data d = transfer::NewData({transfer::NewItem({
//       transfer::Bytes("text/plain", bytesOf("hello")),
//       transfer::Lazy("image/png", [] { return renderPreview(); }),   // runs at most once
//   })});
//   base::Result<std::vector<uint8_t>> png = d.Read("image/png");
//   base::Result<std::vector<std::string>> paths = dropped.Files();
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"

namespace transfer {

// A MIME type; valid when non-empty and free of NUL, CR and LF.
using Format = std::string;

// The formats with a meaning of their own.
inline constexpr std::string_view FormatText = "text/plain";             // UTF-8 text
inline constexpr std::string_view FormatURIList = "text/uri-list";       // URLs, CRLF-separated, "#" comments
inline constexpr std::string_view FormatFileList = "application/x-qelo-file-list";  // file URLs, one per line
inline constexpr std::string_view FormatDragSession = "application/x-qelo-drag-session";  // a drag of this process
inline constexpr std::string_view FormatPNG = "image/png";

// "transfer: representation unavailable": the data does not offer the format.
extern const base::Error ErrUnavailable;
// "transfer: provider panicked": wrapped by the error of a provider that panicked.
extern const base::Error ErrProviderPanicked;

// A set of drag operations.
using Operation = uint8_t;
inline constexpr Operation OperationCopy = 1;
inline constexpr Operation OperationMove = 2;

// The operations a set allows: copy alone when the set is empty, otherwise the
// set restricted to copy and move.
Operation Allowed(Operation ops);

// Gives the bytes of a lazy representation, or why there are none.
using Provider = std::function<base::Result<std::vector<uint8_t>>()>;

class Item;
class Representation;
Item NewItem(std::vector<Representation> reps);

// One format of an item: fixed bytes or a provider read once.
class Representation {
 public:
  struct value;  // run-once guard, provider, bytes and the provider's error

  Representation() = default;
  const Format& format() const { return format_; }

 private:
  friend Representation Bytes(Format format, std::vector<uint8_t> bytes);
  friend Representation Lazy(Format format, Provider provider);
  friend Item NewItem(std::vector<Representation> reps);
  friend class Item;
  friend class Data;

  Format format_;
  std::shared_ptr<value> value_;
};

// A representation holding a private copy of the bytes; an invalid format
// stops the program.
Representation Bytes(Format format, std::vector<uint8_t> bytes);
// A representation whose bytes come from the provider on first read; an
// invalid format or a missing provider stops the program.
Representation Lazy(Format format, Provider provider);

// One thing, with its formats in order of preference; each format at most once.
class Item {
 public:
  Item() = default;

  std::vector<Format> Formats() const;
  // A fresh copy of the format's bytes, or the provider's error (kept for good),
  // or ErrUnavailable when the item lacks the format.
  base::Result<std::vector<uint8_t>> Read(std::string_view format) const;

 private:
  friend Item NewItem(std::vector<Representation> reps);
  friend class Data;

  std::vector<Representation> reps_;
};

// An item of these representations in order; a representation without a value
// or a repeated format stops the program.
Item NewItem(std::vector<Representation> reps);

// The whole payload; the zero value is empty data.
class Data {
 public:
  Data() = default;

  std::vector<Item> Items() const { return items_; }
  // Every item's formats, each once, in the order first met.
  std::vector<Format> Formats() const;
  // The first of the given formats that the data offers.
  std::optional<Format> Preferred(const std::vector<Format>& formats) const;
  // The format's bytes: text and lists joined across items, other formats from
  // the first item that has them.
  base::Result<std::vector<uint8_t>> Read(std::string_view format) const;
  // A deep copy whose lazy representations call their providers afresh.
  Data Snapshot() const;
  // Only the listed formats, read now into fixed bytes; items left without a
  // format are dropped, and no item left at all is ErrUnavailable.
  base::Result<Data> Materialize(const std::vector<Format>& formats) const;
  // The URLs of "text/uri-list", comments and blank lines left out.
  base::Result<std::vector<std::string>> URLs() const;
  // The absolute paths of the local files in the data.
  base::Result<std::vector<std::string>> Files() const;

 private:
  friend Data NewData(std::vector<Item> items);

  std::vector<Item> items_;
};

Data NewData(std::vector<Item> items);
// One item offering the text as "text/plain".
Data TextData(std::string_view text);
// One item per absolute path, offering its file URL as
// "application/x-qelo-file-list" and "text/uri-list".
base::Result<Data> FileData(const std::vector<std::string>& paths);

// What a drag over a target offers.
struct Offer {
  std::vector<Format> Formats;
  Operation Operations = 0;
  Operation Suggested = 0;

  // The first of the given formats that the offer holds.
  std::optional<Format> Preferred(const std::vector<Format>& formats) const;
};

// The one operation a target that allows `allowed` accepts for the offer: the
// suggested one when both sides allow it, else copy, else move, else none (0).
Operation Negotiate(const Offer& offer, Operation allowed);

// How a drag ended.
struct Result {
  transfer::Operation Operation = 0;
  bool Canceled = false;
  base::Error Err;
};

// The picture shown under the pointer during a drag: straight-alpha RGBA rows.
struct Image {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Pix;
};

struct Point {
  int X = 0;
  int Y = 0;
};

// How the application starts a drag of data.
struct DragOptions {
  Operation Operations = 0;
  Image Preview;
  Point Hotspot;  // the point of the picture that follows the pointer
  std::function<void(Result)> Done;  // called once when the drag has ended
};

// What a drop target accepts.
struct DropOptions {
  std::vector<Format> Formats;
  Operation Operations = 0;
};

// What a drop target receives.
struct Drop {
  transfer::Data Data;
  transfer::Operation Operation = 0;
};

}  // namespace transfer
