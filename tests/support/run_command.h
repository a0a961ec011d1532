#pragma once
// Runs an external program (a test oracle such as b3sum, openssl or certtool)
// without a shell, feeding it standard input and collecting its standard output.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marn::test {

struct CommandResult {
  int exit_status = -1;  // -1 when the program could not be started or was killed
  std::string out;
  std::string err;
};

CommandResult run_command(const std::vector<std::string>& argv, std::string_view input = {});

// True when `name` is found on PATH; suites skip cleanly when an optional tool is missing.
bool have_program(std::string_view name);

}  // namespace marn::test
