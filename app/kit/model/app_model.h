#pragma once
// AppModel: the application's one state object between the service and the windows. It
// applies the service's events one at a time, keeps what the windows read as observable
// values, and offers the user's operations as coroutines that await the service and fold
// the answer, or the failure, back into its state. Operations never fail toward the views.
//
// Everything runs on the main executor the shell hands in: the event task, the operations
// and the tasks the model starts itself; the service resumes them there. The model never
// runs a task inline: start(), restartCore() and networkChanged() only post work.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "app/kit/client/marn_service.h"
#include "app/kit/model/derived.h"
#include "app/kit/model/flows.h"
#include "app/kit/model/history_row.h"
#include "app/kit/model/keyed_observable.h"
#include "app/kit/model/notification.h"
#include "app/kit/model/observable.h"
#include "app/kit/model/preferences.h"
#include "app/kit/model/transfer_index.h"
#include "app/kit/model/transfer_rows.h"
#include "app/kit/strings/connection.h"
#include "app/kit/strings/content.h"
#include "app/kit/strings/history_filter.h"
#include "daemon/async/clock.h"
#include "daemon/async/task.h"

namespace marn::kit::model {

// The model suite's fixture, which sets up flow state.
class ModelTest;

class AppModel : public std::enable_shared_from_this<AppModel> {
  struct Private {};

public:
  using Task = boost::asio::awaitable<void>;

  struct Parts {
    std::shared_ptr<client::MarnService> service;
    std::shared_ptr<Preferences> preferences;
    std::shared_ptr<async::Clock> clock;
    boost::asio::any_io_executor executor;
  };

  // Bytes count as moving this long after their last progress.
  static constexpr double movingWindow = 4.0;
  // How long bytes still count as moving after the daemon stops asking to stay awake.
  static constexpr double awakeGrace = 3.0;
  static constexpr std::int64_t invitationSeconds = 600;

  static std::shared_ptr<AppModel> make(Parts parts);
  AppModel(Private, Parts parts);
  AppModel(const AppModel&) = delete;
  AppModel& operator=(const AppModel&) = delete;

  // Written by the shell right after construction.
  std::weak_ptr<MarnNotifying> notifier;
  std::optional<std::string> pairingServiceURL;

  // What the windows read. Windows and the shell write `problem`, `section`,
  // `selectedDevice`, `showWelcome`, `offers` and `arrivedTexts`; the rest changes only
  // through the model.
  Observable<CorePhase> phase;
  Observable<std::optional<protocol::Status>> status;
  Observable<std::optional<protocol::Settings>> settings;
  Observable<protocol::Activity> activity{protocol::Activity::idle()};
  Observable<std::vector<protocol::TrustedDevice>> devices;
  Observable<std::vector<protocol::NearbyDevice>> nearby;
  Observable<std::vector<protocol::TransferInfo>> transfers;
  Observable<std::vector<protocol::QueueJob>> jobs;
  Observable<std::map<std::string, protocol::ConnectUpdate>> connects;
  Observable<std::optional<PairingFlow>> pairing;
  Observable<std::optional<protocol::PairingPeer>> pairingPeerInfo;
  Observable<std::set<protocol::MarnFeature>> features;
  Observable<std::optional<protocol::Diagnostics>> diagnostics;
  Observable<std::set<std::string>> checking;
  Observable<std::map<std::string, protocol::DeviceCheck>> checks;
  Observable<std::optional<protocol::PortMappingStatus>> portMapping;
  Observable<bool> identityNotice{false};
  Observable<std::vector<protocol::TransferInfo>> arrivedTexts;
  Observable<std::optional<GuestFlow>> guest;
  Observable<bool> bytesMoving{false};
  Observable<std::vector<std::string>> foldersToOpen;
  Observable<std::vector<protocol::Offer>> offers;
  Observable<std::optional<SendRequest>> sendRequest;
  Observable<SidebarItem> section;
  Observable<std::optional<std::string>> selectedDevice;
  Observable<bool> showWelcome{false};
  Observable<std::optional<std::string>> problem;
  Observable<std::vector<protocol::HistoryEntry>> records;
  Observable<std::set<std::string>> removed;
  // A different filter loads the history again, whether assigned whole or changed in place.
  Observable<strings::HistoryFilter> historyFilter;
  Observable<bool> historyFromCore{false};
  Observable<std::int64_t> historyTotal{0};
  Observable<bool> diagnosticsLoading{false};

