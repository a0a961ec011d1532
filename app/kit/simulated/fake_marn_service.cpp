// The simulated service's state, demo world, event stream and call log; its status,
// settings, diagnostics, port mapping and identity.
#include "app/kit/simulated/fake_marn_service.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "app/kit/simulated/fake_rules.h"
#include "app/kit/strings/texts.h"
#include "app/kit/strings/unicode.h"
#include "daemon/async/task.h"

#ifndef MARN_MAKER_DOMAIN
// Fallback when the build sets no domain. It has to be a string literal, because demo() joins it
// to the neighbouring literals at compile time to form a link.
#define MARN_MAKER_DOMAIN "ondrix.example"
#endif

namespace marn::kit::simulated {

const char* const FakeMarnService::validCode = "605274-H3W-T9C-KPV";
const char* const FakeMarnService::guestCode = "216408-M6Y-F2D-ZXS";

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid. The .invalid domain is reserved and does not resolve, so a stray real lookup finds no
// host.
const std::string& FakeMarnService::serviceURL() {
  static const std::string url = "wss://pairing.invalid/v1/ws";
  return url;
}

namespace {

// The device name, port and LAN visibility repeat values in initialSettings(). The constructor
// stores both records without comparing them, so change them together.
protocol::Status initialStatus() {
  protocol::Status s{};
  s.coreVersion = "fake";
  s.deviceId = fake::demoId(0);
  s.fingerprint = "XNSY-Y6Y2-GXS3-ZFQW-RSFZ-YON2-HZCU-XLAY";
  // The first two fingerprint groups, lowercased and without the dash: XNSY-Y6Y2 gives xnsyy6y2.
  // newIdentity() keeps the same relation.
  s.shortId = "xnsyy6y2";
  s.deviceName = "Mac Studio";
  s.os = "macos";
  s.keyStore = "macos_keychain";
  s.listenPort = 47470;
  s.listenAddresses = {"192.168.1.20:47470", "[2001:db8::20]:47470"};
  s.lanVisible = true;
  s.discoveryActive = true;
  s.lanBrowse = true;
  s.discoveryAnnouncing = true;
  s.discoveryBrowsing = true;
  return s;
}

// The URL depends on pairingService alone, while the switch needs both flags. With pairingService
// true and serviceEnabled false, the service is known but off, so pairingServiceOn() returns false
// until a settings change turns it on.
protocol::Settings initialSettings(bool pairingService, bool serviceEnabled) {
  protocol::Settings s{};
  s.deviceName = "Mac Studio";
  s.listenPort = 47470;
  s.lanVisible = true;
  s.collisionRule = "rename";
  s.approvalWindowSecs = 60;
  s.queueRetention = "until_delivered";
  s.checkInterval = "10m";
  s.pairingServiceEnabled = pairingService && serviceEnabled;
  if (pairingService) s.pairingServiceUrl = FakeMarnService::serviceURL();
  s.internetReachable = false;
  s.preserveMtime = true;
  s.maxParallelTransfers = 4;
  s.keepPartialOnCancel = false;
  s.portMappingEnabled = false;
  s.askBeforeReceiving = true;
  s.autoAcceptTrusted = false;
  s.autoAcceptText = false;
  s.openFolderAfterReceive = false;
  // Bytes: 1 GiB here (1024 * 1024 * 1024), and 5 GiB for the budget below.
  s.autoAcceptMaxBytes = 1073741824;
  s.autoAcceptBudgetBytes = 5368709120;
  s.historyRetention = "30d";
  return s;
}

}  // namespace

FakeMarnService::FakeMarnService(Private, Timing timing, std::vector<protocol::TrustedDevice> devices,
                                 std::vector<protocol::NearbyDevice> nearby,
                                 std::vector<protocol::TransferInfo> transfers, bool autoplay, bool identityCreated,
                                 bool pairingService, bool serviceEnabled)
    : timing_(std::move(timing)),
      followUps_([](const std::string& failure) {
        // No caller awaits a follow-up, so a failure in one could not surface through a return
        // value; it is printed instead.
        std::fprintf(stderr, "simulated service follow-up failed: %s\n", failure.c_str());
      }),
      autoplay_(autoplay),
      statusValue_(initialStatus()),
      settingsValue_(initialSettings(pairingService, serviceEnabled)),
      deviceList_(std::move(devices)),
      nearbyList_(std::move(nearby)),
      transferList_(std::move(transfers)),
      identityCreated_(identityCreated) {}

std::shared_ptr<FakeMarnService> FakeMarnService::make(Timing timing, std::vector<protocol::TrustedDevice> devices,
                                                       std::vector<protocol::NearbyDevice> nearby,
                                                       std::vector<protocol::TransferInfo> transfers, bool autoplay,
                                                       bool identityCreated, bool pairingService, bool serviceEnabled) {
  // make_shared needs a public constructor, and the Private tag, a type named only inside the
  // class, keeps creation here. Shared ownership is required: after() uses weak_from_this(), which
  // yields an empty pointer for an object no shared_ptr owns, and its hooks would then be dropped.
  return std::make_shared<FakeMarnService>(Private{}, std::move(timing), std::move(devices), std::move(nearby),
                                           std::move(transfers), autoplay, identityCreated, pairingService,
                                           serviceEnabled);
}

// Builds a repeatable record from the index, so the same arguments give the same device. Pass
// distinct indexes for distinct devices; a negative index counts as 0.
protocol::TrustedDevice FakeMarnService::device(std::int64_t i, std::string name, std::string os,
                                                std::optional<std::string> status, std::string address,
                                                std::optional<std::string> localName, bool requireApproval) {
  static const std::array<const char*, 8> groups{"IKWB", "ODWB", "XWN7", "3NCB", "WJU2", "ZLB7", "ISOH", "XIZD"};
  const std::size_t n = static_cast<std::size_t>(i < 0 ? 0 : i);
  protocol::TrustedDevice d{};
  // Rotates the eight groups by the index: 1 starts at ODWB and ends with IKWB. Indexes eight
  // apart, such as 1 and 9, therefore share a fingerprint.
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (g > 0) d.fingerprint += "-";
    d.fingerprint += groups[(n + g) % groups.size()];
  }
  d.deviceId = fake::demoId(n % 20);
  // Each index step moves the pairing nine days back: index 2 gives 1795000000 - 2 * 9 * 86400 =
  // 1793444800.
  d.pairedAt = 1795000000.0 - static_cast<double>(n) * 9 * 86400;
  // A device without a status gets no last contact either. Otherwise the contact lies one hour
  // further back per index.
  if (status) d.lastConnectedAt = 1795120000.0 - static_cast<double>(n) * 3600;
  // Has to run before the moves below, which empty both status and address. An absent status
  // compares unequal, so such a device gets no path.
  if (status == "connected") d.path = strings::Texts::isLocal(address) ? "lan" : "ipv6_direct";
  d.peerName = std::move(name);
  d.localName = std::move(localName);
  d.os = std::move(os);
  d.lastStatus = std::move(status);
  d.requireApproval = requireApproval;
  d.addresses = {std::move(address)};
  d.pendingTransfers = 0;
  d.hasPairSecret = true;
  d.receivePolicy = requireApproval ? "default" : "auto";
  return d;
}

