// The installation's TLS identity: what the certificate holds, and when the
// stored pair is reused or replaced.
#include "app/server/tls_identity.h"

#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/runtime/file_io.h"
#include "tests/server/file_server_test_support.h"
#include "tests/support/run_loop.h"
#include "tests/support/temp_dir.h"

using namespace brevina;
namespace fs = std::filesystem;

namespace {

using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;
using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

Certificate parseCertificate(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    Certificate certificate(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr), X509_free);
    BIO_free(bio);
    return certificate;
}

Key parseKey(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    Key key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr), EVP_PKEY_free);
    BIO_free(bio);
    return key;
}

std::string extensionText(X509* certificate, int nid, bool* critical = nullptr) {
    const int index = X509_get_ext_by_NID(certificate, nid, -1);
    if (index < 0) return "";
    X509_EXTENSION* extension = X509_get_ext(certificate, index);
    if (critical) *critical = X509_EXTENSION_get_critical(extension) == 1;
    BIO* bio = BIO_new(BIO_s_mem());
    X509V3_EXT_print(bio, extension, 0, 0);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    return text;
}

int modeOf(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

}  // namespace

TEST(TlsIdentityTest, AFreshCertificateHoldsEveryFieldAndExtension) {
    const ServerIdentity identity = generateServerIdentity();
    EXPECT_EQ(identity.privateKeyPem.rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);  // PKCS#8, unencrypted
    Key key = parseKey(identity.privateKeyPem);
    ASSERT_TRUE(key);
    EXPECT_EQ(EVP_PKEY_get_base_id(key.get()), EVP_PKEY_RSA);
    EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 2048);

    Certificate certificate = parseCertificate(identity.certificatePem);
    ASSERT_TRUE(certificate);
    X509* cert = certificate.get();
    EXPECT_EQ(X509_get_version(cert), X509_VERSION_3);
    EXPECT_EQ(X509_check_private_key(cert, key.get()), 1);
    EXPECT_EQ(X509_get_signature_nid(cert), NID_sha256WithRSAEncryption);

    // Subject and issuer: the single common name "localhost" as a UTF8String.
    for (X509_NAME* name : {X509_get_subject_name(cert), X509_get_issuer_name(cert)}) {
        ASSERT_EQ(X509_NAME_entry_count(name), 1);
        X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, 0);
        EXPECT_EQ(OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)), NID_commonName);
        const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
        EXPECT_EQ(ASN1_STRING_type(value), V_ASN1_UTF8STRING);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)), ASN1_STRING_length(value)),
                  "localhost");
    }

    // A positive serial number of 20 bytes.
    const ASN1_INTEGER* serial = X509_get0_serialNumber(cert);
    EXPECT_EQ(ASN1_STRING_type(serial), V_ASN1_INTEGER);
    EXPECT_EQ(ASN1_STRING_length(serial), 20);

    // Valid from now for 36500 days.
    int days = 0, seconds = 0;
    ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(cert), X509_get0_notAfter(cert)), 1);
    EXPECT_EQ(days, 36500);
    EXPECT_EQ(seconds, 0);
    std::time_t now = std::time(nullptr);
    EXPECT_LE(X509_cmp_time(X509_get0_notBefore(cert), &now), 0);

    // Extensions.
    bool critical = false;
    const std::string subjectKeyId = extensionText(cert, NID_subject_key_identifier);
    EXPECT_FALSE(subjectKeyId.empty());
    EXPECT_EQ(extensionText(cert, NID_authority_key_identifier), subjectKeyId);  // the key id alone
    EXPECT_EQ(extensionText(cert, NID_basic_constraints, &critical), "CA:TRUE");
    EXPECT_TRUE(critical);
    EXPECT_EQ(extensionText(cert, NID_subject_alt_name), "DNS:localhost, IP Address:127.0.0.1");
    EXPECT_EQ(X509_check_host(cert, "localhost", 0, 0, nullptr), 1);
    EXPECT_EQ(X509_check_ip_asc(cert, "127.0.0.1", 0), 1);
}

// The stored pair is reused while it loads; a missing, unreadable, corrupt or
// mismatched file makes a fresh pair that replaces both files, mode 0600.
TEST(TlsIdentityTest, TheStoredPairIsReusedOrReplacedWhole) {
    test::TempDir support;
    const ServerIdentityFiles files = serverIdentityFiles(support.path());
    const LoadedServerIdentity first = test::runTask(loadOrCreateServerIdentity(support.path()));
    EXPECT_TRUE(first.generated);
    const ServerIdentity other = generateServerIdentity();

    struct Case {
        std::string name;
        std::function<void()> damage;
        bool replaced;
    };
    const Case cases[] = {
        {"untouched", [] {}, false},
        {"certificate missing", [&] { fs::remove(files.certificate); }, true},
        {"key missing", [&] { fs::remove(files.privateKey); }, true},
        {"certificate corrupt",
         [&] { test::writeFile(files.certificate, "-----BEGIN CERTIFICATE-----\nnot base64\n"); }, true},
        {"key empty", [&] { test::writeFile(files.privateKey, ""); }, true},
        {"key of another identity", [&] { test::writeFile(files.privateKey, other.privateKeyPem); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ServerIdentity before{*test::runTask(readFileIfExists(files.certificate)),
                                    *test::runTask(readFileIfExists(files.privateKey))};
        c.damage();
        const LoadedServerIdentity loaded = test::runTask(loadOrCreateServerIdentity(support.path()));
        EXPECT_EQ(loaded.generated, c.replaced);
        EXPECT_TRUE(isUsableIdentity(loaded.identity));
        // A replacement is a new identity: another key and another random serial.
        EXPECT_EQ(loaded.identity.privateKeyPem == before.privateKeyPem, !c.replaced);
        Certificate oldCertificate = parseCertificate(before.certificatePem);
        Certificate newCertificate = parseCertificate(loaded.identity.certificatePem);
        ASSERT_TRUE(oldCertificate && newCertificate);
        EXPECT_EQ(ASN1_INTEGER_cmp(X509_get0_serialNumber(oldCertificate.get()),
                                   X509_get0_serialNumber(newCertificate.get())) == 0,
                  !c.replaced);
        // What was loaded is what is stored.
        EXPECT_EQ(test::runTask(readFileIfExists(files.certificate)), loaded.identity.certificatePem);
        EXPECT_EQ(test::runTask(readFileIfExists(files.privateKey)), loaded.identity.privateKeyPem);
        EXPECT_EQ(modeOf(files.certificate), 0600);
        EXPECT_EQ(modeOf(files.privateKey), 0600);
    }
}

TEST(TlsIdentityTest, LooseModesOfAStoredPairAreTightened) {
    test::TempDir support;
    const ServerIdentityFiles files = serverIdentityFiles(support.path());
    test::runTask(loadOrCreateServerIdentity(support.path()));
    ::chmod(files.privateKey.c_str(), 0644);
    ::chmod(files.certificate.c_str(), 0666);
    EXPECT_FALSE(test::runTask(loadOrCreateServerIdentity(support.path())).generated);
    EXPECT_EQ(modeOf(files.privateKey), 0600);
    EXPECT_EQ(modeOf(files.certificate), 0600);
}
