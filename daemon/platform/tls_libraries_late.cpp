/*
 * Gives marn-cored its own definitions of the GnuTLS and ngtcp2 functions it calls, so the program
 * starts without those libraries and reaches them through pointers found at run time. Three macro
 * lists, one per library, each expand three times: into a struct of pointers, into the lookups
 * that fill it and into forwarding functions. A call to gnutls_init enters its forwarder, which
 * asks gnutls() for the table, has bound() check the pointer and then calls the library with the
 * same arguments. Callers must consult missing() first, because a forwarder has no way to report a
 * library that failed to open and ends the process instead.
 */
#include <gnutls/abstract.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <cstdio>
#include <cstdlib>

#include "daemon/platform/late_library.h"
#include "daemon/platform/tls_libraries.h"

// Every GnuTLS and ngtcp2 function the daemon calls, by library, with its parameters as its
// header declares them (a list that stops matching its header no longer compiles). Each gets
// a definition below that calls the library's own, opened at the first call. Functions given
// to ngtcp2 as callbacks are passed as these definitions and reach the library the same way.

// clang-format off
// A client connection and a server connection are made from the same parameters.
#define MARN_CONN_NEW_PARAMETERS (ngtcp2_conn** pconn, const ngtcp2_cid* dcid, const ngtcp2_cid* scid,                 \
  const ngtcp2_path* path, uint32_t client_chosen_version, int callbacks_version, const ngtcp2_callbacks* callbacks,   \
  int settings_version, const ngtcp2_settings* settings, int transport_params_version,                                 \
  const ngtcp2_transport_params* params, const ngtcp2_mem* mem, void* user_data)
// The same names in the same order as the parameters above. The compiler would not notice every
// mix-up: dcid and scid share a type, and callbacks_version, settings_version and
// transport_params_version are all int, so two swapped names would still compile and reach the
// library in the wrong places. Both macros expand to a parenthesized list, which is why each can
// stand as a single argument of X despite the commas inside it.
#define MARN_CONN_NEW_ARGUMENTS (pconn, dcid, scid, path, client_chosen_version, callbacks_version, callbacks,         \
  settings_version, settings, transport_params_version, params, mem, user_data)

