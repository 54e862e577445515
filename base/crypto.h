// Hashing, signatures and secure random bytes (OpenSSL underneath).
//
//   base::Sha256 h;  h.Write(part1);  h.Write(part2);
//   std::string hex = base::HexEncode(h.Sum());       // 64 lower-case digits
//   base::Ed25519Verify(publicKey, message, signature) // true when it holds
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/errors.h"

namespace base {

namespace detail {
// Sets OpenSSL up for the process, once, without the clean-up it would run at
// exit otherwise: tasks that the program did not wait for (a download, a
// signature check) may still be using it while exit() runs. base calls it
// before every use of OpenSSL, its own and libcurl's.
void initOpenSSL();
}  // namespace detail

// Streaming SHA-256.
class Sha256 {
 public:
  static constexpr size_t kSize = 32;
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Write(std::string_view data);
  // The digest of everything written so far; writing may go on afterwards.
  std::string Sum() const;
  void Reset();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The 32-byte digest of data.
std::string Sha256Sum(std::string_view data);
// The digest as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view data);

inline constexpr size_t kEd25519PublicKeySize = 32;
inline constexpr size_t kEd25519PrivateKeySize = 32;  // the seed
inline constexpr size_t kEd25519SignatureSize = 64;

// Pure Ed25519 (no pre-hashing, no context). Wrong key or signature sizes verify as false.
bool Ed25519Verify(std::string_view publicKey, std::string_view message, std::string_view signature);

struct Ed25519KeyPair {
  std::string publicKey;  // 32 bytes
  std::string seed;       // 32 bytes
};
Result<Ed25519KeyPair> Ed25519Generate();
Result<std::string> Ed25519Sign(std::string_view seed, std::string_view message);

// n bytes from the operating system's secure random source.
Result<std::string> RandomBytes(size_t n);

}  // namespace base
