// The installation's TLS identity for the local server: an RSA 2048-bit key
// and a self-signed X.509 v3 certificate for "localhost", made once per
// installation and kept as two PEM files readable by their owner only.
#pragma once

#include <filesystem>
#include <string>

#include "app/runtime/task.h"

namespace brevina {

struct ServerIdentity {
    std::string certificatePem;  // X.509 certificate
    std::string privateKeyPem;   // unencrypted PKCS#8 private key
};

// A fresh identity. The certificate: version 3; issuer and subject the single
// common name "localhost" (UTF8String); a random positive 20-byte serial
// number; sha256WithRSAEncryption; valid from now for 36500 days; extensions
// subject key identifier, authority key identifier (the same key id), basic
// constraints CA:TRUE (critical), subject alternative names DNS:localhost and
// IP:127.0.0.1.
ServerIdentity generateServerIdentity();

// True when both texts parse and the key is the certificate's own.
bool isUsableIdentity(const ServerIdentity& identity);

struct ServerIdentityFiles {
    std::filesystem::path certificate;
    std::filesystem::path privateKey;
};
ServerIdentityFiles serverIdentityFiles(const std::filesystem::path& supportDirectory);

struct LoadedServerIdentity {
    ServerIdentity identity;
    bool generated = false;  // true when the stored pair was missing or unusable and was replaced
};

// Reads the stored pair; when either file is missing or the pair cannot be
// loaded, makes a fresh identity and rewrites both files (each written whole
// to a temporary file of mode 0600 and renamed into place). Runs on a worker.
[[nodiscard]] Task<LoadedServerIdentity> loadOrCreateServerIdentity(std::filesystem::path supportDirectory);

}  // namespace brevina
