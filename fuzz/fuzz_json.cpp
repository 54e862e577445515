// libFuzzer target for base::json: any input either decodes or gives an error,
// never a crash, and what decodes encodes to text that decodes to the same.
//
// Built with clang and run by scripts/fuzz, which compiles this target's
// package with coverage and the sanitizers, links the rest from the default
// build folder and starts from its seeds:
//   scripts/fuzz fuzz_json              (5 seconds)
//   scripts/fuzz -t 600 fuzz_json       (longer)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.h"

namespace {

struct Item {
  std::string Name;
  int64_t Count = 0;
  std::optional<double> Ratio;
  std::vector<uint8_t> Bytes;
  std::map<std::string, base::json::Value> Extra;
  base::json::RawMessage Raw;
};
BASE_JSON_FIELDS(Item, (Name, "name"), (Count, "count"), (Ratio, "ratio", base::json::OmitEmpty),
                 (Bytes, "bytes"), (Extra, "extra"), (Raw, "raw"));

struct Doc {
  std::vector<Item> Items;
  Item First;
  bool Flag = false;
};
BASE_JSON_FIELDS(Doc, (Items, "items"), (First, "first"), (Flag, "flag"));

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the options; the rest is the input.
  const uint8_t flags = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const base::json::DecodeOptions options{
      .ExactKeys = (flags & 1) != 0,
      .DisallowUnknownFields = (flags & 2) != 0,
      .DisallowDuplicateKeys = (flags & 4) != 0,
      .DisallowInvalidUTF8 = (flags & 8) != 0,
  };

  base::json::Value value;
  base::Error err = base::json::Unmarshal(text, value);
  check(base::json::Valid(text) == !err);
  if (!err) {
    base::Result<std::string> out = base::json::Marshal(value);
    check(out.ok());
    check(base::json::Valid(*out));
    base::json::Value again;
    check(!base::json::Unmarshal(*out, again));
    check(again == value);
    base::Result<std::string> indented = base::json::MarshalIndent(value);
    check(indented.ok());
    check(!base::json::Unmarshal(*indented, again));
    check(again == value);
  }

  base::json::Value first;
  static_cast<void>(base::json::DecodeFirst(text, first, options));

  Doc doc;
  if (!base::json::Unmarshal(text, doc, options)) {
    base::Result<std::string> out = base::json::Marshal(doc);
    check(out.ok());
    check(base::json::Valid(*out));
  }
  return 0;
}
