#pragma once
// The reception concern's object: receiving a transfer (an offer, its files, a text), concluding
// it, the sender's forget notices and superseding an earlier attempt, with what they touch given
// by its constructor.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/async/blocking.h"
#include "daemon/async/channel.h"
#include "daemon/async/watch.h"
#include "daemon/async/task.h"
#include "daemon/common/ids.h"
#include "daemon/common/result.h"
#include "daemon/core/identity/trust_store.h"
#include "daemon/core/node/holder.h"
#include "daemon/core/node/limiter.h"
#include "daemon/core/records/events.h"
#include "daemon/core/reception/receive.h"
#include "daemon/core/reception/receive_file.h"
#include "daemon/core/reception/small_writes.h"
#include "daemon/core/reception/supersede.h"
#include "daemon/core/reception/text.h"
#include "daemon/core/store/settings.h"
#include "daemon/core/transfer/ctl.h"
#include "daemon/quic/connection.h"
#include "daemon/quic/stream.h"

namespace marn::async {
class Clock;
}  // namespace marn::async

namespace marn::intake {
struct ReceiveDecision;
class Throttle;
}  // namespace marn::intake

namespace marn::node {
class CurrentSettings;
class Node;
struct Runtime;
}  // namespace marn::node

namespace marn::guest {
class Guests;
}  // namespace marn::guest

namespace marn::history {
class History;
}  // namespace marn::history

namespace marn::peer {
class ReadLimit;
}  // namespace marn::peer

namespace marn::text {
class Texts;
}  // namespace marn::text

namespace marn::transfer {
class TransferList;
}  // namespace marn::transfer

namespace marn::trust {
class Trust;
}  // namespace marn::trust

namespace marn::wire {
class OfferCollector;
}  // namespace marn::wire

namespace marn::reception {

struct OfferedFile;
struct RegisteredOffer;

class Reception {
public:
  // `data_dir`: journals and staging folders; `settings`: the receiving folder, the policy and
  // the receive limit; `events`: offers and received texts announced; `runtime` and `tasks`:
  // the blocking pool and the later pool work it runs; `receive_throttle` and `text_limit`: the
  // node's limiters of received data and texts; the transfer list, trust, guests, history and
  // texts it calls. Everything referenced lives in the node's state block beside it. A receive,
  // a text, a forget notice and a take-up hold the block through `holder` while they run, as
  // the node handle held it before; pool work owns what it touches.
  Reception(const std::filesystem::path& data_dir, const node::CurrentSettings& settings, async::Clock& clock,
            async::Channel<records::Event>& events, const node::Runtime& runtime, async::TaskGroup& tasks,
            intake::Throttle& receive_throttle, node::Limiter<DeviceId>& text_limit, transfer::TransferList& transfers,
            trust::Trust& trust, guest::Guests& guests, history::History& history, text::Texts& texts,
            node::Holder holder);
  Reception(const Reception&) = delete;
  Reception& operator=(const Reception&) = delete;

  // Reads the offer (after at most one "forget"), checks it and receives the transfer.
  boost::asio::awaitable<Result<void>> receive(ReceiveSession session);

  // The rest of a text offer's exchange on `control` (the transfer's session stream). With a
  // guest session id the connection is that session's own: it is neither waited on nor closed
  // here. Errors before the transfer is registered leave no record; once registered, the
  // transfer is ended here and the error is only returned.
  boost::asio::awaitable<Result<void>> receive_text(quic::Connection connection, quic::Stream control,
                                                    identity::TrustedDevice peer, TextOffer offer, bool can_resume,
                                                    std::optional<std::string> guest_session);
  // The text's bytes and its file root, read from the next file stream of `connection`.
  boost::asio::awaitable<Result<TextStream>> read_text_stream(quic::Connection& connection,
                                                              const std::string& transfer_id, std::uint64_t size);

  // The sender's forget notice: at most the first 256 ids, in message order; a malformed id is
  // passed over, and a journal of another device or of a guest session is left alone. Discards
  // run one after another on the blocking pool.
  boost::asio::awaitable<void> forget_transfers(std::vector<std::string> ids, DeviceId peer);

  // The claim on `id` from `device`, once no other offer of it holds one; nullopt when one
  // still does after the same time an earlier attempt is given to end.
  boost::asio::awaitable<std::optional<TakeUpClaim>> claim_take_up(std::string id, DeviceId device);
  // True when the device had no earlier attempt of `id` running, or it ended in time.
  boost::asio::awaitable<bool> release_earlier_attempt(std::string id, DeviceId device);

