#pragma once
// FakeMarnService: MarnService from memory, for tests and the preview program only. It keeps
// a status, settings, devices, transfers, pairings and guest sessions of its own, changes them
// as the daemon would, yields the daemon's events and fails with the daemon's codes. Simulate
// hooks make it do what a peer, the network or the pairing service would do; every call that
// changes state is logged by the name of the control method it stands for.
//
// One operation at a time touches the state (one lock, and nothing waits while holding it).
// With autoplay, operations start scripted follow-ups: tasks on the given executor that sleep
// on the given clock, hold the service weakly and then call back into it like any caller, so
// tests advance virtual time and never wait.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "app/kit/client/marn_service.h"
#include "daemon/async/clock.h"
#include "daemon/async/one_shot.h"
#include "daemon/async/task.h"

namespace marn::kit::simulated {

class FakeMarnService final : public client::MarnService, public std::enable_shared_from_this<FakeMarnService> {
  struct Private {};

public:
  // Where follow-ups run and what they sleep on; "now" in records is the clock's wall time.
  struct Timing {
    boost::asio::any_io_executor executor;
    std::shared_ptr<async::Clock> clock;
  };

  struct Guest {
    std::string role{};
    std::string state{};
    std::string peerName{};
    bool localConfirmed = false;
    bool peerConfirmed = false;
    // While "interrupted": until when it can be continued.
    std::optional<double> resumeUntil{};
    bool operator==(const Guest&) const = default;
  };

  struct Pairing {
    protocol::TrustedDevice peer{};
    std::string role{};
    std::string entry{};
    bool verifySent = false;
    bool localConfirmed = false;
    bool peerConfirmed = false;
  };

  static const char* const validCode;
  static const char* const guestCode;
  static const std::string& serviceURL();

  static std::shared_ptr<FakeMarnService> make(Timing timing, std::vector<protocol::TrustedDevice> devices,
                                               std::vector<protocol::NearbyDevice> nearby,
                                               std::vector<protocol::TransferInfo> transfers, bool autoplay,
                                               bool identityCreated, bool pairingService, bool serviceEnabled);
  static std::shared_ptr<FakeMarnService> demo(Timing timing, bool autoplay);
  static protocol::TrustedDevice device(std::int64_t i, std::string name, std::string os,
                                        std::optional<std::string> status, std::string address,
                                        std::optional<std::string> localName, bool requireApproval);
  // A transfer with `d` of `count` items, as the demo world holds them.
  static protocol::TransferInfo transfer(std::string id, std::string direction, const protocol::TrustedDevice& d,
                                         std::string state, std::int64_t count, std::int64_t total, std::int64_t done,
                                         double startedAt);

  FakeMarnService(Private, Timing timing, std::vector<protocol::TrustedDevice> devices,
                  std::vector<protocol::NearbyDevice> nearby, std::vector<protocol::TransferInfo> transfers,
                  bool autoplay, bool identityCreated, bool pairingService, bool serviceEnabled);

  bool autoplay() const { return autoplay_; }
  std::vector<std::string> calls() const;
  std::optional<std::string> currentServiceURL() const;

  // Setters and hooks: they log nothing and never fail.
  std::optional<protocol::MarnError> connectError() const;
  void setConnectError(std::optional<protocol::MarnError> error);
  void setFeatures(std::set<protocol::MarnFeature> features);
  void setMappingOutcome(std::string outcome);
  void setCodeOutcome(std::optional<std::string> outcome);
  std::optional<std::string> guestOutcome() const;
  void setGuestOutcome(std::optional<std::string> outcome);

  // Answers on a leash, by control method name ("get_status", "send", ...; "features" for
  // the feature probe), so that a test can put every event before or after any answer.
  // A held method's calls wait, in arrival order, until it is released; a refusal makes
  // the method's next call fail with that error, and stacked refusals serve in order.
  void hold(const std::string& method);
  void release(const std::string& method);
  std::size_t waiting(const std::string& method) const;
  void refuseNext(const std::string& method, protocol::MarnError error);
  // Every call through the leash by method name, reads included, in arrival order.
  std::vector<std::string> requests() const;

  void simulateConnect(const std::string& deviceId);
  void simulateReachable(const std::string& deviceId, bool reachable);
  void simulateNearby(std::vector<protocol::NearbyDevice> devices);
  void simulateIdentityChanged(const std::string& deviceId, std::optional<std::string> seen);
  // The device answered the last contact as one that no longer trusts this computer.
  void simulateRefused(const std::string& deviceId);