// Fills what transfers have in common; demo() then adds speed, path, error or text as the state
// calls for. One count serves as both entries and files, so folders are not told apart.
protocol::TransferInfo FakeMarnService::transfer(std::string id, std::string direction,
                                                 const protocol::TrustedDevice& d, std::string state,
                                                 std::int64_t count, std::int64_t total, std::int64_t done,
                                                 double startedAt) {
  protocol::TransferInfo t{};
  t.transferId = std::move(id);
  t.direction = std::move(direction);
  t.deviceId = d.deviceId;
  t.deviceName = d.peerName;
  t.state = std::move(state);
  t.entryCount = count;
  t.fileCount = count;
  t.totalBytes = total;
  t.bytesDone = done;
  t.attempts = 1;
  t.skipped = 0;
  // An empty list rather than an absent one: nothing has been saved so far.
  t.savedAs = std::vector<std::string>{};
  t.startedAt = startedAt;
  // Reads the id from the record because the parameter was moved from above. Sends get a job of
  // their own, such as job-t1 for t1, and receives get none.
  if (t.isSend()) t.jobId = "job-" + t.transferId;
  return t;
}

std::shared_ptr<FakeMarnService> FakeMarnService::demo(Timing timing, bool autoplay) {
  // Read before timing is moved into make() at the end. It serves the one time that must lie ahead
  // of the clock, the next attempt of t4; the other times are fixed.
  const double now = std::chrono::duration<double>(timing.clock->wall_now().time_since_epoch()).count();
  protocol::TrustedDevice office =
      device(1, "Office PC", "windows", "connected", "192.168.1.30:47470", std::nullopt, true);
  protocol::TrustedDevice air =
      device(2, "MacBook Air", "macos", "unreachable", "192.168.1.44:47470", std::nullopt, true);
  air.pendingTransfers = 2;
  protocol::TrustedDevice studio =
      device(3, "Studio Linux", "linux", "connected", "[2001:db8::30]:47470", std::nullopt, false);

  protocol::NearbyDevice living{};
  living.shortId = "q4tzk2ma";
  living.name = "Living Room Mac";
  living.addresses = {"192.168.1.52:47470"};

  const std::string downloads = "/Users/me/Downloads/Ondrix Marn";

  protocol::TransferInfo t1 = transfer("t1", "send", office, "transferring", 14, 734003200, 314572800, 1795122980);
  // Speed and remaining time agree with the byte counts: (734003200 - 314572800) / 52428800 = 8
  // seconds. For t2 below, (2147483648 - 536870912) / 31457280 is about 51. Recompute the time
  // when changing a size.
  t1.speedBps = 52428800;
  t1.etaSecs = 8;
  t1.currentPath = "Trip/IMG_0012.jpg";
  t1.path = "lan";
  protocol::TransferInfo t2 = transfer("t2", "receive", studio, "transferring", 1, 2147483648, 536870912, 1795122960);
  t2.speedBps = 31457280;
  t2.etaSecs = 51;
  t2.currentPath = "render-final.mov";
  t2.destination = downloads;
  t2.path = "ipv6_direct";
  protocol::TransferInfo t3 = transfer("t3", "send", studio, "awaiting_acceptance", 3, 18874368, 0, 1795122995);
  t3.path = "ipv6_direct";
  protocol::TransferInfo t4 = transfer("t4", "send", air, "waiting_for_device", 2, 5242880, 0, 1795119400);
  t4.error = fake::error("unreachable", "no address answered");
  // Replaces the default job-t4. t9 gets the same id, so one job covers two devices: waiting for
  // the MacBook Air and paused for the Office PC.
  t4.jobId = "job-slides";
  // Seven minutes ahead of the given clock, so the retry lies in the future whatever time a test
  // starts at.
  t4.nextAttemptAt = now + 420;
  protocol::TransferInfo t9 = transfer("t9", "send", office, "paused", 2, 5242880, 1048576, 1795119400);
  t9.path = "lan";
  t9.jobId = "job-slides";
  protocol::TransferInfo t5 = transfer("t5", "receive", office, "completed", 1, 1258291, 1258291, 1795115800);
  t5.destination = downloads;
  t5.savedAs = std::vector<std::string>{"Budget.xlsx"};
  t5.path = "lan";
  protocol::TransferInfo t6 = transfer("t6", "send", office, "completed", 42, 96468992, 96468992, 1795114000);
  t6.path = "lan";
  protocol::TransferInfo t7 = transfer("t7", "send", studio, "failed", 1, 4194304, 0, 1795111000);
  t7.error = fake::error("declined", "declined");
  t7.path = "ipv6_direct";
  protocol::TransferInfo t8 = transfer("t8", "send", air, "needs_attention", 5, 31457280, 0, 1795108000);
  t8.error = fake::error("source_changed", "changed: /Users/me/Documents/Scans/page 3.png");
  protocol::TransferInfo t10 = transfer("t10", "receive", office, "completed", 1, 64, 64, 1795117600);
  t10.payload = "text";
  // Looks like a secret on purpose, so that previews show how such a text is handled.
  t10.text = "Door code for the studio: 7403. Please delete after reading.";
  t10.path = "lan";
  protocol::TransferInfo t11 = transfer("t11", "send", studio, "completed", 1, 31, 31, 1795115000);
  t11.payload = "text";
  t11.text = "https://" MARN_MAKER_DOMAIN "/marn/help";
  t11.path = "lan";

  return make(std::move(timing), {office, air, studio}, {living}, {t1, t2, t3, t4, t9, t5, t6, t7, t8, t10, t11},
              autoplay, false, true, true);
}

