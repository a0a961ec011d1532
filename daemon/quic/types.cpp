/*
 * Holds, compares and prints the socket addresses, device identities and close reasons of the QUIC
 * layer. An address lives in one zeroed sockaddr_storage whose family field picks the view each
 * method takes, and its port stays in network order until port() reads it. Credentials come from
 * one of three factories, which settle what is_ed25519() and anonymous() report later; key bytes
 * are overwritten when an object is destroyed, assigned over or moved from.
 * CloseInfo::description() builds one line of text from the kind, code, frame and reason.
 */
#include "daemon/quic/types.h"

#include <arpa/inet.h>
#include <string.h>
#include <cstring>

namespace marn::quic {

// The view is copied into a string because inet_pton needs a terminating null. IPv4 is tried
// first, then bare IPv6; brackets, a zone such as %eth0 or a host name give nullopt.
std::optional<SocketAddress> SocketAddress::parse(std::string_view ip, std::uint16_t port) {
  SocketAddress a;
  std::string text(ip);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&a.storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&a.storage);
  if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    a.len = sizeof(sockaddr_in);
    return a;
  }
  // sin_addr overlaps the IPv6 flow info, so the storage is zeroed again before it is used for the
  // other family.
  a.storage = {};
  if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    a.len = sizeof(sockaddr_in6);
    return a;
  }
  return std::nullopt;
}

SocketAddress SocketAddress::from(const sockaddr* addr, socklen_t addr_len) {
  SocketAddress a;
  // A length beyond the storage is cut, so the copy cannot run past it; the bytes after a shorter
  // address stay zero.
  a.len = std::min<socklen_t>(addr_len, sizeof(a.storage));
  std::memcpy(&a.storage, addr, a.len);
  return a;
}

std::uint16_t SocketAddress::port() const {
  if (family() == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
  if (family() == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
  return 0;
}

SocketAddress SocketAddress::canonical() const {
  if (family() != AF_INET6) return *this;
  const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&storage);
  if (!IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) return *this;
  SocketAddress a;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&a.storage);
  v4->sin_family = AF_INET;
  // Both ports are in network order, so the value is copied as it stands.
  v4->sin_port = v6->sin6_port;
  std::memcpy(&v4->sin_addr, &v6->sin6_addr.s6_addr[12], 4);
  a.len = sizeof(sockaddr_in);
  return a;
}

SocketAddress SocketAddress::v4_mapped() const {
  if (family() != AF_INET) return *this;
  const auto* v4 = reinterpret_cast<const sockaddr_in*>(&storage);
  SocketAddress a;
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&a.storage);
  v6->sin6_family = AF_INET6;
  v6->sin6_port = v4->sin_port;
  // Bytes 0 to 9 are already zero from the storage's initializer; with the two 0xff bytes they
  // form the mapped prefix.
  v6->sin6_addr.s6_addr[10] = 0xff;
  v6->sin6_addr.s6_addr[11] = 0xff;
  std::memcpy(&v6->sin6_addr.s6_addr[12], &v4->sin_addr, 4);
  a.len = sizeof(sockaddr_in6);
  return a;
}

std::string SocketAddress::to_string() const {
  char buf[INET6_ADDRSTRLEN] = {};
  if (family() == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr, buf, sizeof buf);
    return std::string(buf) + ":" + std::to_string(port());
  }
  if (family() == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_addr, buf, sizeof buf);
    // Brackets keep the address's own colons apart from the one before the port.
    return "[" + std::string(buf) + "]:" + std::to_string(port());
  }
  return "?";
}

// Compares the fields that name an endpoint, not the raw storage, so the IPv6 flow info makes no
// difference, while the scope id does: one link-local address on two interfaces is two peers. An
// IPv4 address and its mapped form are unequal until both go through canonical().
bool SocketAddress::operator==(const SocketAddress& other) const {
  if (family() != other.family()) return false;
  if (family() == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&storage);
    const auto* b = reinterpret_cast<const sockaddr_in*>(&other.storage);
    return a->sin_port == b->sin_port && a->sin_addr.s_addr == b->sin_addr.s_addr;
  }
  if (family() == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&storage);
    const auto* b = reinterpret_cast<const sockaddr_in6*>(&other.storage);
    return a->sin6_port == b->sin6_port && std::memcmp(&a->sin6_addr, &b->sin6_addr, 16) == 0 &&
           a->sin6_scope_id == b->sin6_scope_id;
  }
  // Other families compare by bytes; two default-constructed addresses have length 0 and so are
  // equal.
  return len == other.len && std::memcmp(&storage, &other.storage, len) == 0;
}

// The parts are taken as given: nothing here checks that the public key or the certificate belongs
// to the seed.
Credentials Credentials::ed25519(std::span<const std::uint8_t, 32> seed, const DeviceId& public_key,
                                 std::vector<std::uint8_t> certificate_der) {
  Credentials c;
  std::copy(seed.begin(), seed.end(), c.seed_.begin());
  c.public_key_ = public_key;
  c.certificate_ = std::move(certificate_der);
  return c;
}

