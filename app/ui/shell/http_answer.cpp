/*
 * Parses the buffer from its first byte on each call to read(). Nothing is kept between calls, so
 * after Incomplete the caller passes everything received so far again, with the new bytes added.
 * The status line comes first, then the headers that decide how the body ends, then the body.
 * Where the head, a chunk or a counted body is cut short, the answer is Incomplete while the
 * connection is open and Malformed once it has closed.
 */
#include "app/ui/shell/http_answer.h"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

namespace marn::ui::shell::HttpAnswer {

namespace {

constexpr std::string_view lineEnd = "\r\n";

// Ignores case, as header names require; the casts are there because tolower is undefined for
// negative char values.
bool sameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string_view trimmedValue(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

template <class Number>
std::optional<Number> number(std::string_view text, int base = 10) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // The whole text must be one number: "12x" stops at the x and is refused, and so is a value too
  // large for Number.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "HTTP/1.x NNN[ reason]"
std::optional<int> statusOf(std::string_view line) {
  // In "HTTP/1.1 200" the space is at index 8 and the status at 9 to 11, so 12 characters are the
  // least. The length test comes first to keep line[8] in range.
  if (line.size() < 12 || !line.starts_with("HTTP/1.") || line[8] != ' ') return std::nullopt;
  if (line.size() > 12 && line[12] != ' ') return std::nullopt;
  const auto status = number<int>(line.substr(9, 3));
  if (!status || *status < 200) return std::nullopt;  // no interim answer is ever asked for
  return status;
}

// The chunks' data once the last (empty) chunk has come.
Reading chunks(std::string_view rest, bool closed) {
  std::string body;
  for (;;) {
    const std::size_t sizeEnd = rest.find(lineEnd);
    if (sizeEnd == std::string_view::npos) return closed ? Reading(Malformed{}) : Reading(Incomplete{});
    std::string_view sizeText = rest.substr(0, sizeEnd);
    // "1a;name=x" leaves "1a", which is read as hexadecimal 26.
    sizeText = trimmedValue(sizeText.substr(0, sizeText.find(';')));  // chunk extensions
    const auto size = number<std::uint64_t>(sizeText, 16);
    if (!size) return Malformed{};
    rest.remove_prefix(sizeEnd + lineEnd.size());
    // Trailers after the last chunk are not read.
    if (*size == 0) return WebAnswer{std::nullopt, std::move(body)};
    // The line end is taken off the received size rather than added to *size, where a chunk size
    // near the 64-bit maximum would wrap round and pass.
    if (rest.size() < lineEnd.size() || rest.size() - lineEnd.size() < *size)
      return closed ? Reading(Malformed{}) : Reading(Incomplete{});
    if (rest.substr(*size, lineEnd.size()) != lineEnd) return Malformed{};
    body.append(rest.substr(0, *size));
    rest.remove_prefix(*size + lineEnd.size());
  }
}

}  // namespace

Reading read(std::string_view bytes, bool closed) {
  const std::size_t headEnd = bytes.find("\r\n\r\n");
  if (headEnd == std::string_view::npos) return closed ? Reading(Malformed{}) : Reading(Incomplete{});
  std::string_view head = bytes.substr(0, headEnd);
  const std::string_view rest = bytes.substr(headEnd + 4);
  const std::size_t statusEnd = head.find(lineEnd);
  const std::optional<int> status = statusOf(head.substr(0, statusEnd));
  if (!status) return Malformed{};
  head = statusEnd == std::string_view::npos ? std::string_view() : head.substr(statusEnd + lineEnd.size());

  bool chunked = false;
  std::optional<std::uint64_t> length;
  while (!head.empty()) {
    const std::size_t end = head.find(lineEnd);
    const std::string_view line = head.substr(0, end);
    head = end == std::string_view::npos ? std::string_view() : head.substr(end + lineEnd.size());
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return Malformed{};
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trimmedValue(line.substr(colon + 1));
    if (sameWord(name, "transfer-encoding")) {
      // Judged by the ending of the value, so "gzip, chunked" counts as chunked.
      chunked = value.size() >= 7 && sameWord(value.substr(value.size() - 7), "chunked");
    } else if (sameWord(name, "content-length")) {
      length = number<std::uint64_t>(value);
      if (!length) return Malformed{};
    }
  }

  // These two end with their head, so no body is waited for even if a Content-Length is given.
  if (*status == 204 || *status == 304) return WebAnswer{status, {}};
  if (chunked) {
    Reading body = chunks(rest, closed);
    // chunks() does not know the status and leaves it empty, so it is filled in here.
    if (auto* answer = std::get_if<WebAnswer>(&body)) answer->status = status;
    return body;
  }
  if (length) {
    // Bytes past the stated length are left out: with a length of 4, ten received bytes give the
    // first four.
    if (rest.size() < *length) return closed ? Reading(Malformed{}) : Reading(Incomplete{});
    return WebAnswer{status, std::string(rest.substr(0, *length))};
  }
  // Delimited by the end of the connection.
  if (!closed) return Incomplete{};
  return WebAnswer{status, std::string(rest)};
}

}  // namespace marn::ui::shell::HttpAnswer