// State shared by every part.

double FakeMarnService::now() const {
  // Seconds since the epoch, with fractions, from the injected clock. Using the system clock
  // instead would detach records from a test's virtual time.
  return std::chrono::duration<double>(timing_.clock->wall_now().time_since_epoch()).count();
}

// One counter serves every prefix, so two ids differ in number even when their prefixes differ:
// "a" then "b" on a fresh service gives a1 and b2.
std::string FakeMarnService::nextId(const char* prefix) {
  counter_ = fake::addSaturating(counter_, 1);
  return prefix + std::to_string(counter_);
}

// An unset switch counts as off, and a switch that is on still needs a configured service.
bool FakeMarnService::pairingServiceOn() const {
  return settingsValue_.pairingServiceEnabled == true && settingsValue_.hasPairingService();
}

// The pointer leads into the vector: adding or erasing devices can invalidate it, so look the
// device up again after such a change and do not keep it past the lock. Unknown ids give null.
protocol::TrustedDevice* FakeMarnService::findDevice(const std::string& id) {
  auto it = std::find_if(deviceList_.begin(), deviceList_.end(),
                         [&](const protocol::TrustedDevice& d) { return d.deviceId == id; });
  return it == deviceList_.end() ? nullptr : &*it;
}

// As with findDevice(), the pointer lasts until transferList_ is next resized, and null means that
// the id is unknown.
protocol::TransferInfo* FakeMarnService::findTransfer(const std::string& id) {
  auto it = std::find_if(transferList_.begin(), transferList_.end(),
                         [&](const protocol::TransferInfo& t) { return t.transferId == id; });
  return it == transferList_.end() ? nullptr : &*it;
}

