#pragma once
// A real marn-cored process driven over its standard input and output, as the application
// drives it: lines written, lines read with deadlines, signals, the exit status. Every wait
// is bounded.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace marn::test {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// The path of the daemon program this build made, unless MARN_CORED_PROGRAM names another.
std::filesystem::path cored_program();

class DaemonProcess {
public:
  // Where the process runs: a network namespace made with "ip netns add" (none: this one) and
  // variables added to its environment.
  struct Place {
    std::string netns;
    std::vector<std::pair<std::string, std::string>> env;
  };

  // Starts the program with exactly these arguments (after the program name).
  explicit DaemonProcess(const std::vector<std::string>& args, const Place& place = {});
  // Kills the process if it still runs.
  ~DaemonProcess();
  DaemonProcess(const DaemonProcess&) = delete;
  DaemonProcess& operator=(const DaemonProcess&) = delete;

  // "--data-dir <dir> --key-store file", no downloads folder, bound to 127.0.0.1 on a free
  // port, then `extra`.
  static std::vector<std::string> file_store_args(const std::filesystem::path& data_dir,
                                                  const std::vector<std::string>& extra = {});

  pid_t pid() const { return pid_; }

  // Writes bytes as they are; a newline is added by write_line only.
  void write(std::string_view bytes);
  void write_line(std::string_view line) { write(std::string(line) + "\n"); }
  void close_stdin();
  // As a reader that went away: the daemon's writes fail from now on.
  void close_stdout();

  // The next line of standard output without its newline; nothing when none came in time or
  // the output ended.
  std::optional<std::string> read_line(std::chrono::milliseconds limit = 10s);
  std::optional<Json> read_json(std::chrono::milliseconds limit = 10s);
  // Lines up to the first whose JSON matches; the others are kept for events(). At most
  // `limit` in all.
  std::optional<Json> wait_for(const std::function<bool(const Json&)>& match, std::chrono::milliseconds limit = 10s);
  // The "ready" line (failing the test on anything else first).
  Json wait_ready(std::chrono::milliseconds limit = 10s);
  // Sends a request with a fresh numeric id and returns its response.
  Json request(std::string_view method, const Json& params = Json::object(), std::chrono::milliseconds limit = 10s);
  // A method and its parameters.
  using Call = std::pair<std::string, Json>;
  // Sends the requests in one write, as a client that does not wait between them, and returns
  // their responses in the order of the calls; each waits at most `limit`.
  std::vector<Json> requests(const std::vector<Call>& calls, std::chrono::milliseconds limit = 10s);
  // Event lines seen while waiting for something else, in order; taken out.
  std::vector<Json> take_events();
  // The first event already seen that matches, else the next line that does: for an event
  // that may have come before the answer of the request that caused it.
  std::optional<Json> wait_seen_or_new(const std::function<bool(const Json&)>& match, std::chrono::milliseconds limit);
  // Waits for the next event of this name, looking first at the ones already seen.
  std::optional<Json> wait_event(std::string_view name, std::chrono::milliseconds limit = 10s);
  // Waits for a "transfer_updated" of this transfer in this state, looking first at the
  // events already seen.
  std::optional<Json> wait_transfer(std::string_view transfer_id, std::string_view state,
                                    std::chrono::milliseconds limit = 30s);
  // The same for one that counts at least `bytes` done.
  std::optional<Json> wait_transfer_bytes(std::string_view transfer_id, std::uint64_t bytes,
                                          std::chrono::milliseconds limit = 30s);

  void signal(int sig);
  // The exit status, or 128 + signal for a killed process; nothing when it runs on.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = 10s);
  // Standard error so far.
  std::string stderr_text();
  // Standard output left unread once the process has ended.
  std::string rest_of_stdout(std::chrono::milliseconds limit = 5s);

private:
  bool fill(int fd, std::string& buffer, std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string out_buffer_;
  std::string err_buffer_;
  std::vector<Json> events_;
  std::optional<int> status_;
  int next_id_ = 1;
};

// Neither the running daemon nor its data folder keeps a paired device or a pair secret.
void expect_nothing_paired(DaemonProcess& daemon, const std::filesystem::path& data_dir);

}  // namespace marn::test
