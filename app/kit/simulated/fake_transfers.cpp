// The simulated service's transfers: sending, the queue, incoming offers and texts, the
// controls of a transfer, and the scripted course a transfer takes.
#include <sys/stat.h>

#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <chrono>

#include "app/kit/simulated/fake_marn_service.h"
#include "app/kit/simulated/fake_rules.h"
#include "app/kit/strings/safe_text.h"
#include "daemon/async/task.h"

namespace marn::kit::simulated {

namespace {

// Stands in for a size that stat cannot give. It equals 4 × 1024 × 1024 bytes.
constexpr std::int64_t kUnreadableSize = 4194304;
// Compared with the text's size() and so counted in bytes, not characters. A text of exactly
// 262144 bytes still passes.
constexpr std::int64_t kTextLimit = 262144;
// Bytes per second, as shown to the user and used for the remaining time. It does not pace the
// playback, which moves in fixed steps whatever the size.
constexpr double kSpeed = 20971520;
// Caps the names a transfer carries; itemCount still tells the full number.
constexpr std::size_t kListedItems = 20;

// One wording for an unknown transfer id, shared by queued() and cancelTransfer().
protocol::MarnError noTransfer() { return fake::error("not_found", "no such transfer"); }

// The size the file system reports for the item itself (a folder's own entry, not its
// content); an item that cannot be read counts as a few megabytes.
std::int64_t itemSize(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link counts with its target's size and a dangling link
  // counts as unreadable.
  if (::stat(path.c_str(), &st) != 0 || st.st_size < 0) return kUnreadableSize;
  return static_cast<std::int64_t>(st.st_size);
}

// The name shown for a path, with trailing slashes ignored: "/home/docs//" gives "docs" and
// "notes.txt" gives itself. The root stays "/", and an empty path stays empty.
std::string lastComponent(const std::string& path) {
  std::string_view p = path;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  const std::size_t slash = p.rfind('/');
  // The size test is for "/": its slash is at 0, so the substr below would give an empty name.
  if (slash == std::string_view::npos || p.size() == 1) return std::string(p);
  return std::string(p.substr(slash + 1));
}

// The smaller of the list's length and the cap bounds the end iterator, so a short list is taken
// whole and 25 names give the first 20.
std::vector<std::string> firstItems(const std::vector<std::string>& names) {
  return {names.begin(), names.begin() + static_cast<std::ptrdiff_t>(std::min(names.size(), kListedItems))};
}

}  // namespace

// The update rule.

void FakeMarnService::update(const std::string& transferId,
                             const std::function<void(protocol::TransferInfo&)>& change) {
  // Changes to a listed transfer go through here so that the matching events follow. The method
  // takes no lock; the caller must already hold mu_. An unknown id changes nothing and emits
  // nothing.
  protocol::TransferInfo* t = findTransfer(transferId);
  if (t == nullptr) return;
  // Copied, since the change below writes to the same transfer.
  const std::string before = t->state;
  change(*t);
  emit({client::MarnEvent::TransferUpdated{*t}});
  // Which jobs are open depends on transfer states alone, so a progress step that stays in
  // "transferring" sends no queue event. The queue is computed after the change and shows the new
  // state.
  if (t->state != before) emit({client::MarnEvent::QueueChanged{currentQueue()}});
  emit({client::MarnEvent::ActivityChanged{currentActivity()}});
  pendingChanged();
}

// Writes one state and the fields that go with it into t, and emits nothing itself, so it is meant
// to run inside update(). The order matters: bytesDone is set first because the remaining time
// further down is computed from it.
void FakeMarnService::simulateRule(protocol::TransferInfo& t, const std::string& state,
                                   std::optional<std::int64_t> bytesDone, std::optional<protocol::MarnError> e,
                                   std::optional<std::vector<std::string>> savedAs) const {
  t.state = state;
  if (bytesDone) t.bytesDone = *bytesDone;
  if (state == "completed") {
    // Overrides any bytesDone passed in: a completed transfer always stands at its total.
    t.bytesDone = t.totalBytes;
    t.speedBps.reset();
    t.etaSecs.reset();
  }
  if (state == "completed" || state == "failed" || state == "cancelled") t.finishedAt = now();
  // Only a receive is marked as verified. The folder is opened only if the setting asks for it,
  // and never for a text, which has no folder.
  if (state == "completed" && !t.isSend()) {
    t.verified = true;
    t.openFolder = settingsValue_.openFolderAfterReceive == true && !t.isText();
  }
  if (state == "transferring") {
    // A path set earlier is kept.
    if (!t.path) t.path = "lan";
    t.speedBps = kSpeed;
    // With 83886080 bytes in total and 41943040 done, 41943040 / 20971520 gives 2 seconds.
    t.etaSecs = static_cast<double>(t.totalBytes - t.bytesDone) / kSpeed;
  }
  // Assigned even when empty, so a step without an error clears the one left by an earlier state.
  // savedAs, in contrast, keeps its old value unless a new one is given.
  t.error = std::move(e);
  if (savedAs) t.savedAs = std::move(savedAs);
}

// A job is open while at least one of its transfers is still under way. The destinations inside a
// job are copies made when it was sent, so they serve only to match ids, and the current state is
// read from transferList_. A job whose transfers have all been removed from the list therefore
// counts as closed.
std::vector<protocol::QueueJob> FakeMarnService::currentQueue() const {
  std::vector<protocol::QueueJob> open;
  for (const protocol::QueueJob& job : jobList_) {
    const bool running =
        std::any_of(job.destinations.begin(), job.destinations.end(), [&](const protocol::TransferInfo& d) {
          return std::any_of(transferList_.begin(), transferList_.end(), [&](const protocol::TransferInfo& t) {
            return t.transferId == d.transferId && !fake::ended(t.state);
          });
        });
    if (running) open.push_back(job);
  }
  return open;
}

// Recounts the open sends of each device and emits the device list once if at least one count
// differs. Sends to guests carry no jobId and so are left out, as are receives. Needs mu_ held by
// the caller.
void FakeMarnService::pendingChanged() {
  if (deviceList_.empty()) return;
  bool changed = false;
  for (protocol::TrustedDevice& d : deviceList_) {
    const auto count = std::count_if(transferList_.begin(), transferList_.end(), [&](const protocol::TransferInfo& t) {
      return t.deviceId == d.deviceId && t.isSend() && t.jobId && !fake::ended(t.state);
    });
    // Writing only on a difference keeps progress steps, which also come through here, from
    // sending a device event each time.
    if (d.pendingTransfers != count) {
      d.pendingTransfers = count;
      changed = true;
    }
  }
  if (changed) emit({client::MarnEvent::DevicesChanged{deviceList_}});
}

// Hands back a copy, so callers can go on reading the state they checked while update() changes
// the listed transfer.
Expected<protocol::TransferInfo, protocol::MarnError> FakeMarnService::queued(const std::string& transferId) {
  if (const protocol::TransferInfo* t = findTransfer(transferId)) return *t;
  return noTransfer();
}

// The shared second half of resume and retry. The device's last known status picks the new state:
// "waiting_for_device" with an error if it was unreachable, otherwise "connecting" with the error
// cleared.
Expected<void, protocol::MarnError> FakeMarnService::continueQueued(const std::string& transferId) {
  Expected<protocol::TransferInfo, protocol::MarnError> t = queued(transferId);
  if (!t.ok()) return std::move(t.error());
  const protocol::TrustedDevice* d = findDevice(t.value().deviceId);
  // A device that is not in the list, such as a guest, counts as reachable.
  const bool unreachable = d != nullptr && d->lastStatus == "unreachable";
  update(transferId, [unreachable](protocol::TransferInfo& x) {
    if (unreachable) {
      x.state = "waiting_for_device";
      x.error = fake::error("unreachable", "no address answered");
    } else {
      x.state = "connecting";
      x.error.reset();
    }
    // An unset count becomes 1, and a count at the 64-bit maximum stays there.
    x.attempts = fake::addSaturating(x.attempts.value_or(0), 1);
  });
  // A transfer waiting for its device gets no playback and stays as it is until something else
  // moves it.
  if (autoplay_ && !unreachable) startPlayback(transferId, false);
  return {};
}

// Decides whether an incoming offer must be put to the user: an empty result means it is accepted
// at once, otherwise the text is the reason for asking. The checks run from the device's policy
// through the general settings to folder, size and budget, and the first that applies gives the
// reason. Nothing is booked here; the caller adds accepted bytes to the budget.
std::optional<std::string> FakeMarnService::askReason(const protocol::TrustedDevice& device, std::int64_t bytes,
                                                      bool text) const {
  const protocol::Settings& s = settingsValue_;
  // A device without a policy of its own follows the general settings if it requires approval, and
  // otherwise accepts by itself.
  const std::string policy = device.receivePolicy.value_or(device.requireApproval ? "default" : "auto");
  if (policy == "ask") return "device_policy";
  // An "auto" device skips the general settings. For other policies an unset askBeforeReceiving
  // counts as true, so the default is to ask.
  if (policy != "auto" && s.askBeforeReceiving.value_or(true)) {
    // A text is decided on this line or in the branch below and never reaches the folder, size and
    // budget checks.
    if (text) return s.autoAcceptText == true ? std::nullopt : std::optional<std::string>("policy");
    if (s.autoAcceptTrusted != true) return "policy";
  } else if (text) {
    return std::nullopt;
  }
  // Files need somewhere to go, so without a device folder or a download folder even an "auto"
  // device has to ask.
  if (!device.receiveDir && !s.downloadDir) return "no_folder";
  // An offer of exactly the limit is still accepted.
  if (s.autoAcceptMaxBytes && *s.autoAcceptMaxBytes < bytes) return "over_size_limit";
  if (!s.autoAcceptBudgetBytes) return std::nullopt;
  // With 900 bytes accepted and a budget of 1000, an offer of 100 passes and one of 101 asks. The
  // saturating sum matters because a wrapped one would turn negative and look as if it fitted the
  // budget.
  if (fake::addSaturating(acceptedBytes_, bytes) > *s.autoAcceptBudgetBytes) return "over_budget";
  return std::nullopt;
}

// Sending.

namespace {

// What every destination of one send shares.
struct SendContent {
  // Paths and text are references to sendPath's arguments, so a SendContent must not outlive that
  // call.
  const std::vector<std::string>& paths;
  const std::optional<std::string>& text;
  // At least 1, as sendPath sets it.
  std::int64_t size;
  // Read from the clock once, so the transfers of one send and their job share the same start
  // time.
  double at;
};

// The transfer of one send towards one destination, as it starts.
protocol::TransferInfo sendTransfer(std::string transferId, const protocol::TrustedDevice& target, bool guest,
                                    const std::string& jobId, const SendContent& content) {
  const auto pathCount = static_cast<std::int64_t>(content.paths.size());
  protocol::TransferInfo t{};
  t.transferId = std::move(transferId);
  const bool unreachable = target.lastStatus == "unreachable";
  t.direction = "send";
  t.deviceId = target.deviceId;
  t.deviceName = target.name();
  t.state = unreachable ? "waiting_for_device" : "connecting";
  // A text has no paths but still counts as one entry, while its file count stays 0.
  t.entryCount = std::max<std::int64_t>(pathCount, 1);
  t.fileCount = pathCount;
  t.totalBytes = content.size;
  t.savedAs = std::vector<std::string>{};
  t.skipped = 0;
  if (unreachable) {
    t.error = fake::error("unreachable", "no address answered");
    t.nextAttemptAt = content.at + 5;
  }
  t.startedAt = content.at;
  // Leaving the jobId out for a guest is what keeps the transfer out of the count in
  // pendingChanged().
  if (!guest) t.jobId = jobId;
  t.attempts = 1;
  std::vector<std::string> items;
  // For 25 paths, items holds 20 names and itemCount says 25.
  for (std::size_t p = 0; p < std::min(content.paths.size(), kListedItems); ++p) {
    items.push_back(lastComponent(content.paths[p]));
  }
  t.items = std::move(items);
  t.itemCount = pathCount;
  if (content.text) {
    t.payload = "text";
    t.text = *content.text;
  }
  if (guest) {
    t.guest = true;
    t.guestSessionId = target.deviceId;
  }
  return t;
}

}  // namespace

// Turns the ids into targets, all or none: the first id that is refused ends the whole send before
// a transfer exists. Guests are looked up before trusted devices. Needs mu_ held by the caller.
Expected<std::vector<FakeMarnService::SendTarget>, protocol::MarnError> FakeMarnService::sendTargets(
    Strings deviceIds, bool nothingToSend) {
  // The daemon refuses a send without a recipient before anything else.
  if (deviceIds.empty()) return fake::error("invalid_request", "no recipient");
  // Repeated ids are dropped and the first occurrence keeps its place: a, b, a becomes a, b. Each
  // recipient thus gets one transfer.
  Strings ids;
  for (std::string& id : deviceIds) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
  }
  std::vector<SendTarget> targets;
  for (const std::string& id : ids) {
    log("send:" + id);
    if (auto g = guests_.find(id); g != guests_.end()) {
      // A guest whose session is not active, an empty send and guest sending being off all give
      // the same answer as an unknown id.
      if (g->second.state != "active" || nothingToSend || !guestSending_) return fake::error("not_found", "no such device");
      targets.push_back(SendTarget{protocol::TrustedDevice::guest(id, g->second.peerName), true});
      continue;
    }
    const protocol::TrustedDevice* d = findDevice(id);
    if (d == nullptr) return fake::error("not_found", "no such device");
    if (d->lastStatus == "identity_mismatch") return fake::error("identity_mismatch", "another key");
    targets.push_back(SendTarget{*d, false});
  }
  return targets;
}