// The lambda captures nothing and takes all it needs as parameters, which are copied into the
// coroutine's frame. Captures would live in the lambda object, which is destroyed when this method
// returns, while the coroutine may still be asleep.
void FakeMarnService::after(double seconds, std::function<void(FakeMarnService&)> hook) {
  auto body = [](std::weak_ptr<FakeMarnService> self, std::shared_ptr<async::Clock> clock, double wait,
                 std::function<void(FakeMarnService&)> run) -> boost::asio::awaitable<void> {
    try {
      // Converting through a double keeps fractions of a second: 0.25 becomes 250000000
      // nanoseconds.
      co_await clock->sleep_for(
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(wait)));
    } catch (const boost::system::system_error&) {
      // A wait cut short counts as over.
    }
    // Locked after the sleep, so a pending follow-up does not keep the service alive. During the
    // hook the shared pointer does, so the service cannot vanish halfway through.
    if (auto service = self.lock()) run(*service);
  };
  followUps_.spawn(timing_.executor, body(weak_from_this(), timing_.clock, seconds, std::move(hook)));
}

// Returns a copy made under the lock, so the caller can read it while other calls go on logging.
std::vector<std::string> FakeMarnService::calls() const {
  Lock lock(mu_);
  return calls_;
}

std::optional<std::string> FakeMarnService::currentServiceURL() const {
  Lock lock(mu_);
  return settingsValue_.pairingServiceUrl;
}

std::optional<protocol::MarnError> FakeMarnService::connectError() const {
  Lock lock(mu_);
  return connectError_;
}

void FakeMarnService::setConnectError(std::optional<protocol::MarnError> e) {
  Lock lock(mu_);
  connectError_ = std::move(e);
}

// Replaces the whole set. Settings of a removed feature stay stored and are merely hidden by
// masked(), so they reappear when the feature returns.
void FakeMarnService::setFeatures(std::set<protocol::MarnFeature> features) {
  Lock lock(mu_);
  featureSet_ = std::move(features);
}

// Takes effect the next time port mapping is switched on through applySettings(); the current
// mapping stays as it is.
void FakeMarnService::setMappingOutcome(std::string outcome) {
  Lock lock(mu_);
  mappingOutcome_ = std::move(outcome);
}

void FakeMarnService::setCodeOutcome(std::optional<std::string> outcome) {
  Lock lock(mu_);
  codeOutcome_ = std::move(outcome);
}

std::optional<std::string> FakeMarnService::guestOutcome() const {
  Lock lock(mu_);
  return guestOutcome_;
}

void FakeMarnService::setGuestOutcome(std::optional<std::string> outcome) {
  Lock lock(mu_);
  guestOutcome_ = std::move(outcome);
}

// The leash on answers.

boost::asio::awaitable<std::optional<protocol::MarnError>> FakeMarnService::gate(std::string_view method) {
  const std::string name(method);
  {
    Lock lock(mu_);
    // Recorded before the wait, so a test can see in requests() that a held call has arrived.
    requests_.push_back(name);
  }
  // Awaited without the lock. release() needs mu_ to free this call, so waiting with the lock held
  // would block both for good.
  co_await whileHeld(name);
  Lock lock(mu_);
  // Taken after the wait, so a refusal set while the call was held still applies to it.
  co_return takeRefusal(name);
}

// The counterpart of gate() for answered(): the refusal is taken at once, before the operation's
// body runs and before any wait. A refusal set during the hold therefore goes to a later call.
std::optional<protocol::MarnError> FakeMarnService::noteCall(const std::string& method) {
  Lock lock(mu_);
  requests_.push_back(method);
  return takeRefusal(method);
}

// Hands out refusals first in, first out. An emptied queue is erased with its key, because finding
// a key is taken to mean that front() exists.
std::optional<protocol::MarnError> FakeMarnService::takeRefusal(const std::string& method) {
  auto refusal = refusals_.find(method);
  if (refusal == refusals_.end()) return std::nullopt;
  protocol::MarnError error = std::move(refusal->second.front());
  refusal->second.pop_front();
  if (refusal->second.empty()) refusals_.erase(refusal);
  return error;
}

boost::asio::awaitable<void> FakeMarnService::whileHeld(std::string method) {
  std::optional<async::OneShot<bool>> leash;
  {
    Lock lock(mu_);
    // The check and the registration share one lock. If they were split, release() could run in
    // between and miss this call, which would then wait for a signal already given.
    if (held_.contains(method)) leash = waiting_.emplace(method, async::OneShot<bool>())->second;
  }
  // This copy and the one in waiting_ stand for the same signal, so setting the stored one wakes
  // this wait.
  if (leash) co_await leash->wait();
}

// Applies to calls that arrive from now on. Holding a method twice is the same as once, and a
// single release() undoes it.
void FakeMarnService::hold(const std::string& method) {
  Lock lock(mu_);
  held_.insert(method);
}

void FakeMarnService::release(const std::string& method) {
  std::vector<async::OneShot<bool>> leashes;
  {
    Lock lock(mu_);
    // Lifted under the same lock that collects the waiters, so a call arriving afterwards passes
    // straight through.
    held_.erase(method);
    auto [from, to] = waiting_.equal_range(method);
    // Entries with equal keys keep their insertion order in a multimap, so the calls are freed in
    // the order they came.
    for (auto it = from; it != to; ++it) leashes.push_back(it->second);
    waiting_.erase(from, to);
  }
  // Signalled after the lock is dropped, because a resumed call goes on to take mu_ itself, and
  // the mutex is not recursive.
  for (async::OneShot<bool>& leash : leashes) leash.set(true);
}

