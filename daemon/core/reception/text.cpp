/*
 * Takes one offered text from its offer to its end. receive_text turns away what it can before
 * anything is registered, then builds an Exchange and runs it: accept at once or ask the user,
 * read the text's stream, compare transfer roots over the control stream, check the characters,
 * keep the text and report success. Whatever run() returns goes to tell_sender first and to
 * conclude() after it, which finishes the registered transfer. The steps share the Exchange, whose
 * ctl carries the transfer's state from one to the next.
 */
#include "daemon/core/reception/text.h"

#include <sodium.h>

#include <boost/asio/this_coro.hpp>

#include <array>
#include <chrono>
#include <span>

#include "daemon/base/constant_time.h"
#include "daemon/async/race.h"
#include "daemon/base/utf8.h"
#include "daemon/core/history/history.h"
#include "daemon/core/guest/guests.h"
#include "daemon/core/session/session.h"
#include "daemon/async/within.h"
#include "daemon/core/peer/read_limit.h"
#include "daemon/core/peer/stream.h"
#include "daemon/core/peer/stream_errors.h"
#include "daemon/core/intake/policy.h"
#include "daemon/core/text/text.h"
#include "daemon/core/text/texts.h"
#include "daemon/core/transfer/transfer_list.h"
#include "daemon/core/reception/receive_file.h"
#include "daemon/core/reception/receive_registered.h"
#include "daemon/core/reception/reception.h"
#include "daemon/core/reception/stream_reader.h"
#include "daemon/core/reception/supersede.h"
#include "daemon/core/wire/offer.h"

namespace marn::reception {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;

// Bounds the wait in ask() and also sets the answer_by time in the record, so the deadline shown
// and the one enforced come from one value.
constexpr auto kTextOfferWait = 300s;
constexpr auto kTextCloseWaitAfterAnswer = 3s;
constexpr auto kTextCloseWaitAfterEnd = 5s;
constexpr auto kTextCloseWaitAfterFailure = 2s;
// How the stream's faults name what it carries.
constexpr std::string_view kSubject = "the text";

MarnError text_protocol(std::string message) { return MarnError::protocol(std::move(message)); }
template <class T>
awaitable<Result<T>> read_within(async::Clock& clock, std::string_view label, awaitable<Result<T>> read) {
  co_return co_await step(clock, label, std::move(read));
}

// Owns the message in its frame: a temporary message inside an awaited call is not safe with
// this compiler.
awaitable<Result<void>> write_msg(quic::Stream& stream, wire::Msg msg) {
  co_return co_await peer::write_msg(stream, msg);
}

awaitable<Result<wire::Msg>> read_msg(quic::Stream& stream) { co_return co_await peer::read_msg(stream); }

// Gives the sender up to `limit` to close the connection after this side's last word.
awaitable<void> linger(async::Clock& clock, quic::Connection& connection, std::chrono::nanoseconds limit) {
  (void)co_await async::within(clock, limit, connection.closed());
}

// The sender's message while the user decides.
awaitable<MarnError> taken_back(quic::Connection connection, quic::Stream& control) {
  // A failed read is passed on as well as a message. Either way the outcome is an error, so
  // whatever arrives on the control stream during the question ends the offer.
  auto msg = co_await peer::read_msg(control);
  co_return co_await offer_taken_back(connection, msg);
}

awaitable<MarnError> connection_gone(quic::Connection connection) {
  co_return peer::connection_error(co_await connection.closed());
}

// The state of one text between registration and conclusion. It lives in the frame of
// receive_text, whose `held` keeps the referenced collaborators alive across every suspension.
struct Exchange {
  Reception& reception;  // the text stream's reads
  // What the exchange touches of the reception's collaborators.
  async::Clock& clock;
  transfer::TransferList& transfers;
  history::History& history;
  text::Texts& texts;
  async::Channel<records::Event>& events;
  boost::asio::thread_pool& pool;
  quic::Connection connection;
  quic::Stream control;
  identity::TrustedDevice peer;
  TextOffer offer;
  std::optional<std::string> guest_session;
  // Null until register_incoming has succeeded. Every method that touches the transfer needs it,
  // so none of them may run earlier.
  transfer::CtlPtr ctl;
  // Filled from the registration. Only ask() waits on it, and it must hold a value there.
  std::optional<async::OneShot<transfer::OfferDecision>> decision;
  bool auto_accepted = false;
  // The size from the offer, already checked against the limits. The stream's header must repeat
  // it exactly.
  std::uint64_t size = 0;

