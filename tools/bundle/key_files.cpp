/*
 * Stores Ed25519 keys as base64 text and loads them again. Writing looks at both target paths
 * first, then creates the private file and after it the public one, and takes the private one away
 * if the second step fails. Reading trims the end of the text, decodes it and checks the result
 * before a key is returned.
 */
#include "tools/bundle/key_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "app/runtime/file_descriptor.h"
#include "app/runtime/file_io.h"
#include "app/storage/base64.h"
#include "tools/bundle/tool_error.h"

namespace brevina::bundle {

namespace fs = std::filesystem;

namespace {

std::string errnoText(int error) { return std::strerror(error); }

// Creates `path` with `mode` (never an existing file, never through a link)
// and writes `content` to it; on any failure the new file is removed again.
void writeNewFile(const fs::path& path, const std::string& content, mode_t mode) {
    // O_EXCL makes the existence test and the creation one step, so a file that appears after
    // writeNewKeyPair has looked is still not overwritten.
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (file.get() < 0) throw ToolError(path.string() + ": cannot create: " + errnoText(errno));
    // Takes the error number as an argument because unlink can change errno before the message is
    // built. It always throws, so nothing after a call to it runs.
    const auto fail = [&](int error) {
        ::unlink(path.c_str());
        throw ToolError(path.string() + ": cannot write: " + errnoText(error));
    };
    std::string_view left = content;
    // One write may accept only part of the data, so the loop goes on with the rest.
    while (!left.empty()) {
        const ssize_t written = ::write(file.get(), left.data(), left.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) fail(errno);
        left.remove_prefix(static_cast<std::size_t>(written));
    }
    // Some write errors show only when data is flushed or the file is closed, so both results are
    // checked.
    if (::fsync(file.get()) != 0) fail(errno);
    if (const int error = file.close()) fail(error);
}

// Drops the line break (and any blanks) that ends a key file.
std::string_view withoutTrailingSpace(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

std::string readKeyFile(const fs::path& path) {
    std::optional<std::string> content;
    try {
        content = readFileIfExistsNow(path);
    } catch (const std::system_error& e) {
        throw ToolError(path.string() + ": cannot read: " + e.code().message());
    }
    if (!content) throw ToolError(path.string() + ": no such file");
    // The trimmed view points into the local content, so it must be copied before returning.
    return std::string(withoutTrailingSpace(*content));
}

}  // namespace

void writeNewKeyPair(const KeyFilePaths& paths, const ed25519::KeyPair& pair) {
    for (const fs::path& path : {paths.privateKey, paths.publicKey}) {
        std::error_code error;
        // Looks at a link itself, so even a dangling link counts as existing.
        if (fs::symlink_status(path, error).type() != fs::file_type::not_found)
            throw ToolError(path.string() + " already exists; refusing to overwrite a key");
    }
    writeNewFile(paths.privateKey, base64::encode(pair.privateKey) + "\n", S_IRUSR | S_IWUSR);
    try {
        writeNewFile(paths.publicKey, base64::encode(pair.publicKey) + "\n", S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH);
    } catch (...) {
        ::unlink(paths.privateKey.c_str());
        throw;
    }
}

std::string readPrivateKey(const fs::path& path) {
    // Both kinds of key file hold 32 bytes in base64, so the size check below cannot tell them
    // apart; the extension can.
    if (path.extension() == ".pub")
        throw ToolError(path.string() + ": a public key file; signing needs the private key (.key)");
    const std::optional<std::string> raw = base64::decode(readKeyFile(path));
    if (!raw || raw->size() != ed25519::keySize)
        throw ToolError(path.string() + ": not an Ed25519 private key (expected the base64 of 32 bytes)");
    return *raw;
}

std::vector<std::string> readPublicKeys(const std::string& fileOrText) {
    std::error_code error;
    // With an error code, a text that is no possible path, such as an overlong key list, gives
    // false instead of an exception and is then read as keys.
    const bool isFile = fs::exists(fs::path(fileOrText), error);
    const std::string text = isFile ? readKeyFile(fileOrText) : fileOrText;
    const std::string source = isFile ? fileOrText : "\"" + fileOrText + "\"";
    std::vector<std::string> keys;
    try {
        keys = ed25519::parsePublicKeyList(text);
    } catch (const std::invalid_argument&) {
        // A malformed entry discards the whole list, so it ends in the same error as an empty one.
        keys.clear();
    }
    if (keys.empty())
        throw ToolError(source + (isFile ? ":" : ": no such file, and") +
                        " not a base64 Ed25519 public key (32 bytes) or a comma-separated list of them");
    return keys;
}

}  // namespace brevina::bundle
