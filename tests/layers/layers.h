#pragma once
// Reads the declared order of the source folders and checks every quoted #include of the
// sources against it.
#include <filesystem>
#include <string>
#include <vector>

namespace marn::test {

// Each finding names a file and line (or the order file's line) and what is wrong there.
std::vector<std::string> check_layers(const std::filesystem::path& root, const std::filesystem::path& order_file);

}  // namespace marn::test
