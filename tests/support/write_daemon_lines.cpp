// Writes the daemon lines that the application's protocol suite decodes
// (tests/kit/protocol/daemon_lines), taken from a run of two real marn-cored processes: they
// pair (once refused, once confirmed), send files and texts to each other (asked, refused,
// accepted, taken without asking), rename and forget each other, and one restarts with a new
// identity. Every line they write is kept once per shape: a line whose members, their kinds
// and which of them are null match an earlier line of the same event or method is left out.
//
// To regenerate, from the top of the source tree after a build:
//   build/dev/tests/marn-write-daemon-lines tests/kit/protocol/daemon_lines
// then run the suite (ctest --test-dir build/dev -R kit.protocol) and commit the files.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/daemon_process.h"
#include "tests/support/sandbox.h"

namespace marn::test {
namespace {

// The responses kept, by method: those the application's suite has a decoder for.
const std::set<std::string> kKeptMethods = {"get_status", "get_settings", "list_devices", "list_transfers",
                                             "list_queue",  "list_history", "send",         "send_text"};

// What a line holds without its values: members with the kinds of their values, a list as
// the distinct shapes of its elements.
Json shape(const Json& v) {
  if (v.is_object()) {
    Json out = Json::object();
    for (const auto& [key, value] : v.items()) out[key] = shape(value);
    return out;
  }
  if (v.is_array()) {
    Json out = Json::array();
    for (const auto& item : v) {
      Json s = shape(item);
      if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(std::move(s));
    }
    return out;
  }
  return v.type_name();
}

class Lines {
public:
  // Paths below `root` are written as below a home folder, the same on every run.
  explicit Lines(std::string root) : root_(std::move(root)) {}

  // A line of `file` ("ready", "events" or a method), unless one of its shape is kept already.
  void keep(const std::string& file, const std::string& kind, const Json& line) {
    if (!seen_.insert(file + " " + kind + " " + shape(line).dump()).second) return;
    std::string text = line.dump();
    for (auto at = text.find(root_); at != std::string::npos; at = text.find(root_, at)) {
      text.replace(at, root_.size(), kHome);
    }
    files_[file].push_back(std::move(text));
  }

  void event(const Json& line) { keep("events", line.value("event", ""), line); }

  void write(const std::filesystem::path& dir) const {
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (entry.path().extension() == ".jsonl") std::filesystem::remove(entry.path());
    }
    for (const auto& [file, lines] : files_) {
      std::ofstream out(dir / (file + ".jsonl"));
      for (const auto& line : lines) out << line << '\n';
    }
  }

private:
  static constexpr std::string_view kHome = "/home/ada";
  std::string root_;
  std::set<std::string> seen_;
  std::map<std::string, std::vector<std::string>> files_;
};

// One daemon whose every line goes to the kept lines.
class Recorded {
public:
  Recorded(Lines& lines, const std::vector<std::string>& args) : lines_(lines), daemon_(args) {
    ready = daemon_.wait_ready();
    lines_.keep("ready", "", ready);
    status = ready["status"];
  }

  std::string address() const { return "127.0.0.1:" + std::to_string(status["listen_port"].get<int>()); }
  std::string id() const { return status["device_id"].get<std::string>(); }

  // The result of a request that has to succeed.
  Json ok(std::string_view method, const Json& params = Json::object()) {
    Json response = daemon_.request(method, params, 30s);
    if (kKeptMethods.contains(std::string(method))) lines_.keep(std::string(method), "", response);
    drain();
    if (response.value("ok", false) != true) fail("request " + std::string(method) + ": " + response.dump());
    return response["result"];
  }

  // The next event of this name that matches, looking first at those already seen.
  Json event(std::string_view name, const std::function<bool(const Json&)>& also = [](const Json&) { return true; },
             std::chrono::milliseconds limit = 60s) {
    auto match = [&](const Json& v) { return v.value("t", "") == "evt" && v["event"] == name && also(v["data"]); };
    drain();
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (match(*it)) {
        Json found = *it;
        pending_.erase(it);
        return found["data"];
      }
    }
    auto found = daemon_.wait_for(match, limit);
    drain();
    if (!found) fail("no event " + std::string(name));
    lines_.event(*found);
    return (*found)["data"];
  }

  // A transfer of this id in this state.
  Json transfer(const std::string& id, std::string_view state) {
    return event("transfer_updated", [&](const Json& d) {
      return d["transfer"]["transfer_id"] == id && d["transfer"]["state"] == state;
    })["transfer"];
  }

  // Reads what comes for a moment, so that late events are kept too.
  void settle() {
    (void)daemon_.wait_for([](const Json&) { return false; }, 1500ms);
    drain();
  }

  void stop() {
    ok("shutdown");
    daemon_.wait_exit(10s);
    drain();
  }

  Json ready;
  Json status;

private:
  void drain() {
    for (auto& e : daemon_.take_events()) {
      lines_.event(e);
      pending_.push_back(std::move(e));
    }
  }

  [[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "%s\nstderr of the daemon:\n%s\n", what.c_str(), daemon_.stderr_text().c_str());
    std::exit(1);
  }

  Lines& lines_;
  DaemonProcess daemon_;
  std::vector<Json> pending_;
};