// Counts calls still on the leash. It drops to zero as soon as release() has collected them, which
// may be before their answers arrive.
std::size_t FakeMarnService::waiting(const std::string& method) const {
  Lock lock(mu_);
  return waiting_.count(method);
}

// Creates the queue and fills it under one lock, so takeRefusal() does not meet an empty one.
void FakeMarnService::refuseNext(const std::string& method, protocol::MarnError error) {
  Lock lock(mu_);
  refusals_[method].push_back(std::move(error));
}

// Includes calls that were refused or are still held. calls() differs: an operation adds its entry
// there itself, after passing its gate if it has one.
std::vector<std::string> FakeMarnService::requests() const {
  Lock lock(mu_);
  return requests_;
}

// Lifecycle.

boost::asio::awaitable<void> FakeMarnService::start() {
  Lock lock(mu_);
  // Sent under the lock, like the other events here, so the order of events matches the order of
  // the state changes.
  emit({client::MarnEvent::Service{{client::ServiceState::Ready{identityCreated_, false}}}});
  co_return;
}

boost::asio::awaitable<void> FakeMarnService::stop() {
  Lock lock(mu_);
  // Sent before the stream is closed, which makes it the last event of this call; the other order
  // would offer it to a closed stream.
  emit({client::MarnEvent::Service{{client::ServiceState::Stopped{}}}});
  events_.close();
  co_return;
}

boost::asio::awaitable<std::set<protocol::MarnFeature>> FakeMarnService::features() {
  // The probe never fails: a refusal reads as a core without optional features.
  if (co_await gate("features")) co_return std::set<protocol::MarnFeature>{};
  Lock lock(mu_);
  co_return featureSet_;
}

// Status, activity and settings.

protocol::Activity FakeMarnService::currentActivity() const {
  // Counted afresh from the transfers on each call, so no stored total can fall out of step. The
  // demo world gives sending 2 (t1, t3), receiving 1 (t2), queued 2 (t4, t9) and needsAttention 1
  // (t8), hence the state needs_attention.
  protocol::Activity a{};
  for (const protocol::TransferInfo& t : transferList_) {
    const protocol::TransferState s = t.kind();
    // A state this client does not recognise counts as running rather than dropping out of the
    // totals.
    const bool active = s == protocol::TransferState::connecting || s == protocol::TransferState::awaitingAcceptance ||
                        s == protocol::TransferState::transferring || s == protocol::TransferState::resuming ||
                        s == protocol::TransferState::verifyingIntegrity || s == protocol::TransferState::unknown;
    if (active) ++(t.isSend() ? a.sending : a.receiving);
    // An incoming offer is counted twice on purpose of the two fields: in receiving above and as a
    // waiting offer here. An outgoing transfer awaiting acceptance is waiting on the peer, so it
    // stays in sending alone.
    if (!t.isSend() && s == protocol::TransferState::awaitingAcceptance) ++a.offersWaiting;
    if (s == protocol::TransferState::waitingForDevice || s == protocol::TransferState::checkingAvailability ||
        s == protocol::TransferState::paused)
      ++a.queued;
    if (s == protocol::TransferState::needsAttention) ++a.needsAttention;
  }
  const bool anyActive = a.sending > 0 || a.receiving > 0;
  // The order sets the priority: whatever needs the user hides running transfers, and those hide
  // queued ones.
  if (a.offersWaiting > 0 || a.needsAttention > 0) {
    a.state = "needs_attention";
  } else if (anyActive) {
    a.state = "transferring";
  } else if (a.queued > 0) {
    a.state = "waiting_for_device";
  } else {
    a.state = "idle";
  }
  return a;
}

// Works on a copy, so hiding a field loses nothing stored. settings() asks for askBeforeReceiving
// to be hidden as well, while the answer to a settings change leaves it in.
protocol::Settings FakeMarnService::masked(bool maskAskBeforeReceiving) const {
  protocol::Settings s = settingsValue_;
  if (!featureSet_.contains(protocol::MarnFeature::portMapping)) s.portMappingEnabled.reset();
  if (maskAskBeforeReceiving && !featureSet_.contains(protocol::MarnFeature::receivePolicy))
    s.askBeforeReceiving.reset();
  if (!featureSet_.contains(protocol::MarnFeature::historyStore)) s.historyRetention.reset();
  return s;
}

client::MarnService::Call<protocol::Status> FakeMarnService::status() {
  if (auto refusal = co_await gate("get_status")) co_return fake::refused<protocol::Status>(std::move(*refusal));
  // Taken after the last co_await. A lock held across a suspension would stall other calls and
  // could be released on a different thread, which std::mutex forbids.
  Lock lock(mu_);
  co_return statusValue_;
}

