/*
 * Tests the router protocols PCP and NAT-PMP at two levels. The wire tests compare requests byte
 * for byte and feed hand-built answers to the parsers. The ask tests run the whole exchange,
 * `map`, over loopback UDP against a scripted router, through map_against, which moves a manual
 * clock once the sockets fall silent. The answer builders at the top serve both levels: they make
 * a good answer by default, and a test spoils one field or size to see how it is taken.
 */
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include "daemon/core/portmap/ask.h"
#include "daemon/core/portmap/wire.h"
#include "tests/core/portmap/scripted_router.h"

namespace marn::portmap {
namespace {

using namespace std::chrono_literals;
using test::Datagram;
namespace asio = boost::asio;

// 47470 is 0xB96E, the byte pair that shows up in the expected requests.
constexpr std::uint16_t kPort = 47470;
constexpr Nonce kNonce = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
constexpr Ipv4 kClient = {192, 168, 1, 20};

// Writes the low 16 bits in network order and drops the rest, so put32 can pass either half: 3600
// becomes 0, 0, 0x0E, 0x10. The datagram must already reach past the written bytes.
void put16(Datagram& d, std::size_t at, std::uint32_t v) {
  d[at] = static_cast<std::uint8_t>(v >> 8);
  d[at + 1] = static_cast<std::uint8_t>(v);
}
void put32(Datagram& d, std::size_t at, std::uint32_t v) {
  put16(d, at, v >> 16);
  put16(d, at + 2, v & 0xFFFF);
}

// A PCP MAP answer whose defaults grant what was asked for: UDP (protocol 17), kPort on both
// sides, the nonce of the request. Tests change single members before calling bytes().
struct PcpAnswer {
  std::uint8_t result = 0;
  std::uint32_t lifetime = 7200;
  Nonce nonce = kNonce;
  std::uint8_t protocol = 17;
  std::uint16_t internal = kPort;
  std::uint16_t external = kPort;
  std::vector<std::uint8_t> address = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 203, 0, 113, 9};
  // Must be at least 60, as bytes() writes up to offset 59. A larger size adds zeros at the end.
  std::size_t size = 60;

