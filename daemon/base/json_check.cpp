#include "daemon/base/json_check.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "daemon/base/utf8.h"

namespace marn::json {
namespace {

enum class ByteClass : unsigned char { plain, quote, backslash, control, high };

constexpr std::array<ByteClass, 256> kByteClasses = [] {
  std::array<ByteClass, 256> t{};
  for (unsigned c = 0; c < 256; ++c) {
    t[c] = c < 0x20 ? ByteClass::control : c >= 0x80 ? ByteClass::high : ByteClass::plain;
  }
  t['"'] = ByteClass::quote;
  t['\\'] = ByteClass::backslash;
  return t;
}();

bool is_decimal(char c) { return c >= '0' && c <= '9'; }

bool is_hexadecimal(char c) { return is_decimal(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

class QuickScan {
public:
  QuickScan(std::string_view text, unsigned max_depth) : text_(text), max_depth_(max_depth) {}

  bool run() {
    blank();
    if (!value()) return false;
    // Each turn ends one value: the next member or item, a closing bracket, or the end.
    for (;;) {
      blank();
      if (open_.empty()) return at_ == text_.size();
      if (take(',')) {
        blank();
        if (open_.back() == '}' && !key()) return false;
        if (!value()) return false;
      } else if (!take(open_.back())) {
        return false;
      } else {
        open_.pop_back();
      }
    }
  }

private:
  char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }

  bool take(char c) {
    if (peek() != c) return false;
    ++at_;
    return true;
  }

  void blank() {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++at_;
    }
  }

  // A member's key and its colon, white space after both.
  bool key() {
    if (!string()) return false;
    blank();
    if (!take(':')) return false;
    blank();
    return true;
  }

  // A scalar, or the opening of a container with its first member or item when it has one
  // (the loop in run() goes on from there); an empty container is closed at once.
  bool value() {
    for (;;) {
      const char c = peek();
      if (c != '[' && c != '{') return scalar();
      if (open_.size() >= max_depth_) return false;
      ++at_;
      blank();
      const char close = c == '[' ? ']' : '}';
      if (take(close)) return true;
      open_.push_back(close);
      if (close == '}' && !key()) return false;
    }
  }

  bool scalar() {
    switch (peek()) {
      case '"': return string();
      case 't': return word("true");
      case 'f': return word("false");
      case 'n': return word("null");
      default: return number();
    }
  }

  bool word(std::string_view w) {
    if (text_.substr(at_, w.size()) != w) return false;
    at_ += w.size();
    return true;
  }

  // Skips eight bytes at a time while none of them needs a look of its own.
  void plain_words() {
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kHigh = 0x8080808080808080;
    auto zero_byte = [&](std::uint64_t w) { return (w - kOnes) & ~w & kHigh; };
    while (at_ + 8 <= text_.size()) {
      std::uint64_t w = 0;
      std::memcpy(&w, text_.data() + at_, 8);
      const std::uint64_t special = (w & kHigh) | ((w - 0x20 * kOnes) & ~w & kHigh) | zero_byte(w ^ ('"' * kOnes)) |
                                    zero_byte(w ^ ('\\' * kOnes));
      if (special != 0) return;
      at_ += 8;
    }
  }

  bool string() {
    if (!take('"')) return false;
    for (;;) {
      plain_words();
      if (at_ >= text_.size()) return false;
      switch (kByteClasses[static_cast<unsigned char>(text_[at_])]) {
        case ByteClass::plain: ++at_; break;
        case ByteClass::quote: ++at_; return true;
        case ByteClass::control: return false;
        case ByteClass::backslash:
          if (!escape()) return false;
          break;
        case ByteClass::high: {
          const utf8::Decoded d = utf8::decode_at(text_, at_);
          if (!d.valid) return false;
          at_ += d.length;
          break;
        }
      }
    }
  }

  // \uXXXX: the code unit, or none when the escape is malformed.
  int unit() {
    if (text_.substr(at_, 2) != "\\u" || at_ + 6 > text_.size()) return -1;
    int v = 0;
    for (std::size_t i = at_ + 2; i < at_ + 6; ++i) {
      if (!is_hexadecimal(text_[i])) return -1;
      v = v * 16 + (is_decimal(text_[i]) ? text_[i] - '0' : (text_[i] | 0x20) - 'a' + 10);
    }
    at_ += 6;
    return v;
  }

  bool escape() {
    if (at_ + 1 >= text_.size()) return false;
    const char e = text_[at_ + 1];
    if (e != 'u') {
      at_ += 2;
      return std::string_view("\"\\/bfnrt").find(e) != std::string_view::npos;
    }
    const int first = unit();
    if (first < 0xD800 || first > 0xDFFF) return first >= 0;
    if (first >= 0xDC00) return false;
    const int second = unit();
    return second >= 0xDC00 && second <= 0xDFFF;
  }

  bool digits() {
    const std::size_t from = at_;
    while (at_ < text_.size() && is_decimal(text_[at_])) ++at_;
    return at_ > from;
  }

  bool number() {
    const std::size_t from = at_;
    take('-');
    if (take('0')) {
      if (is_decimal(peek())) return false;
    } else if (!digits()) {
      return false;
    }
    bool exact = true;
    if (take('.')) {
      exact = false;
      if (!digits()) return false;
    }
    if (peek() == 'e' || peek() == 'E') {
      exact = false;
      ++at_;
      if (!take('+')) take('-');
      if (!digits()) return false;
    }
    // Up to 18 digits always fits 64 bits; anything else nlohmann reads as a double, which
    // must be finite.
    constexpr std::size_t kExactDigits = 18;
    if (exact && at_ - from <= kExactDigits) return true;
    return std::isfinite(std::strtod(std::string(text_.substr(from, at_ - from)).c_str(), nullptr));
  }

  std::string_view text_;
  unsigned max_depth_;
  std::size_t at_ = 0;
  std::vector<char> open_;  // the closing brackets awaited, innermost last
};

}  // namespace

bool quick_check(std::string_view text, unsigned max_depth) { return QuickScan(text, max_depth).run(); }

}  // namespace marn::json
