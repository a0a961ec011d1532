#pragma once
// GnuTLS and ngtcp2, under the QUIC layer and the rendezvous client's TLS. Every program but
// marn-cored links them (tls_libraries_linked.cpp); marn-cored opens them the first time a
// connection or a TLS session wants them (tls_libraries_late.cpp), so that its start pays
// neither for them nor for the dozen libraries GnuTLS pulls in.
#include <string>

namespace marn::tls_libraries {

// Called before the first GnuTLS or ngtcp2 function of a connection or a session: empty when
// the libraries are there, else what went wrong opening them, for that connection's failure.
const std::string& missing();

}  // namespace marn::tls_libraries
