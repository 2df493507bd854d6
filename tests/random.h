// Deterministic pseudo-random numbers for generated test and benchmark
// inputs: splitmix64, so that they are the same on every platform and with
// every standard library.
#ifndef BRENVOLISCA_TESTS_RANDOM_H_
#define BRENVOLISCA_TESTS_RANDOM_H_

#include <cstddef>
#include <cstdint>

namespace brenvolisca {

class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}

  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  // A number in [0, n); n > 0.
  std::size_t Below(std::size_t n) { return static_cast<std::size_t>(Next() % n); }
  bool OneIn(std::size_t n) { return Below(n) == 0; }

 private:
  std::uint64_t state_;
};

}  // namespace brenvolisca

#endif  // BRENVOLISCA_TESTS_RANDOM_H_