// The common path of send() and sendText(), run with mu_ held. Targets are settled first, so a
// refused send uses up no ids and emits nothing. Then each target gets its own transfer, and one
// job ties them together.
Expected<protocol::SendResult, protocol::MarnError> FakeMarnService::sendPath(Strings deviceIds, const Strings& paths,
                                                                              const std::optional<std::string>& text) {
  Expected<std::vector<SendTarget>, protocol::MarnError> targets =
      sendTargets(std::move(deviceIds), !text && paths.empty());
  if (!targets.ok()) return std::move(targets.error());

  const std::string jobId = nextId("job");
  std::int64_t size = 0;
  if (text) {
    size = static_cast<std::int64_t>(text->size());
  } else {
    // Sizes are summed with saturation, so very large totals stop at the maximum instead of
    // wrapping to a negative number.
    for (const std::string& p : paths) size = fake::addSaturating(size, itemSize(p));
  }
  // An empty file or an empty folder entry still counts as 1 byte, so the total of a send is never
  // 0.
  const SendContent content{paths, text, std::max<std::int64_t>(size, 1), now()};

  protocol::SendResult result{};
  result.transferIds.emplace();
  std::vector<protocol::TransferInfo> made;
  for (const SendTarget& target : targets.value()) {
    protocol::TransferInfo t = sendTransfer(nextId("s"), target.device, target.guest, jobId, content);
    // New transfers go to the front of the list. With several targets, the last one ends up first.
    transferList_.insert(transferList_.begin(), t);
    made.push_back(t);
    result.transferIds->push_back(t.transferId);
    emit({client::MarnEvent::TransferUpdated{t}});
    const bool unreachable = target.device.lastStatus == "unreachable";
    // Playback is only posted here, so its first step comes after this send has released the lock.
    // A device that requires approval starts with the waiting step.
    if (autoplay_ && !unreachable) startPlayback(t.transferId, target.device.requireApproval);
  }

  const auto pathCount = static_cast<std::int64_t>(paths.size());
  protocol::QueueJob job{};
  job.jobId = jobId;
  job.createdAt = content.at;
  job.paths = paths;
  job.entryCount = pathCount;
  job.fileCount = pathCount;
  job.totalBytes = content.size;
  job.destinations = std::move(made);
  jobList_.push_back(std::move(job));
  // Sent once for the whole send, and only after the job is in jobList_, because currentQueue()
  // reads it from there.
  emit({client::MarnEvent::QueueChanged{currentQueue()}});
  emit({client::MarnEvent::ActivityChanged{currentActivity()}});
  pendingChanged();

  // front() needs at least one target; sendTargets() guarantees that by refusing an empty id list.
  result.transferId = result.transferIds->front();
  result.jobId = jobId;
  return result;
}