// An entry is the function's name, its parameters and the arguments passed on. The return type is
// left out because ResultOf reads it from the header. One new entry yields the slot, the lookup
// and the forwarder together. The compiler checks the parameter types against the header but not
// the order of the third part: in gnutls_transport_set_int2, passing (session, s, r) would compile
// and exchange the two descriptors. Only true functions fit here; gnutls_free, for one, is a
// variable holding a pointer, and Signature has no match for that.
#define MARN_GNUTLS_FUNCTIONS(X)                                                                                       \
  X(gnutls_alert_get_strname, (gnutls_alert_description_t alert), (alert))                                             \
  X(gnutls_alpn_get_selected_protocol, (gnutls_session_t session, gnutls_datum_t* protocol), (session, protocol))      \
  X(gnutls_alpn_set_protocols, (gnutls_session_t session, const gnutls_datum_t* protocols,                             \
    unsigned int protocols_size, unsigned int flags),                                                                  \
    (session, protocols, protocols_size, flags))                                                                       \
  X(gnutls_bye, (gnutls_session_t session, gnutls_close_request_t how), (session, how))                                \
  X(gnutls_certificate_allocate_credentials, (gnutls_certificate_credentials_t* res), (res))                           \
  X(gnutls_certificate_free_credentials, (gnutls_certificate_credentials_t sc), (sc))                                  \
  X(gnutls_certificate_get_peers, (gnutls_session_t session, unsigned int* list_size), (session, list_size))           \
  X(gnutls_certificate_send_x509_rdn_sequence, (gnutls_session_t session, int status), (session, status))              \
  X(gnutls_certificate_server_set_request, (gnutls_session_t session, gnutls_certificate_request_t req),               \
    (session, req))                                                                                                    \
  X(gnutls_certificate_set_key, (gnutls_certificate_credentials_t res, const char** names, int names_size,             \
    gnutls_pcert_st* pcert_list, int pcert_list_size, gnutls_privkey_t key),                                           \
    (res, names, names_size, pcert_list, pcert_list_size, key))                                                        \
  X(gnutls_certificate_set_x509_key_mem, (gnutls_certificate_credentials_t res, const gnutls_datum_t* cert,            \
    const gnutls_datum_t* key, gnutls_x509_crt_fmt_t type),                                                            \
    (res, cert, key, type))                                                                                            \
  X(gnutls_certificate_set_x509_trust_mem, (gnutls_certificate_credentials_t res, const gnutls_datum_t* ca,            \
    gnutls_x509_crt_fmt_t type),                                                                                       \
    (res, ca, type))                                                                                                   \
  X(gnutls_credentials_set, (gnutls_session_t session, gnutls_credentials_type_t type, void* cred),                    \
    (session, type, cred))                                                                                             \
  X(gnutls_deinit, (gnutls_session_t session), (session))                                                              \
  X(gnutls_handshake, (gnutls_session_t session), (session))                                                           \
  X(gnutls_handshake_set_hook_function, (gnutls_session_t session, unsigned int htype, int when,                       \
    gnutls_handshake_hook_func func),                                                                                  \
    (session, htype, when, func))                                                                                      \
  X(gnutls_init, (gnutls_session_t* session, unsigned int flags), (session, flags))                                    \
  X(gnutls_pcert_deinit, (gnutls_pcert_st* pcert), (pcert))                                                            \
  X(gnutls_pcert_import_x509_raw, (gnutls_pcert_st* pcert, const gnutls_datum_t* cert, gnutls_x509_crt_fmt_t format,   \
    unsigned int flags),                                                                                               \
    (pcert, cert, format, flags))                                                                                      \
  X(gnutls_prf_rfc5705, (gnutls_session_t session, size_t label_size, const char* label, size_t context_size,          \
    const char* context, size_t outsize, char* out),                                                                   \
    (session, label_size, label, context_size, context, outsize, out))                                                 \
  X(gnutls_priority_set_direct, (gnutls_session_t session, const char* priorities, const char** err_pos),              \
    (session, priorities, err_pos))                                                                                    \
  X(gnutls_privkey_deinit, (gnutls_privkey_t key), (key))                                                              \
  X(gnutls_privkey_import_ecc_raw, (gnutls_privkey_t key, gnutls_ecc_curve_t curve, const gnutls_datum_t* x,           \
    const gnutls_datum_t* y, const gnutls_datum_t* k),                                                                 \
    (key, curve, x, y, k))                                                                                             \
  X(gnutls_privkey_init, (gnutls_privkey_t* key), (key))                                                               \
  X(gnutls_record_get_direction, (gnutls_session_t session), (session))                                                \
  X(gnutls_record_recv, (gnutls_session_t session, void* data, size_t data_size), (session, data, data_size))          \
  X(gnutls_record_send, (gnutls_session_t session, const void* data, size_t data_size), (session, data, data_size))    \
  X(gnutls_rnd, (gnutls_rnd_level_t level, void* data, size_t len), (level, data, len))                                \
  X(gnutls_server_name_set, (gnutls_session_t session, gnutls_server_name_type_t type, const void* name,               \
    size_t name_length),                                                                                               \
    (session, type, name, name_length))                                                                                \
  X(gnutls_session_get_ptr, (gnutls_session_t session), (session))                                                     \
  X(gnutls_session_set_keylog_function, (gnutls_session_t session, gnutls_keylog_func func), (session, func))          \
  X(gnutls_session_set_ptr, (gnutls_session_t session, void* ptr), (session, ptr))                                     \
  X(gnutls_session_set_verify_cert, (gnutls_session_t session, const char* hostname, unsigned int flags),              \
    (session, hostname, flags))                                                                                        \
  X(gnutls_session_set_verify_function, (gnutls_session_t session, gnutls_certificate_verify_function* func),          \
    (session, func))                                                                                                   \
  X(gnutls_sign_algorithm_get, (gnutls_session_t session), (session))                                                  \
  X(gnutls_sign_algorithm_get_client, (gnutls_session_t session), (session))                                           \
  X(gnutls_strerror, (int error), (error))                                                                             \
  X(gnutls_transport_set_int2, (gnutls_session_t session, int r, int s), (session, r, s))                              \
  X(gnutls_x509_crt_deinit, (gnutls_x509_crt_t cert), (cert))                                                          \
  X(gnutls_x509_crt_import, (gnutls_x509_crt_t cert, const gnutls_datum_t* data, gnutls_x509_crt_fmt_t format),        \
    (cert, data, format))                                                                                              \
  X(gnutls_x509_crt_init, (gnutls_x509_crt_t* cert), (cert))