  void simulateTransfer(const std::string& transferId, std::string state, std::optional<std::int64_t> bytesDone,
                        std::optional<protocol::MarnError> error, std::optional<std::vector<std::string>> savedAs);
  std::string simulateOffer(const std::string& deviceId, std::vector<std::string> names, std::int64_t bytes);
  std::string simulateTextOffer(const std::string& deviceId, std::string text);
  void simulateTextArrived(const std::string& transferId);

  void simulateCodeExpired();
  std::string simulatePairingRequest(std::string name, std::string os, std::string entry);
  void simulatePeerApproved(const std::string& pairingId);
  void simulatePeerConfirmed(const std::string& pairingId);
  void simulatePeerEnded(const std::string& pairingId, std::string code);

  void simulateGuestJoined(const std::string& sessionId, std::string name);
  void simulateGuestApproved(const std::string& sessionId);
  void simulateGuestConfirmed(const std::string& sessionId);
  void simulateGuestEnded(const std::string& sessionId, std::string reason);
  void simulateGuestInterrupted(const std::string& sessionId, double until);
  std::string simulateGuestOffer(const std::string& sessionId, std::vector<std::string> names, std::int64_t bytes);
  std::optional<std::string> waitingGuestInvitation() const;
  // A session of the guest side that the daemon rebuilt at its start from an unfinished
  // transfer: interrupted until `until`, listed by "list_guests" and by no event.
  std::string simulateGuestRestored(std::string hostName, double until);

  // The page of the history store; without one, "list_history" answers as a core without
  // the store. Every query is kept, in arrival order.
  void setHistory(std::optional<protocol::HistoryPage> page);
  std::vector<protocol::HistoryQuery> historyQueries() const;

  client::EventStream events() override { return events_; }
  boost::asio::awaitable<void> start() override;
  boost::asio::awaitable<void> startWithNewIdentity(bool keepDevices) override;
  boost::asio::awaitable<std::set<protocol::MarnFeature>> features() override;
  boost::asio::awaitable<void> stop() override;

  Call<protocol::Status> status() override;
  Call<protocol::Activity> activity() override;
  Call<protocol::Settings> settings() override;
  Call<protocol::Settings> updateSettings(protocol::SettingsChange change) override;
  Call<std::vector<protocol::TrustedDevice>> devices() override;
  Call<std::vector<protocol::NearbyDevice>> nearby() override;
  Done renameDevice(std::string deviceId, std::optional<std::string> name) override;
  Done revokeDevice(std::string deviceId) override;
  Done setRequireApproval(std::string deviceId, bool required) override;
  Done setAddresses(std::string deviceId, Strings addresses) override;
  Done addAddresses(std::string deviceId, Strings addresses) override;
  Done removeAddress(std::string deviceId, std::string address) override;
  Call<std::string> createConnectionDetails(std::optional<Strings> addresses) override;
  Call<std::string> applyConnectionDetails(std::string details) override;
  Done checkDevice(std::string deviceId) override;
  Call<protocol::RepairStarted> repairDevice(std::string deviceId, protocol::RepairWay way) override;
  Call<protocol::ResetReport> resetIdentity(bool keepDevices) override;
  Call<protocol::Diagnostics> diagnostics(bool askReflector) override;
  Call<protocol::PortMappingStatus> portMapping() override;
  Done setReceivePolicy(std::string deviceId, std::string policy) override;
  Done setReceiveDir(std::string deviceId, std::optional<std::string> directory) override;
  Done closePairing() override;
  Call<std::int64_t> openPairing(std::optional<std::int64_t> seconds) override;
  Done cancelPairing(std::string pairingId) override;
  Call<protocol::InvitationResult> createInvitation(std::optional<std::int64_t> seconds,
                                                    std::optional<Strings> addresses) override;
  Call<std::string> pairWithInvitation(std::string invitation) override;
  Call<std::string> pairWithNearby(std::string shortID) override;
  Call<std::string> pairWithAddress(Strings addresses) override;
  Done approvePairing(std::string pairingId, bool approve) override;
  Done confirmPairing(std::string pairingId, bool matches) override;
  Call<std::string> createPairingCode() override;
  Done cancelPairingCode() override;
  Call<std::string> pairWithCode(std::string code) override;
  Done connectNow(std::string deviceId) override;
  Done cancelConnect(std::string deviceId) override;
  Call<std::vector<protocol::DeviceConnection>> connections() override;
  Call<protocol::SendResult> send(Strings deviceIds, Strings paths, std::optional<std::string> origin) override;
  Done respondOffer(std::string transferId, bool accept, std::optional<std::string> destination,
                    std::optional<std::string> collisionRule) override;
  Done cancelTransfer(std::string transferId) override;
  Done pauseTransfer(std::string transferId) override;
  Done resumeTransfer(std::string transferId) override;
  Done retryTransfer(std::string transferId) override;
  Done removeTransfer(std::string transferId) override;
  Call<std::vector<protocol::TransferInfo>> transfers() override;
  Call<std::vector<protocol::QueueJob>> queue() override;
  Call<std::int64_t> clearFinishedTransfers() override;
  Done networkChanged(std::string reason) override;
  Call<protocol::HistoryPage> history(protocol::HistoryQuery query) override;
  Done removeHistoryEntry(std::string entryId) override;
  Done clearHistory() override;
  Call<protocol::SendResult> retryHistoryEntry(std::string entryId) override;
  boost::asio::awaitable<void> prepareQuit() override;
  Call<protocol::SendResult> sendText(Strings deviceIds, std::string text, std::optional<std::string> origin) override;
  Call<protocol::GuestInvitation> createGuestInvitation(std::string via) override;
  Call<std::string> joinGuest(std::string entered) override;
  Call<std::string> guestSend(std::string sessionId, std::optional<Strings> paths, std::optional<std::string> text,
                              bool endWhenDone) override;
  Done endGuestSession(std::string sessionId) override;
  Done resumeGuestSession(std::string sessionId) override;
  Call<std::vector<protocol::GuestInfo>> guests() override;