  bool guest() const { return guest_session.has_value(); }

  // Reached from run() for an automatic acceptance and from ask() for the user's. Clearing the
  // question's fields changes nothing in the first case, since text_record sets them only when the
  // user is asked.
  awaitable<Result<void>> accept() {
    transfers.update_transfer(*ctl, [](records::TransferInfo& info) {
      info.state = records::TransferState::transferring;
      info.ask_reason.reset();
      info.answer_by.reset();
    });
    // The text's one-way stream and its window come with the answer, never before.
    connection.open_windows(/*one_way_streams=*/1);
    // Named: a temporary with a destructor made inside a co_await expression is destroyed twice by GCC 12.
    wire::Msg answer = wire::Msg::OfferAnswer{.accepted = true};
    co_return co_await write_msg(control, std::move(answer));
  }

  // Returns the `declined` error even when the answer could not be written: the user's decision
  // stands whether or not the sender hears it.
  awaitable<Result<void>> decline() {
    // Named: a temporary with a destructor made inside a co_await expression is destroyed twice by GCC 12.
    wire::Msg answer = wire::Msg::OfferAnswer{.accepted = false};
    (void)co_await write_msg(control, std::move(answer));
    const MarnError declined = MarnError::make(ErrorCode::declined, "declined on this device");
    // The change and the copy are made in one call, so the announcement and the history get
    // exactly the record that was set here.
    records::TransferInfo copy = ctl->with_info([&](records::TransferInfo& info) {
      info.state = records::TransferState::failed;
      info.error = declined;
      info.by = records::Side::local;
      info.ask_reason.reset();
      info.finished_at = async::unix_seconds(clock.wall_now());
      return info;
    });
    transfers.announce(copy);
    history.record(copy);
    // A guest's declined text is finished by conclude() without handing over the connection, so
    // there is no close to wait for.
    if (!guest()) co_await linger(clock, connection, kTextCloseWaitAfterAnswer);
    co_return declined;
  }

  // The user's answer first, then the sender taking the offer back, then the connection.
  awaitable<Result<void>> ask() {
    auto answered = co_await async::race(clock, ctl->stop, clock.deadline_after(kTextOfferWait), decision->wait(),
                                         taken_back(connection, control), connection_gone(connection));
    // The index follows the order of the race's arguments: 0 is the stop signal, 1 the deadline, 2
    // the user's decision, 3 the message from the sender, 4 the lost connection.
    switch (answered.index()) {
      case 0: co_return MarnError::make(ErrorCode::cancelled, "cancelled");
      case 1: co_return MarnError::make(ErrorCode::timeout, "nobody answered the offer on the other device");
      case 2: {
        const std::optional<transfer::OfferDecision>& answer = std::get<2>(answered);
        // A decision that ends without a value counts as a refusal, so only an explicit yes opens
        // the stream window.
        if (answer && answer->accept) co_return co_await accept();
        co_return co_await decline();
      }
      case 3: co_return std::get<3>(std::move(answered));
      default: co_return std::get<4>(std::move(answered));
    }
  }

