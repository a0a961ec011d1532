// GnuTLS side of the layer: credentials, session set-up, the peer verifier,
// exporters, and the device id inside a certificate.
#include <gnutls/abstract.h>
#include <gnutls/x509.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <cstring>

#include "daemon/quic/tls.h"

#include "daemon/quic/certificate.h"
#include "daemon/quic/connection.h"
#include "daemon/quic/internal.h"

namespace marn::quic {

namespace {

// The only protocol name this layer speaks: init_tls offers it as mandatory, and alpn_hook and
// alpn_selected compare the negotiated name with it byte for byte, so two ends with different
// strings cannot finish a handshake.
constexpr std::string_view kAlpn = "ondrix-marn/1";

// A suite or group as GnuTLS's priority string names it, and as TLS names it.
struct Offer {
  std::string_view priority;
  std::string_view name;
};

// The order counts: make_priority appends the entries as they stand, GnuTLS prefers earlier ones,
// and cipher_suites() reports the same order.
constexpr Offer kCipherSuites[] = {
    {"AES-256-GCM", "TLS13_AES_256_GCM_SHA384"},
    {"AES-128-GCM", "TLS13_AES_128_GCM_SHA256"},
    {"CHACHA20-POLY1305", "TLS13_CHACHA20_POLY1305_SHA256"},
};
constexpr Offer kGroups[] = {
    {"GROUP-X25519", "X25519"},
    {"GROUP-SECP256R1", "secp256r1"},
    {"GROUP-SECP384R1", "secp384r1"},
};

// GnuTLS applies the keywords from left to right, so each -ALL has to come before the entries that
// are added back. The middle of the result reads
// "-CIPHER-ALL:+AES-256-GCM:+AES-128-GCM:+CHACHA20-POLY1305:-GROUP-ALL:+GROUP-X25519". Ed25519 is
// the one signature left, and the TLS 1.3 middlebox compatibility mode is off because QUIC does
// not allow it.
std::string make_priority() {
  std::string p = "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL";
  for (const auto& suite : kCipherSuites) p.append(":+").append(suite.priority);
  p += ":-GROUP-ALL";
  for (const auto& group : kGroups) p.append(":+").append(group.priority);
  return p + ":-SIGN-ALL:+SIGN-EDDSA-ED25519:%DISABLE_TLS13_COMPAT_MODE";
}

// Built on the first call and kept for the life of the process; the initialisation of a local
// static is thread-safe.
const std::string& priority() {
  static const std::string p = make_priority();
  return p;
}

template <std::size_t N>
std::vector<std::string> names(const Offer (&offers)[N]) {
  std::vector<std::string> out;
  for (const auto& offer : offers) out.emplace_back(offer.name);
  return out;
}
// What must stand before the 32 key bytes in the public key info of an Ed25519 certificate.
// device_id_from_certificate compares it whole, so another algorithm or encoding is refused.
constexpr std::uint8_t kEd25519SpkiPrefix[12] = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03,
                                                 0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};

// `header` counts the tag and length bytes and `length` the content, so the next element starts at
// pos + header + length.
struct Tlv {
  std::size_t header = 0;
  std::size_t length = 0;
  std::uint8_t tag = 0;
};

// One DER tag-length at `pos`; nullopt when it does not fit.
std::optional<Tlv> read_tlv(std::span<const std::uint8_t> d, std::size_t pos) {
  if (pos + 2 > d.size()) return std::nullopt;
  Tlv t;
  t.tag = d[pos];
  std::uint8_t first = d[pos + 1];
  if (first < 0x80) {
    t.header = 2;
    t.length = first;
  } else {
    // Long form: the low seven bits tell how many length bytes follow, most significant first. For
    // 0x82 0x01 0x0a, n is 2, the length 266 and the header 4. A count of 0 is the indefinite
    // form, which DER forbids; more than 4 is refused, which keeps the length within 32 bits.
    std::size_t n = first & 0x7f;
    if (n == 0 || n > 4 || pos + 2 + n > d.size()) return std::nullopt;
    for (std::size_t i = 0; i < n; ++i) t.length = (t.length << 8) | d[pos + 2 + i];
    t.header = 2 + n;
  }
  // The content must fit as well, so callers may slice or step over the element without another
  // check against `d`.
  if (pos + t.header + t.length > d.size()) return std::nullopt;
  return t;
}

// The complete SubjectPublicKeyInfo of a certificate, found by walking tbsCertificate.
std::optional<std::span<const std::uint8_t>> find_spki(std::span<const std::uint8_t> der) {
  auto cert = read_tlv(der, 0);
  if (!cert || cert->tag != 0x30) return std::nullopt;
  auto tbs = read_tlv(der, cert->header);
  if (!tbs || tbs->tag != 0x30) return std::nullopt;
  // The walk starts at the first field inside tbsCertificate: with two headers of 4 bytes each,
  // pos is 8. `end` is needed besides read_tlv's own check, which knows only the end of the whole
  // buffer and would let a field run into the signature.
  std::size_t pos = cert->header + tbs->header;
  std::size_t end = pos + tbs->length;
  // Steps over one element, with the given tag if there is one. On failure `pos` stays where it
  // was.
  auto skip = [&](std::optional<std::uint8_t> tag) -> bool {
    auto t = read_tlv(der, pos);
    if (!t || pos + t->header + t->length > end) return false;
    if (tag && t->tag != *tag) return false;
    pos += t->header + t->length;
    return true;
  };
  // The version is optional in a certificate, so its absence is no error, but one that is present
  // must be well formed.
  if (pos < end && der[pos] == 0xa0 && !skip(0xa0)) return std::nullopt;  // version
  // serial, signature algorithm, issuer, validity, subject
  if (!skip(0x02) || !skip(0x30) || !skip(0x30) || !skip(0x30) || !skip(0x30)) return std::nullopt;
  auto spki = read_tlv(der, pos);
  if (!spki || spki->tag != 0x30 || pos + spki->header + spki->length > end) return std::nullopt;
  return der.subspan(pos, spki->header + spki->length);
}

// Takes the place of GnuTLS's own key log, which writes session secrets to the file named by
// SSLKEYLOGFILE; here they are dropped.
int no_keylog(gnutls_session_t, const char*, const gnutls_datum_t*) { return 0; }

// The session pointer is the ngtcp2_crypto_conn_ref that init_tls stored, because ngtcp2's GnuTLS
// helpers read it as that type. The connection is one step further, in user_data; casting the
// session pointer itself to ConnImpl would be wrong.
detail::ConnImpl* conn_of(gnutls_session_t session) {
  auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
  return static_cast<detail::ConnImpl*>(ref->user_data);
}

// Runs on the server once the ClientHello has been processed. An error returned here ends the
// handshake, both when no protocol was selected and when the selected one differs.
int alpn_hook(gnutls_session_t session, unsigned, unsigned, unsigned, const gnutls_datum_t*) {
  gnutls_datum_t selected{};
  if (gnutls_alpn_get_selected_protocol(session, &selected) != 0 ||
      std::string_view(reinterpret_cast<const char*>(selected.data), selected.size) != kAlpn) {
    return GNUTLS_E_NO_APPLICATION_PROTOCOL;
  }
  return 0;
}

// The peer verifier: any Ed25519 identity alone, or exactly the expected one. GnuTLS
// calls it after it checked CertificateVerify, so the seen slot only ever records a
// key whose holder signed this handshake.
int verify_peer(gnutls_session_t session) {
  detail::ConnImpl* c = conn_of(session);
  // GnuTLS learns only that the check failed; the kind and the text stay on the connection to
  // explain the failure.
  auto refuse = [&](detail::VerifyFailure kind, std::string text) {
    c->verify_failure = kind;
    c->verify_text = std::move(text);
    return -1;
  };
  unsigned count = 0;
  const gnutls_datum_t* certs = gnutls_certificate_get_peers(session, &count);
  if (certs == nullptr || count == 0) return refuse(detail::VerifyFailure::general, "the peer presented no identity");
  // Identity rests on the key of a single certificate, with no authority above it, so a chain has
  // no meaning here.
  if (count > 1) return refuse(detail::VerifyFailure::general, "unexpected certificate chain");
  auto id = device_id_from_certificate({certs[0].data, certs[0].size});
  if (!id) {
    if (id.error().kind == CertificateErrorKind::bad_encoding) {
      return refuse(detail::VerifyFailure::certificate, "invalid peer certificate: " + id.error().text);
    }
    return refuse(detail::VerifyFailure::general, id.error().text);
  }
  // The two getters name the signer: a server asks for the client's algorithm, a client for the
  // server's.
  int sign = c->server ? gnutls_sign_algorithm_get_client(session) : gnutls_sign_algorithm_get(session);
  if (sign != GNUTLS_SIGN_EDDSA_ED25519) {
    return refuse(detail::VerifyFailure::general, "only Ed25519 identities are accepted");
  }
  if (!c->expected || *c->expected == id.value()) return 0;
  // On a mismatch the id that did answer is recorded before the refusal. An accepted peer leaves
  // the slot untouched.
  if (c->seen) c->seen->store(id.value());
  return refuse(detail::VerifyFailure::certificate, "ApplicationVerificationFailure");
}

// Looks up `conn` at each call, so ngtcp2's helpers get the pointer the connection holds at that
// moment.
ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref) { return static_cast<detail::ConnImpl*>(ref->user_data)->conn; }

}  // namespace

