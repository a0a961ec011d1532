#include "app/kit/strings/catalogue_entry.h"

#include "app/kit/strings/localizer.h"

namespace marn::kit::strings::catalogue {

std::string text(const CatalogueEntry& entry) { return Localizer::text(entry.key, entry.one); }

std::string fill(const CatalogueEntry& entry, std::initializer_list<FormatArgument> arguments) {
  return Localizer::format(entry.key, entry.one, arguments);
}

std::string fill(const CatalogueEntry& entry, std::int64_t count, std::initializer_list<FormatArgument> arguments) {
  // A one-form count keeps its single text; `other` equals `one` for it.
  return Localizer::plural(entry.key, entry.one, entry.other, count, arguments);
}

}  // namespace marn::kit::strings::catalogue