// The chain must not be empty, as a non-empty chain is how is_ed25519() tells this form from the
// usual one.
Credentials Credentials::from_pem(std::string chain_pem, std::string key_pem) {
  Credentials c;
  c.pem_chain_ = std::move(chain_pem);
  c.pem_key_ = std::move(key_pem);
  return c;
}

Credentials Credentials::none() {
  Credentials c;
  c.anonymous_ = true;
  return c;
}

Credentials::Credentials(const Credentials& other)
    : seed_(other.seed_),
      public_key_(other.public_key_),
      certificate_(other.certificate_),
      pem_chain_(other.pem_chain_),
      pem_key_(other.pem_key_),
      anonymous_(other.anonymous_) {}

Credentials& Credentials::operator=(const Credentials& other) {
  if (this != &other) {
    // The old key is overwritten before the assignments, which may free its buffer or fill it only
    // in part.
    wipe();
    seed_ = other.seed_;
    public_key_ = other.public_key_;
    certificate_ = other.certificate_;
    pem_chain_ = other.pem_chain_;
    pem_key_ = other.pem_key_;
    anonymous_ = other.anonymous_;
  }
  return *this;
}

// Moving is a copy followed by a wipe of the source, because a plain move of the seed array would
// leave the seed behind. The source keeps its certificate, chain and public key but loses the seed
// and the PEM key.
Credentials::Credentials(Credentials&& other) noexcept : Credentials(static_cast<const Credentials&>(other)) {
  other.wipe();
}

Credentials& Credentials::operator=(Credentials&& other) noexcept {
  *this = static_cast<const Credentials&>(other);
  other.wipe();
  return *this;
}

Credentials::~Credentials() { wipe(); }

void Credentials::wipe() {
  // Unlike a memset just before destruction, explicit_bzero is not optimized away. The PEM key is
  // zeroed before clear(), while size() still tells its length.
  explicit_bzero(seed_.data(), seed_.size());
  if (!pem_key_.empty()) explicit_bzero(pem_key_.data(), pem_key_.size());
  pem_key_.clear();
}

TransportSettings transport() { return TransportSettings{}; }

namespace {

std::string transport_error_name(std::uint64_t code) {
  static constexpr const char* names[] = {"NO_ERROR",
                                          "INTERNAL_ERROR",
                                          "CONNECTION_REFUSED",
                                          "FLOW_CONTROL_ERROR",
                                          "STREAM_LIMIT_ERROR",
                                          "STREAM_STATE_ERROR",
                                          "FINAL_SIZE_ERROR",
                                          "FRAME_ENCODING_ERROR",
                                          "TRANSPORT_PARAMETER_ERROR",
                                          "CONNECTION_ID_LIMIT_ERROR",
                                          "PROTOCOL_VIOLATION",
                                          "INVALID_TOKEN",
                                          "APPLICATION_ERROR",
                                          "CRYPTO_BUFFER_EXCEEDED",
                                          "KEY_UPDATE_ERROR",
                                          "AEAD_LIMIT_REACHED",
                                          "NO_VIABLE_PATH"};
  // The array index is the error code, so the order of the names must not change: 0x0a gives
  // PROTOCOL_VIOLATION, 0x10 the last name, and 0x11 falls through to the number.
  if (code < std::size(names)) return names[code];
  char buf[64];
  if (code >= 0x100 && code <= 0x1ff) {
    // The low byte is a TLS alert: 0x12a is alert 42, bad_certificate.
    std::snprintf(buf, sizeof buf, "CRYPTO_ERROR(0x%llx)", static_cast<unsigned long long>(code));
  } else {
    std::snprintf(buf, sizeof buf, "transport error 0x%llx", static_cast<unsigned long long>(code));
  }
  return buf;
}

}  // namespace

std::string CloseInfo::description() const {
  std::string text;
  // Code 0x0a with frame 0x08 and the reason "late" gives "PROTOCOL_VIOLATION in frame 0x8: late".
  // A new kind needs a case here, or its text is empty.
  switch (kind) {
    case CloseKind::peer_application: text = "closed by the peer with code " + std::to_string(code); break;
    case CloseKind::peer_transport:
    case CloseKind::transport_error:
      text = transport_error_name(code);
      if (frame_type != 0) {
        char buf[32];
        std::snprintf(buf, sizeof buf, " in frame 0x%llx", static_cast<unsigned long long>(frame_type));
        text += buf;
      }
      break;
    case CloseKind::idle_timeout: text = "idle timeout"; break;
    case CloseKind::handshake_timeout: text = "handshake timeout"; break;
    case CloseKind::local: text = "closed locally"; break;
    case CloseKind::stateless_reset: text = "stateless reset"; break;
    case CloseKind::version_mismatch: text = "no common QUIC version"; break;
    case CloseKind::cids_exhausted: text = "connection ids exhausted"; break;
  }
  if (!reason.empty()) text += ": " + reason;
  return text;
}

}  // namespace marn::quic
