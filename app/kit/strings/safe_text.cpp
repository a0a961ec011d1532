#include "app/kit/strings/safe_text.h"

#include <algorithm>
#include <vector>

#include <boost/url/parse.hpp>

#include "app/kit/strings/l10n.h"
#include "app/kit/strings/unicode.h"

namespace marn::kit::strings {
namespace {

constexpr std::size_t kMaximumLinkBytes = 2048;

bool dropped(char32_t c) {
  if (c == U'\t' || c == U'\n') return false;
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x061C || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF || (c >= 0xE0000 && c <= 0xE007F);
}

bool isHttpScheme(std::string_view scheme) {
  std::string lower(scheme);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return lower == "http" || lower == "https";
}

}  // namespace

std::string SafeText::display(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    auto scalar = unicode::scalarAt(text, at);
    at += scalar.length;
    if (scalar.value == U'\r') {
      // "\r\n" becomes the "\n" that follows; a lone "\r" becomes one.
      if (at < text.size() && text[at] == '\n') continue;
      out += '\n';
    } else if (!dropped(scalar.value)) {
      unicode::appendUtf8(out, scalar.value);
    }
  }
  if (out.size() <= maximumBytes) return out;
  // Cutting at a character boundary leaves the boundaries before it where they were.
  auto boundaries = unicode::characterBoundaries(out);
  while (boundaries.back() > maximumBytes) {
    std::size_t characters = boundaries.size() - 1;
    std::size_t cut = std::max<std::size_t>(1, characters / 10);
    boundaries.resize(boundaries.size() - cut);
  }
  out.resize(boundaries.back());
  return out;
}

std::string SafeText::isolated(std::string_view text) {
  const std::string shown = display(text);
  // A line or paragraph break would end the isolate with the line; a tab is a separator
  // of its own to the direction rules.
  std::string out = "\u2068";
  out.reserve(shown.size() + 6);
  for (std::size_t at = 0; at < shown.size();) {
    auto scalar = unicode::scalarAt(shown, at);
    at += scalar.length;
    unicode::appendUtf8(out, unicode::isNewline(scalar.value) || scalar.value == U'\t' ? U' ' : scalar.value);
  }
  out += "\u2069";
  return out;
}

std::string SafeText::preview(std::string_view text) {
  auto shown = display(text);
  // After display every newline character is a single scalar: line breaks are controls,
  // which always stand alone as characters, and "\r\n" is gone.
  std::string joined;
  std::size_t pieceStart = 0;
  auto addPiece = [&](std::size_t end) {
    if (end == pieceStart) return;
    if (!joined.empty()) joined += ' ';
    joined.append(shown, pieceStart, end - pieceStart);
  };
  for (std::size_t at = 0; at < shown.size();) {
    auto scalar = unicode::scalarAt(shown, at);
    if (unicode::isNewline(scalar.value)) {
      addPiece(at);
      pieceStart = at + scalar.length;
    }
    at += scalar.length;
  }
  addPiece(shown.size());
  auto trimmed = unicode::trim(joined, unicode::isWhitespace);
  auto boundaries = unicode::characterBoundaries(trimmed);
  if (boundaries.size() - 1 <= previewCharacters) return std::string(trimmed);
  std::string cut(trimmed.substr(0, boundaries[previewCharacters]));
  cut += "\u2026";
  return cut;
}

bool SafeText::canSend(std::string_view text) {
  return !unicode::trim(text, unicode::isWhitespaceOrNewline).empty() && text.size() <= maximumBytes;
}

std::optional<boost::urls::url> SafeText::link(std::string_view text) {
  auto trimmed = unicode::trim(text, unicode::isWhitespaceOrNewline);
  if (trimmed.empty() || trimmed.size() > kMaximumLinkBytes) return std::nullopt;
  if (display(trimmed) != trimmed) return std::nullopt;
  // White_Space scalars never extend a character, so each one starts a character.
  if (unicode::anyScalar(trimmed, unicode::isWhiteSpace)) return std::nullopt;
  // Strict RFC 3986: nothing is completed, re-encoded or normalised on the way.
  auto parsed = boost::urls::parse_uri(trimmed);
  if (!parsed) return std::nullopt;
  const auto& view = *parsed;
  if (!view.has_scheme() || !isHttpScheme(view.scheme())) return std::nullopt;
  if (!view.has_authority() || view.encoded_host().empty()) return std::nullopt;
  if (view.has_userinfo()) return std::nullopt;
  boost::urls::url link(view);
  if (link.buffer() != trimmed) return std::nullopt;
  return link;
}

std::string SafeText::fileName(std::string_view deviceName) {
  // A peer chooses its name. Invisible direction and format marks go first, so that none
  // can turn the name around ("x\u202Egpj.txt" reading as "xtxt.jpg") or hide a separator
  // inside a character.
  std::string visible;
  for (std::size_t at = 0; at < deviceName.size();) {
    auto scalar = unicode::scalarAt(deviceName, at);
    at += scalar.length;
    if (!unicode::isFormat(scalar.value)) unicode::appendUtf8(visible, scalar.value);
  }
  std::string name;
  auto boundaries = unicode::characterBoundaries(visible);
  for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
    auto character = std::string_view(visible).substr(boundaries[i], boundaries[i + 1] - boundaries[i]);
    // A separator stays one even with a combining mark after it or a prepended letter
    // before it; controls go the way of line breaks.
    if (unicode::anyScalar(character, [](char32_t c) {
          return c == U'/' || c == U':' || c == U'\\' || unicode::isNewline(c) || unicode::isControl(c);
        })) {
      name += '-';
    } else {
      name += character;
    }
  }
  if (name.empty()) name = L10n::pairOtherComputer();
  return L10n::textSaveName(name) + ".txt";
}

}  // namespace marn::kit::strings