  using MarnService::respondOffer;
  using MarnService::send;
  using MarnService::sendText;

private:
  using Lock = std::lock_guard<std::mutex>;
  template <typename T>
  using Outcome = Expected<T, protocol::MarnError>;

  // Logs the call, waits while its method is held and hands out a refusal set for it. Takes
  // the lock itself. A view, so that the calls' literals make no std::string inside co_await,
  // which GCC 12 would destroy twice.
  boost::asio::awaitable<std::optional<protocol::MarnError>> gate(std::string_view method);
  // The pieces of the leash. Both take the lock themselves.
  std::optional<protocol::MarnError> noteCall(const std::string& method);
  boost::asio::awaitable<void> whileHeld(std::string method);
  // For the operations whose course the daemon reports by events (pairing): a refusal stops
  // the call before anything happens; otherwise `body` runs under the lock, its events go
  // out, and only the answer waits while the method is held. So a held answer arrives after
  // its events, an unheld one before them, as the daemon may do either.
  template <typename T, typename Body>
  boost::asio::awaitable<client::ServiceResult<T>> answered(std::string method, Body body) {
    if (std::optional<protocol::MarnError> refusal = noteCall(method))
      co_return client::ServiceResult<T>(client::ServiceError(std::move(*refusal)));
    std::optional<client::ServiceResult<T>> out;
    {
      Lock lock(mu_);
      out.emplace(body());
    }
    co_await whileHeld(std::move(method));
    co_return std::move(*out);
  }

  // Everything below runs with mu_ held.
  std::optional<protocol::MarnError> takeRefusal(const std::string& method);
  void emit(client::MarnEvent event) { events_.send(std::move(event)); }
  void log(std::string entry) { calls_.push_back(std::move(entry)); }
  double now() const;
  std::string nextId(const char* prefix);
  bool pairingServiceOn() const;
  protocol::Settings masked(bool maskAskBeforeReceiving) const;
  protocol::Activity currentActivity() const;
  protocol::TrustedDevice* findDevice(const std::string& id);
  protocol::TransferInfo* findTransfer(const std::string& id);
  // Runs `hook` on the service after `seconds` of the clock, unless the service is gone by
  // then. The hook takes the lock itself.
  void after(double seconds, std::function<void(FakeMarnService&)> hook);

  // Settings and identity.
  void newIdentity(bool keepDevices);
  Outcome<protocol::Settings> applySettings(const protocol::SettingsChange& change);

  // Devices and connections.
  void connectAttempt(const std::string& deviceId);
  Outcome<void> addDeviceAddresses(const std::string& deviceId, const Strings& addresses);