// Names ending in _versioned are the functions the library really exports. The ngtcp2 headers
// define the shorter names, such as ngtcp2_settings_default, as macros that add the version of the
// struct the caller was compiled with, so callers write the short name and still arrive at these
// entries. That version has to be forwarded untouched, since it tells the library which struct
// layout it has been handed.
#define MARN_NGTCP2_FUNCTIONS(X)                                                                                       \
  X(ngtcp2_accept, (ngtcp2_pkt_hd* dest, const uint8_t* pkt, size_t pktlen), (dest, pkt, pktlen))                      \
  X(ngtcp2_cid_init, (ngtcp2_cid* cid, const uint8_t* data, size_t datalen), (cid, data, datalen))                     \
  X(ngtcp2_conn_client_new_versioned, MARN_CONN_NEW_PARAMETERS, MARN_CONN_NEW_ARGUMENTS)                               \
  X(ngtcp2_conn_del, (ngtcp2_conn* conn), (conn))                                                                      \
  X(ngtcp2_conn_extend_max_offset, (ngtcp2_conn* conn, uint64_t datalen), (conn, datalen))                             \
  X(ngtcp2_conn_extend_max_stream_offset, (ngtcp2_conn* conn, int64_t stream_id, uint64_t datalen),                    \
    (conn, stream_id, datalen))                                                                                        \
  X(ngtcp2_conn_extend_max_streams_bidi, (ngtcp2_conn* conn, size_t n), (conn, n))                                     \
  X(ngtcp2_conn_extend_max_streams_uni, (ngtcp2_conn* conn, size_t n), (conn, n))                                      \
  X(ngtcp2_conn_get_conn_stat_versioned, (ngtcp2_conn* conn, int conn_stat_version, ngtcp2_conn_stat* cstat),          \
    (conn, conn_stat_version, cstat))                                                                                  \
  X(ngtcp2_conn_get_connection_close_error, (ngtcp2_conn* conn, ngtcp2_connection_close_error* ccerr), (conn, ccerr))  \
  X(ngtcp2_conn_get_expiry, (ngtcp2_conn* conn), (conn))                                                               \
  X(ngtcp2_conn_get_handshake_completed, (ngtcp2_conn* conn), (conn))                                                  \
  X(ngtcp2_conn_get_max_data_left, (ngtcp2_conn* conn), (conn))                                                        \
  X(ngtcp2_conn_get_max_stream_data_left, (ngtcp2_conn* conn, int64_t stream_id), (conn, stream_id))                   \
  X(ngtcp2_conn_get_pto, (ngtcp2_conn* conn), (conn))                                                                  \
  X(ngtcp2_conn_get_remote_transport_params, (ngtcp2_conn* conn), (conn))                                              \
  X(ngtcp2_conn_get_send_quantum, (ngtcp2_conn* conn), (conn))                                                         \
  X(ngtcp2_conn_get_streams_uni_left, (ngtcp2_conn* conn), (conn))                                                     \
  X(ngtcp2_conn_get_tls_alert, (ngtcp2_conn* conn), (conn))                                                            \
  X(ngtcp2_conn_handle_expiry, (ngtcp2_conn* conn, ngtcp2_tstamp ts), (conn, ts))                                      \
  X(ngtcp2_conn_initiate_key_update, (ngtcp2_conn* conn, ngtcp2_tstamp ts), (conn, ts))                                \
  X(ngtcp2_conn_is_local_stream, (ngtcp2_conn* conn, int64_t stream_id), (conn, stream_id))                            \
  X(ngtcp2_conn_open_bidi_stream, (ngtcp2_conn* conn, int64_t* pstream_id, void* stream_user_data),                    \
    (conn, pstream_id, stream_user_data))                                                                              \
  X(ngtcp2_conn_open_uni_stream, (ngtcp2_conn* conn, int64_t* pstream_id, void* stream_user_data),                     \
    (conn, pstream_id, stream_user_data))                                                                              \
  X(ngtcp2_conn_read_pkt_versioned, (ngtcp2_conn* conn, const ngtcp2_path* path, int pkt_info_version,                 \
    const ngtcp2_pkt_info* pi, const uint8_t* pkt, size_t pktlen, ngtcp2_tstamp ts),                                   \
    (conn, path, pkt_info_version, pi, pkt, pktlen, ts))                                                               \
  X(ngtcp2_conn_server_new_versioned, MARN_CONN_NEW_PARAMETERS, MARN_CONN_NEW_ARGUMENTS)                               \
  X(ngtcp2_conn_set_keep_alive_timeout, (ngtcp2_conn* conn, ngtcp2_duration timeout), (conn, timeout))                 \
  X(ngtcp2_conn_set_stream_user_data, (ngtcp2_conn* conn, int64_t stream_id, void* stream_user_data),                  \
    (conn, stream_id, stream_user_data))                                                                               \
  X(ngtcp2_conn_set_tls_native_handle, (ngtcp2_conn* conn, void* tls_native_handle), (conn, tls_native_handle))        \
  X(ngtcp2_conn_shutdown_stream_read, (ngtcp2_conn* conn, int64_t stream_id, uint64_t app_error_code),                 \
    (conn, stream_id, app_error_code))                                                                                 \
  X(ngtcp2_conn_shutdown_stream_write, (ngtcp2_conn* conn, int64_t stream_id, uint64_t app_error_code),                \
    (conn, stream_id, app_error_code))                                                                                 \
  X(ngtcp2_conn_update_pkt_tx_time, (ngtcp2_conn* conn, ngtcp2_tstamp ts), (conn, ts))                                 \
  X(ngtcp2_conn_write_connection_close_versioned, (ngtcp2_conn* conn, ngtcp2_path* path, int pkt_info_version,         \
    ngtcp2_pkt_info* pi, uint8_t* dest, size_t destlen, const ngtcp2_connection_close_error* ccerr, ngtcp2_tstamp ts), \
    (conn, path, pkt_info_version, pi, dest, destlen, ccerr, ts))                                                      \
  X(ngtcp2_conn_writev_stream_versioned, (ngtcp2_conn* conn, ngtcp2_path* path, int pkt_info_version,                  \
    ngtcp2_pkt_info* pi, uint8_t* dest, size_t destlen, ngtcp2_ssize* pdatalen, uint32_t flags, int64_t stream_id,     \
    const ngtcp2_vec* datav, size_t datavcnt, ngtcp2_tstamp ts),                                                       \
    (conn, path, pkt_info_version, pi, dest, destlen, pdatalen, flags, stream_id, datav, datavcnt, ts))                \
  X(ngtcp2_connection_close_error_default, (ngtcp2_connection_close_error* ccerr), (ccerr))                            \
  X(ngtcp2_connection_close_error_set_application_error, (ngtcp2_connection_close_error* ccerr, uint64_t error_code,   \
    const uint8_t* reason, size_t reasonlen),                                                                          \
    (ccerr, error_code, reason, reasonlen))                                                                            \
  X(ngtcp2_connection_close_error_set_transport_error_liberr, (ngtcp2_connection_close_error* ccerr, int liberr,       \
    const uint8_t* reason, size_t reasonlen),                                                                          \
    (ccerr, liberr, reason, reasonlen))                                                                                \
  X(ngtcp2_connection_close_error_set_transport_error_tls_alert, (ngtcp2_connection_close_error* ccerr,                \
    uint8_t tls_alert, const uint8_t* reason, size_t reasonlen),                                                       \
    (ccerr, tls_alert, reason, reasonlen))                                                                             \
  X(ngtcp2_path_storage_init, (ngtcp2_path_storage* ps, const ngtcp2_sockaddr* local_addr,                             \
    ngtcp2_socklen local_addrlen, const ngtcp2_sockaddr* remote_addr, ngtcp2_socklen remote_addrlen, void* user_data), \
    (ps, local_addr, local_addrlen, remote_addr, remote_addrlen, user_data))                                           \
  X(ngtcp2_pkt_decode_version_cid, (ngtcp2_version_cid* dest, const uint8_t* data, size_t datalen,                     \
    size_t short_dcidlen),                                                                                             \
    (dest, data, datalen, short_dcidlen))                                                                              \
  X(ngtcp2_pkt_write_stateless_reset, (uint8_t* dest, size_t destlen, const uint8_t* stateless_reset_token,            \
    const uint8_t* rand, size_t randlen),                                                                              \
    (dest, destlen, stateless_reset_token, rand, randlen))                                                             \
  X(ngtcp2_pkt_write_version_negotiation, (uint8_t* dest, size_t destlen, uint8_t unused_random, const uint8_t* dcid,  \
    size_t dcidlen, const uint8_t* scid, size_t scidlen, const uint32_t* sv, size_t nsv),                              \
    (dest, destlen, unused_random, dcid, dcidlen, scid, scidlen, sv, nsv))                                             \
  X(ngtcp2_settings_default_versioned, (int settings_version, ngtcp2_settings* settings),                              \
    (settings_version, settings))                                                                                      \
  X(ngtcp2_strerror, (int liberr), (liberr))                                                                           \
  X(ngtcp2_transport_params_default_versioned, (int transport_params_version, ngtcp2_transport_params* params),        \
    (transport_params_version, params))

