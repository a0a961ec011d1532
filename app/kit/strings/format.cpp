/*
 * Fills a format in one pass from left to right. fillFormat copies the text up to each "%",
 * readPlaceholder judges what follows it, and append writes the argument by the type it holds,
 * whatever the placeholder asked for. Written output is not scanned again.
 */
#include "app/kit/strings/format.h"

#include <charconv>
#include <optional>

namespace marn::kit::strings {
namespace {

struct Placeholder {
  std::optional<std::size_t> position;  // 1-based; none for the next argument in turn
  std::size_t length = 0;               // bytes of the placeholder, "%" included
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads "@", "lld", "n$@" or "n$lld" after a "%"; no value for anything else.
std::optional<Placeholder> readPlaceholder(std::string_view rest) {
  Placeholder found;
  std::size_t at = 0;
  if (at < rest.size() && isDigit(rest[at])) {
    std::size_t digits = 0;
    while (at + digits < rest.size() && isDigit(rest[at + digits])) ++digits;
    // Digits are a position only with "$" behind them, so "%5 off" holds no placeholder.
    if (at + digits >= rest.size() || rest[at + digits] != '$') return std::nullopt;
    std::size_t position = 0;
    // An absurd position still reads as a placeholder: it just names no argument.
    if (std::from_chars(rest.data(), rest.data() + digits, position).ec != std::errc{}) position = 0;
    found.position = position;
    at = digits + 1;
  }
  if (rest.substr(at).starts_with("@")) {
    // In "%2$@" `at` is 2, just past "2$", so the length is 1 + 2 + 1 = 4.
    found.length = 1 + at + 1;
  } else if (rest.substr(at).starts_with("lld")) {
    found.length = 1 + at + 3;
  } else {
    return std::nullopt;
  }
  return found;
}

void append(std::string& out, const FormatArgument& argument) {
  if (const auto* text = std::get_if<std::string_view>(&argument)) {
    out += *text;
    return;
  }
  // The longest value, -9223372036854775808, takes 20 characters, so to_chars has room for every
  // count.
  char digits[24];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, std::get<std::int64_t>(argument));
  (void)error;
  out.append(digits, end);
}

}  // namespace

std::string fillFormat(std::string_view format, std::span<const FormatArgument> arguments) {
  std::string out;
  out.reserve(format.size());
  std::size_t next = 0;
  std::size_t i = 0;
  while (i < format.size()) {
    auto percent = format.find('%', i);
    if (percent == std::string_view::npos) {
      out += format.substr(i);
      break;
    }
    out += format.substr(i, percent - i);
    auto rest = format.substr(percent + 1);
    if (rest.starts_with("%")) {
      out += '%';
      i = percent + 2;
      continue;
    }
    auto placeholder = readPlaceholder(rest);
    if (!placeholder) {
      // The scan resumes right behind the "%", so the characters after it are copied as plain
      // text.
      out += '%';
      i = percent + 1;
      continue;
    }
    std::size_t index = arguments.size();  // names no argument
    // Numbered placeholders leave `next` alone: in "%2$@ %@" the second still takes the first
    // argument. Position 0 keeps the index that names none.
    if (!placeholder->position) {
      index = next++;
    } else if (*placeholder->position >= 1) {
      index = *placeholder->position - 1;
    }
    if (index < arguments.size()) append(out, arguments[index]);
    i = percent + placeholder->length;
  }
  return out;
}

}  // namespace marn::kit::strings
