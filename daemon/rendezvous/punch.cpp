/*
 * Runs the signalling by which two devices swap address candidates in sealed notes. One side
 * offers; the other answers, keeps the offered candidates and waits for an acknowledgement.
 * wait_loop receives and checks each message and sends its replies through post. Progress lives in
 * the caller's Meeting, so both must be given the same one.
 */
#include "daemon/rendezvous/punch.h"

namespace marn::rendezvous::punch {

using boost::asio::awaitable;

std::uint64_t now_unix_ms(const async::Clock& clock) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.wall_now().time_since_epoch()).count();
  // A clock before 1970 gives a negative count, which the cast would turn into a huge time.
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

awaitable<SignalResult<void>> post(Conn& conn, Meeting& meeting, const PunchMsg& message, const async::Clock& clock) {
  // Note times strictly rise even if the clock steps back: with last_note_ts 5000 and the clock at
  // 4990, this note gets 5001.
  const std::uint64_t ts = std::max(now_unix_ms(clock), meeting.last_note_ts + 1);
  meeting.last_note_ts = ts;
  auto note = meeting.link.seal_value(message, ts);
  if (!note) co_return std::move(note).error();
  // Named, not braced inside the co_await: GCC 12 would destroy the temporary twice.
  const ClientMsg post_note{client::Post{meeting.link.outbox(), std::move(*note)}};
  co_return co_await conn.send(post_note);
}

PunchMsg own_offer(const Meeting& meeting) { return punch_msg::Offer{meeting.attempt, meeting.candidates}; }

awaitable<SignalResult<Outcome>> wait_loop(Conn& conn, Meeting& meeting, const async::Clock& clock) {
  while (true) {
    auto received = co_await conn.recv();
    if (!received) {
      if (received.error().kind() == SignalError::Kind::rate_limited) continue;
      co_return std::move(received).error();
    }
    if (received->get<server::Closed>()) co_return SignalError(SignalError::Kind::restarting);
    const auto* note = received->get<server::Note>();
    // Other message kinds and notes for other mailboxes are skipped, not treated as errors.
    if (!note || note->mailbox != meeting.link.inbox()) continue;
    auto opened = meeting.link.open_value(note->data);
    if (!opened) continue;

    if (const auto* offer = std::get_if<punch_msg::Offer>(&*opened)) {
      if (offer->candidates.size() > kMostCandidates) continue;
      if (meeting.answering) {
        if (meeting.answers_sent >= kMostAnswers) continue;
        ++meeting.answers_sent;
        const PunchMsg answer{punch_msg::Answer{offer->attempt, meeting.attempt, meeting.candidates, kStartInMs}};
        auto sent = co_await post(conn, meeting, answer, clock);
        if (!sent) co_return std::move(sent).error();
        // Set only once the answer is sent. A repeated offer overwrites it, so the acknowledgement
        // settles on the latest offer answered.
        meeting.pending = offer->candidates;
      } else {
        if (meeting.offers_sent >= kMostOffers) continue;
        ++meeting.offers_sent;
        const PunchMsg again = own_offer(meeting);
        if (auto sent = co_await post(conn, meeting, again, clock); !sent) co_return std::move(sent).error();
      }
    } else if (const auto* answer = std::get_if<punch_msg::Answer>(&*opened)) {
      if (meeting.answering || answer->attempt != meeting.attempt || answer->start_in_ms > kLargestStartInMs ||
          answer->candidates.size() > kMostCandidates) {
        continue;
      }
      const PunchMsg ack{punch_msg::Ack{answer->reply}};
      if (auto sent = co_await post(conn, meeting, ack, clock); !sent)
        co_return std::move(sent).error();
      co_return Outcome{answer->candidates, std::chrono::milliseconds(answer->start_in_ms), false};
    } else if (const auto* ack = std::get_if<punch_msg::Ack>(&*opened)) {
      // The Ack must name this side's own attempt, and one that comes before an answered offer
      // finds pending empty.
      if (!meeting.answering || ack->attempt != meeting.attempt || !meeting.pending) continue;
      co_return Outcome{std::move(*meeting.pending), std::chrono::milliseconds(kStartInMs), true};
    }
  }
}

}  // namespace marn::rendezvous::punch
