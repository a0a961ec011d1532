// Transfer lists and rows, sending and the operations on transfers, the merge of a changed
// transfer, and the tick with progress and keep-awake.
#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "app/kit/model/app_model.h"
#include "app/kit/strings/l10n.h"
#include "app/kit/strings/safe_text.h"
#include "app/kit/strings/texts.h"

namespace marn::kit::model {

namespace {

bool moving(protocol::TransferState s) {
  return s == protocol::TransferState::transferring || s == protocol::TransferState::resuming ||
         s == protocol::TransferState::verifyingIntegrity;
}

// Goes through a temporary job that holds only the paths, so names are made by the same rule as
// for a real job.
std::vector<std::string> lastComponents(const std::vector<std::string>& paths) {
  return protocol::QueueJob{.paths = paths}.names();
}

// Names past the limit are dropped without a mark: four names with a limit of 3 give the first
// three.
std::string joined(const std::vector<std::string>& names, std::size_t most) {
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < most; ++i) {
    if (i > 0) out += ", ";
    out += strings::SafeText::isolated(names[i]);
  }
  return out;
}

// False for a transfer without an error.
bool hasCode(const protocol::TransferInfo& t, std::initializer_list<std::string_view> codes) {
  return t.error && std::find(codes.begin(), codes.end(), t.error->code) != codes.end();
}

}  // namespace

// Lists and rows.

const std::vector<protocol::TransferInfo>& AppModel::transfersIn(protocol::TransferList list) const {
  // The enum value is used as an index into listed_ and rows_, so a new list must also raise
  // kLists.
  static_assert(protocol::RawValues<protocol::TransferList>::texts.size() == kLists);
  // The result is kept under the versions of transfers and removed, the two inputs of shownIn(); a
  // further input there would need its version here too.
  return listed_.at(static_cast<std::size_t>(list)).get(readVersions(transfers, removed), [&] {
    std::vector<protocol::TransferInfo> out;
    for (const protocol::TransferInfo& t : transfers.get()) {
      if (shownIn(t, list)) out.push_back(t);
    }
    return out;
  });
}

bool AppModel::shownIn(const protocol::TransferInfo& t, protocol::TransferList list) const {
  return t.list() == list && !removed.get().contains(t.transferId);
}

const std::vector<TransferGroup>& AppModel::rows(protocol::TransferList list) const {
  const auto [transfersVersion, removedVersion] = readVersions(transfers, removed);
  TransferRows& kept = rows_.at(static_cast<std::size_t>(list));
  // changedTransfers_ is filled by transferUpdated(), which notes the ID behind each new version.
  return kept.rows({transfers.get(), removed.get(), transfersVersion, removedVersion, index()}, changedTransfers_);
}

// Counted from the index, without a copy of the list.
std::size_t AppModel::count(protocol::TransferList list) const {
  const TransferIndex& at = index();
  const std::vector<protocol::TransferInfo>& all = transfers.get();
  std::size_t n = at.inList(list);
  // The index knows nothing of removed IDs, so they are taken off here. An ID whose transfer is
  // gone or sits in another list takes off nothing: 5 in the list and two removed IDs, one of them
  // gone, give 4.
  for (const std::string& id : removed.get()) {
    if (const std::optional<std::size_t> place = at.place(id); place && all[*place].list() == list) --n;
  }
  return n;
}

std::size_t AppModel::openTransferCount() const { return index().open(); }

std::size_t AppModel::activeTransferCount() const { return index().inList(protocol::TransferList::active); }

std::optional<protocol::QueueJob> AppModel::job(const protocol::TransferInfo& t) const {
  if (!t.jobId) return std::nullopt;
  const protocol::QueueJob* j = jobById_.find(*t.jobId);
  return j != nullptr ? std::optional(*j) : std::nullopt;
}

// Counts the job's own destinations when the job is known and falls back to the tally by job ID.
// Three destinations with two completed give "2 of 3" as numbers; a single destination gives
// nothing, as its own state says enough.
std::optional<std::string> AppModel::delivered(const protocol::TransferInfo& t) const {
  if (!t.jobId) return std::nullopt;
  JobTally siblings;
  if (const protocol::QueueJob* j = jobById_.find(*t.jobId)) {
    for (const protocol::TransferInfo& s : j->destinations) {
      ++siblings.all;
      if (s.kind() == protocol::TransferState::completed) ++siblings.done;
    }
  } else if (const JobTally* several = tallies_.find(*t.jobId)) {
    siblings = *several;
  }
  if (siblings.all <= 1) return std::nullopt;
  return strings::L10n::transferDelivered(siblings.done, siblings.all);
}

