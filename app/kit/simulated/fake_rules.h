#pragma once
// Small rules the parts of the simulated service share.
#include <cctype>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "app/kit/client/service_error.h"

namespace marn::kit::simulated::fake {

inline constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
inline constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

inline std::int64_t addSaturating(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (!__builtin_add_overflow(a, b, &out)) return out;
  return b > 0 ? kMax : kMin;
}

inline protocol::MarnError error(std::string code, std::string message) {
  return {std::move(code), std::move(message), std::nullopt};
}

// A failed call's result.
template <typename T>
client::ServiceResult<T> refused(protocol::MarnError e) {
  return client::ServiceResult<T>(client::ServiceError(std::move(e)));
}

inline client::ServiceResult<void> done() { return client::ServiceResult<void>(); }

// The four states after which a transfer moves no more; any other text, known or not, is
// still under way.
inline bool ended(std::string_view state) {
  return state == "completed" || state == "direct_unavailable" || state == "cancelled" || state == "failed";
}

// The demo ids: the Base32 alphabet written twice, the first `skip` characters dropped, at
// most 52 kept.
inline std::string demoId(std::size_t skip) {
  static const std::string doubled = "abcdefghijklmnopqrstuvwxyz234567abcdefghijklmnopqrstuvwxyz234567";
  return doubled.substr(skip % doubled.size(), 52);
}

inline const char* boolText(bool value) { return value ? "true" : "false"; }

// A typed code compared by its letters and digits alone, in upper case.
inline std::string normalCode(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) != 0) out += static_cast<char>(std::toupper(u));
  }
  return out;
}

// This computer's invitation as the demo shows it: an expiry, a key and one address.
inline const char* demoInvitation() {
  return "marn1.eyJrIjoieG5zeXk2eTJneHMzemZxd3JzZnp5b24yaHpjdXhsYXltcTR0emsybWFiN2R3ZTNobnJwYyIsIm4iOiJNYWMgU3R1ZGlv"
         "IiwiYSI6WyIxOTIuMTY4LjEuMjA6NDc0NzAiXSwiZSI6MTc5NTIwMDAwMH0.87a5f9e1";
}

}  // namespace marn::kit::simulated::fake
