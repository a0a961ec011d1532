/*
 * Carries the opening's messages on the pairing stream, then turns a finished opening into the
 * input of the final steps. The channel's sender and receiver are moved out last, so a failed
 * transcript export leaves the channel intact.
 */
#include "daemon/core/pairing/pair_quic.h"

#include <utility>

#include "daemon/core/pairing/exporter.h"
#include "daemon/core/pairing/sas.h"
#include "daemon/core/peer/stream.h"

namespace marn::pairing {

boost::asio::awaitable<Result<void>> StreamMessages::send(const wire::Msg& msg) {
  co_return co_await peer::write_msg(stream_, msg);
}

boost::asio::awaitable<Result<wire::Msg>> StreamMessages::recv() { co_return co_await peer::read_msg(stream_); }

Result<FinalSteps> quic_final_steps(const quic::Connection& connection, QuicChannel& channel,
                                             const DeviceId& joiner, const DeviceId& inviter,
                                             const Nonces& nonces, std::string pairing_id,
                                             PairingStart start) {
  auto exported = transcript_export(connection, joiner, inviter);
  if (!exported) return std::move(exported).error();
  FinalSteps steps;
  steps.start = std::move(start);
  // Must follow the move of `start`, which would overwrite the transcript.
  steps.start.transcript = sas::transcript_hash(*exported, joiner, inviter, nonces.joiner, nonces.inviter);
  secure_zero(exported->data(), exported->size());
  // A missing secret is no error here: `pair_secret` stays empty and the steps are still returned.
  if (auto secret = quic_pair_secret(connection, joiner, inviter)) {
    steps.pair_secret = PairSecretGift{SecretBytes(*secret), std::nullopt};
    secure_zero(secret->data(), secret->size());
  }
  steps.pairing_id = std::move(pairing_id);
  steps.connection = connection;
  // After these moves `channel` keeps only `end`, which shares the send half and can still finish
  // the stream.
  steps.sender = std::move(channel.sender);
  steps.receiver = std::move(channel.receiver);
  return steps;
}

}  // namespace marn::pairing
