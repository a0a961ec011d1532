#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <variant>

#include "daemon/cored/args.h"
#include "daemon/cored/daemon.h"

int main(int argc, char** argv) {
  using namespace marn::control;
  // A reader that goes away must not end the daemon: a write to it fails instead.
  std::signal(SIGPIPE, SIG_IGN);
  const ParsedArgs parsed = parse_args(argc, argv);
  if (std::holds_alternative<ShowVersion>(parsed)) {
    const std::string text = version_text();
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  if (std::holds_alternative<UsageError>(parsed)) {
    std::fwrite(kUsage.data(), 1, kUsage.size(), stderr);
    return kExitUsage;
  }
  return run_daemon(std::get<Args>(parsed));
}
