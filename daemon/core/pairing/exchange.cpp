/*
 * Carries a pairing from its opening to its result. joiner_opening and inviter_opening exchange
 * nonces by commitment, answer and reveal. complete_pairing_with_id then runs the final steps:
 * approval by the inviter, a short code confirmed on both devices, and saving the device or making
 * a guest session. The user's answers reach the steps through one-shots shared with the pairing's
 * slot, the other device's messages through an Inbox that a pump fills, and first_of waits on
 * both. Each phase must succeed before the next begins, and the result returns to
 * complete_pairing_with_id, which reports it.
 */
#include "daemon/core/pairing/exchange.h"

#include <deque>
#include <utility>

#include "daemon/base/constant_time.h"
#include "daemon/async/race.h"
#include "daemon/async/within.h"
#include "daemon/base/blake3.h"
#include "daemon/core/pairing/pairing.h"

namespace marn::pairing {
namespace {

using boost::asio::awaitable;

MarnError out_of_order() { return MarnError::protocol("pairing message out of order"); }
MarnError timeout(std::string message) { return MarnError::make(ErrorCode::timeout, std::move(message)); }

// Never completes; stands in for a source that is not listened to. Not a clock sleep, so
// that only real deadlines wait on the clock.
awaitable<void> never() {
  async::Notify nobody;
  co_await nobody.wait();
}

// Serves the commitment as well as the nonces, since both are 32 bytes in hex; text that does not
// decode gives nullopt.
std::optional<sas::Bytes32> nonce_of(const std::string& text) { return ids::unhex(text); }

// Messages of the other device, read ahead by a pump so that a wait which loses a race
// never swallows one. The pump and the steps race on the node's event loop: no lock.
class Inbox {
public:
  void push(Result<FinalMsg> item) {
    items_.push_back(std::move(item));
    notify_.notify_all();
  }
  std::optional<Result<FinalMsg>> take() {
    if (items_.empty()) return std::nullopt;
    auto item = std::move(items_.front());
    items_.pop_front();
    return item;
  }
  awaitable<void> ready() {
    for (;;) {
      // The ticket is drawn before the look at the queue, so a push that comes after the look
      // still wakes the wait. Only readiness is reported; the item stays for take().
      auto ticket = notify_.listen();
      if (!items_.empty()) co_return;
      co_await notify_.wait(ticket);
    }
  }

private:
  std::deque<Result<FinalMsg>> items_;
  async::Notify notify_;
};

// Reads until the carrier fails, then idles until the steps end and cancel it.
awaitable<void> pump(std::shared_ptr<FinalReceiver> receiver, std::shared_ptr<Inbox> inbox) {
  for (;;) {
    Result<FinalMsg> got = co_await receiver->recv();
    const bool failed = !got;
    inbox->push(std::move(got));
    if (failed) break;
  }
  // Returning here would win the race in run_with_pump and end the pairing as an internal error
  // while queued messages are still unread.
  co_await never();
}

enum class Source { deadline, message, approve, confirm, cancel };

// The sources a step is ready to hear. Cancel is on by default and no step here turns it off, so a
// local cancel can end any wait of the final steps.
struct Listen {
  bool message = false;
  bool approve = false;
  bool confirm = false;
  bool cancel = true;
};

// The task's ends of the slot's one-shots.
struct Answers {
  async::OneShot<bool> approve;
  async::OneShot<bool> confirm;
  async::OneShot<std::monostate> cancel;
};

template <class T>
awaitable<void> answered(async::OneShot<T> shot) {
  co_await shot.wait();
}

// The wait, or never for a source not listened to. (Not `?:`, whose awaitable temporaries
// GCC 12 destroys twice inside a coroutine.)
awaitable<void> when(bool listened, awaitable<void> wait) {
  if (listened) {
    co_await std::move(wait);
    co_return;
  }
  co_await never();
}

}  // namespace

// The pairing's slot, there while the final steps run, even when their task is aborted.
class Pairing::SlotEntry {
public:
  SlotEntry(Pairing& owner, std::string id, PairingSlot slot) : owner_(owner), id_(std::move(id)) {
    owner_.pairings_.add_slot(id_, std::move(slot));
    owner_.steps_.slots_changed();
  }
  SlotEntry(const SlotEntry&) = delete;
  ~SlotEntry() {
    owner_.pairings_.remove_slot(id_);
    owner_.steps_.slots_changed();
  }

private:
  Pairing& owner_;
  std::string id_;
};

// Everything one running pairing shares between its phases.
struct Pairing::Run {
  Pairing& owner;
  async::Clock& clock;
  FinalSteps& steps;
  Answers answers;
  std::shared_ptr<Inbox> inbox;
  async::StopSignal unused_stop{false};  // the waits end through the answers, never by a stop

