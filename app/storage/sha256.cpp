/*
 * Computes SHA-256 through OpenSSL's EVP interface. The constructor starts a digest, update feeds
 * it in pieces of any size, and finish returns the raw digest bytes, not hex. ofFile sends a file
 * through the same steps.
 */
#include "app/storage/sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "app/runtime/file_descriptor.h"

namespace brevina {

struct Sha256::Context {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(ctx); }
    // Also reports a failed allocation of ctx, which the initializer above leaves null.
    void start() {
        if (!ctx || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1)
            throw std::runtime_error("SHA-256 is not available");
    }
};

Sha256::Sha256() : m_context(std::make_unique<Context>()) { m_context->start(); }
// Defaulted here, where Context is complete, because destroying the owned context needs its
// definition.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
    if (!bytes.empty() && EVP_DigestUpdate(m_context->ctx, bytes.data(), bytes.size()) != 1)
        throw std::runtime_error("SHA-256 update failed");
}

std::string Sha256::finish() {
    std::string digest(digestSize, '\0');
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_context->ctx, reinterpret_cast<unsigned char*>(digest.data()), &length) != 1 ||
        length != digestSize)
        throw std::runtime_error("SHA-256 final failed");
    // Finalizing ends the digest, so it is started again and the object can hash another message
    // from empty.
    m_context->start();
    return digest;
}

std::string Sha256::ofFile(const std::filesystem::path& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) throw std::system_error(errno, std::generic_category(), "Cannot open " + path.string());
    Sha256 hasher;
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer.data(), buffer.size());
        if (count < 0) {
            // A signal interrupted the read before any data arrived, so it is simply repeated.
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "Cannot read " + path.string());
        }
        if (count == 0) break;
        // A read may fill only part of the buffer; the rest holds stale bytes and must stay out of
        // the hash.
        hasher.update(std::string_view(buffer.data(), static_cast<std::size_t>(count)));
    }
    return hasher.finish();
}

}  // namespace brevina
