// Data that moves between places: the clipboard and drag and drop, inside the
// process or to and from other applications.
//
// A Data is a list of items (one per copied or dragged thing); each item offers
// its content in one or more formats (MIME types), either as fixed bytes or
// through a provider that runs only when someone asks for that format.
//
// This header holds the value types that the platform contract carries; the
// constructors and readers of data live beside them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/errors.h"

namespace transfer {

// A MIME type; valid when non-empty and free of NUL, CR and LF.
using Format = std::string;

// A set of drag operations.
using Operation = uint8_t;
inline constexpr Operation OperationCopy = 1;
inline constexpr Operation OperationMove = 2;

// One format of an item: fixed bytes or a provider read once.
class Representation {
 public:
  struct value;  // run-once guard, provider, bytes and the provider's error

 private:
  Format format_;
  std::shared_ptr<value> value_;
};

// One thing, with its formats in order of preference.
class Item {
 private:
  std::vector<Representation> reps_;
};

// The whole payload; the zero value is empty data.
class Data {
 private:
  std::vector<Item> items_;
};

// What a drag over a target offers.
struct Offer {
  std::vector<Format> Formats;
  Operation Operations = 0;
  Operation Suggested = 0;
};

// How a drag ended.
struct Result {
  transfer::Operation Operation = 0;
  bool Canceled = false;
  base::Error Err;
};

}  // namespace transfer
