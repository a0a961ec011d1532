/*
 * Walks bytes as UTF-8 through a single decoder, decode_at(). The other functions loop over it and
 * advance by the step's length, which is at least 1 even for invalid input, so each loop ends.
 */
#include "daemon/base/utf8.h"

namespace marn::utf8 {

// `pos` must lie inside the text: the lead byte is read without a bounds check.
Decoded decode_at(std::string_view text, std::size_t pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return {lead, 1, true, false};
  std::size_t length;
  char32_t scalar;
  // Bounds of the second byte exclude overlong forms, surrogates and values above U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  // C0 and C1 are left out because they could only begin overlong forms.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    scalar = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    scalar = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    scalar = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {0, 1, false, false};
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (pos + k >= text.size()) return {0, k, false, true};
    const unsigned char next = byte(pos + k);
    // The offending byte is not counted in the length, so the next step decodes it afresh: E2 28
    // gives one invalid byte, then a valid "(".
    if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return {0, k, false, false};
    // For E2 82 AC the value grows from 0x2 to 0x82 to 0x20AC.
    scalar = scalar << 6 | (next & 0x3F);
  }
  return {scalar, length, true, false};
}

// With limit 4, characters of 1, 2 and 3 bytes end at 1, 3 and 6, so 3 bytes are kept.
std::string_view cut_to(std::string_view text, std::size_t limit) {
  std::size_t keep = 0;
  while (keep < text.size()) {
    const std::size_t next = keep + decode_at(text, keep).length;
    if (next > limit) break;
    keep = next;
  }
  return text.substr(0, keep);
}

bool is_valid(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decode_at(text, pos);
    if (!d.valid) return false;
    pos += d.length;
  }
  return true;
}

bool is_valid_prefix(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decode_at(text, pos);
    // A truncated step reaches the end of the text, so nothing after it is left to check.
    if (!d.valid) return d.truncated;
    pos += d.length;
  }
  return true;
}

std::string replace_invalid(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Decoded d = decode_at(bytes, pos);
    if (d.valid) {
      out.append(bytes.substr(pos, d.length));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    pos += d.length;
  }
  return out;
}

}  // namespace marn::utf8
