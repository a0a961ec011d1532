#pragma once
// One pairing over a QUIC connection, the parts both sides share: the opening's messages
// straight on the pairing stream, and the final steps' inputs bound to the connection.
#include <string>

#include <boost/asio/awaitable.hpp>

#include "daemon/core/pairing/final_channel.h"
#include "daemon/core/pairing/exchange.h"
#include "daemon/quic/connection.h"

namespace marn::pairing {

// The opening's peer messages on the pairing stream, before the final steps take it over.
class StreamMessages final : public MessageChannel {
public:
  explicit StreamMessages(quic::Stream stream) : stream_(std::move(stream)) {}
  boost::asio::awaitable<Result<void>> send(const wire::Msg& msg) override;
  boost::asio::awaitable<Result<wire::Msg>> recv() override;

private:
  quic::Stream stream_;
};

// The final steps of a pairing whose opening ran on `connection`: the transcript and the pair
// secret derived with the joiner (the dialing side) first, the carrier taken out of
// `channel`. `start` comes without its transcript. Fails when the exporter does.
Result<FinalSteps> quic_final_steps(const quic::Connection& connection, QuicChannel& channel,
                                             const DeviceId& joiner, const DeviceId& inviter,
                                             const Nonces& nonces, std::string pairing_id,
                                             PairingStart start);

}  // namespace marn::pairing
