#pragma once
// Filling the arguments of a catalogue format. Translated formats are outside input, so
// this never goes near printf: a placeholder that names no argument, or an argument of
// the other kind, still gives a readable text and never reads past the arguments.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace marn::kit::strings {

// A text the caller already put into words, or a count.
using FormatArgument = std::variant<std::string_view, std::int64_t>;

// "%@" and "%lld" take the next argument, "%n$@" and "%n$lld" the n-th; "%%" is one "%".
// A placeholder without its argument is left out; an argument of the other kind is written
// in its own form (a count as decimal digits, a text as it is). Any other "%" stays as typed.
// Arguments are copied verbatim, so a "%" inside a name is never read as a placeholder.
std::string fillFormat(std::string_view format, std::span<const FormatArgument> arguments);

}  // namespace marn::kit::strings