  const client::MarnService& service() const { return *service_; }
  Preferences& preferences() const { return *preferences_; }
  // The model's clock as Unix seconds.
  Date now() const;

  // Lifecycle.
  void start();
  Task stop();
  void restartCore();
  bool has(protocol::MarnFeature feature) const { return features.get().contains(feature); }
  void setNames(const std::map<std::string, std::vector<std::string>>& names);
  Task handle(client::MarnEvent event);
  Task reload();
  // Runs an operation as a task of the model on the main executor.
  void run(Task operation);

  // Transfer lists and rows.
  // Derived once per change of what they come from; a read is a look-up.
  const std::vector<protocol::TransferInfo>& transfersIn(protocol::TransferList list) const;
  const std::vector<TransferGroup>& rows(protocol::TransferList list) const;
  std::size_t count(protocol::TransferList list) const;
  std::size_t openTransferCount() const;
  std::size_t activeTransferCount() const;
  std::optional<protocol::QueueJob> job(const protocol::TransferInfo& t) const;
  std::optional<std::string> delivered(const protocol::TransferInfo& t) const;
  std::vector<std::string> names(const protocol::TransferInfo& t) const;
  std::string title(const protocol::TransferInfo& t) const;
  std::string stateText(const protocol::TransferInfo& t) const;
  std::vector<std::string> savedPaths(const protocol::TransferInfo& t) const;
  bool canPause(const protocol::TransferInfo& t) const;
  bool canTryNow(const protocol::TransferInfo& t) const;
  bool canRetry(const protocol::TransferInfo& t) const;

  // Sending and transfer operations.
  // The application's own folder for clipboard copies; only files inside it are deleted
  // after they were sent. Set by the shell; without it nothing counts as a clipboard copy.
  std::optional<std::string> clipboardFolder;
  void chooseDevices(strings::SendContent content, SendRequest::Origin origin);
  void chooseDevices(std::vector<std::string> paths, SendRequest::Origin origin);
  Task send(std::vector<std::string> paths, std::vector<std::string> deviceIds);
  Task send(strings::SendContent content, std::vector<std::string> deviceIds);
  Task pause(protocol::TransferInfo t);
  Task resume(protocol::TransferInfo t);
  Task cancel(protocol::TransferInfo t);
  Task retry(protocol::TransferInfo t);
  Task pauseAll();
  Task resumeAll();
  Task remove(protocol::TransferInfo t);
  Task clearFinished();
  void transferUpdated(protocol::TransferInfo t);

  // Tick, progress and keep-awake.
  void tick();
  void noteProgress(const protocol::TransferInfo& t, const std::optional<protocol::TransferInfo>& before);

  // Offers, texts and receive settings.
  void offerReceived(const protocol::Offer& offer);
  Task answer(protocol::Offer offer, bool accept, std::optional<std::string> destination,
              std::optional<std::string> collisionRule);
  static std::optional<std::string> askText(const std::optional<std::string>& reason);
  void textReceived(const protocol::TextContent& content);
  void dismissText(const protocol::TransferInfo& t);
  Task sendText(std::string text, std::vector<std::string> deviceIds, bool fromClipboard);
  std::optional<std::string> receiveFolder(const std::string& deviceId) const;
  Task setReceiveFolder(std::optional<std::string> folder, protocol::TrustedDevice device);
  static std::string receivePolicy(const protocol::TrustedDevice& device);
  Task setReceivePolicy(std::string policy, protocol::TrustedDevice device);
  Task setAskBeforeReceiving(protocol::TrustedDevice device, bool ask);

