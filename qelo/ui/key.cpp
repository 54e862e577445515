/*
 * Hashes keys of several kinds to 64 bits, prints them as literals, and mixes a key's hash with
 * its parent's id into an element id. Keys other than integers are hashed with the shared seed, so
 * changing the seed changes the ids made from them afterwards.
 */
#include "qelo/ui/key.h"

#include <atomic>

#include "base/strconv.h"

namespace ui {

namespace {
std::atomic<uint64_t> seed{0x2545f4914f6cdd1dULL};
}

// Zero is replaced by 1. Relaxed order is enough because no other data is published with the seed.
void setStringSeed(uint64_t s) { seed.store(s ? s : 1, std::memory_order_relaxed); }

// A wyhash-style multiply-fold over 8-byte words: fast for the short keys
// views use, and every input byte and the seed reach every output bit.
uint64_t stringHash(std::string_view s) { return stringHash(s, seed.load(std::memory_order_relaxed)); }

uint64_t stringHash(std::string_view s, uint64_t seedValue) {
  constexpr uint64_t p0 = 0xa0761d6478bd642fULL, p1 = 0xe7037ed1a0b428dbULL;
  auto fold = [](uint64_t a, uint64_t b) {
    unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
    return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
  };
  uint64_t h = seedValue ^ p0;
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w = 0;
    for (int b = 0; b < 8; ++b) w |= uint64_t(uint8_t(s[i + b])) << (8 * b);
    h = fold(h ^ w, p1);
  }
  uint64_t tail = 0;
  // At most 7 bytes remain, which leaves the top byte free for the length. Without the length, "a"
  // and "a" followed by a zero byte would have equal tails.
  for (size_t b = 0; i + b < s.size(); ++b) tail |= uint64_t(uint8_t(s[i + b])) << (8 * b);
  h = fold(h ^ tail ^ (uint64_t(s.size()) << 56), p1);
  return fold(h, p0 ^ s.size());
}

uint64_t AnyKey::Hash() const {
  switch (row_) {
    case Row::Integer:
      // Signedness is not read: -1 and the largest unsigned value hash alike.
      return int_ * 0x9e3779b97f4a7c15ULL + 1;
    case Row::String:
      return stringHash(text_);
    case Row::None:
      return stringHash("<nil>:<nil>");
    case Row::Other:
      break;
  }
  std::string t;
  t.reserve(type_.size() + 1 + text_.size());
  t.append(type_).append(":").append(text_);
  return stringHash(t);
}

std::string AnyKey::Literal() const {
  switch (row_) {
    case Row::Integer:
      return signed_ ? std::to_string(static_cast<int64_t>(int_)) : std::to_string(int_);
    case Row::String:
      return base::Quote(text_);
    case Row::None:
      return "<nil>";
    case Row::Other:
      break;
  }
  return std::string(type_) + "(" + text_ + ")";
}

uint64_t keyedID(uint64_t parent, const AnyKey& key) {
  uint64_t h = key.Hash();
  uint64_t z = (parent * 0x9e3779b97f4a7c15ULL) ^ ((h ^ 0xa5a5a5a5a5a5a5a5ULL) + 0x632be59bd9b4e019ULL);
  return mix(z);
}

}  // namespace ui
