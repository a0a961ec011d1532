#pragma once
// The rules every text from another computer or the clipboard passes before it is shown,
// and every typed text passes before it is sent.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <boost/url/url.hpp>

namespace marn::kit::strings {

struct SafeText {
  static constexpr std::size_t maximumBytes = 256 * 1024;
  static constexpr std::size_t previewCharacters = 280;

  // Line breaks made uniform, controls and invisible direction or format marks dropped,
  // and cut by tenths to at most maximumBytes.
  static std::string display(std::string_view text);
  // An outside text (a name, a file name, a daemon's words) as it stands inside one of our
  // sentences: cleaned as by display, on one line, and isolated between U+2068 and U+2069,
  // so that its letters can neither turn the sentence around nor take their direction from it.
  static std::string isolated(std::string_view text);
  // One line of at most previewCharacters characters, then "…" when cut.
  static std::string preview(std::string_view text);
  static bool canSend(std::string_view text);
  // The web link when the whole text is exactly one, as typed.
  static std::optional<boost::urls::url> link(std::string_view text);
  // The file name for saving a received text from the device of that name.
  static std::string fileName(std::string_view deviceName);
};

}  // namespace marn::kit::strings