  const PairingStart& start() const { return steps.start; }

  // Whichever listened source is ready first; none ready by the deadline gives `deadline`.
  // Nothing is consumed here: the winner is read afterwards.
  awaitable<Source> first_of(Listen listen, std::optional<async::MonoTime> deadline) {
    // The indexes below count the waits from 2, in argument order, so adding or moving a wait
    // means renumbering the cases. A lower index falls to the default and is taken as the
    // deadline.
    auto won = co_await async::race(clock, unused_stop, deadline, when(listen.message, inbox->ready()),
                                    when(listen.approve, answered(answers.approve)),
                                    when(listen.confirm, answered(answers.confirm)),
                                    when(listen.cancel, answered(answers.cancel)));
    switch (won.index()) {
      case 2: co_return Source::message;
      case 3: co_return Source::approve;
      case 4: co_return Source::confirm;
      case 5: co_return Source::cancel;
      default: co_return Source::deadline;
    }
  }

  awaitable<Result<void>> send(FinalMsg msg) { co_return co_await steps.sender->send(std::move(msg)); }
  // Only tells the other side of an end that is already decided.
  awaitable<void> tell(FinalMsg msg) { (void)co_await steps.sender->send(std::move(msg)); }

  awaitable<MarnError> cancelled_locally() {
    // The messages and listens below are named first: GCC 12 destroys a temporary made inside
    // a co_await expression twice.
    FinalMsg cancel = wire::msg::PairCancel{};
    co_await tell(std::move(cancel));
    co_return cancelled_here();
  }

  // Valid only after first_of gave Source::message: on an empty inbox take() returns nullopt,
  // which must not be dereferenced.
  Result<FinalMsg> message() { return *inbox->take(); }

  // The members that pairing_peer and pairing_request share, filled alike.
  template <class Record>
  Record about_peer() const {
    Record record;
    record.pairing_id = steps.pairing_id;
    record.entry = start().entry;
    record.device_id = start().peer_id;
    record.fingerprint = start().peer_id.fingerprint();
    record.peer_name = start().peer_name;
    record.peer_os = start().peer_os;
    // With a code the messages travel over the service's relay, so no address is given as the
    // remote one. The path is derived from that address and is set only together with it.
    if (start().entry != EntryPath::code && !start().addresses.empty()) {
      record.remote_address = start().addresses.front();
      record.path = records::path_kind_of(*record.remote_address);
    }
    record.guest = steps.guest;
    return record;
  }

  void emit_peer() const {
    auto peer = about_peer<records::PairingPeer>();
    peer.role = start().role;
    owner.emit(std::move(peer));
  }

  void emit_request(std::uint32_t window_secs) const {
    auto request = about_peer<records::PairingRequest>();
    request.approval_window_secs = window_secs;
    owner.emit(std::move(request));
  }

  void emit_state(records::PairingState state) const {
    owner.emit(records::PairingUpdate{steps.pairing_id, state, start().role, start().entry});
  }

