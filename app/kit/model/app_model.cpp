// The model's lifecycle, the phase machine, event dispatch and the reload of a ready core,
// and settings changes.
#include "app/kit/model/app_model.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string_view>

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/kit/model/names.h"
#include "app/kit/strings/l10n.h"
#include "app/kit/strings/safe_text.h"
#include "app/kit/strings/texts.h"

namespace marn::kit::model {

namespace {
// The longest the events waiting at one turn are applied before the loop gets a turn.
constexpr std::chrono::milliseconds kBacklogTurn{6};
}  // namespace

std::shared_ptr<AppModel> AppModel::make(Parts parts) {
  return std::make_shared<AppModel>(Private{}, std::move(parts));
}

AppModel::AppModel(Private, Parts parts)
    : service_(std::move(parts.service)),
      preferences_(std::move(parts.preferences)),
      clock_(std::move(parts.clock)),
      executor_(std::move(parts.executor)),
      // The model's tasks only await the service, which answers failures as values; a
      // throw is a fault of the model itself and goes where faults go.
      tasks_([](const std::string& failure) {
        std::fprintf(stderr, "application model task failed: %s\n", failure.c_str());
      }) {
  for (std::size_t list = 0; list < kLists; ++list) rows_.at(list) = TransferRows(static_cast<protocol::TransferList>(list));
  filterWatch_ = historyFilter.listen([this] { historyFilterChanged(); });
  jobWatch_ = jobs.listen([this] {
    if (jobsIndexedAt_ == jobs.version()) return;
    indexJobs(jobs.get());
    jobsIndexedAt_ = jobs.version();
  });
  tallyWatch_ = transfers.listen([this] { countJobs(); });
  deviceWatch_ = devices.listen([this] {
    std::map<std::string, bool> changed;
    for (const protocol::TrustedDevice& d : devices.get()) changed.emplace(d.deviceId, d.identityChanged());
    identityChangedById_.assign(std::move(changed));
  });
}

Date AppModel::now() const { return std::chrono::duration<double>(clock_->wall_now().time_since_epoch()).count(); }

void AppModel::detach(Task body) { tasks_.spawn(executor_, std::move(body)); }

void AppModel::run(Task operation) {
  auto self = shared_from_this();
  // The model stays alive until the operation is over.
  auto body = [](std::shared_ptr<AppModel> keep, Task op) -> Task {
    co_await std::move(op);
    keep.reset();
  };
  detach(body(std::move(self), std::move(operation)));
}

// Lifecycle.

void AppModel::start() {
  if (eventTask_) return;
  // Taken before the core starts, so no event of the start is lost.
  eventTask_ = async::spawn_task(executor_, consume(weak_from_this(), service_->events()));
  auto starter = [](std::shared_ptr<AppModel> model) -> Task { co_await model->service_->start(); };
  detach(starter(shared_from_this()));
}

AppModel::Task AppModel::consume(std::weak_ptr<AppModel> weak, client::EventStream stream) {
  for (;;) {
    std::optional<client::MarnEvent> event = co_await stream.receive();
    if (!event) co_return;
    std::shared_ptr<AppModel> model = weak.lock();
    if (!model) co_return;
    co_await model->handle(std::move(*event));
    // Each receive resumes in a turn of its own, so a backlog taken one event a turn would
    // cost a turn (and often a draw) per event: the events already waiting are applied now,
    // for at most a part of a frame.
    const auto until = std::chrono::steady_clock::now() + kBacklogTurn;
    while (std::chrono::steady_clock::now() < until) {
      std::optional<client::MarnEvent> waiting = stream.try_receive();
      if (!waiting) break;
      co_await model->handle(std::move(*waiting));
    }
  }
}

AppModel::Task AppModel::stop() {
  co_await service_->stop();
  if (eventTask_) eventTask_->abort();
  eventTask_.reset();
}

void AppModel::restartCore() {
  phase.set(CorePhase{});
  auto starter = [](std::shared_ptr<AppModel> model) -> Task { co_await model->service_->start(); };
  detach(starter(shared_from_this()));
}

void AppModel::setNames(const std::map<std::string, std::vector<std::string>>& names) {
  const NotifyBatch batch;
  for (const auto& [id, list] : names) names_.set(id, list);
}

AppModel::Task AppModel::serviceChanged(client::ServiceState state) {
  if (state.is<client::ServiceState::Starting>()) {
    phase.set(CorePhase{CorePhase::Starting{}});
  } else if (state.is<client::ServiceState::WaitingForKeyStore>()) {
    phase.set(CorePhase{CorePhase::WaitingForKeyStore{}});
  } else if (const auto* r = std::get_if<client::ServiceState::Ready>(&state.value)) {
    co_await ready(*r);
  } else if (const auto* f = std::get_if<client::ServiceState::Fatal>(&state.value)) {
    const NotifyBatch batch;
    phase.set(CorePhase{CorePhase::Fatal{f->error.code, f->error.message}});
    const std::optional<PairingFlow>& flow = pairing.get();
    if (flow && flow->get<PairingFlow::ResetIdentity>() != nullptr) pairing.set(std::nullopt);
  } else if (state.is<client::ServiceState::Failed>()) {
    phase.set(CorePhase{CorePhase::Failed{}});
  }
  // Stopped: the model asked for it and keeps what it shows.
}

AppModel::Task AppModel::ready(client::ServiceState::Ready flags) {
  features.set(co_await service_->features());
  co_await reload();
  co_await takeUpGuestSession();
  if (flags.identityReset) identityNotice.set(true);
  if (const std::optional<protocol::Settings> read = settings.get()) {
    const std::string stored = read->pairingServiceUrl.value_or("");
    const std::string wanted = pairingServiceURL.value_or("");
    if (stored != wanted) {
      protocol::SettingsChange change{};
      change.pairingServiceUrl = pairingServiceURL ? protocol::Clearable<std::string>(*pairingServiceURL)
                                                   : protocol::Clearable<std::string>::cleared();
      client::ServiceResult<protocol::Settings> updated = co_await service_->updateSettings(std::move(change));
      if (updated.ok()) settings.set(std::move(updated.value()));
    }
  }
  const NotifyBatch batch;
  phase.set(CorePhase{CorePhase::Ready{}});
  if (flags.identityCreated && !preferences_->welcomeShown().get()) showWelcome.set(true);
}

// Dispatch.

AppModel::Task AppModel::handle(client::MarnEvent event) {
  if (const auto* service = event.get<client::MarnEvent::Service>()) {
    co_await serviceChanged(service->state);
  } else if (event.get<client::MarnEvent::HistoryChanged>()) {
    historyChanged();
  } else {
    // One event is one update: observers run once it is wholly applied.
    const NotifyBatch batch;
    if (!takenByGuestFlow(event)) apply(event);
  }
}

namespace {
template <typename... Handlers>
struct Dispatch : Handlers... {
  using Handlers::operator()...;
};
template <typename... Handlers>
Dispatch(Handlers...) -> Dispatch<Handlers...>;
}  // namespace

void AppModel::apply(client::MarnEvent& event) {
  using E = client::MarnEvent;
  std::visit(Dispatch{
                 [&](const E::StatusChanged& e) { status.set(e.status); },
                 [&](const E::ActivityChanged& e) { activityChanged(e.activity); },
                 [&](const E::NearbyChanged& e) { nearby.set(e.devices); },
                 [&](const E::DevicesChanged& e) { setDevices(e.devices); },
                 [&](const E::PairingUpdated& e) {
                   if (!isGuestPairing(e.update.pairingId)) pairingUpdated(e.update);
                 },
                 [&](const E::PairingPeerSeen& e) { peerSeen(e.peer); },
                 [&](const E::DeviceChecked& e) {
                   checking.mutate([&](std::set<std::string>& ids) { ids.erase(e.check.deviceId); });
                   checks.mutate([&](std::map<std::string, protocol::DeviceCheck>& all) {
                     all.insert_or_assign(e.check.deviceId, e.check);
                   });
                 },
                 [&](const E::DiagnosticsUpdated& e) { diagnostics.set(e.diagnostics); },
                 [&](const E::PortMappingChanged& e) { portMapping.set(e.status); },
                 [&](const E::TextReceived& e) { textReceived(e.text); },
                 [&](const E::PairingRequested& e) {
                   if (e.request.guest != true) pairingRequested(e.request);
                 },
                 [&](const E::PairingVerifying& e) { verifyShown(e.verify); },
                 [&](const E::PairingDone& e) {
                   if (!e.finished.guestSession && !isGuestPairing(e.finished.pairingId)) pairingFinished(e.finished);
                 },
                 [&](const E::PairingCodeMade& e) {
                   if (!isGuestPairing(e.code.pairingId)) pairingCode(e.code);
                 },
                 [&](const E::ConnectUpdated& e) { connectUpdated(e.update); },
                 [&](const E::OfferReceived& e) { offerReceived(e.offer); },
                 [&](const E::TransferUpdated& e) { transferUpdated(e.transfer); },
                 // A listing holds every job: taken, not copied.
                 [&](E::QueueChanged& e) { setJobs(std::move(e.jobs)); },
                 // Events no flow of this model follows.
                 [](const auto&) {},
             },
             event.value);
}

void AppModel::activityChanged(protocol::Activity next) {
  const std::optional<bool> keepAwake = next.keepAwake;
  activity.set(std::move(next));
  if (keepAwake == true) {
    awakeUntil.reset();
    bytesMoving.set(true);
  } else if (keepAwake == false && bytesMoving.get() && !awakeUntil) {
    awakeUntil = now() + awakeGrace;
  }
}

void AppModel::peerSeen(const protocol::PairingPeer& peer) {
  if (isGuestPairing(peer.pairingId)) {
    if (guest.get() && guest.get()->get<GuestFlow::Connecting>() != nullptr) {
      guest.set(GuestFlow{GuestFlow::AwaitingApproval{peer.peerName}});
    }
    return;
  }
  if (pairingID_ && *pairingID_ != peer.pairingId) return;
  pairingPeerInfo.set(peer);
  pairingPeer = peer.peerName;
}

void AppModel::verifyShown(const protocol::PairingVerify& verify) {
  if (verify.guest == true || isGuestPairing(verify.pairingId)) {
    guestPairingID_ = verify.pairingId;
    guest.set(GuestFlow{GuestFlow::Verify{verify.code, verify.peerName, false}});
    return;
  }
  pairingID_ = verify.pairingId;
  pairingPeer = verify.peerName;
  pairing.set(PairingFlow{PairingFlow::Verify{verify, now(), false}});
}

void AppModel::setDevices(std::vector<protocol::TrustedDevice> list) {
  std::stable_sort(list.begin(), list.end(), [](const protocol::TrustedDevice& a, const protocol::TrustedDevice& b) {
    return names::before(a.name(), b.name());
  });
  devices.set(std::move(list));
  // The selection stays even when the device is gone: the windows select "this-computer",
  // which is never a paired device, and show a missing device as gone themselves.
}

void AppModel::connectUpdated(const protocol::ConnectUpdate& update) {
  const bool over =
      update.state == "disconnected" || (update.state == "failed" && update.error && update.error->code == "cancelled");
  connects.mutate([&](std::map<std::string, protocol::ConnectUpdate>& all) {
    if (over) {
      all.erase(update.deviceId);
    } else {
      all.insert_or_assign(update.deviceId, update);
    }
  });
}

// Applied as a difference: only the jobs and names that changed tell their readers. Each job
// is compared once, with its value in the index: a listing holds the whole queue, most of it
// unchanged, and comparing the listing as a whole as well took as long again. Tried: the
// listing reader numbering its listings and passing on which jobs it read anew and which went,
// so that the model, holding the listing before, learnt, compared and indexed only those jobs:
// in six alternating pairs of `marn-bench-ui-send sends` (load 2-7) the draws over 16 ms did
// not go down (a run's median 179 before, 393 with it; 35-691 and 43-803), nor the longest
// (31 against 42 ms): at that load most long draws took far more wall time than CPU.
void AppModel::setJobs(std::vector<protocol::QueueJob> list) {
  const NotifyBatch batch;
  const bool indexed = jobsIndexedAt_ == jobs.version();
  const bool differs = indexJobs(list);
  const std::vector<protocol::QueueJob>& before = jobs.get();
  // With the index up to date and each id listed once, the listing equals the jobs held when
  // no job differed and the ids stand in the same order; otherwise it is compared whole.
  const bool same = indexed && jobById_.get().size() == list.size()
                        ? !differs && std::equal(before.begin(), before.end(), list.begin(), list.end(),
                                                 [](const protocol::QueueJob& a, const protocol::QueueJob& b) {
                                                   return a.jobId == b.jobId;
                                                 })
                        : before == list;
  if (same) return;
  jobs.mutate([&](std::vector<protocol::QueueJob>& held) { held = std::move(list); });
  jobsIndexedAt_ = jobs.version();
}

// The listing's ids sorted in a vector of their own rather than a map: a map of 2,000 jobs
// made and dropped for each listing took a third of indexing it. The names of a job's
// transfers are noted as the job comes or changes in the index: names are never dropped, so
// a job the index holds unchanged has had its names noted (looking them up for every job of
// every listing took about a fifth of applying it).
bool AppModel::indexJobs(const std::vector<protocol::QueueJob>& list) {
  using Entry = std::pair<std::string_view, const protocol::QueueJob*>;
  std::vector<Entry> byId;
  byId.reserve(list.size());
  for (const protocol::QueueJob& job : list) byId.emplace_back(job.jobId, &job);
  std::stable_sort(byId.begin(), byId.end(), [](const Entry& a, const Entry& b) { return a.first < b.first; });
  // A job listed twice counts as first listed.
  byId.erase(std::unique(byId.begin(), byId.end(), [](const Entry& a, const Entry& b) { return a.first == b.first; }),
             byId.end());
  return jobById_.assignFrom(byId, [this](const protocol::QueueJob& job) {
    for (const protocol::TransferInfo& t : job.destinations) {
      if (!names_.holds(t.transferId)) names_.set(t.transferId, job.names());
    }
  });
}

// Runs on every change of the transfers: a change `transferUpdated` followed has told its
// job's tally already; any other change counts every job again.
void AppModel::countJobs() {
  if (talliesAt_ == transfers.version()) return;
  std::map<std::string, JobTally> shown;
  for (const auto& [job, tally] : index().tallies()) {
    if (tally.all > 1) shown.emplace(job, tally);
  }
  tallies_.assign(std::move(shown));
  talliesAt_ = transfers.version();
}

void AppModel::tellTally(const std::string& jobId) {
  const JobTally tally = index_.tally(jobId);
  tallies_.set(jobId, tally.all > 1 ? std::optional(tally) : std::nullopt);
}

const TransferIndex& AppModel::index() const {
  if (indexAt_ != transfers.version()) {
    index_.rebuild(transfers.get());
    indexAt_ = transfers.version();
  }
  return index_;
}

void AppModel::rememberNames(const std::string& transferId, std::vector<std::string> list) {
  names_.set(transferId, std::move(list));
}

void AppModel::rememberText(const std::string& transferId, const std::string& text) {
  texts_.mutate([&](std::map<std::string, std::string>& all) { all.insert_or_assign(transferId, text); });
}

AppModel::Task AppModel::reload() {
  client::ServiceResult<protocol::Status> s = co_await service_->status();
  status.set(s.ok() ? std::optional<protocol::Status>(std::move(s.value())) : std::nullopt);

  client::ServiceResult<protocol::Settings> read = co_await service_->settings();
  settings.set(read.ok() ? std::optional<protocol::Settings>(std::move(read.value())) : std::nullopt);

  if (client::ServiceResult<std::vector<protocol::TrustedDevice>> list = co_await service_->devices(); list.ok()) {
    setDevices(std::move(list.value()));
  }

  client::ServiceResult<std::vector<protocol::NearbyDevice>> seen = co_await service_->nearby();
  nearby.set(seen.ok() ? std::move(seen.value()) : std::vector<protocol::NearbyDevice>{});

  if (client::ServiceResult<std::vector<protocol::QueueJob>> queue = co_await service_->queue(); queue.ok()) {
    setJobs(std::move(queue.value()));
  }

  if (client::ServiceResult<std::vector<protocol::TransferInfo>> list = co_await service_->transfers(); list.ok()) {
    std::vector<protocol::TransferInfo> sorted = std::move(list.value());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const protocol::TransferInfo& a, const protocol::TransferInfo& b) {
                       return a.startedAt.value_or(0) > b.startedAt.value_or(0);
                     });
    transfers.set(std::move(sorted));
  }

  if (client::ServiceResult<std::vector<protocol::DeviceConnection>> live = co_await service_->connections();
      live.ok()) {
    connects.mutate([&](std::map<std::string, protocol::ConnectUpdate>& all) {
      for (const protocol::DeviceConnection& c : live.value()) {
        all.insert_or_assign(c.deviceId,
                             protocol::ConnectUpdate{c.deviceId, "connected", c.path, std::nullopt, std::nullopt});
      }
    });
  }

  client::ServiceResult<protocol::Activity> busy = co_await service_->activity();
  activity.set(busy.ok() ? std::move(busy.value()) : protocol::Activity::idle());

  co_await loadHistory();

  if (const std::optional<protocol::Settings> current = settings.get()) {
    if (current->askBeforeReceiving) {
      features.mutate([](std::set<protocol::MarnFeature>& all) { all.insert(protocol::MarnFeature::receivePolicy); });
    }
    if (current->portMappingEnabled) {
      features.mutate([](std::set<protocol::MarnFeature>& all) { all.insert(protocol::MarnFeature::portMapping); });
      client::ServiceResult<protocol::PortMappingStatus> mapping = co_await service_->portMapping();
      portMapping.set(mapping.ok() ? std::optional<protocol::PortMappingStatus>(std::move(mapping.value()))
                                   : std::nullopt);
    }
  }
}

