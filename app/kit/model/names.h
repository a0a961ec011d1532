#pragma once
// Names as a file browser orders and finds them, by ICU collation in the user's locale:
// digits by their value ("Disk 9" before "Disk 10"), letter case ignored; a search also
// ignores accents ("resume" finds "Résumé").
#include <string_view>

namespace marn::kit::model::names {

// Negative, zero or positive, like strcmp. Accents still order names that differ only in
// them; case never does.
int compare(std::string_view a, std::string_view b);
inline bool before(std::string_view a, std::string_view b) { return compare(a, b) < 0; }
// Whether `search` occurs in `text`; an empty search occurs everywhere.
bool contains(std::string_view text, std::string_view search);

}  // namespace marn::kit::model::names