  // Devices, connections and checks.
  std::optional<protocol::TrustedDevice> device(const std::optional<std::string>& id) const;
  // Whether the device's identity changed, nothing for a device the model does not know: a
  // read of that answer alone, so that a card is not drawn again whenever some device's record
  // changes (a device's last sighting changes the list many times during a send).
  std::optional<bool> identityChanged(const std::optional<std::string>& id) const;
  std::vector<protocol::TrustedDevice> trustedDevices() const;
  std::vector<protocol::TrustedDevice> changedDevices() const;
  std::vector<protocol::NearbyDevice> unpairedNearby() const;
  std::optional<strings::Connection> connection(const protocol::TrustedDevice& d) const;
  // The other device answered at the last contact that it no longer trusts this computer
  // (the daemon's last status "not_trusted"), and it is not connected now.
  bool refusesThisComputer(const protocol::TrustedDevice& d) const;
  std::int64_t waitingCount(const protocol::TrustedDevice& d) const;
  std::optional<protocol::ConnectUpdate> connectState(const protocol::TrustedDevice& d) const;
  std::optional<std::string> connectText(const protocol::TrustedDevice& d) const;
  std::optional<std::string> checkText(const protocol::TrustedDevice& d) const;
  Task connect(protocol::TrustedDevice d);
  Task cancelConnect(protocol::TrustedDevice d);
  void networkChanged(std::string reason);
  Task rename(protocol::TrustedDevice d, std::string typed);
  Task removeTrust(protocol::TrustedDevice d);
  Task removeAllTrust();
  Task cancelWaiting(protocol::TrustedDevice d);
  Task check(protocol::TrustedDevice d);
  boost::asio::awaitable<bool> addAddress(std::string typed, protocol::TrustedDevice d);
  Task removeAddress(std::string address, protocol::TrustedDevice d);

  // Settings and the pairing service.
  Task update(protocol::SettingsChange change);
  bool hasPairingService() const;
  bool pairingServiceOn() const;
  std::optional<std::string> serviceBlock() const;

  // Guest sessions: the sheet from the invitation or the join to the session's end.
  std::optional<std::string> guestBlock() const;
  std::optional<std::string> guestCodeBlock() const;
  static std::string guestProblem(const protocol::MarnError& error);
  // Whether a pairing belongs to the guest flow; while a guest invitation or join is
  // starting, it adopts the first id that the device pairing flow does not own.
  bool isGuestPairing(const std::string& pairingId);
  void guestTransfer();
  void joinAsGuest();
  Task inviteGuest();
  Task inviteGuestWithText();
  Task submitGuestCode(std::string typed);
  Task answerGuest(bool approve);
  Task confirmGuestCode(bool matches);
  Task endGuest();
  void closeGuest();
  void guestRequested(const protocol::PairingRequest& request);
  void guestCode(const protocol::PairingCode& code);
  void guestPairingFinished(const protocol::PairingFinished& finished);
  void guestUpdated(const protocol::GuestInfo& session);
  // At start: the session the daemon restored (or still holds), when no guest flow runs.
  Task takeUpGuestSession();
  void guestEnded(const protocol::GuestEnded& ended);
  // The session in progress.
  std::optional<std::string> activeGuest() const;
  Task sendToGuest(std::vector<std::string> paths);
  Task sendTextToGuest(std::string text);
  Task resumeGuest();
  std::vector<protocol::TransferInfo> guestTransfers() const;
  std::vector<protocol::Offer> guestOffers() const;

  // History.
  // Derived once per change of what they come from; a read is a look-up.
  const std::vector<HistoryRow>& history() const;
  // (device id, name) pairs for the device filter, ordered by name.
  std::vector<std::pair<std::string, std::string>> historyDevices() const;
  const std::vector<protocol::TransferInfo>& endedTransfers() const;
  std::int64_t historyCount() const;
  Task loadHistory();
  bool canRetryFromHistory(const protocol::TransferInfo& t) const;
  Task retryFromHistory(protocol::TransferInfo t);
  bool opensSafely(const protocol::TransferInfo& t) const;
  Task setHistoryRetention(std::string retention, bool confirmedClear);
  static std::string category(const protocol::TransferInfo& t, const std::vector<std::string>& names);

