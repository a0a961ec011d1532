// Junk on the QUIC socket: while a file goes from one real marn-cored to another on loopback,
// 10,000 datagrams that are no QUIC packets (reflector answers for nobody, router answers,
// garbage with QUIC-looking first bytes) arrive at both ends. The file arrives whole.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/sandbox.h"
#include "tests/support/trusted_pair.h"

namespace marn::test {
namespace {

using Datagram = std::vector<std::uint8_t>;

// The kinds of junk, each given as datagram number `i` of its kind.
Datagram junk(std::size_t i, std::mt19937& random) {
  auto noise = [&](std::size_t size) {
    Datagram d(size);
    for (auto& b : d) b = static_cast<std::uint8_t>(random());
    return d;
  };
  switch (i % 8) {
    case 0: {  // a reflector's answer to a request nobody sent
      Datagram d = noise(32);
      const Datagram head = {0x01, 0x01, 0x00, 0x0C, 0x21, 0x12, 0xA4, 0x42};
      std::copy(head.begin(), head.end(), d.begin());
      return d;
    }
    case 1: {  // a PCP answer
      Datagram d = noise(60);
      d[0] = 2;
      d[1] = 129;
      return d;
    }
    case 2:  // a NAT-PMP answer
      return {0, 129, 0, 0, 0, 0, 0, 1, 0xB9, 0x6E, 0xB9, 0x6E, 0, 0, 0x0E, 0x10};
    case 3:  // a long header of garbage
    {
      Datagram d = noise(1200);
      d[0] = static_cast<std::uint8_t>(0xC0 | (d[0] & 0x3F));
      return d;
    }
    case 4: {  // a short header of garbage
      Datagram d = noise(100);
      d[0] = static_cast<std::uint8_t>(0x40 | (d[0] & 0x3F));
      return d;
    }
    case 5:
      return {};
    case 6:
      return noise(1 + i % 128);  // side-socket sized, any first byte
    default:
      return noise(1 + i % 1400);
  }
}

void flood(std::uint16_t port_a, std::uint16_t port_b, std::size_t count) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  std::mt19937 random(7);
  for (std::size_t i = 0; i < count; ++i) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(i % 2 == 0 ? port_b : port_a);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const Datagram d = junk(i / 2, random);
    (void)::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (i % 200 == 199) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ::close(fd);
}

std::uint16_t port_of(const std::string& address) {
  return static_cast<std::uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)));
}

TEST(Junk, TransferArrivesWholeThroughAFloodOfDatagrams) {
  Sandbox box;
  TrustedPair pair(box.path());
  pair.accept_automatically();
  const std::string content = patterned_bytes(48 * 1024 * 1024, 3);
  box.write("flooded.bin", content);
  // The junk starts first and goes on through the transfer.
  std::thread junk_sender(flood, port_of(pair.a().address), port_of(pair.b().address), 10'000);
  const Json response =
      pair.a().daemon->request("send", Json{{"paths", {(box.path() / "flooded.bin").string()}},
                                            {"device_id", pair.b().device_id},
                                            {"queue", false}});
  junk_sender.join();
  ASSERT_EQ(response["ok"], true) << response.dump();
  const std::string id = response["result"]["transfer_id"];
  EXPECT_TRUE(pair.b().daemon->wait_transfer(id, "completed", std::chrono::seconds(60)));
  std::ifstream in(pair.b().downloads / "Ondrix Marn" / "flooded.bin", std::ios::binary);
  const std::string arrived{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(arrived.size(), content.size());
  EXPECT_TRUE(arrived == content) << "the file arrived changed";
  // Both still answer.
  EXPECT_EQ(pair.a().daemon->request("get_status")["ok"], true);
  EXPECT_EQ(pair.b().daemon->request("get_port_mapping")["ok"], true);
}

}  // namespace
}  // namespace marn::test