client::MarnService::Call<protocol::SendResult> FakeMarnService::send(Strings deviceIds, Strings paths,
                                                                      std::optional<std::string> origin) {
  if (auto refusal = co_await gate("send")) co_return fake::refused<protocol::SendResult>(std::move(*refusal));
  // Taken after the gate has been awaited, so the lock is not held while the call is suspended.
  // The other gated calls keep the same order.
  Lock lock(mu_);
  // The origin is only logged and does not affect the transfer.
  if (origin) log("send_origin:" + *origin);
  Expected<protocol::SendResult, protocol::MarnError> sent = sendPath(std::move(deviceIds), paths, std::nullopt);
  if (!sent.ok()) co_return fake::refused<protocol::SendResult>(std::move(sent.error()));
  co_return std::move(sent.value());
}

// The unnamed last argument is ignored. The checks run in the order feature, empty text, size, and
// "send_text" is logged only once they have passed.
client::MarnService::Call<protocol::SendResult> FakeMarnService::sendText(Strings deviceIds, std::string text,
                                                                          std::optional<std::string>) {
  if (auto refusal = co_await gate("send_text")) co_return fake::refused<protocol::SendResult>(std::move(*refusal));
  Lock lock(mu_);
  if (!featureSet_.contains(protocol::MarnFeature::text))
    co_return fake::refused<protocol::SendResult>(protocol::MarnError::notSupported());
  if (text.empty()) co_return fake::refused<protocol::SendResult>(fake::error("invalid_request", "text is empty"));
  if (static_cast<std::int64_t>(text.size()) > kTextLimit)
    co_return fake::refused<protocol::SendResult>(fake::error("too_large", "the text is over the limit"));
  log("send_text");
  // No paths and a set text make sendPath() take the size from the text.
  Expected<protocol::SendResult, protocol::MarnError> sent = sendPath(std::move(deviceIds), {}, text);
  if (!sent.ok()) co_return fake::refused<protocol::SendResult>(std::move(sent.error()));
  co_return std::move(sent.value());
}

