// Pseudo-random numbers for jitter and tie-breaking (not for secrets: use
// OpenSSL's random bytes there).
//
// A Rand is a seeded source that is safe to share between tasks; tests seed
// one to get a fixed sequence. GlobalRand() is the process-wide source,
// seeded from the operating system:
//
//   double r = base::GlobalRand().Float64();                        // in [0, 1)
//   base::Duration jittered(int64_t(d.Nanoseconds() * (0.8 + 0.4 * r)));
//   base::Rand seeded(42);                                          // same sequence every run
#pragma once

#include <cstdint>
#include <mutex>

namespace base {

class Rand {
 public:
  explicit Rand(uint64_t seed);
  Rand(const Rand&) = delete;
  Rand& operator=(const Rand&) = delete;

  // Uniform in [0, 2^63).
  int64_t Int63();
  // Uniform in [0, n); panics when n <= 0.
  int64_t Int63n(int64_t n);
  int Intn(int n);
  // Uniform in [0, 1).
  double Float64();

 private:
  uint64_t next();  // with mu_ held

  std::mutex mu_;
  uint64_t s_[4];
};

// The process-wide source, seeded from the operating system.
Rand& GlobalRand();

}  // namespace base
