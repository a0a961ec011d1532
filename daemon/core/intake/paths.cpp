/*
 * Decides whether a name or relative path is acceptable, and builds a replacement for a name that
 * is taken. validate_relative_path checks the path as a whole, splits it at "/" and passes the
 * pieces in order to validate_component, which decodes the UTF-8 and has judge_character look at
 * each scalar. The first rule broken ends the check, so the order of the tests decides which
 * PathError comes back. path_error_text turns that code into words.
 */
#include "daemon/core/intake/paths.h"

#include <array>

#include "daemon/base/utf8.h"

namespace marn::intake {

std::string_view path_error_text(PathError error) {
  switch (error) {
    case PathError::empty: return "empty path";
    case PathError::too_long: return "path or name too long";
    case PathError::too_deep: return "too many folder levels";
    case PathError::absolute: return "absolute path";
    case PathError::empty_name: return "empty name in path";
    case PathError::dot: return "the name \".\"";
    case PathError::dot_dot: return "the name \"..\"";
    case PathError::separator: return "a backslash or a NUL in a name";
    case PathError::control: return "control character in a name";
    case PathError::direction_control: return "text direction control character in a name";
    case PathError::reserved_device_name: return "reserved device name";
    case PathError::not_portable: return "character that Windows cannot store";
    case PathError::trailing_dot_or_space: return "name ends in a dot or a space";
    case PathError::reserved_name: return "name reserved for Ondrix Marn";
    case PathError::not_utf8: return "name is not valid UTF-8";
  }
  return "invalid path";
}

namespace paths {
namespace {

std::optional<PathError> judge_character(char32_t c, bool portable) {
  if (c == 0 || c == U'/' || c == U'\\') return PathError::separator;
  if ((c >= 0x01 && c <= 0x1F) || (c >= 0x7F && c <= 0x9F)) return PathError::control;
  if (c == 0x2028 || c == 0x2029) return PathError::control;
  // These marks, embeddings, overrides and isolates can make a name display in another order than
  // it is stored, for instance disguising its real extension.
  if (c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069))
    return PathError::direction_control;
  if (portable) {
    switch (c) {
      case U'"':
      case U'*':
      case U':':
      case U'<':
      case U'>':
      case U'?':
      case U'|': return PathError::not_portable;
      default: break;
    }
  }
  return std::nullopt;
}

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equals_ascii_case_insensitive(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return true;
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

Expected<void, PathError> validate_component(std::string_view name, bool portable) {
  if (name.empty()) return PathError::empty_name;
  if (name == ".") return PathError::dot;
  if (name == "..") return PathError::dot_dot;
  if (name.size() > kMaxNameBytes) return PathError::too_long;
  for (std::size_t pos = 0; pos < name.size();) {
    utf8::Decoded d = utf8::decode_at(name, pos);
    if (!d.valid) return PathError::not_utf8;
    if (auto refused = judge_character(d.scalar, portable)) return *refused;
    pos += d.length;
  }
  // Applies in both modes, so "nul.txt" is refused even when portable is false.
  if (is_reserved_device_name(name)) return PathError::reserved_device_name;
  if (portable && (name.back() == '.' || name.back() == ' ')) return PathError::trailing_dot_or_space;
  return {};
}

Expected<std::vector<std::string_view>, PathError> validate_relative_path(std::string_view path, bool portable) {
  if (path.empty()) return PathError::empty;
  if (path.size() > kMaxPathBytes) return PathError::too_long;
  if (path[0] == '/' || path[0] == '\\') return PathError::absolute;
  // A drive prefix counts as absolute even without a slash after it: "C:notes" is refused here,
  // while "ab:c" passes unless portable is set.
  if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') return PathError::absolute;

  std::vector<std::string_view> names;
  for (std::size_t start = 0;;) {
    std::size_t slash = path.find('/', start);
    // An empty piece is kept, so "a//b" and "a/" both fail below with empty_name. The views point
    // into `path`, whose text must outlive the result.
    names.push_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
    // Counted before any name is judged, so a deep path is refused for its depth.
    if (names.size() >= kMaxNames) return PathError::too_deep;
  }

  for (std::size_t i = 0; i < names.size(); ++i) {
    if (auto checked = validate_component(names[i], portable); !checked) return checked.error();
    // Only the first name is compared, so the staging name deeper down passes. Ignoring ASCII case
    // covers file systems that treat both spellings as one folder.
    if (i == 0 && equals_ascii_case_insensitive(names[0], kStagingFolderName)) return PathError::reserved_name;
  }
  return names;
}

bool is_reserved_device_name(std::string_view name) {
  // Whatever follows the first dot is ignored, as are spaces before it: "con .tar.gz" is cut to
  // "con ", then "con", and matches as "CON".
  std::string stem(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem) c = ascii_upper(c);

  static constexpr std::array<std::string_view, 6> kWhole = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (std::string_view reserved : kWhole) {
    if (stem == reserved) return true;
  }
  std::string_view view = stem;
  if (!view.starts_with("COM") && !view.starts_with("LPT")) return false;
  std::string_view digit = view.substr(3);
  // "COM1" and "LPT9" match; "COM0", "COM10" and plain "COM" do not.
  if (digit.size() == 1) return digit[0] >= '1' && digit[0] <= '9';
  // Superscript one, two and three.
  return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

std::string alternative_name(std::string_view name, std::uint32_t n) {
  // The search starts at the second character, so the leading dot of a hidden name stays in the
  // stem: ".bashrc" with 2 gives ".bashrc (2)", and "a.tar.gz" gives "a (2).tar.gz".
  std::size_t dot = name.size() > 1 ? name.find('.', 1) : std::string_view::npos;
  std::string_view stem = name.substr(0, dot);
  std::string_view rest = dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
  std::string suffix = " (" + std::to_string(n) + ")";

  std::size_t fixed = suffix.size() + rest.size();
  // With n = 2 and ".pdf", 8 bytes are fixed and 247 of 255 remain for the stem. The zero case
  // keeps the unsigned subtraction from wrapping; the stem is then dropped entirely.
  std::size_t budget = fixed >= kMaxNameBytes ? 0 : kMaxNameBytes - fixed;
  if (stem.size() > budget) {
    std::size_t cut = budget;
    // Back to the first byte of the character the cut falls into.
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem = stem.substr(0, cut);
  }
  std::string out;
  out.reserve(stem.size() + fixed);
  out.append(stem).append(suffix).append(rest);
  return out;
}

}  // namespace paths
}  // namespace marn::intake
