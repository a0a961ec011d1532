#pragma once
// Finds the co_await shapes that GCC 12 miscompiles: a co_await evaluated on one side of a
// condition only (an arm of ?:, the right of && or ||), and a lambda or a braced temporary made
// inside a co_await expression (it destroys such temporaries twice). They are kept out by
// awaiting in a statement of its own, into a named variable, with the values named first.
// What the check cannot see without types, such as a string literal turned into a std::string
// argument, is left to review.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace marn::test {

// The findings in one source text, each "<line>: <what>".
std::vector<std::string> await_shapes(std::string_view source);

// The findings in every .h and .cpp file below root/daemon and root/app, each "<file>:<line>: <what>",
// the files in name order.
std::vector<std::string> check_await_shapes(const std::filesystem::path& root);

}  // namespace marn::test
