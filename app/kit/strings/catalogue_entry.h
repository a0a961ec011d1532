#pragma once
// The compiled form of one catalogue key, as the generated table holds it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "app/kit/strings/format.h"

namespace marn::kit::strings {

enum class EntryKind { Text, Format, Plural, Count };
enum class ArgumentKind { Text, Integer };

struct CatalogueEntry {
  std::string_view key;
  EntryKind kind;
  std::string_view one;    // the English text; the singular form of a plural
  std::string_view other;  // the plural form; the same as `one` for every other kind
  std::size_t arity;
  std::array<ArgumentKind, 4> arguments;
};

namespace catalogue {

std::string text(const CatalogueEntry& entry);
std::string fill(const CatalogueEntry& entry, std::initializer_list<FormatArgument> arguments);
std::string fill(const CatalogueEntry& entry, std::int64_t count, std::initializer_list<FormatArgument> arguments);

}  // namespace catalogue
}  // namespace marn::kit::strings
