#include "base/random.h"

#include <sys/random.h>

#include <chrono>

#include "base/errors.h"

namespace base {
namespace {

uint64_t splitmix64(uint64_t& x) {
  x += 0x9e3779b97f4a7c15ULL;
  uint64_t z = x;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

uint64_t osSeed() {
  uint64_t seed = 0;
  if (getrandom(&seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed)) {
    // Never expected on Linux; a clock-based seed still gives distinct runs.
    seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  return seed;
}

}  // namespace

Rand::Rand(uint64_t seed) {
  // xoshiro256** wants a state that is not all zero; splitmix64 spreads any seed.
  for (uint64_t& word : s_) word = splitmix64(seed);
}

uint64_t Rand::next() {
  uint64_t result = rotl(s_[1] * 5, 7) * 9;
  uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = rotl(s_[3], 45);
  return result;
}

int64_t Rand::Int63() {
  std::lock_guard lk(mu_);
  return static_cast<int64_t>(next() >> 1);
}

int64_t Rand::Int63n(int64_t n) {
  if (n <= 0) Panic("invalid argument to Int63n");
  // Reject the top partial range so that every result is equally likely.
  uint64_t un = static_cast<uint64_t>(n);
  uint64_t limit = (uint64_t{1} << 63) - (uint64_t{1} << 63) % un;
  std::lock_guard lk(mu_);
  for (;;) {
    uint64_t v = next() >> 1;
    if (v < limit) return static_cast<int64_t>(v % un);
  }
}

int Rand::Intn(int n) {
  if (n <= 0) Panic("invalid argument to Intn");
  return static_cast<int>(Int63n(n));
}

double Rand::Float64() {
  std::lock_guard lk(mu_);
  return static_cast<double>(next() >> 11) * 0x1.0p-53;
}

Rand& GlobalRand() {
  // Never destroyed: tasks may still draw numbers while the process exits.
  static Rand* global = new Rand(osSeed());
  return *global;
}

}  // namespace base