  // Diagnostics, port mapping and identity reset.
  Task setPortMapping(bool on);
  Task setInternetReachable(bool on);
  Task loadDiagnostics();
  void askResetIdentity();
  Task confirmResetIdentity(bool keepDevices);
  std::optional<std::int64_t> listeningUDPPort() const;
  std::string routerPortRule() const;
  std::vector<std::string> portMappingLines() const;
  // The pairing flow (the pairing sheet), pairing by code and invitations.
  Observable<std::optional<std::string>> repairTarget;
  Observable<std::optional<Date>> pairingOpenUntil;
  std::optional<protocol::TrustedDevice> repairDevice() const { return device(repairTarget.get()); }
  void addDevice();
  void pairAgain(const protocol::TrustedDevice& d);
  void waitToBePaired();
  Task pair(protocol::NearbyDevice n);
  Task answerRequest(bool approve);
  Task confirmCode(bool matches);
  Task cancelPairing();
  void endPairing();
  void closePairing() { endPairing(); }
  // The running join or code request now knows its pairing id: events held meanwhile apply.
  void began(const std::string& pairingId);
  PairingFlow::Failed pairingProblem(const protocol::MarnError& error) const;
  void pairingUpdated(const protocol::PairingUpdate& update);
  void pairingRequested(const protocol::PairingRequest& request);
  void pairingFinished(const protocol::PairingFinished& finished);
  // Whether the id is the device pairing's the sheet follows, or one it holds events of. The
  // guest flow never adopts such an id: a permanent pairing must not be confirmed as a guest.
  bool isDevicePairing(const std::string& pairingId) const;

  Task generateCode();
  void enterCode();
  Task submitCode(std::string typed);
  void clearPairingError();
  Task useService();
  Task setPairingService(bool on);
  static bool isCompleteCode(std::string_view typed);
  bool serviceReady(CodeAction action);
  void pairingCode(const protocol::PairingCode& code);

  Task createInvitation(std::int64_t seconds, std::optional<std::vector<std::string>> addresses);
  void pasteInvitation();
  Task submitInvitation(std::string typed);
  boost::asio::awaitable<std::optional<std::string>> connectionDetails();
  boost::asio::awaitable<std::optional<protocol::TrustedDevice>> applyConnectionDetails(std::string details);

  // The flow state the windows read; only the model's operations and events change it.
  // The device pairing the sheet follows.
  const std::optional<std::string>& pairingID() const { return pairingID_; }
  // Finished pairings that came before the join or code request that started them answered.
  const std::map<std::string, protocol::PairingFinished>& finishedEarly() const { return finishedEarly_; }
  // The pairing of the guest session being set up.
  const std::optional<std::string>& guestPairingID() const { return guestPairingID_; }

  bool saidDifferent = false;
  bool pairingStarting = false;
  std::optional<protocol::PairingCode> codeEarly;
  bool madeCode = false;

  // Plain state the flows of pairing and guest sessions share with the dispatch.
  std::optional<std::string> pairingPeer;
  std::optional<std::string> guestSession;
  bool guestStarting = false;
  std::optional<Date> awakeUntil;
  std::map<std::string, Date> lastMoved;
  std::map<std::string, std::int64_t> lastBytes;

private:
  friend class ModelTest;

  std::optional<std::string> pairingID_;
  std::map<std::string, protocol::PairingFinished> finishedEarly_;
  std::optional<std::string> guestPairingID_;

  static Task consume(std::weak_ptr<AppModel> weak, client::EventStream stream);
  // Starts a task of its own whose failure, should it throw, goes to the task owner's report.
  void detach(Task body);

  // What the event holds may be moved out of it.
  void apply(client::MarnEvent& event);
  Task serviceChanged(client::ServiceState state);
  Task ready(client::ServiceState::Ready flags);
  void setDevices(std::vector<protocol::TrustedDevice> list);
  void connectUpdated(const protocol::ConnectUpdate& update);
  void setJobs(std::vector<protocol::QueueJob> list);
  void activityChanged(protocol::Activity next);
  // The one place that tells a device pairing's id from a guest pairing's.
  bool devicePairingOwns(const std::string& pairingId) const;
  // The guest flow's rows of the dispatch; false leaves the event to the other flows.
  bool takenByGuestFlow(const client::MarnEvent& event);
  void historyFilterChanged();
  // A "history_changed": loads the history beside the events that follow it.
  void historyChanged();
  Task loadHistoryUntilCurrent();
  void peerSeen(const protocol::PairingPeer& peer);
  void verifyShown(const protocol::PairingVerify& verify);
  void tickRound(Date at);
  std::string item(const protocol::TransferInfo& t) const;
  bool isClipboardCopy(const std::string& path) const;
  void notify(MarnNotification notification) const;
  // The standard failure text: the error's sentence naming `device`, or the general one.
  void fail(const client::ServiceError& error, const std::string& device);
  std::string deviceName(const std::vector<std::string>& deviceIds) const;
  // The pairing id a join or code request gave, by the re-pairing rule when a device is
  // being paired again.
  boost::asio::awaitable<client::ServiceResult<std::string>> startPairing(protocol::RepairWay way);
  void storeNames(const protocol::SendResult& result, const std::vector<std::string>& paths);
  bool shownIn(const protocol::TransferInfo& t, protocol::TransferList list) const;
  void rememberNames(const std::string& transferId, std::vector<std::string> list);
  void rememberText(const std::string& transferId, const std::string& text);

