/*
 * Checks the hashing and signing functions against published vectors, then against each other with
 * a fresh key pair. Failure cases change one input at a time, so that a rejection can be put down
 * to that input.
 */
#include "base/crypto.h"

#include <gtest/gtest.h>

namespace base {
namespace {

// Turns each pair of digits into a byte, so "72" becomes the single character 'r'; an unpaired
// last digit is ignored.
std::string unhex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

TEST(Sha256, KnownDigestsAndStreaming) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  Sha256 h;
  h.Write("a");
  std::string partial = h.Sum();
  h.Write("bc");
  EXPECT_EQ(h.Sum(), Sha256Sum("abc"));
  EXPECT_EQ(partial, Sha256Sum("a"));  // Sum does not end the stream
  h.Reset();
  EXPECT_EQ(h.Sum(), Sha256Sum(""));
}

TEST(Ed25519, VerifiesTheStandardVectorAndRejectsTampering) {
  // RFC 8032, section 7.1, test 2.
  std::string pub = unhex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
  std::string seed = unhex("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb");
  std::string msg = unhex("72");
  std::string sig = unhex(
      "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
      "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
  EXPECT_TRUE(Ed25519Verify(pub, msg, sig));
  // Ed25519 signatures are deterministic, so signing can be compared byte for byte with the
  // vector.
  EXPECT_EQ(*Ed25519Sign(seed, msg), sig);

  std::string badSig = sig;
  badSig[10] ^= 1;
  EXPECT_FALSE(Ed25519Verify(pub, msg, badSig));
  // "s" is 0x73, one bit away from the signed message 0x72.
  EXPECT_FALSE(Ed25519Verify(pub, "s", sig));
  // Leaves 31 bytes, which the length check refuses.
  EXPECT_FALSE(Ed25519Verify(pub.substr(1), msg, sig));
  EXPECT_FALSE(Ed25519Verify(pub, msg, sig.substr(1)));
}

TEST(Ed25519, GeneratedKeysSignAndVerify) {
  auto pair = Ed25519Generate();
  ASSERT_TRUE(pair.ok());
  auto sig = Ed25519Sign(pair->seed, "digest");
  ASSERT_TRUE(sig.ok());
  EXPECT_TRUE(Ed25519Verify(pair->publicKey, "digest", *sig));
  EXPECT_FALSE(Ed25519Sign("short", "x").ok());
}

TEST(RandomBytes, GivesFreshBytes) {
  auto a = RandomBytes(32), b = RandomBytes(32);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->size(), 32u);
  // Two equal draws of 256 random bits are too unlikely to disturb the test.
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(RandomBytes(0)->empty());
}

}  // namespace
}  // namespace base