  // Transfers.
  // The one path by which an existing transfer changes, with the events of the change.
  void update(const std::string& transferId, const std::function<void(protocol::TransferInfo&)>& change);
  void simulateRule(protocol::TransferInfo& t, const std::string& state, std::optional<std::int64_t> bytesDone,
                    std::optional<protocol::MarnError> error, std::optional<std::vector<std::string>> savedAs) const;
  std::vector<protocol::QueueJob> currentQueue() const;
  void pendingChanged();
  Outcome<protocol::TransferInfo> queued(const std::string& transferId);
  Outcome<void> continueQueued(const std::string& transferId);
  std::optional<std::string> askReason(const protocol::TrustedDevice& device, std::int64_t bytes, bool text) const;
  struct SendTarget {
    protocol::TrustedDevice device;
    bool guest = false;
  };
  // The distinct recipients of a send in the order given; a guest only while its session is
  // active, takes sends and there is something to send.
  Outcome<std::vector<SendTarget>> sendTargets(Strings deviceIds, bool nothingToSend);
  Outcome<protocol::SendResult> sendPath(Strings deviceIds, const Strings& paths,
                                         const std::optional<std::string>& text);
  void textArrived(const std::string& transferId);
  void startPlayback(const std::string& transferId, bool askFirst);
  // Holds nothing of the service but the weak reference: it may outlive it.
  static boost::asio::awaitable<void> play(std::weak_ptr<FakeMarnService> self, std::shared_ptr<async::Clock> clock,
                                           std::string transferId, bool askFirst);

  // Pairing.
  std::string beginJoin(protocol::TrustedDevice peer, std::string entry);
  void sendVerify(const std::string& pairingId);
  void peerConfirmed(const std::string& pairingId);
  void finish(const std::string& pairingId, std::optional<protocol::MarnError> error);
  std::int64_t openWindow(std::optional<std::int64_t> seconds);
  std::string pairingRequest(std::string name, std::string os, std::string entry);
  Outcome<std::string> pairCode(const std::string& code);
  Outcome<std::string> pairInvitation(const std::string& invitation);
  Outcome<std::string> pairNearby(const std::string& shortID);
  Outcome<std::string> pairAddress(const Strings& addresses);
  Outcome<std::string> offerCode();

  // Guest sessions.
  protocol::GuestInfo session(const std::string& sessionId, std::string state) const;
  void guestVerify(const std::string& sessionId);
  void guestStands(const std::string& sessionId);
  void guestOver(const std::string& sessionId, std::string reason, std::optional<protocol::MarnError> error);
  void guestConfirmed(const std::string& sessionId);

  Timing timing_;
  // The follow-ups on the clock: they only sleep and update records, so a throw is a fault
  // of the simulation itself.
  async::TaskGroup followUps_;
  client::EventStream events_;
  const bool autoplay_;
  mutable std::mutex mu_;

  protocol::Status statusValue_;
  protocol::Settings settingsValue_;
  std::vector<protocol::TrustedDevice> deviceList_;
  std::vector<protocol::NearbyDevice> nearbyList_;
  std::vector<protocol::TransferInfo> transferList_;
  const bool identityCreated_;
  std::int64_t counter_ = 0;
  std::int64_t wrongCodes_ = 0;
  std::optional<std::string> codeActive_;
  std::vector<protocol::QueueJob> jobList_;
  std::vector<protocol::DeviceConnection> connectionList_;
  std::optional<protocol::MarnError> connectError_;
  std::map<std::string, Pairing> pairings_;
  std::optional<std::string> repairTarget_;
  std::set<protocol::MarnFeature> featureSet_{protocol::MarnFeature::text, protocol::MarnFeature::receivePolicy,
                                              protocol::MarnFeature::guest, protocol::MarnFeature::historyStore,
                                              protocol::MarnFeature::portMapping};
  protocol::PortMappingStatus mapping_{.state = "off"};
  std::string mappingOutcome_ = "mapped";
  std::map<std::string, Guest> guests_;
  std::optional<std::string> guestOutcome_;
  std::vector<std::string> calls_;
  std::int64_t acceptedBytes_ = 0;
  std::optional<std::string> codeOutcome_;
  std::map<std::string, std::string> pendingTexts_;
  bool guestSending_ = false;
  std::vector<std::string> requests_;
  std::set<std::string> held_;
  std::multimap<std::string, async::OneShot<bool>> waiting_;
  std::map<std::string, std::deque<protocol::MarnError>> refusals_;
  std::optional<protocol::HistoryPage> history_;
  std::vector<protocol::HistoryQuery> historyQueries_;
};

}  // namespace marn::kit::simulated
