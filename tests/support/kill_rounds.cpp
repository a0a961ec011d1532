#include "tests/support/kill_rounds.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <random>

#include "daemon/core/intake/paths.h"
#include "tests/support/sandbox.h"

namespace marn::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The receiver's reports of the transfer, read as they come.
struct ReceiverWatch {
  std::string transfer_id;
  std::uint64_t seen = 0;                 // highest bytes_done of the current attempt
  std::optional<std::size_t> resume_for;  // the round whose next attempt is awaited
  bool receiving = false;                 // the current attempt has reported data under way
  // After a kill of the sender alone, the receiver's attempt from before goes on reporting
  // until it fails or is superseded; its reports say nothing of the next attempt.
  bool old_attempt_runs = false;
  bool receiver_done = false;
  bool sender_done = false;

  void absorb_receiver(std::vector<KillRound>& rounds, const std::vector<Json>& events) {
    for (const Json& event : events) {
      if (event.value("event", "") != "transfer_updated") continue;
      const Json& t = event["data"]["transfer"];
      if (t["transfer_id"] != transfer_id) continue;
      if (old_attempt_runs) {
        if (t["state"] == "transferring") continue;
        old_attempt_runs = false;
      }
      const std::uint64_t done = t.value("bytes_done", std::uint64_t{0});
      if (resume_for && t["state"] == "transferring") {
        rounds[*resume_for].resumed_at = t.value("resumed_bytes", std::uint64_t{0});
        resume_for.reset();
        seen = done;
      }
      seen = std::max(seen, done);
      if (t["state"] == "transferring") receiving = true;
      if (t["state"] == "completed") receiver_done = true;
    }
  }
  void absorb_sender(const std::vector<Json>& events) {
    for (const Json& event : events) {
      if (event.value("event", "") != "transfer_updated") continue;
      const Json& t = event["data"]["transfer"];
      if (t["transfer_id"] == transfer_id && t["state"] == "completed") sender_done = true;
    }
  }
};

// Reads both daemons' output for `span`, so that neither blocks on a full pipe.
void pump(TrustedPair& pair, ReceiverWatch& watch, std::vector<KillRound>& rounds, std::chrono::milliseconds span) {
  const auto never = [](const Json&) { return false; };
  const auto end = Clock::now() + span;
  while (Clock::now() < end) {
    pair.a().daemon->wait_for(never, 10ms);
    pair.b().daemon->wait_for(never, 10ms);
    watch.absorb_sender(pair.a().daemon->take_events());
    watch.absorb_receiver(rounds, pair.b().daemon->take_events());
  }
}

bool same_bytes(const fs::path& x, const fs::path& y) {
  std::error_code ec;
  if (fs::file_size(x, ec) != fs::file_size(y, ec) || ec) return false;
  std::ifstream in_x(x, std::ios::binary);
  std::ifstream in_y(y, std::ios::binary);
  std::vector<char> bx(1 << 20);
  std::vector<char> by(1 << 20);
  while (in_x && in_y) {
    in_x.read(bx.data(), static_cast<std::streamsize>(bx.size()));
    in_y.read(by.data(), static_cast<std::streamsize>(by.size()));
    if (in_x.gcount() != in_y.gcount() || !std::equal(bx.begin(), bx.begin() + in_x.gcount(), by.begin())) {
      return false;
    }
  }
  return in_x.eof() && in_y.eof();
}

// Relative path in the receiving folder → the source it must equal (folders map to "").
std::map<fs::path, fs::path> expected_tree(const std::vector<fs::path>& sources) {
  std::map<fs::path, fs::path> out;
  for (const fs::path& source : sources) {
    const fs::path top = source.filename();
    if (!fs::is_directory(source)) {
      out[top] = source;
      continue;
    }
    out[top] = fs::path();
    for (const auto& item : fs::recursive_directory_iterator(source)) {
      out[top / fs::relative(item.path(), source)] = item.is_directory() ? fs::path() : item.path();
    }
  }
  return out;
}

// Everything in the receiving folder except the staging folder.
std::vector<fs::path> received_items(const fs::path& folder) {
  std::vector<fs::path> out;
  if (!fs::exists(folder)) return out;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    if (it.depth() == 0 && it->path().filename() == intake::paths::kStagingFolderName) {
      it.disable_recursion_pending();
      continue;
    }
    out.push_back(fs::relative(it->path(), folder));
  }
  return out;
}

// A whole copy, or a folder where a folder was sent; `label` says when it was seen.
void check_received(const fs::path& folder, const std::map<fs::path, fs::path>& expected, bool complete,
                    const std::string& label, std::vector<std::string>& faults) {
  std::size_t found = 0;
  for (const fs::path& item : received_items(folder)) {
    auto want = expected.find(item);
    if (want == expected.end()) {
      faults.push_back(label + ": unexpected " + item.string());
      continue;
    }
    ++found;
    const bool folder_wanted = want->second.empty();
    if (folder_wanted != fs::is_directory(folder / item) ||
        (!folder_wanted && !same_bytes(folder / item, want->second))) {
      faults.push_back(label + ": " + item.string() + " differs from what was sent");
    }
  }
  if (complete && found != expected.size()) {
    faults.push_back(label + ": " + std::to_string(found) + " of " + std::to_string(expected.size()) + " items");
  }
}