// The list and the controls of one transfer.

client::MarnService::Call<std::vector<protocol::TransferInfo>> FakeMarnService::transfers() {
  if (auto refusal = co_await gate("list_transfers"))
    co_return fake::refused<std::vector<protocol::TransferInfo>>(std::move(*refusal));
  Lock lock(mu_);
  co_return transferList_;
}

client::MarnService::Call<std::vector<protocol::QueueJob>> FakeMarnService::queue() {
  if (auto refusal = co_await gate("list_queue"))
    co_return fake::refused<std::vector<protocol::QueueJob>>(std::move(*refusal));
  Lock lock(mu_);
  co_return currentQueue();
}

client::MarnService::Done FakeMarnService::pauseTransfer(std::string transferId) {
  if (auto refusal = co_await gate("pause_transfer")) co_return fake::refused<void>(std::move(*refusal));
  Lock lock(mu_);
  log("pause_transfer");
  Expected<protocol::TransferInfo, protocol::MarnError> t = queued(transferId);
  if (!t.ok()) co_return fake::refused<void>(std::move(t.error()));
  // Besides ended transfers, one that needs attention is refused too. Pausing a paused transfer
  // again succeeds.
  if (fake::ended(t.value().state) || t.value().state == "needs_attention")
    co_return fake::refused<void>(fake::error("invalid_request", "cannot be paused"));
  update(transferId, [](protocol::TransferInfo& x) {
    // bytesDone is left alone, so the progress stays visible; speed, remaining time and next
    // attempt make no sense while paused.
    x.state = "paused";
    x.speedBps.reset();
    x.etaSecs.reset();
    x.nextAttemptAt.reset();
  });
  co_return fake::done();
}