  Datagram bytes() const {
    Datagram d(size);
    d[0] = 2;
    d[1] = 129;
    d[3] = result;
    put32(d, 4, lifetime);
    put32(d, 8, 1234);  // epoch, not read
    std::copy(nonce.begin(), nonce.end(), d.begin() + 24);
    d[36] = protocol;
    put16(d, 40, internal);
    put16(d, 42, external);
    std::copy(address.begin(), address.end(), d.begin() + 44);
    return d;
  }
};

Datagram nat_pmp_address(std::uint16_t result, std::size_t size = 12, Ipv4 address = {203, 0, 113, 9},
                         std::uint8_t opcode = 128) {
  // Built with at least the full 12 bytes and cut to `size` afterwards, so the writes stay inside
  // the buffer for sizes such as 3 or 8; 13 adds a zero byte. Opcode 128 is the response to opcode
  // 0, and byte 0 stays 0, the NAT-PMP version.
  Datagram d(std::max<std::size_t>(size, 12));
  d[1] = opcode;
  put16(d, 2, result);
  std::copy(address.begin(), address.end(), d.begin() + 8);
  d.resize(size);
  return d;
}

Datagram nat_pmp_map(std::uint16_t result, std::uint16_t external = kPort, std::uint32_t lifetime = 3600,
                     std::size_t size = 16, std::uint16_t internal = kPort) {
  // Same approach as for the address answer, with 16 as the full size. 129 is the response to
  // opcode 1, the UDP mapping.
  Datagram d(std::max<std::size_t>(size, 16));
  d[1] = 129;
  put16(d, 2, result);
  put16(d, 8, internal);
  put16(d, 10, external);
  put32(d, 12, lifetime);
  d.resize(size);
  return d;
}

TEST(PortMapWire, RequestsByteForByte) {
  const auto pcp = wire::pcp_map_request(kClient, kNonce, kPort, 1800);
  const Datagram expected_pcp = {2,    1,    0,    0,    0, 0, 0x07, 0x08, 0, 0, 0, 0, 0,    0,    0,
                                 0,    0,    0,    0xFF, 0xFF, 192, 168, 1, 20, 1, 2, 3, 4, 5, 6,
                                 7,    8,    9,    10,   11, 12, 17, 0, 0, 0, 0xB9, 0x6E, 0xB9, 0x6E, 0,
                                 0,    0,    0,    0,    0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0};
  EXPECT_EQ(Datagram(pcp.begin(), pcp.end()), expected_pcp);
  const auto release = wire::pcp_map_request(kClient, kNonce, kPort, 0);
  // A release differs from the request in two places: lifetime 0 and no suggested external port.
  // Nonce, protocol and internal port must stay, since they name the mapping to delete.
  Datagram expected_release = expected_pcp;
  put32(expected_release, 4, 0);
  put16(expected_release, 42, 0);
  EXPECT_EQ(Datagram(release.begin(), release.end()), expected_release);

  const auto address = wire::nat_pmp_address_request();
  EXPECT_EQ(Datagram(address.begin(), address.end()), (Datagram{0, 0}));
  // RFC 6886 section 3.3: version, opcode 1 (UDP), reserved, internal, suggested, lifetime.
  const auto map = wire::nat_pmp_map_request(kPort, 1800);
  EXPECT_EQ(Datagram(map.begin(), map.end()), (Datagram{0, 1, 0, 0, 0xB9, 0x6E, 0xB9, 0x6E, 0, 0, 0x07, 0x08}));
  // Here too a release keeps the internal port, while the suggested port and the lifetime become
  // 0.
  const auto unmap = wire::nat_pmp_map_request(kPort, 0);
  EXPECT_EQ(Datagram(unmap.begin(), unmap.end()), (Datagram{0, 1, 0, 0, 0xB9, 0x6E, 0, 0, 0, 0, 0, 0}));
}

TEST(PortMapWire, PcpAnswerSizesAndFields) {
  PcpAnswer answer;
  auto parsed = wire::parse_pcp_map(answer.bytes());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->lifetime, 7200u);
  EXPECT_EQ(parsed->external_address, (Ipv4{203, 0, 113, 9}));
  answer.size = 1100;
  EXPECT_TRUE(wire::parse_pcp_map(answer.bytes())) << "the longest answer";
  // 62 is not a multiple of four and 1104 is above the limit of 1100. 56 is passed over in the
  // loop because bytes() cannot build an answer that short.
  for (std::size_t size : {56u, 62u, 1104u}) {
    answer.size = size;
    if (size < 60) continue;
    EXPECT_FALSE(wire::parse_pcp_map(answer.bytes())) << size;
  }
  EXPECT_FALSE(wire::parse_pcp_map(Datagram(56, 0)));
  Datagram wrong_version = PcpAnswer{}.bytes();
  wrong_version[0] = 1;
  EXPECT_FALSE(wire::parse_pcp_map(wrong_version));
  Datagram wrong_opcode = PcpAnswer{}.bytes();
  wrong_opcode[1] = 130;  // PEER
  EXPECT_FALSE(wire::parse_pcp_map(wrong_opcode));
  // Opcode 1 without the 128 bit is a request, which must not be read as an answer.
  Datagram request_bit_clear = PcpAnswer{}.bytes();
  request_bit_clear[1] = 1;
  EXPECT_FALSE(wire::parse_pcp_map(request_bit_clear));
  // An IPv6 external address still parses, but leaves the address empty. Refusing such a grant is
  // up to `map`, as the case "IPv6 external" shows.
  PcpAnswer v6;
  v6.address = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5};
  EXPECT_EQ(wire::parse_pcp_map(v6.bytes())->external_address, std::nullopt);
}