std::vector<std::string> cipher_suites() { return names(kCipherSuites); }

std::vector<std::string> key_exchange_groups() { return names(kGroups); }

Result<DeviceId, CertificateError> device_id_from_certificate(std::span<const std::uint8_t> der) {
  // Has to come first: a non-empty text ends the call before GnuTLS is used.
  if (const auto& missing = tls_libraries::missing(); !missing.empty()) {
    return CertificateError{CertificateErrorKind::bad_encoding, missing};
  }
  gnutls_x509_crt_t crt = nullptr;
  int rv = gnutls_x509_crt_init(&crt);
  if (rv == 0) {
    gnutls_datum_t datum{const_cast<std::uint8_t*>(der.data()), static_cast<unsigned>(der.size())};
    // The import only proves that GnuTLS can parse the DER. The object is freed at once, since
    // find_spki reads the key from the caller's bytes.
    rv = gnutls_x509_crt_import(crt, &datum, GNUTLS_X509_FMT_DER);
    gnutls_x509_crt_deinit(crt);
  }
  auto spki = rv == 0 ? find_spki(der) : std::nullopt;
  if (!spki) {
    return CertificateError{CertificateErrorKind::bad_encoding,
                            rv != 0 ? gnutls_strerror(rv) : "the certificate has no readable public key"};
  }
  // 44 is the 12 prefix bytes plus the 32 key bytes. The separate error kind lets verify_peer tell
  // a foreign key type from a broken certificate.
  if (spki->size() != 44 || std::memcmp(spki->data(), kEd25519SpkiPrefix, sizeof kEd25519SpkiPrefix) != 0) {
    return CertificateError{CertificateErrorKind::not_ed25519, "the peer's identity key is not Ed25519"};
  }
  DeviceId id;
  std::memcpy(id.data(), spki->data() + 12, 32);
  return id;
}