client::MarnService::Call<protocol::Activity> FakeMarnService::activity() {
  if (auto refusal = co_await gate("get_activity")) co_return fake::refused<protocol::Activity>(std::move(*refusal));
  Lock lock(mu_);
  co_return currentActivity();
}

client::MarnService::Call<protocol::Settings> FakeMarnService::settings() {
  if (auto refusal = co_await gate("get_settings")) co_return fake::refused<protocol::Settings>(std::move(*refusal));
  Lock lock(mu_);
  co_return masked(true);
}

client::MarnService::Call<protocol::Settings> FakeMarnService::updateSettings(protocol::SettingsChange change) {
  if (auto refusal = co_await gate("update_settings")) co_return fake::refused<protocol::Settings>(std::move(*refusal));
  Lock lock(mu_);
  // Logged before validation, so a change rejected by applySettings() still shows up in calls(),
  // whereas one refused at the gate does not.
  log("update_settings");
  Outcome<protocol::Settings> out = applySettings(change);
  if (!out.ok()) co_return fake::refused<protocol::Settings>(std::move(out.error()));
  co_return std::move(out.value());
}

namespace {

// For fields with three cases: left alone, cleared or set. The change is assigned as a whole, so
// clearing empties the stored value.
template <typename T>
void store(std::optional<T>& to, const protocol::Clearable<T>& change) {
  if (!change.isUnchanged()) to = change.change();
}

// For fields that can be set but not cleared: an absent value means no change.
template <typename T>
void store(std::optional<T>& to, const std::optional<T>& change) {
  if (change) to = *change;
}

}  // namespace

Expected<protocol::Settings, protocol::MarnError> FakeMarnService::applySettings(const protocol::SettingsChange& c) {
  protocol::Settings& s = settingsValue_;
  if (c.deviceName) {
    // Accepts 1 to 64 as characterCount() measures them, not bytes. A name measuring 0 or 65 is
    // rejected before either record is touched.
    const std::size_t length = strings::unicode::characterCount(*c.deviceName);
    if (length < 1 || length > 64) return fake::error("invalid_request", "device_name");
    s.deviceName = *c.deviceName;
    // The name is held in both settings and status, and both have to follow.
    statusValue_.deviceName = *c.deviceName;
  }
  if (c.lanVisible) {
    s.lanVisible = *c.lanVisible;
    statusValue_.lanVisible = *c.lanVisible;
    statusValue_.discoveryActive = *c.lanVisible;
  }
  if (c.listenPort) s.listenPort = *c.listenPort;
  // Values out of range are adjusted, not refused: 5 becomes 15 and 900 becomes 300.
  if (c.approvalWindowSecs) s.approvalWindowSecs = std::clamp<std::int64_t>(*c.approvalWindowSecs, 15, 300);
  store(s.downloadDir, c.downloadDir);
  store(s.queueRetention, c.queueRetention);
  store(s.checkInterval, c.checkInterval);
  store(s.pairingServiceEnabled, c.pairingServiceEnabled);
  store(s.pairingServiceUrl, c.pairingServiceUrl);
  store(s.internetReachable, c.internetReachable);
  store(s.lanBrowse, c.lanBrowse);

  // Without a browse setting of its own, browsing follows visibility. With lanBrowse true and
  // lanVisible false, the computer browses without announcing itself, and discovery still counts
  // as active. This has to come after both fields are stored.
  const bool browsing = s.lanBrowse.value_or(s.lanVisible);
  statusValue_.lanBrowse = browsing;
  statusValue_.discoveryBrowsing = browsing;
  statusValue_.discoveryAnnouncing = s.lanVisible;
  statusValue_.discoveryActive = browsing || s.lanVisible;

  if (c.collisionRule) {
    const std::string& rule = *c.collisionRule;
    if (rule != "rename" && rule != "skip" && rule != "overwrite")
      return fake::error("invalid_request", "collision_rule");
    s.collisionRule = rule;
  }
  store(s.preserveMtime, c.preserveMtime);
  for (auto [to, change] :
       {std::pair{&s.sendLimitBps, &c.sendLimitBps}, std::pair{&s.receiveLimitBps, &c.receiveLimitBps}}) {
    if (change->isUnchanged()) continue;
    *to = change->change();
    // A limit that is set gets a floor of 8192 bytes per second, so 1000 and 0 both become 8192. A
    // cleared limit stays empty.
    if (*to) **to = std::max<std::int64_t>(**to, 8192);
  }
  // Keeps the count between 1 and 8: 0 becomes 1 and 20 becomes 8.
  if (c.maxParallelTransfers) s.maxParallelTransfers = std::clamp<std::int64_t>(*c.maxParallelTransfers, 1, 8);
  store(s.keepPartialOnCancel, c.keepPartialOnCancel);
  store(s.historyRetention, c.historyRetention);
  store(s.askBeforeReceiving, c.askBeforeReceiving);
  store(s.autoAcceptTrusted, c.autoAcceptTrusted);
  store(s.autoAcceptText, c.autoAcceptText);
  store(s.openFolderAfterReceive, c.openFolderAfterReceive);
  store(s.autoAcceptMaxBytes, c.autoAcceptMaxBytes);
  store(s.autoAcceptBudgetBytes, c.autoAcceptBudgetBytes);

  // Without the feature the switch is ignored without an error, and the rest of the change still
  // applies.
  if (c.portMappingEnabled && featureSet_.contains(protocol::MarnFeature::portMapping)) {
    s.portMappingEnabled = *c.portMappingEnabled;
    if (!*c.portMappingEnabled) {
      mapping_ = protocol::PortMappingStatus{.state = "off"};
      emit({client::MarnEvent::PortMappingChanged{mapping_}});
    } else {
      // Switching on sends two events in a row, asking and then the outcome, so a client goes
      // through the intermediate state even though nothing waits in between.
      mapping_ = protocol::PortMappingStatus{.state = "asking"};
      emit({client::MarnEvent::PortMappingChanged{mapping_}});
      // Starts from a fresh record, so an address or error from an earlier attempt does not carry
      // over. An outcome not handled below goes out as a bare state.
      mapping_ = protocol::PortMappingStatus{.state = mappingOutcome_};
      if (mappingOutcome_ == "mapped") {
        mapping_.externalAddress = "203.0.113.20:47470";
      } else if (mappingOutcome_ == "behind_another_nat") {
        mapping_.externalAddress = "100.64.3.9:47470";
      } else if (mappingOutcome_ == "failed") {
        mapping_.lastError = fake::error("io", "NOT_AUTHORIZED");
      }
      emit({client::MarnEvent::PortMappingChanged{mapping_}});
    }
  }

  // Goes out after each accepted change, even one that leaves the status as it was.
  emit({client::MarnEvent::StatusChanged{statusValue_}});
  if (c.lanVisible || !c.lanBrowse.isUnchanged()) {
    // Turning browsing off sends an empty list but keeps nearbyList_, so the same devices return
    // when it is turned on again.
    const bool shown = statusValue_.lanBrowse.value_or(statusValue_.lanVisible);
    emit({client::MarnEvent::NearbyChanged{shown ? nearbyList_ : std::vector<protocol::NearbyDevice>{}}});
  }
  return masked(false);
}

