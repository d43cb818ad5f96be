// OpenSslPtr: a unique_ptr that frees an OpenSSL object with its own free
// function, e.g. OpenSslPtr<X509, X509_free> (CertificatePtr). takeOpenSslError: the text of
// the thread's first queued OpenSSL error, for the exception that reports it.
// readOnlyBio: a memory BIO that reads a text (PEM, say) in place.
#pragma once

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace brevina {

template <typename T, void (*Free)(T*)>
struct OpenSslDeleter {
    void operator()(T* object) const { Free(object); }
};

template <typename T, void (*Free)(T*)>
using OpenSslPtr = std::unique_ptr<T, OpenSslDeleter<T, Free>>;

using BioPtr = OpenSslPtr<BIO, BIO_free_all>;
using CertificatePtr = OpenSslPtr<X509, X509_free>;
using KeyPtr = OpenSslPtr<EVP_PKEY, EVP_PKEY_free>;

// `text` must outlive the BIO. Throws std::runtime_error when out of memory.
inline BioPtr readOnlyBio(std::string_view text) {
    BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    if (!bio) throw std::runtime_error("OpenSSL: cannot make a memory buffer");
    return bio;
}

// Empties the thread's error queue.
inline std::string takeOpenSslError() {
    char text[256] = "unknown error";
    if (const unsigned long code = ERR_get_error()) ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    return text;
}

}  // namespace brevina