// The helper library that joins ngtcp2 to GnuTLS has a list of its own because it is a separate
// shared object. The list an entry stands in decides which table and which soname serve it, so a
// function belongs with the library that exports it, whatever its parameters: the two
// ngtcp2_crypto_gnutls_configure functions take a GnuTLS session and still go here. Several
// entries have neighbours of one type, such as rx_secret and tx_secret, where the order of the
// arguments needs care.
#define MARN_NGTCP2_CRYPTO_FUNCTIONS(X)                                                                                \
  X(ngtcp2_crypto_aead_ctx_free, (ngtcp2_crypto_aead_ctx* aead_ctx), (aead_ctx))                                       \
  X(ngtcp2_crypto_client_initial_cb, (ngtcp2_conn* conn, void* user_data), (conn, user_data))                          \
  X(ngtcp2_crypto_decrypt_cb, (uint8_t* dest, const ngtcp2_crypto_aead* aead, const ngtcp2_crypto_aead_ctx* aead_ctx,  \
    const uint8_t* ciphertext, size_t ciphertextlen, const uint8_t* nonce, size_t noncelen, const uint8_t* aad,        \
    size_t aadlen),                                                                                                    \
    (dest, aead, aead_ctx, ciphertext, ciphertextlen, nonce, noncelen, aad, aadlen))                                   \
  X(ngtcp2_crypto_delete_crypto_cipher_ctx_cb, (ngtcp2_conn* conn, ngtcp2_crypto_cipher_ctx* cipher_ctx,               \
    void* user_data),                                                                                                  \
    (conn, cipher_ctx, user_data))                                                                                     \
  X(ngtcp2_crypto_encrypt, (uint8_t* dest, const ngtcp2_crypto_aead* aead, const ngtcp2_crypto_aead_ctx* aead_ctx,     \
    const uint8_t* plaintext, size_t plaintextlen, const uint8_t* nonce, size_t noncelen, const uint8_t* aad,          \
    size_t aadlen),                                                                                                    \
    (dest, aead, aead_ctx, plaintext, plaintextlen, nonce, noncelen, aad, aadlen))                                     \
  X(ngtcp2_crypto_encrypt_cb, (uint8_t* dest, const ngtcp2_crypto_aead* aead, const ngtcp2_crypto_aead_ctx* aead_ctx,  \
    const uint8_t* plaintext, size_t plaintextlen, const uint8_t* nonce, size_t noncelen, const uint8_t* aad,          \
    size_t aadlen),                                                                                                    \
    (dest, aead, aead_ctx, plaintext, plaintextlen, nonce, noncelen, aad, aadlen))                                     \
  X(ngtcp2_crypto_generate_retry_token, (uint8_t* token, const uint8_t* secret, size_t secretlen, uint32_t version,    \
    const ngtcp2_sockaddr* remote_addr, ngtcp2_socklen remote_addrlen, const ngtcp2_cid* retry_scid,                   \
    const ngtcp2_cid* odcid, ngtcp2_tstamp ts),                                                                        \
    (token, secret, secretlen, version, remote_addr, remote_addrlen, retry_scid, odcid, ts))                           \
  X(ngtcp2_crypto_generate_stateless_reset_token, (uint8_t* token, const uint8_t* secret, size_t secretlen,            \
    const ngtcp2_cid* cid),                                                                                            \
    (token, secret, secretlen, cid))                                                                                   \
  X(ngtcp2_crypto_get_path_challenge_data_cb, (ngtcp2_conn* conn, uint8_t* data, void* user_data),                     \
    (conn, data, user_data))                                                                                           \
  X(ngtcp2_crypto_gnutls_configure_client_session, (gnutls_session_t session), (session))                              \
  X(ngtcp2_crypto_gnutls_configure_server_session, (gnutls_session_t session), (session))                              \
  X(ngtcp2_crypto_hp_mask, (uint8_t* dest, const ngtcp2_crypto_cipher* hp, const ngtcp2_crypto_cipher_ctx* hp_ctx,     \
    const uint8_t* sample),                                                                                            \
    (dest, hp, hp_ctx, sample))                                                                                        \
  X(ngtcp2_crypto_hp_mask_cb, (uint8_t* dest, const ngtcp2_crypto_cipher* hp, const ngtcp2_crypto_cipher_ctx* hp_ctx,  \
    const uint8_t* sample),                                                                                            \
    (dest, hp, hp_ctx, sample))                                                                                        \
  X(ngtcp2_crypto_recv_client_initial_cb, (ngtcp2_conn* conn, const ngtcp2_cid* dcid, void* user_data),                \
    (conn, dcid, user_data))                                                                                           \
  X(ngtcp2_crypto_recv_crypto_data_cb, (ngtcp2_conn* conn, ngtcp2_crypto_level crypto_level, uint64_t offset,          \
    const uint8_t* data, size_t datalen, void* user_data),                                                             \
    (conn, crypto_level, offset, data, datalen, user_data))                                                            \
  X(ngtcp2_crypto_recv_retry_cb, (ngtcp2_conn* conn, const ngtcp2_pkt_hd* hd, void* user_data),                        \
    (conn, hd, user_data))                                                                                             \
  X(ngtcp2_crypto_update_key_cb, (ngtcp2_conn* conn, uint8_t* rx_secret, uint8_t* tx_secret,                           \
    ngtcp2_crypto_aead_ctx* rx_aead_ctx, uint8_t* rx_iv, ngtcp2_crypto_aead_ctx* tx_aead_ctx, uint8_t* tx_iv,          \
    const uint8_t* current_rx_secret, const uint8_t* current_tx_secret, size_t secretlen, void* user_data),            \
    (conn, rx_secret, tx_secret, rx_aead_ctx, rx_iv, tx_aead_ctx, tx_iv, current_rx_secret, current_tx_secret,         \
     secretlen, user_data))                                                                                            \
  X(ngtcp2_crypto_verify_retry_token, (ngtcp2_cid* odcid, const uint8_t* token, size_t tokenlen,                       \
    const uint8_t* secret, size_t secretlen, uint32_t version, const ngtcp2_sockaddr* remote_addr,                     \
    ngtcp2_socklen remote_addrlen, const ngtcp2_cid* dcid, ngtcp2_duration timeout, ngtcp2_tstamp ts),                 \
    (odcid, token, tokenlen, secret, secretlen, version, remote_addr, remote_addrlen, dcid, timeout, ts))              \
  X(ngtcp2_crypto_version_negotiation_cb, (ngtcp2_conn* conn, uint32_t version, const ngtcp2_cid* client_dcid,         \
    void* user_data),                                                                                                  \
    (conn, version, client_dcid, user_data))                                                                           \
  X(ngtcp2_crypto_write_connection_close, (uint8_t* dest, size_t destlen, uint32_t version, const ngtcp2_cid* dcid,    \
    const ngtcp2_cid* scid, uint64_t error_code, const uint8_t* reason, size_t reasonlen),                             \
    (dest, destlen, version, dcid, scid, error_code, reason, reasonlen))                                               \
  X(ngtcp2_crypto_write_retry, (uint8_t* dest, size_t destlen, uint32_t version, const ngtcp2_cid* dcid,               \
    const ngtcp2_cid* scid, const ngtcp2_cid* odcid, const uint8_t* token, size_t tokenlen),                           \
    (dest, destlen, version, dcid, scid, odcid, token, tokenlen))