  // Returns at the first failing step and leaves the record's final state to conclude(), apart
  // from a refusal, which decline() has already written.
  awaitable<Result<void>> run() {
    Result<void> agreed = Result<void>{};
    if (auto_accepted) {
      agreed = co_await accept();
    } else {
      agreed = co_await ask();
    }
    if (!agreed) co_return agreed;
    // Only valid after accept(), which grants the sender its single one-way stream.
    auto stream = co_await reception.read_text_stream(connection, offer.transfer_id, size);
    if (!stream) co_return std::move(stream).error();

    // Progress jumps from nothing to the full size, since read_text_stream has no access to ctl
    // and reports no chunks.
    transfers.progress(*ctl, size);
    wire::TransferRoot root;
    // The transfer root here covers one entry. Its file root comes from a header whose chunk list
    // has already matched it, so the comparison below ties the offered entry to the bytes
    // received.
    root.add(offer.entries.front(), stream->file_root);
    transfers.update_transfer(
        *ctl, [](records::TransferInfo& info) { info.state = records::TransferState::verifying_integrity; });

    // The end message comes on the control stream, not on the text's own stream, and is read only
    // once that stream has been read to its end.
    auto end = co_await read_within(clock, "end of transfer", read_msg(control));
    if (!end) co_return std::move(end).error();
    const auto* said = end->get<wire::Msg::TransferEnd>();
    if (!said) co_return text_protocol("expected the end of the transfer");
    std::optional<std::array<std::uint8_t, 32>> claimed = ids::unhex(said->transfer_root);
    if (!claimed) co_return text_protocol("malformed transfer root");
    if (!equal_constant_time(root.finish(), *claimed)) {
      // The connection is closed right after: the result must have reached the sender by then.
      // Named: a temporary with a destructor made inside a co_await expression is destroyed twice by GCC 12.
      wire::Msg result = wire::Msg::TransferResult{.ok = false};
      // Waits for the acknowledgement only if the write went through; otherwise there is nothing
      // left to deliver.
      if (co_await write_msg(control, std::move(result))) {
        (void)control.finish();
        (void)co_await async::within(clock, kTextCloseWaitAfterFailure, control.wait_acknowledged());
      }
      co_return MarnError::make(ErrorCode::integrity, "the transfer root does not match");
    }

    // A look at every byte of a long text: off the event loop, which serves every peer.
    auto check = [bytes = std::move(stream->bytes)]() mutable {
      // Validity comes first, so is_clean only ever sees valid UTF-8. A null fault means both
      // checks passed.
      const char* fault = !utf8::is_valid(bytes) ? "the text is not valid UTF-8"
                          : !text::is_clean(bytes)     ? "the text holds control characters"
                                                 : nullptr;
      return std::pair(fault, std::move(bytes));
    };
    auto checked = co_await async::run_blocking(pool, std::move(check));
    if (checked.first) co_return text_protocol(checked.first);
    stream->bytes = std::move(checked.second);

    // Kept before success is reported, so the sender never hears ok for a text this side does not
    // have. If the report is lost, a repeated offer can be answered as complete by the
    // is_text_kept check in receive_text.
    texts.keep_text(offer.transfer_id, text::Kept{.text = std::move(stream->bytes),
                                                  .hint = text::sanitize_hint(offer.text_hint),
                                                  .auto_accepted = auto_accepted});
    transfers.update_transfer(*ctl, [](records::TransferInfo& info) { info.verified = true; });
    // Named: a temporary with a destructor made inside a co_await expression is destroyed twice by GCC 12.
    wire::Msg result = wire::Msg::TransferResult{.ok = true};
    if (auto told = co_await write_msg(control, std::move(result)); !told) co_return told;
    (void)control.finish();
    if (!guest()) co_await linger(clock, connection, kTextCloseWaitAfterEnd);
    co_return Result<void>{};
  }