TEST(PortMapWire, NatPmpAnswers) {
  EXPECT_EQ(wire::read_nat_pmp_address(nat_pmp_address(0)), (wire::NatPmpAddress{0, Ipv4{203, 0, 113, 9}}));
  // An error may come shorter than 12 bytes and then has no address, while the same 8 bytes with
  // result 0, on the next line, are no answer.
  EXPECT_EQ(wire::read_nat_pmp_address(nat_pmp_address(3, 8)), (wire::NatPmpAddress{3, std::nullopt}));
  EXPECT_EQ(wire::read_nat_pmp_address(nat_pmp_address(0, 8)), std::nullopt);
  // Opcode 129 with an error is accepted at four bytes: it is what a router that knows only
  // NAT-PMP can send back to a PCP request, whose second byte is 1.
  EXPECT_EQ(wire::read_nat_pmp_address(nat_pmp_address(1, 4, {}, 129)), (wire::NatPmpAddress{1, std::nullopt}));
  EXPECT_EQ(wire::read_nat_pmp_address(nat_pmp_address(0, 12, {}, 129)), std::nullopt) << "another opcode";
  // Three bytes end in the middle of the result code, which fills bytes 2 and 3.
  EXPECT_EQ(wire::read_nat_pmp_address(nat_pmp_address(0, 3)), std::nullopt);
  EXPECT_EQ(wire::read_nat_pmp_address(nat_pmp_address(0, 13)), std::nullopt);
  // The exact length matters for success alone: 13 bytes with result 0 are dropped above, with
  // result 2 they count as an error.
  EXPECT_EQ(wire::read_nat_pmp_address(nat_pmp_address(2, 13)), (wire::NatPmpAddress{2, std::nullopt}));
  EXPECT_EQ(wire::read_nat_pmp_address(nat_pmp_address(0, 12, {}, 127)), std::nullopt) << "a request";

  // The parser is given the internal port and drops an answer for another one, as the last line
  // with kPort + 1 shows. Lengths other than 16 fail with result 0, and so does result 1 at full
  // length.
  EXPECT_EQ(wire::read_nat_pmp_map(nat_pmp_map(0, 40000, 3600), kPort), (wire::NatPmpMapAnswer{0, 40000, 3600}));
  EXPECT_EQ(wire::read_nat_pmp_map(nat_pmp_map(1), kPort), std::nullopt);
  EXPECT_EQ(wire::read_nat_pmp_map(nat_pmp_map(0, kPort, 3600, 17), kPort), std::nullopt);
  EXPECT_EQ(wire::read_nat_pmp_map(nat_pmp_map(0, kPort, 3600, 15), kPort), std::nullopt);
  EXPECT_EQ(wire::read_nat_pmp_map(nat_pmp_map(0, kPort, 3600, 16, kPort + 1), kPort), std::nullopt);
}

// Time in `map` moves only when nothing else does: a round runs one handler of the exchange
// or, once no datagram moved for kSilence, advances the clock by a time-out. An answer on its
// way wakes the loop however slow the machine, so each case meets the same time-outs; a real
// time-out of a few milliseconds now and then expired before an answer sent in time was read.
constexpr std::chrono::milliseconds kTimeout = 250ms;
// Real time, unlike kTimeout, which is counted on the manual clock.
constexpr std::chrono::milliseconds kSilence = 30ms;