  // Announces a guest session first, if one is wanted, then waits for the inviter's Decision. A
  // guest inviter sends PairGuest just before an approval or refusal, so the purposes can be
  // compared when the Decision is read. With a guest joiner and a plain inviter, for example, the
  // Decision arrives while other_guest is false and steps.guest is true, and the pairing ends
  // through wrong_purpose(true).
  awaitable<Result<void>> joiner_decision() {
    if (steps.guest) {
      FinalMsg guest = wire::msg::PairGuest{};
      if (auto sent = co_await send(std::move(guest)); !sent) co_return std::move(sent).error();
    }
    bool other_guest = false;
    auto deadline = clock.deadline_after(kDecisionWait);
    for (int guests = 0; guests < 2;) {
      const Listen listen{.message = true, .confirm = true};
      switch (co_await first_of(listen, deadline)) {
        case Source::confirm: co_return rejected("pairing was cancelled on this device");
        case Source::cancel: co_return co_await cancelled_locally();
        case Source::deadline: co_return timeout("the other device did not answer the pairing request");
        default: break;
      }
      Result<FinalMsg> got = message();
      if (!got) co_return std::move(got).error();
      if (std::holds_alternative<wire::msg::PairGuest>(*got)) {
        if (other_guest) co_return out_of_order();
        other_guest = true;
        ++guests;
        // The wait starts anew for the Decision. This can happen only once, because a second
        // PairGuest is out of order.
        deadline = clock.deadline_after(kDecisionWait);
        continue;
      }
      if (std::holds_alternative<wire::msg::PairCancel>(*got)) co_return cancelled_there();
      auto* decision = std::get_if<wire::msg::Decision>(&*got);
      if (!decision) co_return out_of_order();
      // Compared before `approved`, since an inviter with the other purpose also sends
      // Decision{false}; the error then names the purpose and not a refusal by the user.
      if (other_guest != steps.guest) co_return wrong_purpose(steps.guest);
      if (!decision->approved) co_return rejected("the other device did not approve the pairing request");
      co_return Result<void>{};
    }
    co_return out_of_order();
  }

  // A guest inviter first waits for the joiner to say that it wants a guest session too.
  awaitable<Result<void>> guest_announcement() {
    const Listen listen{.message = true};
    Source source = co_await first_of(listen, clock.deadline_after(kGuestAnnounceWait));
    if (source == Source::cancel) co_return co_await cancelled_locally();
    if (source == Source::message) {
      Result<FinalMsg> got = message();
      if (!got) co_return std::move(got).error();
      if (std::holds_alternative<wire::msg::PairGuest>(*got)) co_return Result<void>{};
      if (std::holds_alternative<wire::msg::PairCancel>(*got)) co_return cancelled_there();
    }
    // Reached at the deadline or after an unexpected message. PairGuest goes ahead of the refusal
    // so that a joiner without guest purpose finds other_guest set and reports the mismatch. Both
    // go through tell(), because the outcome stands even if they cannot be delivered.
    FinalMsg guest = wire::msg::PairGuest{};
    co_await tell(std::move(guest));
    FinalMsg refused = wire::msg::Decision{false};
    co_await tell(std::move(refused));
    co_return other_purpose(true);
  }

  // For a guest the request is shown to the user only after the joiner has announced the same
  // purpose. Otherwise it is shown at once, and a PairGuest that comes in while the user decides
  // is answered with a refusal.
  awaitable<Result<void>> inviter_decision() {
    if (steps.guest) {
      if (auto announced = co_await guest_announcement(); !announced) co_return announced;
    }
    // Read once, so the window announced to the user and the deadline agree even if the setting
    // changes meanwhile.
    const std::uint32_t window_secs = owner.settings_.snapshot().approval_window_secs;
    emit_request(window_secs);
    const auto deadline = clock.deadline_after(std::chrono::seconds(window_secs));
    const Listen listen{.message = true, .approve = true};
    const Source source = co_await first_of(listen, deadline);
    if (source == Source::cancel) co_return co_await cancelled_locally();
    if (source == Source::message) {
      Result<FinalMsg> got = message();
      if (!got) co_return std::move(got).error();
      if (std::holds_alternative<wire::msg::PairCancel>(*got)) co_return cancelled_there();
      if (std::holds_alternative<wire::msg::PairGuest>(*got)) {
        FinalMsg refused = wire::msg::Decision{false};
        co_await tell(std::move(refused));
        co_return other_purpose(steps.guest);
      }
      co_return out_of_order();
    }
    // The end of the window and a dropped answer channel both refuse.
    const bool approved = source == Source::approve && answers.approve.peek().value_or(false);
    if (steps.guest) {
      FinalMsg guest = wire::msg::PairGuest{};
      if (auto sent = co_await send(std::move(guest)); !sent) co_return std::move(sent).error();
    }
    // A refusal is sent too, before this side returns its own error, so the joiner need not wait
    // out kDecisionWait.
    FinalMsg decision = wire::msg::Decision{approved};
    if (auto sent = co_await send(std::move(decision)); !sent) co_return std::move(sent).error();
    if (!approved) co_return rejected("the pairing request was not approved on this device");
    co_return Result<void>{};
  }