// A key store that keeps the daemon waiting (a key file that is a FIFO nobody writes) makes
// it announce the wait before anything else.
void key_store_waiting(Lines& lines, const std::filesystem::path& root) {
  const auto fifo = root / "slow-key";
  if (::mkfifo(fifo.c_str(), 0600) != 0) return;
  DaemonProcess daemon(DaemonProcess::file_store_args(root / "slow", {"--key-file", fifo.string()}));
  if (auto line = daemon.read_json(5s); line && line->value("t", "") == "evt") lines.event(*line);
  daemon.signal(SIGKILL);
  daemon.wait_exit();
}

std::vector<std::string> args_for(const std::filesystem::path& root, const char* name,
                                  const std::vector<std::string>& extra = {}) {
  std::filesystem::create_directories(root / name / "downloads");
  std::vector<std::string> args = {"--downloads-dir", (root / name / "downloads").string()};
  args.insert(args.end(), extra.begin(), extra.end());
  return DaemonProcess::file_store_args(root / name / "data", args);
}

// The window side `w` asks, `d` dials; `approve` answers the request.
void pair(Recorded& w, Recorded& d, bool approve) {
  w.ok("open_pairing");
  const std::string dialer_id = d.ok("pair_with_address", {{"addresses", {w.address()}}})["pairing_id"];
  const std::string window_id = w.event("pairing_request")["pairing_id"];
  w.ok("approve_pairing", {{"pairing_id", window_id}, {"approve", approve}});
  if (approve) {
    w.event("pairing_verify");
    d.event("pairing_verify");
    w.ok("confirm_pairing", {{"pairing_id", window_id}, {"matches", true}});
    d.ok("confirm_pairing", {{"pairing_id", dialer_id}, {"matches", true}});
  }
  w.event("pairing_finished", [&](const Json& f) { return f["pairing_id"] == window_id; });
  d.event("pairing_finished", [&](const Json& f) { return f["pairing_id"] == dialer_id; });
}

void write_file(const std::filesystem::path& path, std::size_t size) {
  std::ofstream out(path, std::ios::binary);
  out << std::string(size, 'm');
}

int run(const std::filesystem::path& out_dir) {
  Sandbox box;
  Lines lines(box.path().string());
  Recorded w(lines, args_for(box.path(), "w"));
  Recorded d(lines, args_for(box.path(), "d"));
  w.ok("get_status");
  w.ok("get_settings");
  w.ok("list_devices");
  w.ok("update_settings", {{"device_name", "Study"}, {"auto_accept_max_bytes", nullptr}});
  w.event("status_changed");
  w.ok("get_settings");

  pair(w, d, false);
  pair(w, d, true);
  w.event("devices_changed");
  d.event("devices_changed");
  w.ok("list_devices");
  w.ok("get_status");
  w.ok("list_transfers");
  w.ok("list_queue");
  w.ok("list_history");

  // Files, asked about and accepted; then asked about and refused.
  std::filesystem::create_directories(box / "out/photos");
  write_file(box / "out/photos/beach.jpg", 3 << 20);
  write_file(box / "out/notes.txt", 1000);
  const std::vector<std::string> paths = {(box / "out/photos").string(), (box / "out/notes.txt").string()};
  d.ok("send", {{"paths", paths}, {"device_id", w.id()}});
  std::string offered = w.event("offer_received")["transfer"]["transfer_id"];
  w.ok("respond_offer", {{"transfer_id", offered}, {"accept", true}});
  w.transfer(offered, "completed");
  d.event("history_changed");
  d.ok("send", {{"paths", {(box / "out/notes.txt").string()}}, {"device_id", w.id()}});
  offered = w.event("offer_received")["transfer"]["transfer_id"];
  w.ok("respond_offer", {{"transfer_id", offered}, {"accept", false}});
  w.event("history_changed");

  // A text asked about, then texts and files taken without asking.
  d.ok("send_text", {{"device_id", w.id()}, {"text", "see https://example.org"}});
  offered = w.event("offer_received")["transfer"]["transfer_id"];
  w.ok("respond_offer", {{"transfer_id", offered}, {"accept", true}});
  w.event("text_received");
  w.ok("set_device_receive_policy", {{"device_id", d.id()}, {"policy", "auto"}});
  d.ok("send_text", {{"device_id", w.id()}, {"text", "https://example.org/a"}});
  w.event("text_received", [](const Json& t) { return t["auto_accepted"] == true; });
  d.ok("send", {{"paths", {(box / "out/notes.txt").string()}}, {"device_id", w.id()}});
  offered = w.event("offer_received", [](const Json& o) { return o["auto_accepted"] == true; })["transfer"]["transfer_id"];
  w.transfer(offered, "completed");

  // Renamed, then forgotten on one side.
  w.ok("rename_device", {{"device_id", d.id()}, {"name", "Laptop"}});
  w.event("devices_changed");
  d.ok("revoke_device", {{"device_id", w.id()}});
  d.event("devices_changed");
  w.settle();
  d.settle();
  w.ok("list_devices");
  d.ok("list_devices");
  for (auto* side : {&w, &d}) {
    side->ok("list_transfers");
    side->ok("list_queue");
    side->ok("list_history");
  }
  w.stop();
  d.stop();

  // A start that replaces the identity.
  Recorded again(lines, args_for(box.path(), "w", {"--reset-identity"}));
  again.stop();

  key_store_waiting(lines, box.path());

  lines.write(out_dir);
  return 0;
}

}  // namespace
}  // namespace marn::test

int main(int argc, char** argv) {
  if (argc != 2 || !std::filesystem::is_directory(argv[1])) {
    std::fprintf(stderr, "usage: marn-write-daemon-lines <folder of the .jsonl files>\n");
    return 64;
  }
  return marn::test::run(argv[1]);
}