  // Places the completely received files of a stopped transfer into its receiving folder. On
  // failure the staging folder stays registered, so finishing removes it.
  boost::asio::awaitable<void> keep_complete_files(const transfer::CtlPtr& ctl);
  // Settles the staged data after `result`, finishes the record and gives the result back.
  // Before a registered transfer that failed ends its connection: the sender reads the error,
  // unless it knows already (declined, its own cancel) or the connection has ended.
  boost::asio::awaitable<void> tell_sender(quic::Connection& connection, quic::Stream& stream,
                                           const transfer::CtlPtr& ctl, const Result<void>& result);
  boost::asio::awaitable<Result<void>> conclude_incoming(ReceiveSession& session, const transfer::CtlPtr& ctl,
                                                         bool keeps_journal, const Result<void>& result);

  // Reads one file stream to its end into the staging folder and gives the file's root; every
  // read has the limit of `reads` ("timeout: file header", "chunk list", "file data", "end of
  // file stream"). On failure the staged file stays as written so far and the control block
  // still names it.
  boost::asio::awaitable<Result<wire::manifest::Root>> receive_file(const std::optional<ResumeHint>& hint,
                                                                    transfer::TransferCtl& ctl, peer::ReadLimit& reads,
                                                                    quic::Stream& stream, const wire::Entry& entry,
                                                                    const FileTarget& target,
                                                                    boost::asio::thread_pool& pool);
  // Reads one file stream of at most kWholeFileBytes to its end, with the checks and reads of
  // receive_file; nothing is written.
  boost::asio::awaitable<Result<WholeFile>> receive_whole(transfer::TransferCtl& ctl, peer::ReadLimit& reads,
                                                          quic::Stream& stream, const wire::Entry& entry,
                                                          const OfferedFile& offered);
  // Fills the whole buffer from the stream at the node's receive limit, read again for every
  // piece. Each piece has the limit of `reads` ("timeout: file data"). A raised `stop` ends it
  // between pieces: data the transport still holds for a closed connection is not worth the wait.
  boost::asio::awaitable<Result<void>> paced_read(peer::ReadLimit& reads, quic::Stream& stream,
                                                  std::span<std::uint8_t> buffer,
                                                  async::StopSignal stop = async::StopSignal{});
  // The modification time a received file of `entry` is given as it closes, if any: the sent
  // one, when the settings keep it and it does not lie too far ahead.
  std::optional<timespec> mtime_to_keep(const wire::Entry& entry) const;

private:
  // The steps of an offer of files up to its registering (receive.cpp).
  struct TakenUp;  // what became of an earlier attempt's journal
  boost::asio::awaitable<Result<wire::Msg>> read_offer_msg(quic::Stream& stream) const;
  boost::asio::awaitable<Result<wire::Msg>> offer_step(quic::Stream& stream, std::string_view label) const;
  boost::asio::awaitable<Result<wire::Msg>> collect_entries(ReceiveSession& s, wire::OfferCollector& collector,
                                                            transfer::PendingOffer& pending) const;
  boost::asio::awaitable<Result<ValidOffer>> read_offer(ReceiveSession& s);
  // What the policy makes of an offer of `total_bytes` as things stand now.
  intake::ReceiveDecision policy_now(const ReceiveSession& s, std::uint64_t total_bytes) const;
  boost::asio::awaitable<Result<TakenUp>> take_up_journal(ReceiveSession& s, const ValidOffer& v,
                                                          const std::string& hash) const;
  std::vector<std::string> earlier_saved_names(const std::string& transfer_id) const;
  void record_answered(ReceiveSession& s, ValidOffer& v, std::vector<std::string> saved) const;
  // A registered offer of files from its announcement to the sender being told the result
  // (receive_registered.cpp); what becomes of the staged data on failure is the caller's.
  boost::asio::awaitable<Result<void>> receive_registered(ReceiveSession& session, RegisteredOffer& offer);

  store::Settings settings() const;
  void emit(records::Event event) const;
  boost::asio::thread_pool& pool() const;
  // Blocking work on the pool, awaited.
  template <class F>
  boost::asio::awaitable<std::invoke_result_t<F&>> on_pool(F work) const {
    return async::run_blocking(pool(), std::move(work));
  }

  const std::filesystem::path& data_dir_;
  const node::CurrentSettings& settings_;
  async::Clock& clock_;
  async::Channel<records::Event>& events_;
  const node::Runtime& runtime_;
  async::TaskGroup& tasks_;
  intake::Throttle& receive_throttle_;
  node::Limiter<DeviceId>& text_limit_;
  transfer::TransferList& transfers_;
  trust::Trust& trust_;
  guest::Guests& guests_;
  history::History& history_;
  text::Texts& texts_;
  node::Holder holder_;
};

// The node's, built with it by the composition root (daemon/core/ops/compose.h), for callers
// that still hold the node.
Reception& reception(const node::Node& node);

}  // namespace marn::reception