client::MarnService::Done FakeMarnService::resumeTransfer(std::string transferId) {
  if (auto refusal = co_await gate("resume_transfer")) co_return fake::refused<void>(std::move(*refusal));
  Lock lock(mu_);
  log("resume_transfer");
  Expected<protocol::TransferInfo, protocol::MarnError> t = queued(transferId);
  if (!t.ok()) co_return fake::refused<void>(std::move(t.error()));
  // Resume accepts "paused" only; other states that can be started again go through
  // retryTransfer().
  if (t.value().state != "paused") co_return fake::refused<void>(fake::error("invalid_request", "not paused"));
  Expected<void, protocol::MarnError> resumed = continueQueued(transferId);
  if (!resumed.ok()) co_return fake::refused<void>(std::move(resumed.error()));
  co_return fake::done();
}

client::MarnService::Done FakeMarnService::retryTransfer(std::string transferId) {
  if (auto refusal = co_await gate("retry_transfer")) co_return fake::refused<void>(std::move(*refusal));
  Lock lock(mu_);
  log("retry_transfer");
  Expected<protocol::TransferInfo, protocol::MarnError> t = queued(transferId);
  if (!t.ok()) co_return fake::refused<void>(std::move(t.error()));
  const protocol::TransferInfo& x = t.value();
  // A failed transfer may be retried unless it expired, which is checked next. One still under
  // way, such as "waiting_for_device", is let through as well.
  if (x.state == "completed" || x.state == "cancelled")
    co_return fake::refused<void>(fake::error("invalid_request", "ended"));
  if (x.state == "failed" && x.error && x.error->code == "expired")
    co_return fake::refused<void>(fake::error("invalid_request", "expired"));
  Expected<void, protocol::MarnError> retried = continueQueued(transferId);
  if (!retried.ok()) co_return fake::refused<void>(std::move(retried.error()));
  co_return fake::done();
}

client::MarnService::Done FakeMarnService::removeTransfer(std::string transferId) {
  if (auto refusal = co_await gate("remove_transfer")) co_return fake::refused<void>(std::move(*refusal));
  Lock lock(mu_);
  log("remove_transfer");
  Expected<protocol::TransferInfo, protocol::MarnError> t = queued(transferId);
  if (!t.ok()) co_return fake::refused<void>(std::move(t.error()));
  // A transfer must have ended before it can be removed; a running one has to be cancelled first.
  if (!fake::ended(t.value().state)) co_return fake::refused<void>(fake::error("invalid_request", "has not ended"));
  std::erase_if(transferList_, [&](const protocol::TransferInfo& x) { return x.transferId == transferId; });
  emit({client::MarnEvent::QueueChanged{currentQueue()}});
  co_return fake::done();
}

client::MarnService::Done FakeMarnService::cancelTransfer(std::string transferId) {
  if (auto refusal = co_await gate("cancel_transfer")) co_return fake::refused<void>(std::move(*refusal));
  Lock lock(mu_);
  log("cancel_transfer");
  const protocol::TransferInfo* t = findTransfer(transferId);
  if (t == nullptr) co_return fake::refused<void>(noTransfer());
  // Cancelling a transfer that has already ended succeeds and changes nothing, so its final state
  // and error are kept.
  if (!fake::ended(t->state)) {
    update(transferId, [](protocol::TransferInfo& x) {
      x.state = "cancelled";
      x.error = fake::error("cancelled", "cancelled here");
    });
  }
  co_return fake::done();
}

client::MarnService::Call<std::int64_t> FakeMarnService::clearFinishedTransfers() {
  if (auto refusal = co_await gate("clear_finished_transfers"))
    co_return fake::refused<std::int64_t>(std::move(*refusal));
  Lock lock(mu_);
  log("clear_finished_transfers");
  // The result is the number of transfers taken off the list, 0 if none had ended.
  co_return static_cast<std::int64_t>(
      std::erase_if(transferList_, [](const protocol::TransferInfo& t) { return fake::ended(t.state); }));
}

