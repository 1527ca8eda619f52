/*
 * Makes a fresh P-256 key and a version 3 certificate for localhost that names itself as issuer,
 * then signs it with SHA-256. MakeSelfSignedIdentity moves the key and certificate into `identity`
 * only after every step has succeeded, so a failure leaves `identity` untouched. CertificatePem
 * writes a certificate as PEM text through a memory BIO.
 */
#include "sim/tls_certificate.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace ovidra::sim {
namespace {

constexpr long ONE_YEAR_SECONDS = 365L * 24 * 3600;
// Starts a little in the past so a peer whose clock lags still accepts it.
constexpr long BACKDATE_SECONDS = 60;

struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct BnDeleter {
    void operator()(BIGNUM* bn) const { BN_free(bn); }
};
struct ExtensionDeleter {
    void operator()(X509_EXTENSION* ext) const { X509_EXTENSION_free(ext); }
};

// The context names the certificate as both issuer and subject, so the "hash" subject key
// identifier is taken from its own public key; that key must therefore be set before this is
// called.
bool AddExtension(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, ExtensionDeleter> ext(
        X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

// A 63-bit random number is always positive and below 2^63, so the serial is a valid non-negative
// integer.
bool SetRandomSerial(X509* cert) {
    std::unique_ptr<BIGNUM, BnDeleter> serial(BN_new());
    if (!serial || BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1) {
        return false;
    }
    return BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert)) != nullptr;
}

}  // namespace

void X509Deleter::operator()(X509* cert) const {
    X509_free(cert);
}

bool MakeSelfSignedIdentity(TlsIdentity& identity) {
    wire::PkeyPtr key(EVP_EC_gen("P-256"));
    X509Ptr cert(X509_new());
    if (!key || !cert) return false;
    if (X509_set_version(cert.get(), X509_VERSION_3) != 1 || !SetRandomSerial(cert.get()) ||
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), -BACKDATE_SECONDS) == nullptr ||
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), ONE_YEAR_SECONDS) == nullptr ||
        X509_set_pubkey(cert.get(), key.get()) != 1) {
        return false;
    }
    // The certificate's own subject name, filled in and then copied as the issuer, which makes it
    // self-signed.
    X509_NAME* name = X509_get_subject_name(cert.get());
    if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                                   0) != 1 ||
        X509_set_issuer_name(cert.get(), name) != 1) {
        return false;
    }
    // CA:TRUE lets a test trust this very certificate as its own anchor.
    if (!AddExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE") ||
        !AddExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign") ||
        !AddExtension(cert.get(), NID_ext_key_usage, "serverAuth") ||
        !AddExtension(cert.get(), NID_subject_key_identifier, "hash") ||
        !AddExtension(cert.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1")) {
        return false;
    }
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) return false;
    identity.cert = std::move(cert);
    identity.key = std::move(key);
    return true;
}

// Returns an empty string for a null certificate or any failure. The BIO's data is copied out
// before the BIO is freed.
std::string CertificatePem(X509* cert) {
    if (cert == nullptr) return {};
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return {};
    char* data = nullptr;
    long length = BIO_get_mem_data(bio.get(), &data);
    if (length <= 0 || data == nullptr) return {};
    return std::string(data, static_cast<size_t>(length));
}

}  // namespace ovidra::sim
