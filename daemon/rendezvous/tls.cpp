#include "daemon/rendezvous/tls.h"

#include <boost/asio/append.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <algorithm>
#include <functional>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace marn::rendezvous {

namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;

namespace {

// TLS 1.3 with the suites and groups offered before GnuTLS took over, strongest first.
constexpr const char* kPriority =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-256-GCM:+CHACHA20-POLY1305:+AES-128-GCM"
    ":-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:+GROUP-SECP384R1";

// The largest plaintext of one record: a write takes at most this much.
constexpr std::size_t kRecordBytes = 16384;

class GnutlsCategory final : public boost::system::error_category {
public:
  const char* name() const noexcept override { return "gnutls"; }
  std::string message(int value) const override { return gnutls_strerror(value); }
};

error_code gnutls_error(int value) {
  static const GnutlsCategory category;
  return {value, category};
}

gnutls_datum_t datum_of(std::string_view text) {
  return {reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())), static_cast<unsigned>(text.size())};
}

// One GnuTLS call, repeated each time the socket is ready for what it waited on, until it
// returns its count or fails; `Counted` says whether the handler takes the count. The first
// try runs at once, while the layer surely exists; an outcome it gives is handed over
// through the executor, so that no handler runs inside the call that started it, and that
// step touches neither the socket nor the session, which may be gone by then.
template <bool Counted>
class Drive {
public:
  Drive(asio::ip::tcp::socket& socket, gnutls_session_t session, std::function<ssize_t()> attempt)
      : socket_(socket), session_(session), attempt_(std::move(attempt)) {}

  template <class Self>
  void operator()(Self& self, error_code ec = {}) {
    if (outcome_) return finish(self, outcome_->first, outcome_->second);
    if (ec) return finish(self, ec, 0);
    const ssize_t got = attempt_();
    if (got == GNUTLS_E_AGAIN || got == GNUTLS_E_INTERRUPTED) {
      waited_ = true;
      const auto wait =
          gnutls_record_get_direction(session_) == 1 ? asio::socket_base::wait_write : asio::socket_base::wait_read;
      return socket_.async_wait(wait, std::move(self));
    }
    // The peer's closure alert, or its TCP end without one: the stream ends either way.
    if (got == GNUTLS_E_PREMATURE_TERMINATION) {
      outcome_.emplace(asio::error::eof, 0);
    } else if (got < 0) {
      outcome_.emplace(gnutls_error(static_cast<int>(got)), 0);
    } else {
      outcome_.emplace(error_code{}, static_cast<std::size_t>(got));
    }
    if (!waited_) return asio::post(socket_.get_executor(), std::move(self));
    finish(self, outcome_->first, outcome_->second);
  }

private:
  template <class Self>
  static void finish(Self& self, error_code ec, std::size_t n) {
    if constexpr (Counted) {
      self.complete(ec, n);
    } else {
      self.complete(ec);
    }
  }

  asio::ip::tcp::socket& socket_;
  gnutls_session_t session_;
  std::function<ssize_t()> attempt_;
  bool waited_ = false;
  std::optional<std::pair<error_code, std::size_t>> outcome_;
};

template <bool Counted, class Handler>
void drive(asio::ip::tcp::socket& socket, gnutls_session_t session, std::function<ssize_t()> attempt, Handler handler) {
  using Signature = std::conditional_t<Counted, void(error_code, std::size_t), void(error_code)>;
  asio::async_compose<Handler, Signature>(Drive<Counted>(socket, session, std::move(attempt)), handler, socket);
}

}  // namespace

TlsConfig::TlsConfig(bool server) : server_(server) {
  if (gnutls_certificate_allocate_credentials(&credentials_) < 0) throw std::bad_alloc();
}

TlsConfig::~TlsConfig() { gnutls_certificate_free_credentials(credentials_); }

std::shared_ptr<const TlsConfig> TlsConfig::client(const std::vector<std::string_view>& anchors_pem) {
  std::shared_ptr<TlsConfig> config(new TlsConfig(false));
  for (std::string_view pem : anchors_pem) {
    const gnutls_datum_t data = datum_of(pem);
    (void)gnutls_certificate_set_x509_trust_mem(config->credentials_, &data, GNUTLS_X509_FMT_PEM);
  }
  return config;
}