client::MarnService::Done FakeMarnService::networkChanged(std::string reason) {
  if (auto refusal = co_await gate("network_changed")) co_return fake::refused<void>(std::move(*refusal));
  Lock lock(mu_);
  // The reason is added to the entry in calls(), while requests() holds the bare method name.
  // Nothing else changes and no event is sent.
  log("network_changed:" + reason);
  co_return client::ServiceResult<void>();
}

// Identity.

void FakeMarnService::newIdentity(bool keepDevices) {
  // The new identity is fixed, so a second reset yields the same values again. The caller holds
  // the lock and sends the events, as the two callers announce the change differently.
  statusValue_.fingerprint = "R7KD-2MXA-PQ9L-T4WZ-B6NH-C3VJ-8SYE-5UGF";
  statusValue_.deviceId = fake::demoId(19);
  statusValue_.shortId = "r7kd2mxa";
  if (!keepDevices) {
    deviceList_.clear();
    // With the devices gone, unfinished sends have no recipient and are dropped. Receives and
    // ended sends stay listed.
    std::erase_if(transferList_, [](const protocol::TransferInfo& t) { return t.isSend() && !fake::ended(t.state); });
    return;
  }
  for (protocol::TrustedDevice& d : deviceList_) {
    // Kept devices remain in the list but lose what was tied to the old identity: last status,
    // last contact and pair secret. diagnostics() then reports them as not tried.
    d.lastStatus.reset();
    d.lastConnectedAt.reset();
    d.hasPairSecret = false;
  }
}

boost::asio::awaitable<void> FakeMarnService::startWithNewIdentity(bool keepDevices) {
  Lock lock(mu_);
  // This path has no gate, so it cannot be held or refused and appears in calls() but not in
  // requests().
  log(std::string("start_with_new_identity:") + (keepDevices ? "true" : "false"));
  newIdentity(keepDevices);
  emit({client::MarnEvent::Service{{client::ServiceState::Ready{true, true}}}});
  co_return;
}

client::MarnService::Call<protocol::ResetReport> FakeMarnService::resetIdentity(bool keepDevices) {
  if (auto refusal = co_await gate("reset_identity"))
    co_return fake::refused<protocol::ResetReport>(std::move(*refusal));
  Lock lock(mu_);
  log(std::string("reset_identity:") + (keepDevices ? "true" : "false"));
  newIdentity(keepDevices);
  // Starting followed by Ready plays a restart of the service. Both events are sent before the
  // report is returned.
  emit({client::MarnEvent::Service{{client::ServiceState::Starting{}}}});
  emit({client::MarnEvent::Service{{client::ServiceState::Ready{false, false}}}});
  protocol::ResetReport report{};
  report.deviceId = statusValue_.deviceId;
  report.fingerprint = statusValue_.fingerprint;
  report.keptDevices = keepDevices;
  co_return report;
}