// The first source that is not empty wins: the transfer's items, the names remembered at sending,
// the names it was saved under, then the job's paths. May return an empty list, which title()
// handles.
std::vector<std::string> AppModel::names(const protocol::TransferInfo& t) const {
  if (t.items && !t.items->empty()) return *t.items;
  if (const std::vector<std::string>* stored = names_.find(t.transferId); stored != nullptr && !stored->empty()) {
    return *stored;
  }
  if (t.savedAs && !t.savedAs->empty()) return *t.savedAs;
  if (std::optional<protocol::QueueJob> j = job(t)) return j->names();
  return {};
}

std::string AppModel::title(const protocol::TransferInfo& t) const {
  if (t.isText()) {
    if (t.text && !t.text->empty()) return strings::SafeText::preview(*t.text);
    return strings::L10n::macTextTitle();
  }
  const std::vector<std::string> list = names(t);
  if (list.size() == 1) return list.front();
  if (list.size() > 1) {
    // The list of names can be shorter than the real number: 3 names with an itemCount of 10 show
    // 10.
    return strings::L10n::transferItems(std::max(static_cast<std::int64_t>(list.size()), t.itemCount.value_or(0)));
  }
  if (t.entryCount > 1) return strings::L10n::transferItems(t.entryCount);
  if (t.currentPath) {
    std::string_view rest = *t.currentPath;
    // Takes the first part that is not empty. For "/a/b" the first round finds an empty part
    // before the slash and drops it, the second returns "a". A path of slashes alone falls through
    // to the count.
    while (!rest.empty()) {
      const std::size_t slash = rest.find('/');
      const std::string_view part = rest.substr(0, slash);
      if (!part.empty()) return std::string(part);
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
  }
  // Never shows fewer than one item, even when entryCount is 0.
  return strings::L10n::transferItems(std::max<std::int64_t>(t.entryCount, 1));
}

// Picks what the state text should name, from the most exact source to the least: the error's
// path, a name found in its message, the destination that ran out of space, the current path, and
// last the title.
std::string AppModel::item(const protocol::TransferInfo& t) const {
  if (t.error) {
    if (t.error->path && !t.error->path->empty()) {
      const std::string& path = *t.error->path;
      const char* home = std::getenv("HOME");
      const std::string homeDir = home != nullptr ? home : "";
      // The slash after the home folder keeps a neighbour out: with home "/home/u", "/home/u/x"
      // becomes "~/x" while "/home/u2/x" stays whole. An unset or empty HOME leaves the path as it
      // is.
      if (!homeDir.empty() && path.starts_with("/") && (path == homeDir || path.starts_with(homeDir + "/"))) {
        return "~" + path.substr(homeDir.size());
      }
      return path;
    }
    // Without a path, the text from the first slash to the end of the message is taken as one, and
    // its last part is used only for a transfer that needs attention.
    const std::size_t slash = t.error->message.find('/');
    if (slash != std::string::npos) {
      const std::string name = protocol::lastPathComponent(t.error->message.substr(slash));
      if (!name.empty() && name != "/" && t.kind() == protocol::TransferState::needsAttention) return name;
    }
  }
  if (!t.isSend() && hasCode(t, {"no_space"}) && t.destination) return protocol::lastPathComponent(*t.destination);
  if (t.currentPath) return *t.currentPath;
  return title(t);
}

std::string AppModel::stateText(const protocol::TransferInfo& t) const { return strings::Texts::state(t, item(t)); }

// Only a completed incoming transfer with a destination has saved paths; all others give an empty
// list.
std::vector<std::string> AppModel::savedPaths(const protocol::TransferInfo& t) const {
  if (t.isSend() || t.kind() != protocol::TransferState::completed || !t.destination) return {};
  std::vector<std::string> out;
  for (const std::string& name : t.savedAs.value_or(std::vector<std::string>{})) {
    out.push_back((std::filesystem::path(*t.destination) / name).string());
  }
  return out;
}

// Only a send that belongs to a job can be paused, and not one that is finished, already paused or
// waiting for the user.
bool AppModel::canPause(const protocol::TransferInfo& t) const {
  const protocol::TransferState s = t.kind();
  return t.isSend() && t.jobId && !t.isFinal() && s != protocol::TransferState::paused &&
         s != protocol::TransferState::needsAttention;
}

bool AppModel::canTryNow(const protocol::TransferInfo& t) const {
  if (!t.isSend() || !t.jobId || t.kind() != protocol::TransferState::waitingForDevice) return false;
  // An unknown answer about the device's identity does not stop this; canRetry() is stricter and
  // needs a definite false.
  return identityChanged(t.deviceId) != true;
}

bool AppModel::canRetry(const protocol::TransferInfo& t) const {
  // An expired transfer cannot be retried, even though its state is failed.
  if (!t.isSend() || !t.jobId || t.kind() != protocol::TransferState::failed || hasCode(t, {"expired"})) return false;
  return identityChanged(t.deviceId) == false;
}

// Sending.

void AppModel::chooseDevices(strings::SendContent content, SendRequest::Origin origin) {
  if (content.isEmpty()) return;
  sendRequest.set(SendRequest(std::move(content), origin));
}

void AppModel::chooseDevices(std::vector<std::string> paths, SendRequest::Origin origin) {
  if (paths.empty()) return;
  sendRequest.set(SendRequest(std::move(paths), origin));
}

// A name is given only for exactly one known device. Otherwise it is empty, and send() reports its
// failure without a device.
std::string AppModel::deviceName(const std::vector<std::string>& deviceIds) const {
  if (deviceIds.size() != 1) return "";
  const std::optional<protocol::TrustedDevice> d = device(deviceIds.front());
  return d ? d->name() : "";
}

void AppModel::storeNames(const protocol::SendResult& result, const std::vector<std::string>& paths) {
  const NotifyBatch batch;
  const std::vector<std::string> list = lastComponents(paths);
  // Each transfer the send created gets the same list, which names() later reads back; the batch
  // above makes it one round of notifications.
  for (const std::string& id : result.all()) rememberNames(id, list);
}

AppModel::Task AppModel::send(std::vector<std::string> paths, std::vector<std::string> deviceIds) {
  if (paths.empty() || deviceIds.empty()) co_return;
  // Looked up before the await, so a failure is reported with the name the device had when the
  // send began.
  const std::string name = deviceName(deviceIds);
  client::ServiceResult<protocol::SendResult> sent = co_await service_->send(deviceIds, paths);
  if (sent.ok()) {
    storeNames(sent.value(), paths);
  } else {
    fail(sent.error(), name);
  }
}

bool AppModel::isClipboardCopy(const std::string& path) const {
  // Only the files the application itself copied there: a folder of the user's that
  // happens to carry the same name is theirs, and its files are never deleted.
  if (!clipboardFolder || clipboardFolder->empty()) return false;
  // Both paths are resolved before they are compared, so links and ".." count by where they lead.
  // If either cannot be resolved the answer is false, and the file is not deleted.
  std::error_code ec;
  const std::string folder = std::filesystem::weakly_canonical(*clipboardFolder, ec).string();
  if (ec) return false;
  const std::string file = std::filesystem::weakly_canonical(path, ec).string();
  if (ec) return false;
  // The slash ends the folder's name: for "/t/c" the file "/t/c/a" matches, "/t/cx/a" does not,
  // and neither does the folder itself.
  return file.size() > folder.size() + 1 && file.starts_with(folder + "/");
}

AppModel::Task AppModel::send(strings::SendContent content, std::vector<std::string> deviceIds) {
  if (const auto* text = std::get_if<strings::SendContent::Text>(&content.value)) {
    co_await sendText(text->text, std::move(deviceIds), false);
    co_return;
  }
  std::vector<std::string> paths = std::get<strings::SendContent::Files>(content.value).paths;
  // Every path must be such a copy. One file of the user's in the list makes this an ordinary
  // send, after which nothing is deleted.
  const bool copies = has(protocol::MarnFeature::text) && !paths.empty() &&
                      std::all_of(paths.begin(), paths.end(), [&](const std::string& p) { return isClipboardCopy(p); });
  if (!copies) {
    co_await send(std::move(paths), std::move(deviceIds));
    co_return;
  }
  // Named: a temporary with a destructor made inside a co_await expression is destroyed twice by GCC 12.
  std::optional<std::string> origin = "clipboard";
  client::ServiceResult<protocol::SendResult> sent = co_await service_->send(deviceIds, paths, std::move(origin));
  // Returning here leaves the copies on disk, so a failed send can be tried again with them.
  if (!sent.ok()) {
    fail(sent.error(), "");
    co_return;
  }
  storeNames(sent.value(), paths);
  // Reached only after the service took the send. A copy that cannot be removed does not turn that
  // send into a failure.
  for (const std::string& p : paths) {
    std::error_code ignored;
    std::filesystem::remove(p, ignored);
  }
}

// Like the three operations below, takes the transfer by value: the coroutine still needs the
// device name after the await, when the caller's object may be gone.
AppModel::Task AppModel::pause(protocol::TransferInfo t) {
  if (client::ServiceResult<void> r = co_await service_->pauseTransfer(t.transferId); !r.ok())
    fail(r.error(), t.deviceName);
}

AppModel::Task AppModel::resume(protocol::TransferInfo t) {
  if (client::ServiceResult<void> r = co_await service_->resumeTransfer(t.transferId); !r.ok())
    fail(r.error(), t.deviceName);
}

AppModel::Task AppModel::cancel(protocol::TransferInfo t) {
  if (client::ServiceResult<void> r = co_await service_->cancelTransfer(t.transferId); !r.ok())
    fail(r.error(), t.deviceName);
}

AppModel::Task AppModel::retry(protocol::TransferInfo t) {
  if (client::ServiceResult<void> r = co_await service_->retryTransfer(t.transferId); !r.ok())
    fail(r.error(), t.deviceName);
}

AppModel::Task AppModel::pauseAll() {
  // A copy, because transferUpdated() can insert into the live list during an await and break the
  // loop's iterators.
  const std::vector<protocol::TransferInfo> snapshot = transfers.get();
  for (const protocol::TransferInfo& t : snapshot) {
    // Results are dropped on purpose, so one transfer that refuses does not keep the rest from
    // being paused.
    if (canPause(t)) (void)co_await service_->pauseTransfer(t.transferId);
  }
}

AppModel::Task AppModel::resumeAll() {
  const std::vector<protocol::TransferInfo> snapshot = transfers.get();
  for (const protocol::TransferInfo& t : snapshot) {
    if (t.kind() == protocol::TransferState::paused) (void)co_await service_->resumeTransfer(t.transferId);
  }
}

// Works only on a finished transfer. The history record goes first, then the transfer itself; the
// local list loses it whatever the service answers.
AppModel::Task AppModel::remove(protocol::TransferInfo t) {
  if (!t.isFinal()) co_return;
  const std::vector<protocol::HistoryEntry>& kept = records.get();
  auto entry = std::find_if(kept.begin(), kept.end(),
                            [&](const protocol::HistoryEntry& e) { return e.transferId == t.transferId; });
  if (entry != kept.end()) {
    // Copied before the await, since entry points into records, which may change meanwhile.
    const std::string entryId = entry->entryId;
    (void)co_await service_->removeHistoryEntry(entryId);
    records.mutate([&](std::vector<protocol::HistoryEntry>& all) {
      std::erase_if(all, [&](const protocol::HistoryEntry& e) { return e.entryId == entryId; });
    });
  }
  client::ServiceResult<void> r = co_await service_->removeTransfer(t.transferId);
  const NotifyBatch batch;
  // If the service still holds the transfer it may report it again; the ID kept in removed makes
  // shownIn() and count() leave it out.
  if (!r.ok()) removed.mutate([&](std::set<std::string>& ids) { ids.insert(t.transferId); });
  transfers.mutate([&](std::vector<protocol::TransferInfo>& all) {
    std::erase_if(all, [&](const protocol::TransferInfo& x) { return x.transferId == t.transferId; });
  });
}

AppModel::Task AppModel::clearFinished() {
  if (has(protocol::MarnFeature::historyStore)) {
    (void)co_await service_->clearHistory();
    records.set({});
  }
  client::ServiceResult<std::int64_t> r = co_await service_->clearFinishedTransfers();
  // On failure the finished transfers stay in the list, as the service still has them.
  if (!r.ok()) {
    fail(r.error(), "");
    co_return;
  }
  transfers.mutate([](std::vector<protocol::TransferInfo>& all) {
    std::erase_if(all, [](const protocol::TransferInfo& x) { return x.isFinal(); });
  });
}

void AppModel::transferUpdated(protocol::TransferInfo t) {
  // Observers see the transfer with its offer gone and its progress noted, never between.
  const NotifyBatch batch;
  // An update may come without its text; the one kept in texts_ is filled in, so the stored
  // transfer does not lose it.
  if (t.isText() && !t.text) {
    const auto& kept = texts_.get();
    if (auto text = kept.find(t.transferId); text != kept.end()) t.text = text->second;
  }
  std::optional<protocol::TransferInfo> old;
  // The place and the version are both read before the change: afterwards the index would be
  // behind the list, and the check on the tallies could not tell whether they were current.
  const std::optional<std::size_t> place = index().place(t.transferId);
  const std::uint64_t before = transfers.version();
  transfers.mutate([&](std::vector<protocol::TransferInfo>& all) {
    if (place) {
      old = std::exchange(all[*place], t);
    } else {
      // New transfers go to the front, which moves all the others by one; putFirst() below is the
      // matching step for the index.
      all.insert(all.begin(), t);
    }
  });
  changedTransfers_.note(transfers.version(), t.transferId);
  // The index and the tallies follow this one change; the listeners are told after the batch.
  if (old) {
    index_.replaced(*old, t);
  } else {
    index_.putFirst(t);
  }
  // Marks the index as matching this version. Any other change to transfers leaves the two
  // versions apart.
  indexAt_ = transfers.version();
  // The tallies are patched only if they matched the list just before this change. Stamping older
  // ones as current would hide the changes they had missed.
  if (talliesAt_ == before) {
    // When a transfer changes jobs, the job it left must be counted again as well.
    if (old && old->jobId && old->jobId != t.jobId) tellTally(*old->jobId);
    if (t.jobId) tellTally(*t.jobId);
    talliesAt_ = transfers.version();
  }
  // An offer lasts only while its transfer awaits acceptance; any other state withdraws it.
  if (t.kind() != protocol::TransferState::awaitingAcceptance) {
    offers.mutate([&](std::vector<protocol::Offer>& all) {
      std::erase_if(all, [&](const protocol::Offer& o) { return o.transfer.transferId == t.transferId; });
    });
  }
  // Must stay above the returns below, which concern notifications alone.
  noteProgress(t, old);

  const bool resumable = t.resumable == true;
  if (t.isFinal()) {
    // Notifies only on entering a final state: a second "completed" event, or one final state
    // after another, stays silent. A resumable transfer is silent too.
    if (resumable || (old && old->isFinal())) return;
  } else if (t.kind() == protocol::TransferState::needsAttention) {
    if (resumable || (old && old->kind() == protocol::TransferState::needsAttention)) return;
  } else {
    return;
  }

  switch (t.kind()) {
    case protocol::TransferState::failed:
      // An incoming offer that was declined or ran out of time needs no attention.
      if (!t.isSend() && hasCode(t, {"declined", "timeout"})) return;
      break;
    case protocol::TransferState::cancelled:
      // A cancel with this code is silent; a cancelled transfer with another error, or none, goes
      // on to the attention notice.
      if (hasCode(t, {"cancelled"})) return;
      break;
    case protocol::TransferState::completed: {
      // Completed has its own preference and returns either way, so it never falls through to the
      // attention notice.
      if (!preferences_->notifyCompleted().get()) return;
      std::optional<std::string> detail;
      // Names appear only if the user allows them, and at most three.
      if (preferences_->notifyNames().get()) detail = joined(names(t), 3);
      const bool sent = t.isSend();
      notify({sent ? MarnNotification::Kind::delivered : MarnNotification::Kind::received,
              sent ? strings::L10n::sentDoneNotification(strings::SafeText::isolated(t.deviceName))
                   : strings::L10n::receiveDoneNotification(strings::SafeText::isolated(t.deviceName)),
              detail, t.transferId});
      return;
    }
    default: break;
  }
  if (!preferences_->notifyAttention().get()) return;
  notify({MarnNotification::Kind::attention, strings::L10n::attentionNotification(), std::nullopt, t.transferId});
}

// Tick, progress and keep-awake.

void AppModel::tick() {
  const NotifyBatch batch;
  const Date at = now();
  tickRound(at);
  // A copy, because the branches read through pointers into it and pairing is set meanwhile.
  const std::optional<PairingFlow> flow = pairing.get();
  if (!flow) return;
  if (const auto* invitation = flow->get<PairingFlow::Invitation>()) {
    if (at >= invitation->expires) pairing.set(PairingFlow{PairingFlow::Choose{}});
  } else if (const auto* code = flow->get<PairingFlow::Code>()) {
    // Three seconds of grace: a code that expires at 1120 is replaced at 1123, and then cancelled
    // at the service too.
    if (at >= code->expires + 3) {
      pairing.set(PairingFlow{PairingFlow::CodeExpired{}});
      // The service is a parameter and not a capture: the detached coroutine outlives this lambda,
      // and captures would die with it, while parameters are kept in the coroutine's own frame.
      auto cancel = [](std::shared_ptr<client::MarnService> service) -> Task {
        (void)co_await service->cancelPairingCode();
      };
      detach(cancel(service_));
    }
  } else if (const auto* entry = flow->get<PairingFlow::EnterCode>()) {
    if (entry->lockedUntil && at >= *entry->lockedUntil) {
      // Lifts the lock but keeps the message, which stays until clearPairingError() or another
      // step.
      pairing.set(PairingFlow{PairingFlow::EnterCode{entry->error, std::nullopt}});
    }
  } else if (const auto* request = flow->get<PairingFlow::Request>()) {
    // A request that another event replaced keeps the sheet: only its own pairing ends here.
    if (at >= request->deadline && pairingID_ == request->request.pairingId) endPairing();
  }
}

void AppModel::tickRound(Date at) {
  const std::optional<bool> keepAwake = activity.get().keepAwake;
  bool movingNow = false;
  for (const protocol::TransferInfo& t : transfers.get()) {
    auto seen = lastMoved.find(t.transferId);
    // A transfer counts only if noteProgress() stamped it within movingWindow, so one that is
    // stuck in a moving state stops holding the flag.
    if (moving(t.kind()) && seen != lastMoved.end() && at - seen->second < movingWindow) movingNow = true;
  }
  // When the core reports keepAwake itself, this local estimate stays out of the way.
  if (!keepAwake) bytesMoving.set(movingNow);

  if (const std::optional<GuestFlow> flow = guest.get()) {
    std::optional<Date> deadline;
    // An invitation gets three seconds of grace, its text form one.
    if (const auto* inviting = flow->get<GuestFlow::Inviting>()) deadline = inviting->expires + 3;
    if (const auto* text = flow->get<GuestFlow::InvitationText>()) deadline = text->expires + 1;
    if (deadline && at >= *deadline) {
      guest.set(GuestFlow{GuestFlow::Expired{}});
      // Taking the ID out leaves none behind for the ended pairing. With an ID only that pairing
      // is cancelled; without one, closePairing() is called.
      std::optional<std::string> id = std::exchange(guestPairingID_, std::nullopt);
      guestStarting = false;
      auto close = [](std::shared_ptr<client::MarnService> service, std::optional<std::string> pairingId) -> Task {
        if (pairingId) {
          (void)co_await service->cancelPairing(*pairingId);
        } else {
          (void)co_await service->closePairing();
        }
      };
      detach(close(service_, std::move(id)));
    }
  }

  if (awakeUntil && at >= *awakeUntil) {
    awakeUntil.reset();
    // The end of awakeUntil drops the flag unless the core asks outright to stay awake; a missing
    // report counts as no.
    if (keepAwake != true) bytesMoving.set(false);
  }
}

void AppModel::noteProgress(const protocol::TransferInfo& t, const std::optional<protocol::TransferInfo>& before) {
  const bool reported = activity.get().keepAwake.has_value();
  if (moving(t.kind())) {
    auto last = lastBytes.find(t.transferId);
    // Still means the same bytes in the same state as before. Going from transferring to
    // verifyingIntegrity at 500 bytes therefore counts as progress, while a second
    // verifyingIntegrity event at 500 does not renew the stamp.
    const bool still = last != lastBytes.end() && last->second == t.bytesDone && before && before->kind() == t.kind();
    if (!still) {
      lastBytes.insert_or_assign(t.transferId, t.bytesDone);
      lastMoved.insert_or_assign(t.transferId, now());
      if (!reported && !bytesMoving.get()) bytesMoving.set(true);
    }
  } else {
    lastBytes.erase(t.transferId);
    lastMoved.erase(t.transferId);
    // Lowered only when the last moving transfer has gone; with others left, tickRound() decides.
    if (!reported && bytesMoving.get() && lastMoved.empty()) bytesMoving.set(false);
  }

  // Holds only for the first completed event of an incoming transfer, so repeated updates do not
  // open the folder again.
  if (t.kind() == protocol::TransferState::completed &&
      !(before && before->kind() == protocol::TransferState::completed) && !t.isSend() && t.openFolder == true &&
      t.destination) {
    const std::string folder = *t.destination;
    const std::vector<std::string>& queued = foldersToOpen.get();
    // Several transfers into one folder queue it once while it waits to be opened.
    if (std::find(queued.begin(), queued.end(), folder) == queued.end()) {
      foldersToOpen.mutate([&](std::vector<std::string>& all) { all.push_back(folder); });
    }
  }
}

}  // namespace marn::kit::model