// Answers an incoming offer that is still waiting. Declining ends it as "cancelled" with the code
// "declined", which tells it apart from a cancel. Accepting picks the folder and moves it to
// "transferring". The collision rule is only logged.
client::MarnService::Done FakeMarnService::respondOffer(std::string transferId, bool accept,
                                                        std::optional<std::string> destination,
                                                        std::optional<std::string> collisionRule) {
  if (auto refusal = co_await gate("respond_offer")) co_return fake::refused<void>(std::move(*refusal));
  Lock lock(mu_);
  log(std::string("respond_offer:") + fake::boolText(accept) + (collisionRule ? ":" + *collisionRule : ""));
  const protocol::TransferInfo* t = findTransfer(transferId);
  // A send can also be in "awaiting_acceptance" during playback, but that answer belongs to the
  // peer, so sends are refused here.
  if (t == nullptr || t->state != "awaiting_acceptance" || t->isSend())
    co_return fake::refused<void>(fake::error("not_found", "no such offer"));
  if (!accept) {
    update(transferId, [](protocol::TransferInfo& x) {
      x.state = "cancelled";
      x.error = fake::error("declined", "declined here");
    });
    co_return fake::done();
  }
  const protocol::TrustedDevice* d = findDevice(t->deviceId);
  const std::optional<std::string> deviceFolder = d != nullptr ? d->receiveDir : std::nullopt;
  const bool text = t->isText();
  // Refused before anything changes, so the offer stays open and can be answered again with a
  // destination.
  if (!text && !destination && !deviceFolder && !settingsValue_.downloadDir)
    co_return fake::refused<void>(fake::error("invalid_request", "no destination"));
  std::optional<std::string> where;
  // The folder named in the answer wins, then the device's own, then the general download folder.
  // A text gets none.
  if (!text) where = destination ? destination : deviceFolder ? deviceFolder : settingsValue_.downloadDir;
  update(transferId, [&where](protocol::TransferInfo& x) {
    x.state = "transferring";
    x.destination = where;
    x.path = "lan";
    // Once answered, the offer has no deadline left.
    x.answerBy.reset();
  });
  if (autoplay_) startPlayback(transferId, false);
  co_return fake::done();
}

client::MarnService::Call<protocol::HistoryPage> FakeMarnService::history(protocol::HistoryQuery query) {
  if (auto refusal = co_await gate("list_history")) co_return fake::refused<protocol::HistoryPage>(std::move(*refusal));
  Lock lock(mu_);
  // Recorded before the check below, so historyQueries() also shows queries that were refused.
  historyQueries_.push_back(std::move(query));
  if (!history_) co_return fake::refused<protocol::HistoryPage>(protocol::MarnError::notSupported());
  co_return *history_;
}

// An empty page makes history() and retryHistoryEntry() answer that they are not supported.
void FakeMarnService::setHistory(std::optional<protocol::HistoryPage> page) {
  Lock lock(mu_);
  history_ = std::move(page);
}

std::vector<protocol::HistoryQuery> FakeMarnService::historyQueries() const {
  Lock lock(mu_);
  return historyQueries_;
}

// After the gate this is always refused, whatever the id.
client::MarnService::Done FakeMarnService::removeHistoryEntry(std::string) {
  if (auto refusal = co_await gate("remove_history_entry")) co_return fake::refused<void>(std::move(*refusal));
  co_return fake::refused<void>(protocol::MarnError::notSupported());
}

client::MarnService::Done FakeMarnService::clearHistory() {
  if (auto refusal = co_await gate("clear_history")) co_return fake::refused<void>(std::move(*refusal));
  co_return fake::refused<void>(protocol::MarnError::notSupported());
}

client::MarnService::Call<protocol::SendResult> FakeMarnService::retryHistoryEntry(std::string entryId) {
  if (auto refusal = co_await gate("retry_history_entry"))
    co_return fake::refused<protocol::SendResult>(std::move(*refusal));
  Lock lock(mu_);
  if (!history_) co_return fake::refused<protocol::SendResult>(protocol::MarnError::notSupported());
  log("retry_history_entry");
  const std::vector<protocol::HistoryEntry>& kept = history_->entries;
  if (std::none_of(kept.begin(), kept.end(), [&](const protocol::HistoryEntry& e) { return e.entryId == entryId; }))
    co_return fake::refused<protocol::SendResult>(fake::error("not_found", "no such history entry"));
  // Only a fresh id is handed back; no transfer is added to the list and no event is emitted.
  co_return protocol::SendResult{.transferId = nextId("t")};
}

boost::asio::awaitable<void> FakeMarnService::prepareQuit() {
  Lock lock(mu_);
  log("prepare_quit");
  co_return;
}

// Hooks: what a peer does.

void FakeMarnService::simulateTransfer(const std::string& transferId, std::string state,
                                       std::optional<std::int64_t> bytesDone, std::optional<protocol::MarnError> e,
                                       std::optional<std::vector<std::string>> savedAs) {
  Lock lock(mu_);
  // The arguments can be moved from inside the lambda because update() calls it at most once. An
  // unknown id leaves everything as it was.
  update(transferId,
         [&](protocol::TransferInfo& t) { simulateRule(t, state, bytesDone, std::move(e), std::move(savedAs)); });
}