// One `map` against a scripted router; `requests` gets what the router received, the request
// left unanswered at the end among them.
Expected<Grant, Failure> map_against(const test::ScriptedRouter::Script& script, std::optional<PortMapProtocol> in_use,
                                     std::vector<Datagram>* requests = nullptr, bool from_elsewhere = false) {
  asio::io_context io;
  test::ScriptedRouter router(io, script);
  // Makes the router send its answers from a socket other than the one asked.
  if (from_elsewhere) router.answer_from_elsewhere();
  // Port 0 lets the system pick a free one.
  Udp::socket socket(io, Udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  async::ManualClock clock;
  std::optional<Expected<Grant, Failure>> outcome;
  // Two time-outs mean two tries per request. With `in_use` empty PCP is tried first and NAT-PMP
  // after it; a protocol set there is the one that is asked.
  MapRequest request{.client = kClient,
                     .internal_port = kPort,
                     .nonce = kNonce,
                     .lifetime = 1800,
                     .timeouts = {kTimeout, kTimeout},
                     .in_use = in_use};
  // The coroutine refers to locals of this function, so the loop that runs it has to stay in here
  // with them.
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { outcome.emplace(co_await map(clock, socket, router.address(), request)); },
      asio::detached);
  for (int round = 0; round < 1000 && !outcome; ++round) {
    // A return of 0 means no handler ran for 30 ms, so the exchange is waiting on the clock. One
    // advance ends exactly one time-out, which keeps the number of tries the same in each run.
    if (io.run_one_for(kSilence) == 0) clock.advance(kTimeout);
  }
  if (requests) {
    // The last request may still be on its way to the router when `map` has given up.
    for (int round = 0; round < 1000 && io.run_one_for(kSilence) > 0; ++round) {}
    *requests = router.requests();
  }
  // No expected outcome in these tests has the state `off` or this message, so a hung exchange
  // cannot pass for a wanted failure.
  if (!outcome) return Failure{"the test timed out", PortMappingState::off};
  return std::move(*outcome);
}

// Length is enough to sort requests here: 60 bytes for PCP, 2 for the NAT-PMP address, 12 for the
// NAT-PMP mapping.
bool is_pcp(const Datagram& d) { return d.size() == 60; }
bool is_address(const Datagram& d) { return d.size() == 2; }

// A router that answers NAT-PMP fully and PCP as `pcp` says.
test::ScriptedRouter::Script nat_pmp_router(std::vector<Datagram> pcp, Datagram address = nat_pmp_address(0),
                                            Datagram mapped = nat_pmp_map(0, 40000, 3600)) {
  // Captures by value, because the script is called after the parameters are gone. An empty `pcp`
  // means silence, not an empty datagram.
  return [=](const Datagram& d, std::size_t) -> std::vector<Datagram> {
    if (is_pcp(d)) return pcp;
    if (is_address(d)) return {address};
    return {mapped};
  };
}

// Knows nothing but PCP: NAT-PMP requests stay unanswered, so a fallback against this router ends
// in silence.
test::ScriptedRouter::Script pcp_router(std::vector<Datagram> answers) {
  return [=](const Datagram& d, std::size_t) -> std::vector<Datagram> {
    return is_pcp(d) ? answers : std::vector<Datagram>{};
  };
}

Failure fails(std::string message, PortMappingState state) { return Failure{std::move(message), state}; }

constexpr const char* kNoAnswer = "the router did not answer: it does not offer port mapping, or it is switched off there";