// Failures and notifications.

void AppModel::fail(const client::ServiceError& error, const std::string& device) {
  if (const protocol::MarnError* e = client::marnError(error)) {
    problem.set(strings::Texts::error(*e, device, "", false));
  } else {
    problem.set(strings::L10n::macErrorGeneral());
  }
}

void AppModel::notify(MarnNotification notification) const {
  std::shared_ptr<MarnNotifying> sink = notifier.lock();
  if (!sink) return;
  // Names in these texts come from other computers: each went in cleaned and isolated
  // (SafeText::isolated), and cleaning the whole again would drop the isolates.
  sink->post(notification);
}

// Settings and the pairing service.

AppModel::Task AppModel::update(protocol::SettingsChange change) {
  client::ServiceResult<protocol::Settings> updated = co_await service_->updateSettings(std::move(change));
  if (updated.ok()) {
    settings.set(std::move(updated.value()));
  } else {
    fail(updated.error(), "");
  }
}

bool AppModel::hasPairingService() const {
  const std::optional<protocol::Settings>& s = settings.get();
  return s && s->hasPairingService();
}

bool AppModel::pairingServiceOn() const { return hasPairingService() && settings.get()->pairingServiceEnabled == true; }

std::optional<std::string> AppModel::serviceBlock() const {
  if (!hasPairingService()) return strings::L10n::macConnectUnavailable();
  if (!pairingServiceOn()) return strings::L10n::errorServiceOff();
  return std::nullopt;
}

}  // namespace marn::kit::model
