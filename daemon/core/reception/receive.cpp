#include "daemon/core/reception/receive.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "daemon/core/history/history.h"
#include "daemon/core/intake/policy.h"
#include "daemon/core/session/session.h"
#include "daemon/async/within.h"
#include "daemon/core/peer/stream.h"
#include "daemon/core/reception/text.h"
#include "daemon/core/transfer/transfer_list.h"
#include "daemon/core/placement/placing.h"
#include "daemon/core/reception/receive_file.h"
#include "daemon/core/reception/receive_registered.h"
#include "daemon/core/reception/reception.h"
#include "daemon/core/placement/resume_plan.h"
#include "daemon/core/guest/guests.h"
#include "daemon/core/reception/supersede.h"
#include "daemon/core/wire/frame.h"
#include "daemon/core/wire/offer.h"
#include "daemon/core/trust/trust.h"

namespace marn::reception {
namespace {

namespace asio = boost::asio;
using records::TransferInfo;
using records::TransferState;

// Frames this large are decoded off the event loop, which serves every other peer meanwhile.
constexpr std::size_t kDecodeInPlace = 64 * 1024;

asio::awaitable<Result<void>> receive_offered_text(Reception& r, ReceiveSession& s, ValidOffer& v) {
  TextOffer offer{.transfer_id = v.offer.transfer_id,
                  .entries = std::move(v.entries),
                  .origin = v.offer.origin,
                  .text_hint = v.offer.text_hint};
  co_return co_await r.receive_text(s.connection, s.stream, s.peer, std::move(offer), s.peer_can_resume,
                                    s.guest_session);
}

// The peer has a moment to read an answer and close; its close is awaited, never required.
asio::awaitable<void> let_peer_close(async::Clock& clock, ReceiveSession& s, std::chrono::seconds limit) {
  (void)co_await async::within(clock, limit, s.connection.closed());
}

enum class Earlier { none, resume, answered };

TransferInfo offered_record(const ReceiveSession& s, const ValidOffer& v, bool resuming,
                            const intake::ReceiveDecision& policy, std::uint64_t now) {
  TransferInfo info;
  info.transfer_id = v.offer.transfer_id;
  info.direction = records::Direction::receive;
  info.device_id = s.peer.device_id;
  info.device_name = s.peer.local_name.value_or(s.peer.peer_name);
  info.state = resuming ? TransferState::resuming : TransferState::awaiting_acceptance;
  info.entry_count = v.offer.entry_count;
  info.file_count = v.file_count;
  info.total_bytes = v.offer.total_bytes;
  info.path = records::path_kind_of(session::remote_of(s.connection));
  info.started_at = now;
  if (policy.kind == intake::ReceiveDecision::Kind::ask && !resuming) {
    info.answer_by = now + static_cast<std::uint64_t>(kOfferAnswerLimit.count());
    info.ask_reason = policy.reason;
  }
  info.items = v.top.names;
  info.item_count = v.top.count;
  info.kind = records::TransferKind::files;
  info.origin = v.offer.origin;
  info.guest = s.guest_session.has_value();
  info.guest_session_id = s.guest_session;
  return info;
}

}  // namespace

asio::awaitable<Result<wire::Msg>> Reception::read_offer_msg(quic::Stream& stream) const {
  auto body = co_await peer::read_frame(stream);
  if (!body) co_return std::move(body).error();
  const bool small = body->size() < kDecodeInPlace;
  auto decode = [b = std::move(*body)] {
    return wire::decode_frame_body(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  };
  if (small) co_return decode();
  co_return co_await on_pool(std::move(decode));
}

intake::ReceiveDecision Reception::policy_now(const ReceiveSession& s, std::uint64_t total_bytes) const {
  const std::uint64_t now = async::unix_seconds(clock_.wall_now());
  const std::uint64_t used = transfers_.auto_accepted(now);
  return intake::decide(settings(), s.peer, s.guest_session.has_value(), false, total_bytes, used);
}

asio::awaitable<Result<wire::Msg>> Reception::offer_step(quic::Stream& stream, std::string_view label) const {
  return step(clock_, label, read_offer_msg(stream));
}

// Reads "offer_entries" into `collector` until "offer_end", which it leaves unfed; every batch
// counts against the offer's bounds.
asio::awaitable<Result<wire::Msg>> Reception::collect_entries(ReceiveSession& s, wire::OfferCollector& collector,
                                                              transfer::PendingOffer& pending) const {
  for (;;) {
    auto next = co_await offer_step(s.stream, "offer entries");
    if (!next) co_return std::move(next).error();
    if (next->is<wire::msg::OfferEnd>()) co_return std::move(*next);
    const auto* batch = next->get<wire::msg::OfferEntries>();
    const std::uint64_t bytes = batch ? wire::held_bytes(batch->entries) : 0;
    auto more = collector.feed(std::move(*next));
    if (!more) co_return std::move(more).error();
    if (auto held = pending.hold(bytes); !held) co_return std::move(held).error();
  }
}

asio::awaitable<Result<ValidOffer>> Reception::read_offer(ReceiveSession& s) {
  auto first = co_await offer_step(s.stream, "offer");
  if (!first) co_return std::move(first).error();
  if (const auto* forget = first->get<wire::msg::Forget>()) {
    co_await forget_transfers(forget->transfer_ids, s.peer.device_id);
    first = co_await offer_step(s.stream, "offer");
    // The sender may forget without offering anything.
    if (!first) co_return ValidOffer{};
  }
  auto offer = wire::expect_offer(*first);
  if (!offer) co_return std::move(offer).error();
  if (s.continuable &&
      std::find(s.continuable->begin(), s.continuable->end(), offer->transfer_id) == s.continuable->end()) {
    co_return MarnError::make(ErrorCode::not_trusted,
                              "this guest session only continues the transfers it was interrupted in");
  }
  // Declared before the collector, so that the entries are gone when it gives its bytes back.
  auto pending = transfers_.start_offer(s.peer.device_id);
  if (!pending) co_return std::move(pending).error();
  // An offer the policy takes without asking is read at the connection's full windows: within
  // the 64 KiB a peer has before that, the list of a folder of 10,000 files took a round trip
  // per 32 KiB. One that asks keeps that bound while it waits for its answer, and the one-way
  // streams of the files come only with an accepting answer either way.
  if (offer->content != records::TransferKind::text &&
      policy_now(s, offer->total_bytes).kind == intake::ReceiveDecision::Kind::accept) {
    s.connection.open_windows(0);
  }
  wire::OfferCollector collector(*offer);
  auto collecting = collect_entries(s, collector, *pending);
  auto end = co_await async::within(clock_, kOfferArrivalLimit, std::move(collecting));
  if (!end) co_return MarnError::make(ErrorCode::timeout, "the offer took too long to arrive");
  if (!*end) co_return std::move(*end).error();
  // Every pass over the entries of a large offer runs off the event loop; the work owns them.
  auto check = [c = std::move(collector), last = std::move(**end), head = *offer]() mutable -> Result<ValidOffer> {
    auto done = c.feed(std::move(last));
    ValidOffer valid;
    valid.entries = c.take_entries();  // a refused manifest is freed here
    if (!done) return std::move(done).error();
    valid.entries.shrink_to_fit();
    for (const auto& entry : valid.entries) valid.file_count += entry.kind == wire::EntryKind::file ? 1 : 0;
    valid.hash = placement::journal::offer_hash(head.transfer_id, head.revision, valid.entries);
    valid.top = top_level_names(valid.entries, records::kMaxItemNames);
    valid.offer = std::move(head);
    return valid;
  };
  auto checked = co_await on_pool(std::move(check));
  if (!checked) co_return std::move(checked).error();
  checked->pending = std::move(*pending);
  co_return std::move(*checked);
}

struct Reception::TakenUp {
  Earlier earlier = Earlier::none;
  std::optional<placement::journal::Record> record;
  std::vector<std::string> saved;  // answered: the names the earlier attempt placed, when still known
};

// Sets aside, takes up or answers from the journal of an earlier attempt of the offer.
asio::awaitable<Result<Reception::TakenUp>> Reception::take_up_journal(ReceiveSession& s, const ValidOffer& v,
                                                                       const std::string& hash) const {
  const std::filesystem::path data_dir = data_dir_;
  std::optional<placement::journal::Record> record = placement::journal::load(data_dir, v.offer.transfer_id);
  std::optional<placement::TakeUpFacts> facts;
  if (record) {
    const bool other_paired =
        record->header.device_id != s.peer.device_id && trust_.is_paired(record->header.device_id);
    auto check = [r = *record, peer = s.peer.device_id, resume = s.peer_can_resume, hash, other_paired] {
      return placement::facts_of(r, peer, resume, hash, other_paired);
    };
    facts = co_await on_pool(std::move(check));
  }
  TakenUp out;
  switch (decide_take_up(facts)) {
    case placement::TakeUp::fresh: co_return out;
    case placement::TakeUp::in_use: co_return MarnError::protocol("transfer id already in use");
    case placement::TakeUp::clear: {
      auto clear = [data_dir, r = *record] {
        if (r.complete) {
          placement::journal::remove(data_dir, r.header.transfer_id);
        } else {
          placement::journal::discard(data_dir, r);
        }
      };
      co_await on_pool(std::move(clear));
      co_return out;
    }
    case placement::TakeUp::discard: {
      auto discard = [data_dir, r = *record] { placement::journal::discard(data_dir, r); };
      co_await on_pool(std::move(discard));
      co_return out;
    }
    case placement::TakeUp::resume:
      out.earlier = Earlier::resume;
      out.record = std::move(record);
      co_return out;
    case placement::TakeUp::finish_placing: {
      const store::CollisionRule rule = settings().collision_rule;
      auto finish = [data_dir, r = *record, rule] { return placement::complete_placing(data_dir, r, rule); };
      auto placed = co_await on_pool(std::move(finish));
      if (!placed) co_return std::move(placed).error();
      out.saved = std::move(placed->saved);
      break;
    }
    case placement::TakeUp::answer_complete: out.saved = record->complete.value_or(std::vector<std::string>{}); break;
  }
  // Everything was placed before: the sender learns so and sends nothing again.
  const wire::Msg answer = wire::msg::OfferAnswer{.accepted = true, .resume_from = std::nullopt, .complete = true};
  if (auto written = co_await peer::write_msg(s.stream, answer); !written) co_return std::move(written).error();
  (void)s.stream.finish();
  if (!s.keep_connection) co_await let_peer_close(clock_, s, kCloseWaitAfterEnd);
  out.earlier = Earlier::answered;
  co_return out;
}

// The names an earlier attempt saved, as the list or the history still holds its completed
// record: a completion marker keeps none.
std::vector<std::string> Reception::earlier_saved_names(const std::string& transfer_id) const {
  if (auto ctl = transfers_.find_transfer(transfer_id)) {
    const TransferInfo earlier = (*ctl)->snapshot();
    if (earlier.direction == records::Direction::receive && earlier.state == TransferState::completed &&
        !earlier.saved_as.empty()) {
      return earlier.saved_as;
    }
  }
  return history_.saved_names(transfer_id);
}

// An offer answered as complete: an earlier attempt placed everything, and its record may have
// ended otherwise or been lost with a restart. This attempt records the transfer as completed.
void Reception::record_answered(ReceiveSession& s, ValidOffer& v, std::vector<std::string> saved) const {
  if (saved.empty()) saved = earlier_saved_names(v.offer.transfer_id);
  const std::uint64_t now = async::unix_seconds(clock_.wall_now());
  auto registered = transfers_.register_incoming(offered_record(s, v, true, intake::ReceiveDecision{}, now),
                                                 s.connection, &v.pending);
  // The sender has its answer; only the list and the history go without this attempt.
  if (!registered) return;
  transfers_.update_transfer(*registered->ctl, [&](TransferInfo& info) {
    info.resumed_bytes = info.total_bytes;
    info.bytes_done = info.total_bytes;
    info.saved_as = std::move(saved);
    info.verified = true;
  });
  if (s.keep_connection) {
    transfers_.finish_transfer_keep(registered->ctl, Result<void>{});
  } else {
    transfers_.finish_transfer(registered->ctl, s.connection, Result<void>{});
  }
}

TopLevel top_level_names(const std::vector<wire::Entry>& entries, std::size_t limit) {
  TopLevel out;
  std::unordered_set<std::string_view> seen;
  for (const auto& entry : entries) {
    const std::string_view path = entry.path;
    const std::string_view top = path.substr(0, path.find('/'));
    if (!seen.insert(top).second) continue;
    ++out.count;
    if (out.names.size() < limit) out.names.emplace_back(top);
  }
  return out;
}

asio::awaitable<Result<void>> Reception::receive(ReceiveSession session) {
  const std::shared_ptr<const void> held = holder_.hold();
  ReceiveSession& s = session;
  auto read = co_await read_offer(s);
  if (!read) co_return std::move(read).error();
  if (read->entries.empty()) {
    // A "forget" and nothing after it: a notice, not a transfer, so no further session follows.
    if (s.keep_connection) s.connection.close(0, "");
    co_return Result<void>{};
  }
  ValidOffer& v = *read;
  if (v.offer.content == records::TransferKind::text) {
    // A text registers on its own, with its own place among the parallel transfers.
    v.pending = transfer::PendingOffer{};
    co_return co_await receive_offered_text(*this, s, v);
  }

  const std::string& id = v.offer.transfer_id;
  std::optional<TakeUpClaim> claim = co_await claim_take_up(id, s.peer.device_id);
  // Two statements: GCC 12 mishandles a co_await in a short-circuit operand.
  bool earlier_released = false;
  if (claim) earlier_released = co_await release_earlier_attempt(id, s.peer.device_id);
  if (!earlier_released) {
    co_return MarnError::make(ErrorCode::busy, "an earlier attempt of this transfer is still ending");
  }
  auto taken = co_await take_up_journal(s, v, v.hash);
  if (!taken) co_return std::move(taken).error();
  if (taken->earlier == Earlier::answered) {
    record_answered(s, v, std::move(taken->saved));
    co_return Result<void>{};
  }
  const bool resuming = taken->earlier == Earlier::resume;
  const bool keeps_journal = ((v.offer.resumable && s.peer_can_resume) || resuming) && (!s.guest || s.guest_journal);

  const std::uint64_t now = async::unix_seconds(clock_.wall_now());
  intake::ReceiveDecision policy = policy_now(s, v.offer.total_bytes);

  auto registered = transfers_.register_incoming(offered_record(s, v, resuming, policy, now), s.connection, &v.pending);
  claim.reset();
  if (!registered) co_return std::move(registered).error();
  if (s.guest_session) guests_.note_transfer(*s.guest_session, id);
  RegisteredOffer offer{.ctl = registered->ctl,
                        .decision = std::move(registered->decision),
                        .offer = std::move(v),
                        .resume = std::move(taken->record),
                        .keeps_journal = keeps_journal,
                        .policy = std::move(policy)};
  Result<void> result = co_await receive_registered(s, offer);
  co_return co_await conclude_incoming(s, offer.ctl, keeps_journal, result);
}

}  // namespace marn::reception