TEST(PortMapAsk, OutcomeOfEveryAnswer) {
  // The two grants differ in port and lifetime as well as protocol, so a case cannot pass with the
  // other protocol's values.
  const Grant pcp_grant{PortMapProtocol::pcp, {203, 0, 113, 9}, kPort, 7200};
  const Grant nat_pmp_grant{PortMapProtocol::nat_pmp, {203, 0, 113, 9}, 40000, 3600};
  // Starts from a good answer and changes one thing, which ties the outcome of a case to that
  // change.
  const auto other = [](auto change) {
    PcpAnswer a;
    change(a);
    return a.bytes();
  };
  // Flips the lowest bit, turning the first nonce byte from 1 into 0. This answer and the next two
  // belong to another exchange and must count as silence, not as an error.
  const Datagram wrong_nonce = other([](PcpAnswer& a) { a.nonce[0] ^= 1; });
  const Datagram wrong_port = other([](PcpAnswer& a) { a.internal = kPort + 1; });
  const Datagram wrong_protocol = other([](PcpAnswer& a) { a.protocol = 6; });
  const Datagram with_result = other([](PcpAnswer& a) { a.result = 11; });
  const auto result = [&](std::uint8_t code) { return other([code](PcpAnswer& a) { a.result = code; }); };
  const Failure no_address = fails("the router named no usable external address", PortMappingState::failed);

  struct Case {
    const char* what;
    test::ScriptedRouter::Script script;
    std::optional<PortMapProtocol> in_use;
    Expected<Grant, Failure> expected;
  };
  // The state separates two kinds of failure. `unsupported` goes with silence, an unknown version
  // and results that refuse the operation or protocol (PCP 4 and 9, NAT-PMP 5). Other results,
  // such as PCP 11 or an unknown 200, and grants without a usable address, port or lifetime give
  // `failed`. "IPv6 external" clears one 0xFF of the mapped prefix, which is enough to make the
  // address IPv6.
  const Case cases[] = {
      {"PCP grant", pcp_router({PcpAnswer{}.bytes()}), std::nullopt, pcp_grant},
      {"PCP result 1 falls back", nat_pmp_router({result(1)}), std::nullopt, nat_pmp_grant},
      {"PCP answered in NAT-PMP", nat_pmp_router({nat_pmp_address(1, 4, {}, 129)}), std::nullopt, nat_pmp_grant},
      {"PCP silent falls back", nat_pmp_router({}), std::nullopt, nat_pmp_grant},
      {"NAT-PMP in use skips PCP", nat_pmp_router({PcpAnswer{}.bytes()}), PortMapProtocol::nat_pmp, nat_pmp_grant},
      {"PCP in use never falls back", nat_pmp_router({}), PortMapProtocol::pcp,
       fails(kNoAnswer, PortMappingState::unsupported)},
      {"foreign answers only", pcp_router({wrong_nonce, wrong_port, wrong_protocol}), PortMapProtocol::pcp,
       fails(kNoAnswer, PortMappingState::unsupported)},
      {"foreign answers before the right one", pcp_router({wrong_nonce, wrong_port, PcpAnswer{}.bytes()}),
       std::nullopt, pcp_grant},
      {"IPv6 external", pcp_router({other([](PcpAnswer& a) { a.address[10] = 0; })}), std::nullopt, no_address},
      {"external port 0", pcp_router({other([](PcpAnswer& a) { a.external = 0; })}), std::nullopt, no_address},
      {"external 0.0.0.0",
       pcp_router({other([](PcpAnswer& a) { std::fill(a.address.begin() + 12, a.address.end(), 0); })}),
       std::nullopt, no_address},
      {"lifetime 0", pcp_router({other([](PcpAnswer& a) { a.lifetime = 0; })}), std::nullopt,
       fails("the router granted no time", PortMappingState::failed)},
      {"lifetime 2^32-1 is granted as is", pcp_router({other([](PcpAnswer& a) { a.lifetime = 0xFFFFFFFF; })}),
       std::nullopt, Grant{PortMapProtocol::pcp, {203, 0, 113, 9}, kPort, 0xFFFFFFFF}},
      {"PCP 11", pcp_router({with_result}), std::nullopt,
       fails("the router said: cannot provide the external address (PCP 11)", PortMappingState::failed)},
      {"PCP 4", pcp_router({result(4)}), std::nullopt,
       fails("the router said: unsupported operation (PCP 4)", PortMappingState::unsupported)},
      {"PCP 9", pcp_router({result(9)}), std::nullopt,
       fails("the router said: unsupported protocol (PCP 9)", PortMappingState::unsupported)},
      {"PCP 200", pcp_router({result(200)}), std::nullopt,
       fails("the router said: unknown result code (PCP 200)", PortMappingState::failed)},
      {"NAT-PMP address 8 bytes result 3", nat_pmp_router({}, nat_pmp_address(3, 8)), std::nullopt,
       fails("the router said: network failure (NAT-PMP 3)", PortMappingState::failed)},
      {"NAT-PMP address 8 bytes result 0 is no answer", nat_pmp_router({}, nat_pmp_address(0, 8)), std::nullopt,
       fails(kNoAnswer, PortMappingState::unsupported)},
      {"NAT-PMP unsupported version", nat_pmp_router({}, nat_pmp_address(1)), std::nullopt,
       fails("the router speaks neither PCP nor NAT-PMP in a version this app knows", PortMappingState::unsupported)},
      {"NAT-PMP address 0.0.0.0", nat_pmp_router({}, nat_pmp_address(0, 12, {0, 0, 0, 0})), std::nullopt,
       no_address},
      {"NAT-PMP map result 1 and 17 bytes ignored",
       [](const Datagram& d, std::size_t) -> std::vector<Datagram> {
         // The address step succeeds here, so the final silence can come only from the mapping
         // step.
         if (is_address(d)) return {nat_pmp_address(0)};
         if (is_pcp(d)) return {};
         // Both datagrams are ones read_nat_pmp_map drops: result 1, and a success of 17 bytes in
         // place of 16.
         return {nat_pmp_map(1), nat_pmp_map(0, kPort, 3600, 17)};
       },
       std::nullopt, fails(kNoAnswer, PortMappingState::unsupported)},
      {"NAT-PMP map 5", nat_pmp_router({}, nat_pmp_address(0), nat_pmp_map(5)), std::nullopt,
       fails("the router said: unsupported operation (NAT-PMP 5)", PortMappingState::unsupported)},
      {"NAT-PMP map 2", nat_pmp_router({}, nat_pmp_address(0), nat_pmp_map(2)), std::nullopt,
       fails("the router said: not authorized or refused (NAT-PMP 2)", PortMappingState::failed)},
      {"NAT-PMP map 77", nat_pmp_router({}, nat_pmp_address(0), nat_pmp_map(77)), std::nullopt,
       fails("the router said: unknown result code (NAT-PMP 77)", PortMappingState::failed)},
      {"NAT-PMP port 0", nat_pmp_router({}, nat_pmp_address(0), nat_pmp_map(0, 0)), std::nullopt,
       fails("the router granted nothing", PortMappingState::failed)},
      {"NAT-PMP lifetime 0", nat_pmp_router({}, nat_pmp_address(0), nat_pmp_map(0, kPort, 0)), std::nullopt,
       fails("the router granted nothing", PortMappingState::failed)},
  };
  for (const Case& c : cases) {
    auto got = map_against(c.script, c.in_use);
    // Has to end the test on a mismatch, since the branches below read the grant or the error of
    // both sides.
    ASSERT_EQ(got.ok(), c.expected.ok()) << c.what << ": " << (got.ok() ? "granted" : got.error().message);
    if (got.ok()) {
      EXPECT_EQ(*got, *c.expected) << c.what;
    } else {
      EXPECT_EQ(got.error(), c.expected.error()) << c.what;
    }
  }
}

