#pragma once
// The generator's numbers: a portable stream, so that the same seed gives the same
// practice and the same files on every machine (std::mt19937's sequence is fixed by
// the standard; the distributions are not, hence the plain remainders).

#include <cstdint>
#include <random>

namespace genpractice {

class Random {
public:
  explicit Random(uint32_t seed) : m_engine(seed) {}
  uint32_t below(uint32_t n) { return n == 0 ? 0 : uint32_t(m_engine() % n); }
  bool percent(uint32_t p) { return below(100) < p; }
  int between(int low, int high) { return low + int(below(uint32_t(high - low + 1))); }

private:
  std::mt19937 m_engine;
};

}  // namespace genpractice