  // Ends a registered transfer on every outcome.
  void conclude(const Result<void>& result) {
    // A guest's connection is left out of the finish in three cases: success, a refusal here, and
    // an offer taken back before it was accepted. If the guest cancels while the state is already
    // `transferring`, `awaiting` is false and finish_transfer gets the connection.
    bool keep = guest() && result.ok();
    if (!result && guest()) {
      const ErrorCode code = result.error().code;
      // Must be read before either finish call below, as those end the transfer.
      const bool awaiting = ctl->snapshot().state == records::TransferState::awaiting_acceptance;
      keep = code == ErrorCode::declined || (code == ErrorCode::cancelled_by_peer && awaiting);
    }
    if (keep) {
      transfers.finish_transfer_keep(ctl, result);
    } else {
      transfers.finish_transfer(ctl, connection, result);
    }
    // The content is announced only after the transfer is finished, and only for a success.
    if (!result) return;
    std::optional<records::TextContent> content = texts.kept_content(ctl->snapshot());
    if (content) events.send(std::move(*content));
  }
};

// Needs no ctl, because the record must exist before the transfer can be registered.
records::TransferInfo text_record(const Exchange& x, const intake::ReceiveDecision& decided) {
  records::TransferInfo info;
  info.transfer_id = x.offer.transfer_id;
  info.direction = records::Direction::receive;
  info.kind = records::TransferKind::text;
  info.origin = x.offer.origin;
  info.state = records::TransferState::awaiting_acceptance;
  info.total_bytes = x.size;
  info.entry_count = 1;
  info.file_count = 1;
  info.started_at = async::unix_seconds(x.clock.wall_now());
  info.path = records::path_kind_of(session::remote_of(x.connection));
  info.guest = x.guest();
  info.guest_session_id = x.guest_session;
  info.device_id = x.peer.device_id;
  // The name given on this device wins over the one the peer gives itself.
  info.device_name = x.peer.local_name.value_or(x.peer.peer_name);
  if (!x.auto_accepted) {
    info.ask_reason = decided.reason;
    // Unix seconds: a transfer started at 1000 has to be answered by 1300.
    info.answer_by = info.started_at + static_cast<std::uint64_t>(kTextOfferWait.count());
  }
  return info;
}

}  // namespace

// Returns early without a record for everything refused before register_incoming. After that call
// succeeds, each outcome passes through run(), tell_sender and conclude(), in that order.
awaitable<Result<void>> Reception::receive_text(quic::Connection connection, quic::Stream control,
                                                identity::TrustedDevice peer, TextOffer offer, bool can_resume,
                                                std::optional<std::string> guest_session) {
  const std::shared_ptr<const void> held = holder_.hold();
  // The later steps rely on this: they use only the front entry, expect file index 0 and record a
  // count of one.
  if (offer.entries.size() != 1 || offer.entries.front().kind != wire::EntryKind::file) {
    co_return text_protocol("a text is one entry");
  }
  const std::uint64_t size = offer.entries.front().size;
  // Bounds the memory read_text_stream reserves. An empty text is refused too.
  if (size < 1 || size > text::kMaxTextBytes) co_return text_protocol("a text of this size is not accepted");
  // Comes before registration, so a text over the limit never reaches the user as an offer.
  if (!text_limit_.allow(peer.device_id, clock_.now())) {
    co_return MarnError::make(ErrorCode::rate_limited, "too many texts from this device; try again in a moment");
  }
  if (!co_await release_earlier_attempt(offer.transfer_id, peer.device_id)) {
    co_return MarnError::make(ErrorCode::busy, "an earlier attempt of this transfer is still ending");
  }
  // Asked only after the earlier attempt has ended, because that attempt may have kept this very
  // text in its last moments.
  const bool already_kept = can_resume && texts_.is_text_kept(offer.transfer_id);
  if (already_kept) {
    // Named: a temporary with a destructor made inside a co_await expression is destroyed twice by GCC 12.
    wire::Msg answer = wire::Msg::OfferAnswer{.accepted = true, .complete = true};
    auto told = co_await write_msg(control, std::move(answer));
    if (!told) co_return told;
    co_await linger(clock_, connection, kTextCloseWaitAfterEnd);
    co_return Result<void>{};
  }

  // Has to be decided before the Exchange is built, which moves `peer` and `guest_session` away.
  const intake::ReceiveDecision decided =
      intake::decide(settings(), peer, guest_session.has_value(), /*is_text=*/true, size, 0);
  Exchange x{.reception = *this,
             .clock = clock_,
             .transfers = transfers_,
             .history = history_,
             .texts = texts_,
             .events = events_,
             .pool = pool(),
             .connection = connection,
             .control = std::move(control),
             .peer = std::move(peer),
             .offer = std::move(offer),
             .guest_session = std::move(guest_session),
             .ctl = nullptr,
             .decision = std::nullopt,
             .auto_accepted = decided.kind != intake::ReceiveDecision::Kind::ask,
             .size = size};
  records::TransferInfo info = text_record(x, decided);
  auto registered = transfers_.register_incoming(info, connection);
  if (!registered) co_return std::move(registered).error();
  x.ctl = registered->ctl;
  x.decision = std::move(registered->decision);
  if (x.guest_session) guests_.note_transfer(*x.guest_session, x.ctl->id);

  // Sent before run() starts to wait, so the user can see the question that ask() needs answered.
  // Texts accepted automatically are announced too, marked as such.
  emit(records::Offer{.transfer = x.ctl->snapshot(), .top_level = {}, .auto_accepted = x.auto_accepted});
  Result<void> result = co_await x.run();
  // The sender is told before conclude(), which may hand the connection to finish_transfer.
  co_await tell_sender(connection, x.control, x.ctl, result);
  x.conclude(result);
  co_return result;
}