TEST(PortMapAsk, TriesOncePerTimeoutAndNeverFallsBackWhilePcpIsInUse) {
  // Filled anew by each map_against call, so the second count does not include the first two
  // requests.
  std::vector<Datagram> requests;
  (void)map_against(nat_pmp_router({}), PortMapProtocol::pcp, &requests);
  ASSERT_EQ(requests.size(), 2u) << "one per time-out";
  EXPECT_TRUE(is_pcp(requests[0]) && is_pcp(requests[1]));

  (void)map_against(nat_pmp_router({}), std::nullopt, &requests);
  // PCP uses up both time-outs; the two NAT-PMP steps are answered at the first try, which makes 2
  // + 1 + 1.
  ASSERT_EQ(requests.size(), 4u) << "two PCP tries, then the address and the mapping";
  EXPECT_TRUE(is_address(requests[2]));
  // 12 bytes is the mapping request, sent after the address has been answered.
  EXPECT_EQ(requests[3].size(), 12u);
}

// The answer is correct in its content and differs from an accepted one just in the port it was
// sent from. It counts as silence, so both tries are made and the message is that of a router that
// did not answer.
TEST(PortMapAsk, AnswerFromAnotherPortOfTheRouterIsIgnored) {
  std::vector<Datagram> requests;
  auto got = map_against(pcp_router({PcpAnswer{}.bytes()}), PortMapProtocol::pcp, &requests, true);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message, kNoAnswer);
  EXPECT_EQ(requests.size(), 2u);
}

}  // namespace
}  // namespace marn::portmap
