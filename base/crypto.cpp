/*
 * Wraps OpenSSL's EVP interface for SHA-256, Ed25519 and random bytes. Each path into the library
 * passes through initOpenSSL first, directly or through a helper such as RandomBytes, so the
 * process-wide set-up is in place before anything else is called. A Sha256 object owns one digest
 * context that is ready from construction on, and the one-shot hash functions are built on it. The
 * Ed25519 functions make a key object from raw bytes for each call and free it before returning.
 */
#include "base/crypto.h"

#include <mutex>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "base/format.h"

namespace base {

namespace detail {

void initOpenSSL() {
  // Concurrent first callers block until the set-up has finished; later calls cost next to
  // nothing, so callers need not remember whether they have already asked.
  static std::once_flag once;
  std::call_once(once, [] { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); });
}

namespace {
// Also before main: the first set-up in the process decides, whoever asks.
[[maybe_unused]] const bool setUpBeforeMain = (initOpenSSL(), true);
}  // namespace

}  // namespace detail

namespace {
// Fetched once: the digest named by EVP_sha256() is looked up again at
// every initialisation, which costs more than hashing a short text.
const EVP_MD* sha256Digest() {
  // The comma expression makes the set-up run before the fetch. Initialisation of a local static
  // is thread-safe, and the digest is kept for the life of the process, so the returned pointer
  // stays valid.
  static EVP_MD* const md = (detail::initOpenSSL(), EVP_MD_fetch(nullptr, "SHA256", nullptr));
  return md;
}
}  // namespace

struct Sha256::State {
  EVP_MD_CTX* ctx = (detail::initOpenSSL(), EVP_MD_CTX_new());
  ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) { Reset(); }
// Defined here rather than in the header because unique_ptr needs the complete State to destroy
// it.
Sha256::~Sha256() = default;

void Sha256::Reset() {
  // A null context from a failed allocation ends up here too. As the constructor calls Reset, an
  // object that exists is ready for Write.
  if (!state_->ctx || EVP_DigestInit_ex(state_->ctx, sha256Digest(), nullptr) != 1) {
    Panic("sha256: cannot initialise the digest");
  }
}

void Sha256::Write(std::string_view data) {
  EVP_DigestUpdate(state_->ctx, data.data(), data.size());
}

std::string Sha256::Sum() const {
  // Finish a copy so that the running digest can continue.
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  EVP_MD_CTX_copy_ex(copy, state_->ctx);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // Sets n to the digest's real length, 32 for SHA-256. The string is built with that length
  // because a digest may contain zero bytes.
  EVP_DigestFinal_ex(copy, out, &n);
  EVP_MD_CTX_free(copy);
  return std::string(reinterpret_cast<char*>(out), n);
}

std::string Sha256Sum(std::string_view data) {
  Sha256 h;
  h.Write(data);
  return h.Sum();
}

std::string Sha256Hex(std::string_view data) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string sum = Sha256Sum(data), out;
  // Unsigned, so that the shift yields an index from 0 to 15: byte 0xBA gives 11 and 10, hence
  // "ba".
  for (unsigned char c : sum) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

bool Ed25519Verify(std::string_view publicKey, std::string_view message,
                   std::string_view signature) {
  // Checked before the pointers are handed on, so wrong sizes count as a failed verification
  // instead of an error.
  if (publicKey.size() != kEd25519PublicKeySize || signature.size() != kEd25519SignatureSize) {
    return false;
  }
  detail::initOpenSSL();
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publicKey.data()),
      publicKey.size());
  if (!key) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // The digest argument stays null because Ed25519 does its own hashing, and the message goes in
  // as a whole. Comparing with 1 matters, as failures may also be negative numbers.
  bool ok = EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()),
                             signature.size(),
                             reinterpret_cast<const unsigned char*>(message.data()),
                             message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

Result<Ed25519KeyPair> Ed25519Generate() {
  // The seed is itself the private key; the public key is derived from it below. RandomBytes also
  // performs the OpenSSL set-up that this function needs.
  auto seed = RandomBytes(kEd25519PrivateKeySize);
  if (!seed.ok()) return seed.error();
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(seed->data()),
      seed->size());
  if (!key) return NewError("ed25519: cannot make a key");
  std::string pub(kEd25519PublicKeySize, '\0');
  size_t len = pub.size();
  bool ok = EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(pub.data()), &len) == 1;
  EVP_PKEY_free(key);
  if (!ok) return NewError("ed25519: cannot read the public key");
  return Ed25519KeyPair{pub, *seed};
}

Result<std::string> Ed25519Sign(std::string_view seed, std::string_view message) {
  if (seed.size() != kEd25519PrivateKeySize) {
    return Errorf("ed25519: bad private key length: %d", seed.size());
  }
  detail::initOpenSSL();
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(seed.data()), seed.size());
  if (!key) return NewError("ed25519: cannot make a key");
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::string sig(kEd25519SignatureSize, '\0');
  // Tells OpenSSL how much room the buffer has, and receives the length written.
  size_t len = sig.size();
  bool ok = EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                           reinterpret_cast<const unsigned char*>(message.data()),
                           message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  if (!ok) return NewError("ed25519: signing failed");
  return sig;
}

Result<std::string> RandomBytes(size_t n) {
  detail::initOpenSSL();
  std::string out(n, '\0');
  // A request for zero bytes succeeds without consulting the random source.
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    return NewError("random bytes: the secure random source failed");
  }
  return out;
}

}  // namespace base