// Lists an incoming file offer as if the device had made it and returns its id, or an empty string
// for an unknown device. No playback starts here: the offer moves on through respondOffer() or
// simulateTransfer().
std::string FakeMarnService::simulateOffer(const std::string& deviceId, std::vector<std::string> names,
                                           std::int64_t bytes) {
  Lock lock(mu_);
  const protocol::TrustedDevice* d = findDevice(deviceId);
  if (d == nullptr) return {};
  protocol::TransferInfo t{};
  t.transferId = nextId("r");
  const std::optional<std::string> reason = askReason(*d, bytes, false);
  // Only offers accepted without asking use up the budget, and only after askReason() has judged
  // this one against the earlier sum.
  if (!reason) acceptedBytes_ = fake::addSaturating(acceptedBytes_, bytes);
  const double at = now();
  t.direction = "receive";
  t.deviceId = d->deviceId;
  t.deviceName = d->name();
  t.state = reason ? "awaiting_acceptance" : "transferring";
  t.entryCount = static_cast<std::int64_t>(names.size());
  t.fileCount = t.entryCount;
  t.totalBytes = bytes;
  // Without a reason to ask, one of the two folders is set, since askReason() would otherwise have
  // returned "no_folder". An offer that waits gets its destination in respondOffer().
  if (!reason) t.destination = d->receiveDir ? d->receiveDir : settingsValue_.downloadDir;
  t.savedAs = std::vector<std::string>{};
  t.skipped = 0;
  t.path = "lan";
  t.startedAt = at;
  if (reason) t.answerBy = at + 300;
  t.items = firstItems(names);
  t.itemCount = t.entryCount;
  t.askReason = reason;
  transferList_.insert(transferList_.begin(), t);
  // The offer is announced before the transfer update; its last field tells whether it was
  // accepted without asking.
  emit({client::MarnEvent::OfferReceived{{t, firstItems(names), !reason}}});
  emit({client::MarnEvent::TransferUpdated{t}});
  emit({client::MarnEvent::ActivityChanged{currentActivity()}});
  return t.transferId;
}

std::string FakeMarnService::simulateTextOffer(const std::string& deviceId, std::string text) {
  Lock lock(mu_);
  const protocol::TrustedDevice* d = findDevice(deviceId);
  if (d == nullptr) return {};
  // The size has no effect on the answer, because askReason() decides texts before its size
  // checks.
  const bool asked = askReason(*d, static_cast<std::int64_t>(text.size()), true).has_value();
  protocol::TransferInfo t{};
  t.transferId = nextId("r");
  const double at = now();
  t.direction = "receive";
  t.deviceId = d->deviceId;
  t.deviceName = d->name();
  t.state = asked ? "awaiting_acceptance" : "transferring";
  t.entryCount = 1;
  t.totalBytes = static_cast<std::int64_t>(text.size());
  t.savedAs = std::vector<std::string>{};
  t.skipped = 0;
  t.path = "lan";
  t.startedAt = at;
  if (asked) t.answerBy = at + 300;
  t.payload = "text";
  // The text is held back here instead of being put in the transfer, so it reaches listeners only
  // through textArrived().
  pendingTexts_[t.transferId] = std::move(text);
  transferList_.insert(transferList_.begin(), t);
  emit({client::MarnEvent::OfferReceived{{t, {}, !asked}}});
  emit({client::MarnEvent::TransferUpdated{t}});
  emit({client::MarnEvent::ActivityChanged{currentActivity()}});
  // Called last, so that listeners see the offer and its "transferring" state before the
  // completion. It is the variant without a lock, as mu_ is already held here.
  if (!asked) textArrived(t.transferId);
  return t.transferId;
}

void FakeMarnService::simulateTextArrived(const std::string& transferId) {
  Lock lock(mu_);
  textArrived(transferId);
}

// Completes a text transfer and delivers its text. Needs mu_ held; simulateTextArrived() is the
// entry that takes the lock.
void FakeMarnService::textArrived(const std::string& transferId) {
  std::optional<std::string> text;
  if (auto it = pendingTexts_.find(transferId); it != pendingTexts_.end()) {
    text = std::move(it->second);
    // The text is taken out for good, so a second call for the same id delivers nothing more.
    pendingTexts_.erase(it);
  }
  const double at = now();
  update(transferId, [at](protocol::TransferInfo& t) {
    t.state = "completed";
    t.bytesDone = t.totalBytes;
    t.verified = true;
    t.finishedAt = at;
  });
  // Looked up again after the update so that the event carries the completed transfer. Without a
  // held text the transfer is still completed, but no text event follows.
  const protocol::TransferInfo* t = findTransfer(transferId);
  if (!text || t == nullptr) return;
  const bool link = strings::SafeText::link(*text).has_value();
  emit({client::MarnEvent::TextReceived{{*t, *text, link ? "link" : "text", std::nullopt}}});
}

