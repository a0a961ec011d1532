#pragma once
// Reproducible incompressible file contents for the transfer suites.
#include <cstddef>
#include <random>
#include <string>

namespace marn::transfer::test_data {

inline std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(rng());
  return out;
}

}  // namespace marn::transfer::test_data