namespace detail {

// Three kinds of identity: anonymous gives credentials without a certificate, a non-Ed25519 one is
// loaded from PEM, and an Ed25519 one is built from its DER certificate and raw seed. `ctx` owns
// the credentials from the start, so every early return frees them.
Result<std::unique_ptr<TlsContext>, std::string> TlsContext::create(const Credentials& identity) {
  std::unique_ptr<TlsContext> ctx(new TlsContext);
  if (int rv = gnutls_certificate_allocate_credentials(&ctx->cred_); rv != 0) {
    return std::string("TLS configuration: ") + gnutls_strerror(rv);
  }
  if (identity.anonymous()) return ctx;
  if (!identity.is_ed25519()) {
    gnutls_datum_t chain{reinterpret_cast<unsigned char*>(const_cast<char*>(identity.chain_pem().data())),
                         static_cast<unsigned>(identity.chain_pem().size())};
    gnutls_datum_t key{reinterpret_cast<unsigned char*>(const_cast<char*>(identity.key_pem().data())),
                       static_cast<unsigned>(identity.key_pem().size())};
    if (int rv = gnutls_certificate_set_x509_key_mem(ctx->cred_, &chain, &key, GNUTLS_X509_FMT_PEM); rv < 0) {
      return std::string("TLS configuration: ") + gnutls_strerror(rv);
    }
    return ctx;
  }
  gnutls_pcert_st pcert{};
  gnutls_datum_t der{const_cast<std::uint8_t*>(identity.certificate_der().data()),
                     static_cast<unsigned>(identity.certificate_der().size())};
  if (int rv = gnutls_pcert_import_x509_raw(&pcert, &der, GNUTLS_X509_FMT_DER, 0); rv != 0) {
    return std::string("TLS configuration: ") + gnutls_strerror(rv);
  }
  gnutls_privkey_t key = nullptr;
  if (int rv = gnutls_privkey_init(&key); rv != 0) {
    gnutls_pcert_deinit(&pcert);
    return std::string("TLS configuration: ") + gnutls_strerror(rv);
  }
  std::array<std::uint8_t, 32> seed = identity.seed();
  DeviceId pub = identity.public_key();
  gnutls_datum_t x{pub.data(), 32};
  gnutls_datum_t k{seed.data(), 32};
  int rv = gnutls_privkey_import_ecc_raw(key, GNUTLS_ECC_CURVE_ED25519, &x, nullptr, &k);
  // Wipes the local copy of the seed before the result is looked at, so that the failure path
  // clears it too.
  explicit_bzero(seed.data(), seed.size());
  if (rv != 0) {
    gnutls_privkey_deinit(key);
    gnutls_pcert_deinit(&pcert);
    return std::string("TLS configuration: ") + gnutls_strerror(rv);
  }
  // The credentials take ownership of the certificate and the key.
  if (rv = gnutls_certificate_set_key(ctx->cred_, nullptr, 0, &pcert, 1, key); rv != 0) {
    // Ownership passes only on success, so a failure has to free both here; freeing them after a
    // success would be a double free.
    gnutls_privkey_deinit(key);
    gnutls_pcert_deinit(&pcert);
    return std::string("TLS configuration: ") + gnutls_strerror(rv);
  }
  return ctx;
}

TlsContext::~TlsContext() {
  if (cred_ != nullptr) gnutls_certificate_free_credentials(cred_);
}

// Builds the context on the first call and drops the credentials whether or not that worked. After
// a failure there is no second try: later calls return null as well, and init_tls then fails.
TlsContext* EndpointImpl::tls_context() {
  if (credentials) {
    auto made = TlsContext::create(*credentials);
    credentials.reset();
    if (made) tls = std::move(made.value());
  }
  return tls.get();
}

// Needs `conn` to exist already, since the last step attaches the session to it. False at the
// first step that fails.
bool ConnImpl::init_tls() {
  // QUIC does not use the EndOfEarlyData message. Without tickets a client cannot resume a session
  // and so skip the certificate exchange that verify_peer depends on.
  unsigned flags = (server ? GNUTLS_SERVER : GNUTLS_CLIENT) | GNUTLS_NO_END_OF_EARLY_DATA | GNUTLS_NO_TICKETS;
  if (gnutls_init(&tls, flags) != 0) return false;
  if (gnutls_priority_set_direct(tls, priority().c_str(), nullptr) != 0) return false;
  int rv =
      server ? ngtcp2_crypto_gnutls_configure_server_session(tls) : ngtcp2_crypto_gnutls_configure_client_session(tls);
  if (rv != 0) return false;
  conn_ref.get_conn = get_conn;
  conn_ref.user_data = this;
  // GnuTLS keeps the address of `conn_ref`, a part of this object, so the connection must not move
  // or go away while the session is in use.
  gnutls_session_set_ptr(tls, &conn_ref);
  gnutls_session_set_keylog_function(tls, no_keylog);
  auto* context = ep->tls_context();
  if (context == nullptr || gnutls_credentials_set(tls, GNUTLS_CRD_CERTIFICATE, context->credentials()) != 0) return false;
  gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(const_cast<char*>(kAlpn.data())),
                      static_cast<unsigned>(kAlpn.size())};
  if (gnutls_alpn_set_protocols(tls, &alpn, 1, GNUTLS_ALPN_MANDATORY) != 0) return false;
  gnutls_session_set_verify_function(tls, verify_peer);
  if (server) {
    // A client without a certificate fails the handshake. The next call leaves the list of
    // authority names out of the request, as no authority is involved.
    gnutls_certificate_server_set_request(tls, GNUTLS_CERT_REQUIRE);
    gnutls_certificate_send_x509_rdn_sequence(tls, 1);
    gnutls_handshake_set_hook_function(tls, GNUTLS_HANDSHAKE_CLIENT_HELLO, GNUTLS_HOOK_POST, alpn_hook);
  }
  ngtcp2_conn_set_tls_native_handle(conn, tls);
  return true;
}

