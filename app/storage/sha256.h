// SHA-256 over bytes that arrive in pieces (a body as it streams, a file read
// in chunks), through OpenSSL's EVP.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace brevina {

class Sha256 {
public:
    static constexpr std::size_t digestSize = 32;

    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void update(std::string_view bytes);
    // The raw 32-byte digest of everything given so far; the hasher then starts over.
    std::string finish();

    // The raw digest of a whole file, read in chunks. Raises std::system_error
    // when the file cannot be read.
    static std::string ofFile(const std::filesystem::path& path);

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

}  // namespace brevina