// Playback: the course of one transfer on the service's clock.

void FakeMarnService::startPlayback(const std::string& transferId, bool askFirst) {
  // Posted: a task may start inline, and its first step must wait for the lock this caller
  // holds.
  boost::asio::post(timing_.executor, [executor = timing_.executor, self = weak_from_this(), clock = timing_.clock,
                                       transferId, askFirst] {
    // Only a weak pointer travels with the posted work and the playback, so neither keeps the
    // service alive. If the service is gone by now, nothing starts.
    if (auto service = self.lock()) service->followUps_.spawn(executor, play(self, clock, transferId, askFirst));
  });
}

// Runs without a this pointer and takes its arguments by value, because it outlives the call that
// started it. Each step locks, looks the transfer up again and lets go before the next pause. With
// the approval step it lasts 1.5 + 20 × 0.25 + 0.5 = 7 seconds.
boost::asio::awaitable<void> FakeMarnService::play(std::weak_ptr<FakeMarnService> self,
                                                   std::shared_ptr<async::Clock> clock, std::string transferId,
                                                   bool askFirst) {
  auto pause = [clock](double seconds) -> boost::asio::awaitable<void> {
    try {
      co_await clock->sleep_for(
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
    } catch (const boost::system::system_error&) {
      // A pause cut short counts as over.
    }
  };
  // One step with the lock held, while the service is there; false ends the playback.
  auto step = [&self](auto&& body) -> bool {
    // The strong pointer is declared before the lock, so the lock is released first. If this was
    // the last owner, the mutex is then no longer held when the service is destroyed.
    std::shared_ptr<FakeMarnService> s = self.lock();
    if (!s) return false;
    Lock lock(s->mu_);
    return body(*s);
  };
  // The pointer is valid only within one step: the list may grow, shrink or move during a pause. A
  // removed or ended transfer gives null.
  auto running = [&transferId](FakeMarnService& s) -> protocol::TransferInfo* {
    protocol::TransferInfo* t = s.findTransfer(transferId);
    return t != nullptr && !fake::ended(t->state) ? t : nullptr;
  };
  // Goes through update() directly, since simulateTransfer() would lock mu_ again inside a step.
  auto simulate = [&transferId](FakeMarnService& s, const std::string& state, std::optional<std::int64_t> bytes,
                                std::optional<std::vector<std::string>> savedAs = std::nullopt) {
    s.update(transferId, [&](protocol::TransferInfo& t) { s.simulateRule(t, state, bytes, std::nullopt, savedAs); });
  };

  if (askFirst) {
    if (!step([&](FakeMarnService& s) {
          simulate(s, "awaiting_acceptance", std::nullopt);
          return true;
        }))
      co_return;
    co_await pause(1.5);
  }
  for (std::int64_t k = 1; k <= 20; ++k) {
    const bool going = step([&](FakeMarnService& s) {
      protocol::TransferInfo* t = running(s);
      if (t == nullptr) return false;
      // k × total ÷ 20 without leaving the 64-bit range for the largest totals.
      const std::int64_t total = t->totalBytes;
      // For a total of 105 and k = 7 this is 5 × 7 + 5 × 7 / 20 = 35 + 1 = 36, the same as 735 /
      // 20 rounded down. At k = 20 it gives 100 + 5 = 105, exactly the total.
      const std::int64_t bytes = total / 20 * k + total % 20 * k / 20;
      simulate(s, "transferring", bytes);
      return true;
    });
    // A transfer cancelled or removed during a pause ends the playback here.
    if (!going) co_return;
    co_await pause(0.25);
  }
  protocol::TransferInfo last{};
  const bool verifying = step([&](FakeMarnService& s) {
    protocol::TransferInfo* t = running(s);
    if (t == nullptr) return false;
    simulate(s, "verifying_integrity", t->totalBytes);
    // Copied after the change, so the last step can choose its ending without keeping a pointer
    // across the pause.
    if (protocol::TransferInfo* after = s.findTransfer(transferId)) last = *after;
    return true;
  });
  if (!verifying) co_return;
  co_await pause(0.5);
  step([&](FakeMarnService& s) {
    // A received text must end through textArrived(), which also delivers the text; a plain
    // "completed" would leave it undelivered.
    if (last.isText() && !last.isSend()) {
      s.textArrived(transferId);
    } else if (last.isSend()) {
      simulate(s, "completed", std::nullopt);
    } else {
      // A received file transfer reports its item names as saved, or the single name "Received" if
      // it has none.
      const bool named = last.items && !last.items->empty();
      simulate(s, "completed", std::nullopt, named ? *last.items : std::vector<std::string>{"Received"});
    }
    return true;
  });
}

}  // namespace marn::kit::simulated