// Returns the text only when every check has passed; a failure at any point drops what was read so
// far.
awaitable<Result<TextStream>> Reception::read_text_stream(quic::Connection& connection, const std::string& transfer_id,
                                                          std::uint64_t size) {
  auto opened = co_await connection.accept_uni();
  if (!opened) co_return peer::connection_error(opened.error());
  quic::Stream stream = std::move(*opened);
  const auto executor = co_await boost::asio::this_coro::executor;
  peer::ReadLimit reads(clock_, kReadLimit, executor);

  // The offer holds the id as text, while the header is compared in parsed form. An id that does
  // not parse can match no stream, hence the same fault as a mismatch.
  const std::optional<sending::TransferId> id = wire::parse_transfer_id(transfer_id);
  if (!id) co_return text_protocol("file stream for another file");
  const OfferedFile offered{.transfer_id = *id, .file_index = 0, .size = size};
  auto header = co_await read_file_header(reads, stream, offered);
  if (!header) co_return std::move(header).error();
  auto hashes = co_await read_chunk_list(reads, stream, *header, kSubject);
  if (!hashes) co_return std::move(hashes).error();

  TextStream out{.bytes = {}, .file_root = header->file_root};
  out.bytes.reserve(size);
  std::uint64_t remaining = size;
  for (const wire::manifest::Root& hash : *hashes) {
    // The last chunk may be shorter: 2500 bytes in chunks of 1000 are read as 1000, 1000 and 500.
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, header->chunk_size));
    std::vector<std::uint8_t> chunk(n, 0);
    // Named: paced_read's default stop signal would be a temporary of the co_await expression, which
    // GCC 12 destroys twice.
    async::StopSignal never;
    if (auto got = co_await paced_read(reads, stream, chunk, std::move(never)); !got) {
      co_return std::move(got).error();
    }
    // Checked before the append, so `out.bytes` holds verified chunks only.
    if (auto verified = verify_chunk(chunk, hash, kSubject); !verified) co_return std::move(verified).error();
    out.bytes.append(chunk.begin(), chunk.end());
    remaining -= n;
  }
  if (auto end = co_await read_stream_end(reads, stream, kSubject); !end) co_return std::move(end).error();
  co_return out;
}

}  // namespace marn::reception
