#pragma once
// What the QUIC benchmarks share: fresh device identities and endpoints on 127.0.0.1. Any
// failure ends the program with a message.
#include <boost/asio/io_context.hpp>

#include <cstdio>
#include <cstdlib>

#include "daemon/core/identity/identity.h"
#include "daemon/core/peer/tls.h"
#include "daemon/quic/endpoint.h"

namespace marn::bench {

struct BenchIdentity {
  quic::Credentials credentials = quic::Credentials::none();
  quic::DeviceId id{};
};

// A fresh device identity, made and loaded the way the daemon makes and loads its own.
inline BenchIdentity make_identity() {
  auto identity = marn::identity::Identity::generate();
  if (!identity) {
    std::fprintf(stderr, "identity: %s\n", identity.error().message.c_str());
    std::exit(1);
  }
  auto credentials = peer::credentials(identity.value());
  if (!credentials) {
    std::fprintf(stderr, "credentials: %s\n", credentials.error().message.c_str());
    std::exit(1);
  }
  return {std::move(credentials.value()), identity.value().public_key()};
}

inline quic::Endpoint make_endpoint(boost::asio::io_context& io, const quic::Credentials& identity,
                                    quic::EndpointConfig config = {}) {
  auto fd = quic::bind_udp(*quic::SocketAddress::parse("127.0.0.1", 0));
  if (!fd) {
    std::fprintf(stderr, "bind: %s\n", fd.error().message().c_str());
    std::exit(1);
  }
  auto ep = quic::Endpoint::create(io.get_executor(), fd.value(), identity, std::move(config));
  if (!ep) {
    std::fprintf(stderr, "endpoint: %s\n", ep.error().c_str());
    std::exit(1);
  }
  return ep.value();
}

// Two endpoints on 127.0.0.1, each with a context of its own to be run on a thread of its own.
struct EndpointPair {
  explicit EndpointPair(quic::EndpointConfig config = {})
      : server(make_endpoint(server_io, server_id.credentials, config)),
        client(make_endpoint(client_io, client_id.credentials, config)) {}

  BenchIdentity server_id = make_identity();
  BenchIdentity client_id = make_identity();
  boost::asio::io_context server_io;
  boost::asio::io_context client_io;
  quic::Endpoint server;
  quic::Endpoint client;
};

}  // namespace marn::bench