  std::shared_ptr<client::MarnService> service_;
  std::shared_ptr<Preferences> preferences_;
  std::shared_ptr<async::Clock> clock_;
  boost::asio::any_io_executor executor_;
  async::TaskGroup tasks_;
  std::optional<async::TaskHandle> eventTask_;
  // Item names and texts the model learnt of a transfer before or beside its own record.
  KeyedObservable<std::string, std::vector<std::string>> names_;
  // The queued jobs by id, and of every job the transfers that are done out of those the
  // model holds: what a card reads of its job, so that a listing or another transfer's
  // progress leaves the cards it does not change alone.
  using JobTally = TransferIndex::Tally;
  // Brings the index to `list`, noting the names of the jobs that came or changed in it; whether
  // some job differed, came or went.
  bool indexJobs(const std::vector<protocol::QueueJob>& list);
  void countJobs();
  // The index of the transfers as they are now (made again after a change it did not follow);
  // a read of the transfers.
  const TransferIndex& index() const;
  // The job's tally as a card reads it: only jobs of several transfers show a count.
  void tellTally(const std::string& jobId);
  KeyedObservable<std::string, protocol::QueueJob> jobById_;
  KeyedObservable<std::string, JobTally> tallies_;
  Subscription jobWatch_;
  // The version of `jobs` the index was last brought to.
  std::optional<std::uint64_t> jobsIndexedAt_;
  Subscription tallyWatch_;
  KeyedObservable<std::string, bool> identityChangedById_;
  Subscription deviceWatch_;
  // Followed change by change by `transferUpdated`; the versions of `transfers` the index and
  // the tallies were last brought to.
  mutable TransferIndex index_;
  mutable std::optional<std::uint64_t> indexAt_;
  std::optional<std::uint64_t> talliesAt_;
  Observable<std::map<std::string, std::string>> texts_;
  using Versions2 = std::array<std::uint64_t, 2>;
  using Versions3 = std::array<std::uint64_t, 3>;
  using Versions4 = std::array<std::uint64_t, 4>;
  static constexpr std::size_t kLists = 4;
  std::array<Derived<std::vector<protocol::TransferInfo>, Versions2>, kLists> listed_;
  // Each list's rows, following the transfers changed one at a time.
  TransferChanges changedTransfers_;
  mutable std::array<TransferRows, kLists> rows_;
  Derived<std::vector<protocol::TransferInfo>, Versions3> ended_;
  Derived<std::vector<HistoryRow>, Versions4> coreHistory_;
  // The model's own rows through every filter but the period, in the order shown; the period
  // only cuts them, as time goes on.
  Derived<std::vector<HistoryRow>, Versions4> ownHistory_;
  Derived<std::vector<HistoryRow>, std::array<std::size_t, 3>> periodHistory_;
  // The filter the last load was started for, so that a change in place to an equal value
  // starts nothing.
  strings::HistoryFilter loadedFilter_;
  // A load for "history_changed" is out; another change came while it was.
  bool historyLoading_ = false;
  bool historyStale_ = false;
  Subscription filterWatch_;
};

namespace model_text {
// Seconds as minutes and seconds ("2:05"), rounded up, never below 0:00.
std::string clock(double seconds);
}  // namespace model_text

}  // namespace marn::kit::model