  // Both devices must derive the same code, so the ids go in by role and not as own and peer: the
  // inviter's id comes first on either side. The guest transcript is used on both or on neither,
  // because the decision step has already compared the purposes.
  void show_code() {
    const bool inviter = start().role == PairingRole::inviter;
    const DeviceId& own = owner.identity_.device_id();
    const DeviceId& inviter_id = inviter ? own : start().peer_id;
    const DeviceId& joiner_id = inviter ? start().peer_id : own;
    sas::Bytes32 transcript = steps.guest ? sas::guest_transcript(start().transcript) : start().transcript;
    records::PairingVerify verify;
    verify.code = sas::verification_code(transcript, inviter_id, joiner_id);
    secure_zero(transcript.data(), transcript.size());
    // Marked before the events go out, so an answer prompted by them finds the code already marked
    // as shown.
    owner.pairings_.mark_shown(steps.pairing_id);
    emit_state(records::PairingState::verifying_device_identity);
    verify.pairing_id = steps.pairing_id;
    verify.device_id = start().peer_id;
    verify.fingerprint = start().peer_id.fingerprint();
    verify.peer_name = start().peer_name;
    verify.peer_os = start().peer_os;
    verify.code_display = sas::display(verify.code);
    verify.confirm_window_secs = static_cast<std::uint32_t>(kConfirmWindow.count());
    verify.guest = steps.guest;
    owner.emit(std::move(verify));
  }

  // Both devices must confirm, in either order, within one deadline shared by both passes. If the
  // local yes comes first, pass 0 sends Confirm{true} and pass 1 hears only the other device and a
  // cancel; once its Confirm{true} arrives, both flags are set and the loop ends. A no from either
  // side ends the pairing at once.
  awaitable<Result<void>> confirmation() {
    const auto deadline = clock.deadline_after(kConfirmWindow);
    std::optional<bool> local;
    bool other = false;
    // Each pass settles one answer or ends the pairing.
    for (int pass = 0; pass < 2 && !(local && other); ++pass) {
      // peek() leaves the one-shot ready, so a local answer still listened to would win the second
      // pass again.
      const Listen listen{.message = !other, .confirm = !local};
      switch (co_await first_of(listen, deadline)) {
        case Source::confirm: {
          local = answers.confirm.peek().value_or(false);
          FinalMsg confirm = wire::msg::Confirm{*local};
          if (auto sent = co_await send(std::move(confirm)); !sent) co_return std::move(sent).error();
          if (!*local) co_return rejected("the codes were marked as different on this device");
          continue;
        }
        case Source::cancel: co_return co_await cancelled_locally();
        case Source::deadline:
          // After a local yes has been sent no contradicting answer may follow; only a missing one
          // is sent as a no.
          if (!local) {
            FinalMsg unconfirmed = wire::msg::Confirm{false};
            co_await tell(std::move(unconfirmed));
          }
          co_return timeout("the codes were not confirmed in time");
        default: break;
      }
      Result<FinalMsg> got = message();
      if (!got) co_return std::move(got).error();
      if (std::holds_alternative<wire::msg::PairCancel>(*got)) co_return cancelled_there();
      auto* confirm = std::get_if<wire::msg::Confirm>(&*got);
      if (!confirm) co_return out_of_order();
      if (!confirm->matches) co_return rejected("the codes were marked as different on the other device");
      other = true;
    }
    co_return Result<void>{};
  }

  awaitable<Result<identity::TrustedDevice>> save() {
    // A guest is never stored: it stands for the other device only while the session lasts.
    if (steps.guest) co_return identity::TrustedDevice::transient(start().peer_id, start().peer_name, start().peer_os);
    co_return co_await owner.trust_.add_paired(start().peer_id, start().peer_name, start().peer_os,
                                               start().addresses);
  }

  awaitable<Result<identity::TrustedDevice>> run() {
    if (start().peer_id == owner.identity_.device_id()) co_return rejected("a device cannot pair with itself");
    emit_peer();
    emit_state(records::PairingState::awaiting_pairing_approval);
    Result<void> decided;
    if (start().role == PairingRole::joiner)
      decided = co_await joiner_decision();
    else
      decided = co_await inviter_decision();
    if (!decided) co_return std::move(decided).error();
    show_code();
    if (auto confirmed = co_await confirmation(); !confirmed) co_return std::move(confirmed).error();
    co_return co_await save();
  }

