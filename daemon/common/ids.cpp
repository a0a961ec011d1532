/*
 * Turns 32-byte device keys into text and back, and supplies the hex, random, time and Unicode
 * text helpers. from_str undoes fmt after trimming and raising the case. short_id is cut out of
 * the fingerprint, so a change to the fingerprint's layout changes the short ids too.
 */
#include "daemon/common/ids.h"

#include "daemon/async/clock.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "daemon/base/blake3.h"
#include "daemon/base/system_error.h"
#include "daemon/base/utf8.h"
#include "daemon/common/base32.h"
#include "daemon/common/contexts.h"
#include "daemon/platform/unicode.h"

namespace marn {

// 256 bits fill 51 symbols of 5 bits and leave one bit over. The last symbol holds that bit and
// four zero bits, so its value is 0 or 16, which is "a" or "q".
std::string DeviceId::fmt() const {
  std::string text = base32::encode(bytes_);
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The decoder knows upper case only, hence the raised copy.
Result<DeviceId> DeviceId::from_str(std::string_view text) {
  std::string upper(trim_unicode_space(text));
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  auto decoded = base32::decode(upper);
  // The size test also guards the copy below, which takes 32 bytes whatever was decoded.
  if (!decoded || decoded->size() != 32) return MarnError::make(ErrorCode::invalid_request, std::string(kNotADeviceId));
  Bytes bytes;
  std::memcpy(bytes.data(), decoded->data(), bytes.size());
  return DeviceId(bytes);
}

// 20 bytes are 160 bits, exactly 32 symbols with none partly filled, so the loop cuts 8 full
// groups.
std::string DeviceId::fingerprint() const {
  auto derived = blake3::derive_key(contexts::kFingerprint, bytes_);
  std::string symbols = base32::encode(std::span(derived.data(), 20));
  std::string out;
  for (std::size_t i = 0; i < symbols.size(); i += 4) {
    if (i) out.push_back('-');
    out.append(symbols, i, 4);
  }
  return out;
}

std::string DeviceId::short_id() const {
  std::string fp = fingerprint();
  // Index 4 is a dash, so the second group starts at 5: "ABCD-EFGH-..." becomes "abcdefgh".
  std::string out = fp.substr(0, 4) + fp.substr(5, 4);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

namespace ids {

std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

std::optional<std::array<std::uint8_t, 32>> unhex(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::array<std::uint8_t, 32> out;
  for (std::size_t i = 0; i < out.size(); ++i) {
    int hi = digit(text[2 * i]), lo = digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "1f" gives hi 1 and lo 15, so the byte is 16 + 15 = 31.
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

}  // namespace ids

void fill_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // getentropy refuses more than 256 bytes in one call, so 600 bytes are fetched as 256, 256 and
    // 88.
    std::size_t chunk = std::min<std::size_t>(256, out.size() - done);
    if (::getentropy(out.data() + done, chunk) != 0) {
      const std::string text = system_error_text(std::error_code(errno, std::system_category()));
      std::fprintf(stderr, "the operating system random generator failed: %s\n", text.c_str());
      std::abort();
    }
    done += chunk;
  }
}

std::uint64_t unix_now() { return async::unix_seconds(std::chrono::system_clock::now()); }

bool is_unicode_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

std::string lower_unicode(std::string_view text) {
  // Most names are ASCII: those need no round trip through UTF-16.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  return unicode::lower(text);
}

// The result is a view into the caller's text and lives no longer than it. Invalid UTF-8 stops the
// trimming at that end, and text made up of white space alone gives an empty view.
std::string_view trim_unicode_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const utf8::Decoded d = utf8::decode_at(text, start);
    if (!d.valid || !is_unicode_space(d.scalar)) break;
    start += d.length;
  }
  std::size_t end = text.size();
  while (end > start) {
    // Step back to the first byte of the last code point.
    std::size_t begin = end - 1;
    while (begin > start && (static_cast<unsigned char>(text[begin]) >> 6) == 2 && end - begin < 4) --begin;
    const utf8::Decoded d = utf8::decode_at(text, begin);
    // The decoded character must cover exactly the bytes stepped over. After a space followed by a
    // stray 0x80, begin lands on the space, whose length 1 differs from the 2 bytes covered, so
    // nothing is cut.
    if (!d.valid || d.length != end - begin || !is_unicode_space(d.scalar)) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

// Any other byte fails, "/" and "." included, which matters where an id becomes a file or folder
// name.
bool is_valid_id(std::string_view id) {
  return id.size() == 32 &&
         std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}


}  // namespace marn