std::shared_ptr<const TlsConfig> TlsConfig::server(std::string_view chain_pem, std::string_view key_pem) {
  std::shared_ptr<TlsConfig> config(new TlsConfig(true));
  const gnutls_datum_t chain = datum_of(chain_pem);
  const gnutls_datum_t key = datum_of(key_pem);
  if (const int rc = gnutls_certificate_set_x509_key_mem(config->credentials_, &chain, &key, GNUTLS_X509_FMT_PEM);
      rc < 0) {
    throw std::runtime_error(std::string("TLS certificate: ") + gnutls_strerror(rc));
  }
  return config;
}

TlsLayer::TlsLayer(beast::tcp_stream tcp, std::shared_ptr<const TlsConfig> config)
    : tcp_(std::move(tcp)), config_(std::move(config)) {
  const unsigned flags = (config_->is_server() ? GNUTLS_SERVER : GNUTLS_CLIENT) | GNUTLS_NONBLOCK;
  if (gnutls_init(&session_, flags) < 0) throw std::bad_alloc();
  int rc = gnutls_priority_set_direct(session_, kPriority, nullptr);
  if (rc >= 0) rc = gnutls_credentials_set(session_, GNUTLS_CRD_CERTIFICATE, config_->credentials());
  if (rc < 0) {
    gnutls_deinit(session_);
    throw std::runtime_error(std::string("TLS session: ") + gnutls_strerror(rc));
  }
}

TlsLayer::~TlsLayer() { gnutls_deinit(session_); }

void TlsLayer::handshake(const std::string& host, ByteStream::DoneHandler handler) {
  error_code ec;
  tcp_.socket().native_non_blocking(true, ec);
  if (ec) return asio::post(tcp_.get_executor(), asio::append(std::move(handler), ec));
  gnutls_transport_set_int(session_, tcp_.socket().native_handle());
  if (!config_->is_server()) {
    host_ = host;
    const int rc = gnutls_server_name_set(session_, GNUTLS_NAME_DNS, host_.data(), host_.size());
    if (rc < 0) return asio::post(tcp_.get_executor(), asio::append(std::move(handler), gnutls_error(rc)));
    gnutls_session_set_verify_cert(session_, host_.c_str(), 0);
  }
  drive<false>(
      tcp_.socket(), session_, [session = session_]() -> ssize_t { return gnutls_handshake(session); },
      std::move(handler));
}

void TlsLayer::read_some(std::vector<asio::mutable_buffer> buffers, ByteStream::IoHandler handler) {
  const auto first = std::find_if(buffers.begin(), buffers.end(), [](const auto& b) { return b.size() > 0; });
  const asio::mutable_buffer into = first == buffers.end() ? asio::mutable_buffer() : *first;
  drive<true>(
      tcp_.socket(), session_,
      [session = session_, into]() -> ssize_t {
        if (into.size() == 0) return 0;
        const ssize_t got = gnutls_record_recv(session, into.data(), into.size());
        return got == 0 ? GNUTLS_E_PREMATURE_TERMINATION : got;
      },
      std::move(handler));
}

void TlsLayer::write_some(std::vector<asio::const_buffer> buffers, ByteStream::IoHandler handler) {
  // Gathered into one record; the same bytes are offered again after a wait, as GnuTLS wants.
  auto data = std::make_shared<std::string>();
  for (const asio::const_buffer& b : buffers) {
    const std::size_t take = std::min(b.size(), kRecordBytes - data->size());
    data->append(static_cast<const char*>(b.data()), take);
  }
  drive<true>(
      tcp_.socket(), session_,
      [session = session_, data]() -> ssize_t {
        return data->empty() ? 0 : gnutls_record_send(session, data->data(), data->size());
      },
      std::move(handler));
}

void TlsLayer::teardown(beast::role_type role, ByteStream::DoneHandler handler) {
  // The closure alert goes out if the socket takes it now; the close frames are through
  // already, so a peer that misses it loses nothing.
  (void)gnutls_bye(session_, GNUTLS_SHUT_WR);
  using beast::websocket::async_teardown;
  async_teardown(role, tcp_.socket(), std::move(handler));
}

void TlsLayer::close() {
  error_code ignored;
  tcp_.socket().close(ignored);
}

}  // namespace marn::rendezvous
