// A stand-in for marn-cored with the faults a real daemon can show. The mode comes as the
// "--bind" value; every launch leaves a report in the data folder (arguments, working
// folder, open descriptors, SIGPIPE handling) and appends each request line it reads to
// "requests.log" there. Answers come from "answers/<id>.json" when the test wrote one.
//
//   ready        ready line, answers requests, ends with status 0 at end of input
//   crash        ends with status 3 at once
//   crash-once   as crash on the first launch in the folder, as ready afterwards
//   silent       no ready line, never reads
//   never-read   ready line, then never reads its input
//   close-input  closes its input, then a ready line, and runs on
//   ignore-eof   as ready, but goes on running at end of input
//   close-output ready line, then closes its output and runs on
//   garbage      bad lines first, then as ready
//   fatal        a "fatal" line, then status 2
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

fs::path dataDir;

void say(const std::string& line) {
  std::cout << line << '\n' << std::flush;
}

const char* kStatus =
    R"({"core_version":"0.0.1-fake","device_id":"fake","fingerprint":"F","short_id":"s","device_name":"fake",)"
    R"("os":"linux","key_store":"file","listen_port":1,"listen_addresses":[],"lan_visible":false,)"
    R"("discovery_active":false})";

void sayReady() { say(std::string(R"({"t":"ready","protocol":1,"core_version":"0.0.1-fake","identity_created":false,"status":)") + kStatus + "}"); }

void report(int argc, char** argv) {
  Json r;
  r["args"] = Json::array();
  for (int i = 1; i < argc; ++i) r["args"].push_back(argv[i]);
  r["cwd"] = fs::current_path().string();
  const char* probe = std::getenv("MARN_FAKE_PROBE");
  r["probe"] = probe ? probe : "";
  r["fds"] = Json::array();
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) r["fds"].push_back(std::stoi(entry.path().filename()));
  struct sigaction current {};
  sigaction(SIGPIPE, nullptr, &current);
  r["sigpipe_default"] = current.sa_handler == SIG_DFL;
  std::ofstream(dataDir / ("launch-" + std::to_string(getpid()) + ".json")) << r.dump();
}

void idle() {
  // Ended by the client's kill, or with the test program.
  for (int i = 0; i < 600; ++i) sleep(1);
}

int serve(bool exitAtEnd) {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::ofstream(dataDir / "requests.log", std::ios::app) << line << '\n';
    Json req = Json::parse(line, nullptr, false);
    if (!req.is_object()) continue;
    const Json id = req.value("id", Json());
    const std::string method = req.value("method", "");
    const Json params = req.value("params", Json::object());
    Json res{{"t", "res"}, {"id", id}, {"ok", true}, {"result", Json::object()}};
    const fs::path answer = dataDir / "answers" / (id.dump() + ".json");
    bool exitAfter = false;
    int exitStatus = 0;
    if (fs::exists(answer)) {
      std::ifstream in(answer);
      Json given = Json::parse(in);
      if (given.contains("exit_after")) {
        exitAfter = true;
        exitStatus = given["exit_after"].get<int>();
        given.erase("exit_after");
      }
      if (given.contains("no_answer")) continue;
      res = Json{{"t", "res"}, {"id", id}};
      res.update(given);
    } else if (method == "get_status") {
      res["result"] = Json::parse(kStatus);
    } else if (method == "echo") {
      res["result"] = params;
    } else if (method == "events") {
      const int count = params.value("count", 0);
      const std::string event = Json{{"t", "evt"}, {"event", params.value("event", "status_changed")},
                                     {"data", params.value("data", Json::object())}}.dump();
      for (int i = 0; i < count; ++i) std::cout << event << '\n';
    } else if (method == "no_answer") {
      continue;
    } else if (method == "crash_now") {
      std::_Exit(5);
    }
    say(res.dump());
    if (exitAfter) return exitStatus;
  }
  if (!exitAtEnd) idle();
  return 0;
}

void garbage() {
  say("not json at all");
  say("\xff\xfe{\"t\":\"evt\"}");
  say("[1,2]");
  say(R"({"t":5})");
  say(R"({"t":"res","id":12345,"ok":true})");
  say(R"({"t":"res","id":0.5,"ok":true})");
  say(R"({"t":"res","id":1e400,"ok":true})");
  say(R"({"t":"evt","event":"no_such_event","data":{}})");
  say(R"({"t":"hello"})");
  std::string big(20u << 20, 'x');
  say(big);
}

}  // namespace

int main(int argc, char** argv) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  std::string mode = "ready";
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--data-dir") dataDir = argv[i + 1];
    if (arg == "--bind") mode = argv[i + 1];
  }
  report(argc, argv);
  std::fprintf(stderr, "fake core in mode %s\n", mode.c_str());
  if (mode == "crash-once") {
    if (!fs::exists(dataDir / "crashed")) {
      std::ofstream(dataDir / "crashed") << "1";
      return 3;
    }
    mode = "ready";
  }
  if (mode == "crash") return 3;
  if (mode == "silent") {
    idle();
    return 0;
  }
  if (mode == "fatal") {
    say(R"({"t":"fatal","error":{"code":"already_running","message":"another core uses this data folder"}})");
    usleep(50'000);
    return 2;
  }
  if (mode == "garbage") garbage();
  // Closed before the ready line: a request the client writes once it is ready then always
  // meets a closed pipe. Closed after it, a loaded machine let that write into the pipe first.
  if (mode == "close-input") close(STDIN_FILENO);
  sayReady();
  if (mode == "close-input") {
    idle();
    return 0;
  }
  if (mode == "close-output") {
    close(STDOUT_FILENO);
    idle();
    return 0;
  }
  if (mode == "never-read") {
    idle();
    return 0;
  }
  return serve(mode != "ignore-eof");
}