// Diagnostics and port mapping.

client::MarnService::Call<protocol::Diagnostics> FakeMarnService::diagnostics(bool askReflector) {
  if (auto refusal = co_await gate("get_diagnostics"))
    co_return fake::refused<protocol::Diagnostics>(std::move(*refusal));
  Lock lock(mu_);
  log("get_diagnostics");
  // Refused whatever the pairing settings say, and after logging, so the attempt is visible in
  // calls().
  if (askReflector)
    co_return fake::refused<protocol::Diagnostics>(fake::error("pairing_service_off", "no reflector is set"));
  const double at = now();
  protocol::Diagnostics d{};
  d.generatedAt = std::floor(at);
  d.listening.port = settingsValue_.listenPort;
  using Interface = protocol::Diagnostics::Interface;
  using Address = protocol::Diagnostics::Address;
  // The addresses match the listening addresses in initialStatus(), so the two views describe the
  // same computer.
  Interface en0{
      .name = "en0",
      .defaultRoute = true,
      .addresses = {Address{"192.168.1.20", "ipv4", "private"}, Address{"2001:db8::20", "ipv6", "global_ipv6"}}};
  Interface utun5{.name = "utun5", .vpnLike = true, .addresses = {Address{"10.8.0.2", "ipv4", "private"}}};
  d.interfaces = std::vector<Interface>{en0, utun5};

  std::vector<protocol::Diagnostics::DeviceReport> reports;
  for (const protocol::TrustedDevice& device : deviceList_) {
    protocol::Diagnostics::DeviceReport r{};
    r.deviceId = device.deviceId;
    r.name = device.name();
    r.lastStatus = device.lastStatus;
    r.lastConnectedAt = device.lastConnectedAt;
    // A missing status becomes empty text and ends in the last branch, along with any status not
    // named here.
    const std::string status = device.lastStatus.value_or("");
    if (status == "connected") {
      // The first address alone decides. A connected device without addresses counts as reached
      // over the internet.
      const bool local = !device.addresses.empty() && strings::Texts::isLocal(device.addresses.front());
      r.reasons = std::vector<std::string>{local ? "device_reached_local" : "device_reached_internet"};
    } else if (status == "unreachable") {
      r.reasons = std::vector<std::string>{"device_no_answer", "device_local_addresses_only"};
      protocol::Diagnostics::Attempt attempt{};
      // Placed 90 seconds before the report, so the attempt looks recent at any clock time. Each
      // known address is listed as having given no answer.
      attempt.at = std::floor(at) - 90;
      attempt.addresses.emplace();
      for (const std::string& a : device.addresses) attempt.addresses->push_back({.address = a, .result = "no_answer"});
      r.lastAttempt = std::move(attempt);
    } else if (status == "identity_mismatch") {
      r.reasons = std::vector<std::string>{"device_identity_mismatch"};
    } else if (status == "not_trusted") {
      r.reasons = std::vector<std::string>{"device_not_trusted"};
    } else {
      r.reasons = std::vector<std::string>{"device_never_tried"};
    }
    reports.push_back(std::move(r));
  }
  d.devices = std::move(reports);

  // These three describe the fixed interfaces above, and utun5 is named as the VPN. Change them
  // together with the interfaces.
  d.reasons = {{"ipv4_private_only", "info", std::nullopt},
               {"ipv6_global", "info", std::nullopt},
               {"vpn_active", "warning", "utun5"}};
  if (!settingsValue_.lanVisible) {
    // Added when the computer is hidden: browsing while hidden gives mdns_not_visible, and neither
    // browsing nor announcing gives mdns_off.
    d.reasons.push_back({statusValue_.lanBrowse == true ? "mdns_not_visible" : "mdns_off", "info", std::nullopt});
  }
  d.reasons.push_back({pairingServiceOn() ? "pairing_service_ready" : "pairing_service_off", "info", std::nullopt});
  // Other mapping states, such as asking or failed, add no reason here.
  if (mapping_.state == "mapped") d.reasons.push_back({"port_mapped", "info", mapping_.externalAddress});
  co_return d;
}

client::MarnService::Call<protocol::PortMappingStatus> FakeMarnService::portMapping() {
  if (auto refusal = co_await gate("get_port_mapping"))
    co_return fake::refused<protocol::PortMappingStatus>(std::move(*refusal));
  Lock lock(mu_);
  // Answers the way a core that does not know the method would, so a client's fallback can be
  // tested by removing the feature.
  if (!featureSet_.contains(protocol::MarnFeature::portMapping))
    co_return fake::refused<protocol::PortMappingStatus>(fake::error("invalid_request", "unknown method"));
  co_return mapping_;
}

}  // namespace marn::kit::simulated