bool alpn_selected(gnutls_session_t session) {
  gnutls_datum_t selected{};
  return gnutls_alpn_get_selected_protocol(session, &selected) == 0 &&
         std::string_view(reinterpret_cast<const char*>(selected.data), selected.size) == kAlpn;
}

// A code GnuTLS has no name for is given as its number, in the form "TLS alert 200".
std::string tls_alert_text(std::uint8_t alert) {
  const char* name = gnutls_alert_get_strname(static_cast<gnutls_alert_description_t>(alert));
  return name != nullptr ? std::string("TLS alert ") + name : "TLS alert " + std::to_string(alert);
}

}  // namespace detail

std::optional<std::vector<std::uint8_t>> Connection::peer_certificate() const {
  if (!impl_ || impl_->tls == nullptr || impl_->state == detail::ConnState::handshaking) return std::nullopt;
  unsigned count = 0;
  const gnutls_datum_t* certs = gnutls_certificate_get_peers(impl_->tls, &count);
  if (certs == nullptr || count == 0) return std::nullopt;
  // Copied, because the certificate data belongs to the session.
  return std::vector<std::uint8_t>(certs[0].data, certs[0].data + certs[0].size);
}

// Empty both when there is no certificate yet and when its key cannot be read as an Ed25519 id;
// the reason is not passed on.
std::optional<DeviceId> Connection::peer_device_id() const {
  auto der = peer_certificate();
  if (!der) return std::nullopt;
  auto id = device_id_from_certificate(*der);
  if (!id) return std::nullopt;
  return id.value();
}

std::optional<std::vector<std::uint8_t>> Connection::export_keying_material(std::string_view label,
                                                                            std::span<const std::uint8_t> context,
                                                                            std::size_t length) const {
  // The exporter secret exists only once the handshake has got far enough. Both ends get the same
  // bytes if label, context and length agree.
  if (!impl_ || impl_->tls == nullptr || impl_->state == detail::ConnState::handshaking) return std::nullopt;
  std::vector<std::uint8_t> out(length);
  int rv =
      gnutls_prf_rfc5705(impl_->tls, label.size(), label.data(), context.size(),
                         reinterpret_cast<const char*>(context.data()), length, reinterpret_cast<char*>(out.data()));
  if (rv != 0) {
    // Clears whatever was written before the failure, ahead of the buffer going back to the
    // allocator.
    explicit_bzero(out.data(), out.size());
    return std::nullopt;
  }
  return out;
}

}  // namespace marn::quic