void check_queue_files(const fs::path& queue, const std::string& label, std::vector<std::string>& faults) {
  if (!fs::exists(queue)) return;
  for (const auto& item : fs::directory_iterator(queue)) {
    const std::string name = item.path().filename().string();
    // ".<name>.tmp-<pid>" is an atomic write the kill cut short: the next write replaces it.
    if (name.starts_with('.') || !name.ends_with(".json")) continue;
    if (Json::parse(Sandbox::read(item.path()), nullptr, false).is_discarded()) {
      faults.push_back(label + ": " + name + " does not parse");
    }
  }
}

}  // namespace

std::uint64_t KillReport::resent() const {
  std::uint64_t sum = 0;
  for (const KillRound& r : rounds) {
    if (r.resumed_at && r.received > *r.resumed_at) sum += r.received - *r.resumed_at;
  }
  return sum;
}

KillReport run_kill_rounds(TrustedPair& pair, const std::vector<fs::path>& sources, const KillPlan& plan) {
  const auto started = Clock::now();
  KillReport report;
  const fs::path receiving = pair.b().downloads / "Ondrix Marn";
  const std::map<fs::path, fs::path> expected = expected_tree(sources);

  Json paths = Json::array();
  for (const fs::path& source : sources) paths.push_back(source.string());
  const Json sent = pair.a().daemon->request("send", Json{{"paths", paths}, {"device_id", pair.b().device_id}});
  if (sent["ok"] != true) {
    report.faults.push_back("send: " + sent.dump());
    return report;
  }
  report.transfer_id = sent["result"]["transfer_id"].get<std::string>();
  ReceiverWatch watch;
  watch.transfer_id = report.transfer_id;

  std::mt19937 rng(plan.seed);
  std::uniform_int_distribution<std::int64_t> moment(plan.earliest.count(), plan.latest.count());
  for (int n = 0; n < plan.rounds; ++n) {
    KillRound round;
    round.after = std::chrono::milliseconds(moment(rng));
    round.side = rng() % 2 == 0 ? 'a' : 'b';
    // Each kill falls inside a running attempt, unless the send has ended.
    const auto give_up = Clock::now() + plan.finish_limit;
    while (!watch.receiving && !watch.receiver_done && Clock::now() < give_up) pump(pair, watch, report.rounds, 20ms);
    pump(pair, watch, report.rounds, round.after);
    round.received = watch.seen;
    watch.receiving = false;
    const std::string label = "kill " + std::to_string(n + 1) + " of " + std::string(1, round.side);
    TrustedPair::Side& side = round.side == 'a' ? pair.a() : pair.b();
    pair.kill(side);
    if (round.side == 'a') {
      check_queue_files(side.data_dir / "queue", label, report.faults);
    } else {
      check_received(receiving, expected, false, label, report.faults);
      watch.seen = 0;
    }
    pair.start(side);
    if (round.side == 'b' && !plan.sender_waits_out_receiver) {
      round.sender_too = true;
      pair.kill(pair.a());
      check_queue_files(pair.a().data_dir / "queue", label + " and of a", report.faults);
      pair.start(pair.a());
    } else if (round.side == 'b') {
      // The receiver is back: the sender tries it as soon as its attempt has ended rather
      // than at its next back-off step, as after a network change.
      pair.a().daemon->request("network_changed");
    }
    report.rounds.push_back(round);
    watch.resume_for = report.rounds.size() - 1;
    watch.old_attempt_runs = round.side == 'a';
    // A restarted sender tells of the transfer again only when it restores it.
    if (round.side == 'a' || round.sender_too) watch.sender_done = false;
  }

  const auto end = Clock::now() + plan.finish_limit;
  while (!(watch.receiver_done && watch.sender_done) && Clock::now() < end) {
    pump(pair, watch, report.rounds, 200ms);
    if (!watch.sender_done) {
      // A sender restarted after the end has nothing left to tell: its queue no longer has it.
      const Json jobs = pair.a().daemon->request("list_queue")["result"]["jobs"];
      watch.sender_done = watch.receiver_done && jobs.empty();
    }
  }
  if (!watch.receiver_done) report.faults.push_back("the receiver did not complete the transfer in time");
  if (!watch.sender_done) report.faults.push_back("the sender did not complete the transfer in time");

  check_received(receiving, expected, true, "at the end", report.faults);
  check_queue_files(pair.a().data_dir / "queue", "at the end", report.faults);
  const fs::path staging = receiving / intake::paths::kStagingFolderName;
  if (fs::exists(staging) && !fs::is_empty(staging)) report.faults.push_back("staging left behind");
  const Json history = pair.b().daemon->request("list_history")["result"]["entries"];
  const auto kept = std::count_if(history.begin(), history.end(), [&](const Json& e) {
    return e["transfer_id"] == report.transfer_id && e["status"] == "completed";
  });
  if (kept != 1 || history.size() != 1) report.faults.push_back("receiver's history: " + history.dump());
  report.total = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  return report;
}

}  // namespace marn::test