  // The run, with the pump reading the other device's messages beside it.
  awaitable<Result<identity::TrustedDevice>> run_with_pump() {
    // The pump is the first wait, index 2, so the run's result sits at index 3. The pump never
    // returns by itself, which leaves the run to decide when the race ends.
    auto won = co_await async::race(clock, unused_stop, std::nullopt, pump(steps.receiver, inbox), run());
    if (won.index() != 3) co_return MarnError::make(ErrorCode::internal, "the pairing ended without a result");
    co_return std::move(std::get<3>(won));
  }
};

// Needs the transcript intact, so it has to run before complete_pairing_with_id wipes it. A secret
// of any size other than 32 bytes is left out, and the outcome is then passed on without one.
Result<records::GuestInfo> Pairing::guest_established(const FinalSteps& steps) {
  guest::PairingOutcome outcome;
  outcome.peer_id = steps.start.peer_id;
  outcome.peer_name = steps.start.peer_name;
  outcome.peer_os = steps.start.peer_os;
  outcome.addresses = steps.start.addresses;
  outcome.transcript = steps.start.transcript;
  outcome.joiner = steps.start.role == PairingRole::joiner;
  if (steps.pair_secret && steps.pair_secret->secret.size() == 32)
    outcome.pair_secret.emplace(steps.pair_secret->secret.span().first<32>());
  outcome.connection = steps.connection;
  return guests_.established(std::move(outcome));
}

// Each object wipes its own arrays, so the early returns of the openings need no wipe for them.
Nonces::~Nonces() {
  secure_zero(joiner.data(), joiner.size());
  secure_zero(inviter.data(), inviter.size());
}

// The joiner binds itself to its nonce before seeing the inviter's, and the inviter answers before
// seeing the joiner's. Neither can therefore pick its nonce to suit the other's and steer what is
// derived from them. Revealing before the response has arrived would lose this.
awaitable<Result<Nonces>> joiner_opening(MessageChannel& channel, async::Clock& clock, const DeviceId& joiner,
                                         const DeviceId& inviter, EntryPath entry) {
  Nonces nonces;
  nonces.joiner = random_bytes<32>();
  // Messages are named before they are sent: GCC 12 destroys a temporary bound to a
  // reference parameter twice when the call is awaited.
  const wire::Msg request = wire::Msg::PairRequest{ids::hex(sas::commitment(nonces.joiner, joiner, inviter)), entry};
  if (auto sent = co_await channel.send(request); !sent) co_return std::move(sent).error();
  auto got = co_await async::within(clock, kOpeningWait, channel.recv());
  if (!got) co_return timeout("the other device did not answer");
  if (!*got) co_return std::move(*got).error();
  const wire::Msg& msg = **got;
  if (const auto* error = msg.get<wire::Msg::Error>()) co_return MarnError::make(error->code, error->message);
  const auto* response = msg.get<wire::Msg::PairResponse>();
  if (!response) co_return MarnError::protocol("unexpected pairing message");
  auto nonce = nonce_of(response->nonce);
  if (!nonce) co_return MarnError::protocol("malformed nonce");
  nonces.inviter = *nonce;
  const wire::Msg reveal = wire::Msg::PairReveal{ids::hex(nonces.joiner)};
  if (auto sent = co_await channel.send(reveal); !sent) co_return std::move(sent).error();
  co_return nonces;
}

// The counterpart of joiner_opening, with kOpeningWait granted afresh for each of the two
// receives. The entry path is the one the joiner states in its request.
awaitable<Result<InviterOpening>> inviter_opening(MessageChannel& channel, async::Clock& clock, const DeviceId& joiner,
                                                  const DeviceId& inviter) {
  auto got = co_await async::within(clock, kOpeningWait, channel.recv());
  if (!got) co_return timeout("pairing stalled");
  if (!*got) co_return std::move(*got).error();
  const auto* request = (*got)->get<wire::Msg::PairRequest>();
  if (!request) co_return MarnError::protocol("expected a pairing request");
  auto commitment = nonce_of(request->commitment);
  if (!commitment) co_return MarnError::protocol("malformed commitment");
  InviterOpening opening;
  opening.entry = request->entry;
  opening.nonces.inviter = random_bytes<32>();
  const wire::Msg response = wire::Msg::PairResponse{ids::hex(opening.nonces.inviter)};
  if (auto sent = co_await channel.send(response); !sent) co_return std::move(sent).error();
  auto second = co_await async::within(clock, kOpeningWait, channel.recv());
  if (!second) co_return timeout("pairing stalled");
  if (!*second) co_return std::move(*second).error();
  const auto* reveal = (*second)->get<wire::Msg::PairReveal>();
  if (!reveal) co_return MarnError::protocol("expected the pairing reveal");
  auto nonce = nonce_of(reveal->nonce);
  if (!nonce) co_return MarnError::protocol("malformed nonce");
  opening.nonces.joiner = *nonce;
  secure_zero(nonce->data(), nonce->size());
  // The ids go in joiner first, as in joiner_opening; in another order a correct reveal would not
  // match either.
  if (!equal_constant_time(sas::commitment(opening.nonces.joiner, joiner, inviter), *commitment))
    co_return MarnError::protocol("the pairing commitment does not match");
  co_return opening;
}

// Success does not mean that the secret was stored: keeps_secret may decide against it, going by
// the derived key. The size is checked first because first<32>() requires at least 32 bytes.
Result<void> Pairing::save_pair_secret(const DeviceId& id, const PairSecretGift& gift, EntryPath entry) {
  if (gift.secret.size() != 32) return MarnError::make(ErrorCode::internal, "a pair secret has 32 bytes");
  // Both sides see the same secrets, so the same key orders them on both.
  const blake3::Hash key = blake3::derive_key("Ondrix Marn v1 pair secret order", gift.secret.span());
  if (!pairings_.keeps_secret(id, key)) return {};
  return trust_.keep_pair_secret(id, gift.secret.span().first<32>(), gift.invitation_id, entry);
}

awaitable<Result<identity::TrustedDevice>> Pairing::complete_pairing_with_id(FinalSteps steps) {
  std::optional<Forming> forming(pairing_forming(steps.start.peer_id));
  Run run{*this, clock_, steps, Answers{}, std::make_shared<Inbox>()};
  // The slot gets the same one-shots as `run`, so an answer given through it wakes the waits
  // there. The last member starts as false because no code has been shown; mark_shown comes later.
  std::optional<SlotEntry> slot(std::in_place, *this, steps.pairing_id,
                                PairingSlot{run.answers.approve, run.answers.confirm, run.answers.cancel, false});
  // Asked before the run, because saving adds the device and would make a first pairing look like
  // a repeated one.
  const bool known = trust_.is_paired(steps.start.peer_id);

  Result<identity::TrustedDevice> result = co_await run.run_with_pump();
  std::optional<records::GuestInfo> guest_session;
  // Making the guest session can still fail; its error replaces the result, so the pairing is
  // reported as failed and not as finished.
  if (result && steps.guest) {
    auto established = guest_established(steps);
    if (established) {
      guest_session = std::move(*established);
    } else {
      result = std::move(established).error();
    }
  }
  // The code was shown and the session made; nothing needs the transcript any more.
  secure_zero(steps.start.transcript.data(), steps.start.transcript.size());

  // The slot goes before the end is announced, so a reaction to the event cannot answer or cancel
  // a pairing that is over.
  slot.reset();
  const PairingStart& start = steps.start;
  if (!result) {
    pairing_failed(steps.pairing_id, start.role, start.entry, result.error());
    co_return result;
  }
  // A guest ends here: no pair secret is saved, no repair is finished and no device list is
  // announced.
  if (guest_session) {
    run.emit_state(records::PairingState::completed);
    records::PairingFinished finished;
    finished.pairing_id = steps.pairing_id;
    finished.ok = true;
    finished.guest_session = std::move(guest_session);
    emit(std::move(finished));
    co_return result;
  }
  // The pairing stands without the secret: only the pairing service's shortcuts need it.
  if (steps.pair_secret) (void)save_pair_secret(start.peer_id, *steps.pair_secret, start.entry);
  steps.pair_secret.reset();
  run.emit_state(records::PairingState::completed);
  records::PairingFinished finished;
  finished.pairing_id = steps.pairing_id;
  finished.ok = true;
  finished.replaced_device_id = co_await finish_repair(steps.pairing_id, start.peer_id, known);
  steps_.paired(start.peer_id);
  // Looked up again after finish_repair, so the event carries the device as it now stands; the
  // saved result serves if the lookup finds none.
  std::optional<identity::TrustedDevice> fresh = trusted_.find(start.peer_id);
  finished.device = fresh ? *fresh : *result;
  emit(std::move(finished));
  trust_.emit_devices();
  forming.reset();
  co_return result;
}

}  // namespace marn::pairing