// clang-format on

namespace marn::tls_libraries {
namespace {

// Declared without a body so that any type other than a plain function type stops the build where
// ResultOf is used, rather than yielding some wrong return type.
template <typename F>
struct Signature;
// Matches a function type and picks out its return type: int(gnutls_session_t*, unsigned int)
// gives R = int. Function types with a C ellipsis or noexcept do not match this pattern. An
// ellipsis could not be forwarded by a fixed argument list in any case.
template <typename R, typename... Args>
struct Signature<R(Args...)> {
  using Result = R;
};
// Used with decltype(::name), the function type itself, and not with decltype(&::name), which is a
// pointer and would not match Signature.
template <typename F>
using ResultOf = typename Signature<F>::Result;

// Makes one member per list entry, named like the function and typed as a pointer to it. The
// leading :: names the global function from the header, as the member has the same name. For
// gnutls_deinit the result is decltype(&::gnutls_deinit) gnutls_deinit = nullptr. The params and
// args go unused here, but X is always given three arguments. Starting from null is what lets
// bound() recognize a slot that was never filled.
#define MARN_SLOT(name, params, args) decltype(&::name) name = nullptr;
// The pointers into GnuTLS, in list order. Their types come from the headers this file is compiled
// with, while the lookup goes by name alone, so nothing at run time would notice a library whose
// functions take other parameters.
struct Gnutls {
  MARN_GNUTLS_FUNCTIONS(MARN_SLOT)
};
// The pointers into the ngtcp2 core library. The constructors for client and server connections
// get separate slots here although they share one parameter list.
struct Ngtcp2 {
  MARN_NGTCP2_FUNCTIONS(MARN_SLOT)
};
// The pointers into the crypto helper. A type apart from Ngtcp2 gives it its own instantiation of
// late::table, with its own soname and its own error text.
struct Ngtcp2Crypto {
  MARN_NGTCP2_CRYPTO_FUNCTIONS(MARN_SLOT)
};
#undef MARN_SLOT

// One link in a chain of &&. It begins with the operator, so the expansion needs an operand in
// front of it, which is the `true` in the lambdas below. It also relies on their parameters being
// called library and f. The chain stops at the first bind that returns false and the later slots
// are not tried, so one function the installed library lacks fails the whole table: listing a
// function makes it a requirement even if it is seldom called.
#define MARN_BIND(name, params, args) &&library.bind(f.name, #name)

// The one way to the GnuTLS pointers, used by missing() and by each GnuTLS forwarder. The
// forwarders ask for it on every call and keep no pointer of their own, so it does not matter
// which of them runs first.
const late::Table<Gnutls>& gnutls() {
  // The lambda body expands to return true && library.bind(f.gnutls_alert_get_strname,
  // "gnutls_alert_get_strname") && and so on down the list. The soname has to belong to the same
  // binary interface as the headers included above, because the slot types were taken from those.
  return late::table<Gnutls>(MARN_GNUTLS_SONAME,
                             [](late::Library& library, Gnutls& f) { return true MARN_GNUTLS_FUNCTIONS(MARN_BIND); });
}

// Counterpart of gnutls() for the ngtcp2 core. The forwarding macro builds the call from the bare
// word ngtcp2, so renaming this function means changing MARN_FORWARD_NGTCP2 as well.
const late::Table<Ngtcp2>& ngtcp2() {
  // The names looked up are the list's own spellings, so the versioned functions are sought as,
  // for example, "ngtcp2_conn_read_pkt_versioned" and not under the short names that callers
  // write.
  return late::table<Ngtcp2>(MARN_NGTCP2_SONAME,
                             [](late::Library& library, Ngtcp2& f) { return true MARN_NGTCP2_FUNCTIONS(MARN_BIND); });
}

// Kept apart from ngtcp2() so that a failure to open the helper alone leaves its own error text,
// which missing() can then report.
const late::Table<Ngtcp2Crypto>& ngtcp2_crypto() {
  // The lambda captures nothing; all it works on comes in through its two parameters, the opened
  // library and the struct to fill.
  return late::table<Ngtcp2Crypto>(MARN_NGTCP2_CRYPTO_SONAME, [](late::Library& library, Ngtcp2Crypto& f) {
    // With an empty list this would still be valid and return true, as the expansion only ever
    // appends further conditions to the first operand.
    return true MARN_NGTCP2_CRYPTO_FUNCTIONS(MARN_BIND);
  });
}

#undef MARN_BIND

// Reached only when a caller skipped missing(): a clear end rather than a jump through null.
template <typename Table, typename F>
F* bound(const Table& table, F* function, const char* name) {
  // Looks at the one slot being called and not at table.error, so a forwarder pays for a single
  // comparison with null once it has its table.
  if (function == nullptr) {
    // Names both the function that was called and the reason its library is not there, because the
    // process ends on the next line and this is the last chance to say so.
    std::fprintf(stderr, "%s called without its library: %s\n", name, table.error.c_str());
    // No return value would do instead: the listed functions return error codes, pointers, sizes
    // or nothing at all, so there is no common way to tell the caller of a failure, and a made-up
    // result could pass for success.
    std::abort();
  }
  // The pointer goes back uncalled, and the forwarder applies the argument list to it. That way
  // this template needs to know nothing about the parameters, and F is simply deduced as the
  // function's type.
  return function;
}

}  // namespace

// Being the first to ask for the tables, this is where the libraries normally get opened, so the
// first connection or session bears the cost. A program links either this definition or the one in
// tls_libraries_linked.cpp; with both, missing() would be defined twice.
const std::string& missing() {
  // A local static is initialized once, and other threads arriving meanwhile wait for it to
  // finish, so later calls only return the stored text. A failure is therefore kept until the
  // process ends: installing the library afterwards changes nothing before a restart.
  static const std::string error = [] {
    // The braced list is built in full before the loop starts, so all three libraries are asked
    // for, from left to right, even when the first has failed. The list holds pointers to the
    // tables' own error strings, which avoids copying them just to test whether they are empty.
    for (const std::string* each : {&gnutls().error, &ngtcp2().error, &ngtcp2_crypto().error}) {
      // Reports a single error, the earliest in the order above. If GnuTLS opened but ngtcp2 and
      // the crypto helper both failed, the caller gets ngtcp2's text and the helper's is dropped.
      if (!each->empty()) return *each;
    }
    // Arrived at only when all three error strings were empty. The explicit std::string gives both
    // returns of the lambda the same type, which its deduced return type requires.
    return std::string();
  }();
  // Refers to the static, not to a temporary or to one of the tables, so a caller may hold on to
  // the reference for as long as the program runs normally.
  return error;
}

}  // namespace marn::tls_libraries

