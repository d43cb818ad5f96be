#include "app/server/tls_identity.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "app/runtime/file_io.h"
#include "app/runtime/openssl_ptr.h"
#include "app/runtime/worker.h"

namespace brevina {

namespace fs = std::filesystem;

namespace {

constexpr int keyBits = 2048;
constexpr long validityDays = 36500;
constexpr std::size_t serialBytes = 20;
constexpr const char* commonName = "localhost";

using BigNumPtr = OpenSslPtr<BIGNUM, BN_free>;
using ExtensionPtr = OpenSslPtr<X509_EXTENSION, X509_EXTENSION_free>;

[[noreturn]] void throwOpenSslError(const std::string& step) {
    throw std::runtime_error("TLS identity: " + step + " failed: " + takeOpenSslError());
}

void require(int ok, const char* step) {
    if (ok != 1) throwOpenSslError(step);
}

KeyPtr generateRsaKey() {
    KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(keyBits)));
    if (!key) throwOpenSslError("RSA key generation");
    return key;
}

// 20 random bytes with the top bit cleared, so the DER integer is positive and
// still fits the 20 octets a serial number may take.
void setRandomSerial(X509* certificate) {
    std::array<unsigned char, serialBytes> bytes{};
    require(RAND_bytes(bytes.data(), static_cast<int>(bytes.size())), "random serial number");
    bytes[0] &= 0x7F;
    if (bytes[0] == 0) bytes[0] = 0x01;
    BigNumPtr number(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
    if (!number || !BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(certificate)))
        throwOpenSslError("serial number");
}

void setLocalhostNames(X509* certificate) {
    X509_NAME* name = X509_get_subject_name(certificate);
    // V_ASN1_UTF8STRING (rather than an MBSTRING_* flag) fixes the string type.
    require(X509_NAME_add_entry_by_NID(name, NID_commonName, V_ASN1_UTF8STRING,
                                       reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0),
            "subject name");
    require(X509_set_issuer_name(certificate, name), "issuer name");
}

void addExtension(X509* certificate, X509V3_CTX* context, int nid, const char* value) {
    ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, context, nid, value));
    if (!extension) throwOpenSslError(std::string("extension ") + OBJ_nid2sn(nid));
    require(X509_add_ext(certificate, extension.get(), -1), "adding an extension");
}

std::string toPem(const std::function<int(BIO*)>& write) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio) throwOpenSslError("memory buffer");
    require(write(bio.get()), "PEM encoding");
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

// The owner alone may read the files; an older copy with looser modes is tightened.
void restrictToOwner(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && (info.st_mode & 077) != 0) ::chmod(path.c_str(), 0600);
}

}  // namespace

ServerIdentity generateServerIdentity() {
    KeyPtr key = generateRsaKey();
    CertificatePtr certificate(X509_new());
    if (!certificate) throwOpenSslError("certificate");
    X509* cert = certificate.get();

    require(X509_set_version(cert, X509_VERSION_3), "version");
    setRandomSerial(cert);
    setLocalhostNames(cert);
    if (!X509_gmtime_adj(X509_getm_notBefore(cert), 0) ||
        !X509_time_adj_ex(X509_getm_notAfter(cert), static_cast<int>(validityDays), 0, nullptr))
        throwOpenSslError("validity");
    require(X509_set_pubkey(cert, key.get()), "public key");

    // Self-signed: the certificate is its own issuer, so the authority key
    // identifier repeats the subject key identifier added just before it.
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    addExtension(cert, &context, NID_subject_key_identifier, "hash");
    addExtension(cert, &context, NID_authority_key_identifier, "keyid:always");
    addExtension(cert, &context, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert, &context, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");

    if (X509_sign(cert, key.get(), EVP_sha256()) <= 0) throwOpenSslError("signing");

    ServerIdentity identity;
    identity.certificatePem = toPem([&](BIO* bio) { return PEM_write_bio_X509(bio, cert); });
    // PEM_write_bio_PrivateKey writes the traditional-free PKCS#8 form ("BEGIN PRIVATE KEY").
    identity.privateKeyPem = toPem(
        [&](BIO* bio) { return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
    return identity;
}

bool isUsableIdentity(const ServerIdentity& identity) {
    BioPtr certificateBio = readOnlyBio(identity.certificatePem);
    BioPtr keyBio = readOnlyBio(identity.privateKeyPem);
    CertificatePtr certificate(PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr));
    KeyPtr key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    const bool usable = certificate && key && X509_check_private_key(certificate.get(), key.get()) == 1;
    ERR_clear_error();
    return usable;
}

ServerIdentityFiles serverIdentityFiles(const fs::path& supportDirectory) {
    return {supportDirectory / "local-server-cert.pem", supportDirectory / "local-server-key.pem"};
}

Task<LoadedServerIdentity> loadOrCreateServerIdentity(fs::path supportDirectory) {
    auto loadOrCreate = [files = serverIdentityFiles(supportDirectory)] {
        std::optional<std::string> certificate;
        std::optional<std::string> privateKey;
        // A file that cannot be read counts as missing: the pair is replaced.
        try {
            certificate = readFileIfExistsNow(files.certificate);
            privateKey = readFileIfExistsNow(files.privateKey);
        } catch (const std::system_error&) {
        }
        if (certificate && privateKey) {
            ServerIdentity stored{std::move(*certificate), std::move(*privateKey)};
            if (isUsableIdentity(stored)) {
                restrictToOwner(files.privateKey);
                restrictToOwner(files.certificate);
                return LoadedServerIdentity{std::move(stored), false};
            }
        }
        ServerIdentity fresh = generateServerIdentity();
        // Temporary files are created with mode 0600 and renamed into place,
        // so neither file is ever readable by others nor half-written. The
        // key goes first: a crash in between leaves a mismatched pair, which
        // the next start detects and replaces.
        writeFileAtomicallyNow(files.privateKey, fresh.privateKeyPem);
        writeFileAtomicallyNow(files.certificate, fresh.certificatePem);
        return LoadedServerIdentity{std::move(fresh), true};
    };
    co_return co_await runOnWorker(loadOrCreate);
}

}  // namespace brevina
