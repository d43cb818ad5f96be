// OpenSslPtr: a unique_ptr that frees an OpenSSL object with its own free
// function, e.g. OpenSslPtr<X509, X509_free>. takeOpenSslError: the text of
// the thread's first queued OpenSSL error, for the exception that reports it.
#pragma once

#include <openssl/err.h>

#include <memory>
#include <string>

namespace brevina {

template <typename T, void (*Free)(T*)>
struct OpenSslDeleter {
    void operator()(T* object) const { Free(object); }
};

template <typename T, void (*Free)(T*)>
using OpenSslPtr = std::unique_ptr<T, OpenSslDeleter<T, Free>>;

// Empties the thread's error queue.
inline std::string takeOpenSslError() {
    char text[256] = "unknown error";
    if (const unsigned long code = ERR_get_error()) ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    return text;
}

}  // namespace brevina