// Defines the library's function under its own name. For gnutls_init this becomes extern "C" int
// gnutls_init(gnutls_session_t* session, unsigned int flags), whose body fetches gnutls(), checks
// loaded.functions.gnutls_init and calls it with (session, flags). C linkage makes it the same
// function the header declares, so parameters that differ from the header are a compile error.
// Functions that return nothing, such as gnutls_deinit, need no special case, since C++ allows
// returning a void expression from a void function.
#define MARN_FORWARD(table, name, params, args)                                   \
  extern "C" marn::tls_libraries::ResultOf<decltype(::name)> name params {        \
    const auto& loaded = marn::tls_libraries::table();                            \
    return marn::tls_libraries::bound(loaded, loaded.functions.name, #name) args; \
  }
// The lists hand X three arguments while MARN_FORWARD takes four. This adapter supplies the
// missing one, the name of the function that yields the table, and so ties the GnuTLS list to
// gnutls().
#define MARN_FORWARD_GNUTLS(name, params, args) MARN_FORWARD(gnutls, name, params, args)
// The connection constructors pass MARN_CONN_NEW_PARAMETERS through here. It is replaced by its
// parenthesized list before MARN_FORWARD puts it after the function's name, where it becomes an
// ordinary parameter list.
#define MARN_FORWARD_NGTCP2(name, params, args) MARN_FORWARD(ngtcp2, name, params, args)
// The table named here must be the one whose struct was built from the same list. With another
// table, loaded.functions would have no member of that name and the build would fail.
#define MARN_FORWARD_NGTCP2_CRYPTO(name, params, args) MARN_FORWARD(ngtcp2_crypto, name, params, args)
// Expanded at global scope, after the namespace is closed, which is why MARN_FORWARD spells out
// marn::tls_libraries in full. The rest of the daemon includes the usual headers and calls the
// usual names; the linker resolves those names to the definitions made here. A GnuTLS or ngtcp2
// function used elsewhere in marn-cored but absent from the three lists has no definition from
// this file.
MARN_GNUTLS_FUNCTIONS(MARN_FORWARD_GNUTLS)
MARN_NGTCP2_FUNCTIONS(MARN_FORWARD_NGTCP2)
MARN_NGTCP2_CRYPTO_FUNCTIONS(MARN_FORWARD_NGTCP2_CRYPTO)
