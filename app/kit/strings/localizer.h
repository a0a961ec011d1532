#pragma once
// Text lookup: a key's text from the current string table, else its English text.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "app/kit/strings/format.h"

namespace marn::kit::strings {

// A source of string tables: the table's text for `key`, or `absent` when it has none.
class Bundle {
public:
  virtual ~Bundle() = default;
  virtual std::string localizedString(std::string_view key, std::string_view absent) const = 0;
};

class Localizer {
public:
  // Handed to the bundle for an absent key, so that any text a table holds (the key itself,
  // an empty text) is told apart from no text at all.
  static constexpr std::string_view missingMarker = "\x01missing";

  // The application's own bundle until replaced; it ships no string tables.
  static std::shared_ptr<const Bundle> bundle();
  static void setBundle(std::shared_ptr<const Bundle> replacement);

  static std::string text(std::string_view key, std::string_view english);
  static std::string format(std::string_view key, std::string_view english, std::span<const FormatArgument> arguments);
  static std::string format(std::string_view key, std::string_view english,
                            std::initializer_list<FormatArgument> arguments) {
    return format(key, english, std::span(arguments.begin(), arguments.size()));
  }
  // The count only picks the English form; a table's text serves every count.
  static std::string plural(std::string_view key, std::string_view one, std::string_view other, std::int64_t count,
                            std::span<const FormatArgument> arguments);
  static std::string plural(std::string_view key, std::string_view one, std::string_view other, std::int64_t count,
                            std::initializer_list<FormatArgument> arguments) {
    return plural(key, one, other, count, std::span(arguments.begin(), arguments.size()));
  }
};

}  // namespace marn::kit::strings
