#pragma once
// The quick check of a JSON text: one pass that takes a text only when nlohmann's strict
// parse would take it too (syntax, UTF-8, surrogate escapes, numbers within a double, the
// depth), so that the reader needs the slower parse only to word a fault.
#include <string_view>

namespace marn::json {

// True: the text is one JSON value, white space around it, at most max_depth levels deep.
// False: it is not, or it needs the full parse to tell.
bool quick_check(std::string_view text, unsigned max_depth);

}  // namespace marn::json
