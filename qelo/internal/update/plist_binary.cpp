// Binary property lists ("bplist00"), the form Xcode often leaves an
// application's Info.plist in: just enough to read a text of the top
// dictionary. Every offset and length in the file is checked against the
// file before it is followed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "base/strings.h"
#include "base/unicode.h"
#include "qelo/internal/update/update_internal.h"

namespace update {

namespace {

constexpr size_t kTrailerSize = 32;

const base::Error errDamagedBinaryPlist = base::NewError("damaged binary property list");

// Object kinds: the high four bits of an object's first byte.
constexpr uint8_t kKindInt = 0x1;
constexpr uint8_t kKindASCII = 0x5;
constexpr uint8_t kKindUTF16 = 0x6;
constexpr uint8_t kKindDict = 0xD;

class binaryPlist {
 public:
  // Reads the trailer; false when it does not describe this file.
  bool open(std::string_view data) {
    data_ = data;
    if (!base::HasPrefix(data, kBinaryPlistMagic) || data.size() < kBinaryPlistMagic.size() + kTrailerSize) {
      return false;
    }
    size_t t = data.size() - kTrailerSize;
    offsetSize_ = static_cast<uint8_t>(data[t + 6]);
    refSize_ = static_cast<uint8_t>(data[t + 7]);
    if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return false;
    uint64_t table = 0;
    if (!number(t + 8, 8, count_) || !number(t + 16, 8, top_) || !number(t + 24, 8, table)) return false;
    // The objects lie between the header and the offset table, which ends
    // where the trailer begins.
    if (table < kBinaryPlistMagic.size() || table > t || top_ >= count_) return false;
    if (count_ > (t - table) / offsetSize_) return false;
    objectsEnd_ = static_cast<size_t>(table);
    return true;
  }

  // The text that the top dictionary holds under key; nullopt when the top
  // object is not a dictionary, the key is missing or its value is no text.
  base::Result<std::optional<std::string>> topText(std::string_view key) const {
    size_t n = 0, content = 0;
    uint8_t kind = 0;
    if (!object(top_, kind, n, content)) return errDamagedBinaryPlist;
    if (kind != kKindDict) return std::optional<std::string>();
    if (n > (objectsEnd_ - content) / (2 * static_cast<size_t>(refSize_))) return errDamagedBinaryPlist;
    for (size_t i = 0; i < n; i++) {
      uint64_t keyRef = 0, valueRef = 0;
      if (!number(content + i * refSize_, refSize_, keyRef) ||
          !number(content + (n + i) * refSize_, refSize_, valueRef)) {
        return errDamagedBinaryPlist;
      }
      base::Result<std::optional<std::string>> k = text(keyRef);
      if (!k.ok()) return k.error();
      if (*k != key) continue;
      return text(valueRef);
    }
    return std::optional<std::string>();
  }

 private:
  // A big-endian unsigned number of size bytes at off, inside the file.
  bool number(size_t off, size_t size, uint64_t& out) const {
    if (off > data_.size() || size > data_.size() - off) return false;
    out = 0;
    for (size_t i = 0; i < size; i++) out = out << 8 | static_cast<uint8_t>(data_[off + i]);
    return true;
  }

  // The object numbered ref: its kind, its count (characters, entries) and
  // where its content starts.
  bool object(uint64_t ref, uint8_t& kind, size_t& count, size_t& content) const {
    uint64_t off = 0;
    if (ref >= count_ || !number(objectsEnd_ + ref * offsetSize_, offsetSize_, off)) return false;
    if (off < kBinaryPlistMagic.size() || off >= objectsEnd_) return false;
    uint8_t marker = static_cast<uint8_t>(data_[off]);
    kind = marker >> 4;
    count = marker & 0xF;
    content = static_cast<size_t>(off) + 1;
    if (count != 0xF || (kind != kKindASCII && kind != kKindUTF16 && kind != kKindDict)) return true;
    // A longer count follows as an integer object of 1, 2, 4 or 8 bytes.
    if (content >= objectsEnd_) return false;
    uint8_t intMarker = static_cast<uint8_t>(data_[content]);
    if (intMarker >> 4 != kKindInt || (intMarker & 0xF) > 3) return false;
    size_t size = size_t{1} << (intMarker & 0xF);
    uint64_t n = 0;
    if (content + 1 + size > objectsEnd_ || !number(content + 1, size, n) || n > objectsEnd_) return false;
    count = static_cast<size_t>(n);
    content += 1 + size;
    return true;
  }

  // The object numbered ref as UTF-8 text; nullopt when it is no text.
  base::Result<std::optional<std::string>> text(uint64_t ref) const {
    size_t n = 0, content = 0;
    uint8_t kind = 0;
    if (!object(ref, kind, n, content)) return errDamagedBinaryPlist;
    if (kind == kKindASCII) {
      if (n > objectsEnd_ - content) return errDamagedBinaryPlist;
      std::string_view s = data_.substr(content, n);
      for (char c : s) {
        if (static_cast<uint8_t>(c) > 0x7F) return errDamagedBinaryPlist;
      }
      return std::optional<std::string>(s);
    }
    if (kind == kKindUTF16) {
      if (n > (objectsEnd_ - content) / 2) return errDamagedBinaryPlist;
      std::u16string units(n, u'\0');
      for (size_t i = 0; i < n; i++) {
        units[i] = static_cast<char16_t>(static_cast<uint8_t>(data_[content + 2 * i]) << 8 |
                                         static_cast<uint8_t>(data_[content + 2 * i + 1]));
      }
      return std::optional<std::string>(base::FromUTF16(units));
    }
    return std::optional<std::string>();
  }

  std::string_view data_;
  size_t offsetSize_ = 0, refSize_ = 0;
  uint64_t count_ = 0, top_ = 0;
  size_t objectsEnd_ = 0;  // where the offset table begins
};

}  // namespace

base::Result<std::optional<std::string>> binaryPlistText(std::string_view data, std::string_view key) {
  binaryPlist plist;
  if (!plist.open(data)) return errDamagedBinaryPlist;
  return plist.topText(key);
}

}  // namespace update
