// A self-signed certificate made in memory for the stand-in's HTTPS listener.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <string>

#include "sim/wire.h"

namespace ovidra::sim {

struct X509Deleter {
    void operator()(X509* cert) const;
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

struct TlsIdentity {
    X509Ptr cert;
    wire::PkeyPtr key;
};

// EC P-256 key, CN=localhost, SAN DNS:localhost and IP:127.0.0.1, valid for
// one year from a minute ago. False when OpenSSL fails.
bool MakeSelfSignedIdentity(TlsIdentity& identity);

std::string CertificatePem(X509* cert);

}  // namespace ovidra::sim
