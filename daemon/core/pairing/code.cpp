/*
 * Runs a pairing by code from either side: one task creates a code and waits for its use, another
 * joins with a typed code. Both are started through pairings_, which keeps the active code and the
 * running tasks. When its wait ends, a task must first take itself out of pairings_; if that
 * fails, a withdrawal or cancel has taken it and reported the end, so the task stops silently. A
 * successful join is turned into FinalSteps, with the relay's sender and receiver as carriers, and
 * handed to complete_pairing_with_id.
 */
#include "daemon/core/pairing/code.h"

#include <utility>
#include <vector>

#include "daemon/async/task.h"
#include "daemon/core/node/core.h"
#include "daemon/core/node/reflector.h"
#include "daemon/core/pairing/pairing.h"
#include "daemon/platform/secret_bytes.h"

namespace marn::pairing {
namespace {

using boost::asio::awaitable;

MarnError code_cancelled() { return MarnError::make(ErrorCode::cancelled, "the pairing code was cancelled"); }

// The relay's two carriers as the final steps take them.
class RelaySender final : public FinalSender {
public:
  explicit RelaySender(std::unique_ptr<rendezvous::SealedSender> sealed) : sealed_(std::move(sealed)) {}
  awaitable<Result<void>> send(FinalMsg message) override { co_return co_await sealed_->send(std::move(message)); }

private:
  std::unique_ptr<rendezvous::SealedSender> sealed_;
};

class RelayReceiver final : public FinalReceiver {
public:
  explicit RelayReceiver(std::unique_ptr<rendezvous::SealedReceiver> sealed) : sealed_(std::move(sealed)) {}
  awaitable<Result<FinalMsg>> recv() override { co_return co_await sealed_->recv(); }

private:
  std::unique_ptr<rendezvous::SealedReceiver> sealed_;
};

}  // namespace

// A typed code: every copy is overwritten with zeros when it goes, a moved-from one at once.
class Pairing::TypedCode {
public:
  // Empties the caller's string as well, so pair_with_code leaves its argument wiped whether or
  // not it succeeds.
  explicit TypedCode(std::string& typed) : text_(typed) { wipe(typed); }
  // Copies and then wipes instead of moving the string: a moved short string may leave its
  // characters behind in the old object's own buffer.
  TypedCode(TypedCode&& other) noexcept : text_(other.text_) { wipe(other.text_); }
  TypedCode(const TypedCode&) = delete;
  TypedCode& operator=(const TypedCode&) = delete;
  TypedCode& operator=(TypedCode&&) = delete;
  ~TypedCode() { wipe(text_); }
  const std::string& text() const { return text_; }

private:
  // Zeroes before clear(), which sets the length to 0 and need not touch the characters; in the
  // other order there would be no length left to wipe.
  static void wipe(std::string& text) {
    secure_zero(text.data(), text.size());
    text.clear();
  }
  std::string text_;
};

awaitable<rendezvous::ServiceContext> Pairing::service_context(std::string url) {
  const Result<AddrPort> outside =
      co_await node::public_address(settings_.snapshot(), endpoint_, local_addr_, clock_, runtime_.blocking);
  co_return trust_.service_context(std::move(url), outside);
}

// False means that pairing_id is no longer the active code, which offer_code takes as a
// withdrawal. The time stored here is where code_seconds_left starts counting.
bool Pairing::set_offer(const std::string& pairing_id, const rendezvous::Invitation& invitation) {
  return pairings_.set_offer(pairing_id,
                             CodeOffer{invitation.display, invitation.link, invitation.ttl, clock_.now()});
}

// The code is taken out of pairings_ before the abort, so a task that still resumes fails at
// clear_code and reports no second end. `only` narrows the withdrawal to the code of one pairing.
Result<void> Pairing::withdraw_code(const MarnError& why, std::optional<std::string_view> only) {
  std::optional<ActiveCode> active = pairings_.take_code(only);
  if (!active) return MarnError::make(ErrorCode::not_found, "no pairing code is active");
  active->task.abort();
  pairing_failed(active->pairing_id, PairingRole::inviter, EntryPath::code, why);
  return {};
}

awaitable<Result<rendezvous::JoinedPairing>> Pairing::offer_code(std::string pairing_id,
                                                                 trust::ChosenService service) {
  rendezvous::ServiceContext context = co_await service_context(service.url);
  auto pending = co_await service.client->create_code(service.url);
  if (!pending) co_return std::move(pending).error();
  const rendezvous::Invitation invitation = pending->invitation();
  // A withdrawn code ends unannounced: the withdrawal reported it.
  if (!set_offer(pairing_id, invitation)) co_return code_cancelled();
  // The offer is stored by now, so pairing_code() can show the code as soon as the event arrives.
  // These seconds are rounded down, whereas code_seconds_left rounds up.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(invitation.ttl).count();
  emit(records::PairingCode{pairing_id, invitation.display, invitation.link, static_cast<std::uint32_t>(seconds)});
  co_return co_await std::move(*pending).wait(std::move(context));
}

// The unnamed first argument is never read; as a coroutine parameter it lives in the frame and is
// held until the task is gone.
awaitable<void> Pairing::code_task(std::shared_ptr<const void> /*held*/, std::string pairing_id,
                                   trust::ChosenService service) {
  Result<rendezvous::JoinedPairing> joined = co_await offer_code(pairing_id, std::move(service));
  if (!pairings_.clear_code(pairing_id)) co_return;
  if (!joined) {
    pairing_failed(pairing_id, PairingRole::inviter, EntryPath::code, joined.error());
    co_return;
  }
  co_await finish_code_pairing(std::move(pairing_id), std::move(*joined));
}

// Taking `typed` by value puts the code into the coroutine frame, so it is wiped when the frame
// goes, also after an abort.
awaitable<void> Pairing::join_task(std::shared_ptr<const void> /*held*/, std::string pairing_id,
                                   trust::ChosenService service, TypedCode typed) {
  rendezvous::ServiceContext context = co_await service_context(service.url);
  Result<rendezvous::JoinedPairing> joined = co_await service.client->join_code(typed.text(), std::move(context));
  // A cancel that took the task has reported the end already.
  if (!forget_pair_task(pairing_id)) co_return;
  if (!joined) {
    pairing_failed(pairing_id, PairingRole::joiner, EntryPath::code, joined.error());
    co_return;
  }
  co_await finish_code_pairing(std::move(pairing_id), std::move(*joined));
}

// The service is looked up first, so a failure there leaves an earlier code active. Only then is
// that code withdrawn and reported as cancelled.
Result<std::string> Pairing::create_pairing_code() {
  auto service = trust_.pairing_service();
  if (!service) return std::move(service).error();
  (void)withdraw_code(code_cancelled());
  std::string pairing_id = new_pairing_id();
  emit(records::PairingUpdate{pairing_id, records::PairingState::connecting, PairingRole::inviter, EntryPath::code});
  pairings_.start_code(pairing_id, endpoint_.executor(), code_task(holder_.hold(), pairing_id, std::move(*service)));
  return pairing_id;
}

Result<std::string> Pairing::pair_with_code(std::string& code) {
  TypedCode typed(code);
  auto service = trust_.pairing_service();
  if (!service) return std::move(service).error();
  if (auto checked = service->client->check_code(typed.text()); !checked) return std::move(checked).error();
  std::string pairing_id = new_pairing_id();
  emit(records::PairingUpdate{pairing_id, records::PairingState::connecting, PairingRole::joiner, EntryPath::code});
  pairings_.start_task(pairing_id, PairingRole::joiner, EntryPath::code, endpoint_.executor(),
                       join_task(holder_.hold(), pairing_id, std::move(*service), std::move(typed)));
  return pairing_id;
}

std::optional<PairingCodeInfo> Pairing::pairing_code() const {
  const auto active = pairings_.code();
  if (!active) return std::nullopt;
  PairingCodeInfo info{.pairing_id = active->first};
  if (const std::optional<CodeOffer>& offer = active->second) {
    info.code = offer->code;
    info.link = offer->link;
    info.seconds_left = code_seconds_left(offer->lifetime, offer->known_at, clock_.now());
  }
  return info;
}

Result<void> Pairing::cancel_pairing_code() { return withdraw_code(code_cancelled()); }

bool Pairing::cancel_pairing_code_of(std::string_view pairing_id) {
  return withdraw_code(code_cancelled(), pairing_id).ok();
}

void Pairing::end_code_pairings_without_service() {
  const MarnError off =
      MarnError::make(ErrorCode::pairing_service_off, "the pairing service is switched off in the settings");
  (void)withdraw_code(off);
  // Joins are taken out before they are aborted, so join_task finds nothing to forget and reports
  // no second end. Dials started with EntryPath::lan are not taken.
  const std::vector<std::pair<std::string, PairTask>> joins = pairings_.take_tasks(EntryPath::code);
  for (const auto& [pairing_id, join] : joins) {
    join.task.abort();
    pairing_failed(pairing_id, join.role, join.entry, off);
  }
}

// A `now` before `known_at` counts as no time passed. With 1500 ms remaining the result is (1500 +
// 999) / 1000 = 2, with 1000 ms it is 1; with less than a whole millisecond whole_ms is 0 and so
// is the result.
std::uint64_t code_seconds_left(std::chrono::milliseconds lifetime, std::chrono::steady_clock::time_point known_at,
                                std::chrono::steady_clock::time_point now) {
  const std::chrono::nanoseconds elapsed = now > known_at ? now - known_at : std::chrono::nanoseconds(0);
  const std::chrono::nanoseconds remaining = lifetime - elapsed;
  if (remaining <= std::chrono::nanoseconds(0)) return 0;
  const auto whole_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(remaining).count());
  return (whole_ms + 999) / 1000;
}

awaitable<void> Pairing::finish_code_pairing(std::string pairing_id, rendezvous::JoinedPairing joined) {
  FinalSteps steps;
  // Must be read before the next line moves the id away.
  steps.guest = guests_.guest_pairing(pairing_id);
  steps.pairing_id = std::move(pairing_id);
  steps.start.peer_name = std::move(joined.name);
  steps.start.peer_os = std::move(joined.system);
  steps.start.peer_id = joined.peer;
  steps.start.addresses = std::move(joined.addresses);
  steps.start.transcript = joined.final_transcript;
  // The assignment above copied the bytes, so the source needs its own wipe.
  secure_zero(joined.final_transcript.data(), joined.final_transcript.size());
  steps.start.role = joined.role == rendezvous::PairingRole::inviter ? PairingRole::inviter : PairingRole::joiner;
  steps.start.entry = EntryPath::code;
  steps.sender = std::make_shared<RelaySender>(std::move(joined.sender));
  steps.receiver = std::make_shared<RelayReceiver>(std::move(joined.receiver));
  steps.pair_secret = PairSecretGift{SecretBytes(joined.signaling_secret.span()), joined.nonce};
  (void)co_await complete_pairing_with_id(std::move(steps));
}

}  // namespace marn::pairing
