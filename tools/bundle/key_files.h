// Key files: the base64 (standard alphabet, padded) of a raw 32-byte Ed25519
// key and a newline, the form of one entry of the build setting
// BREVINA_SDK_PUBLIC_KEYS. A pair is NAME.key (private) and NAME.pub.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/storage/ed25519.h"

namespace brevina::bundle {

struct KeyFilePaths {
    std::filesystem::path privateKey;
    std::filesystem::path publicKey;

    static KeyFilePaths named(const std::string& name) { return {name + ".key", name + ".pub"}; }
};

// Writes both files of a new pair. Refuses (ToolError) when either already
// exists, and then writes neither. The private key file is created with mode
// 0600, so it is never readable by others, not even while it is written.
void writeNewKeyPair(const KeyFilePaths& paths, const ed25519::KeyPair& pair);

// The raw private key held by a .key file. Raises ToolError for a missing file
// or one that does not hold the base64 of 32 bytes.
std::string readPrivateKey(const std::filesystem::path& path);

// The raw public keys named by `fileOrText`: a file (such as a .pub file) when
// one exists at that path, else the text itself. Either holds one base64 key
// or several separated by commas, as the build setting does. Raises ToolError
// when that yields no key or an entry that is not a key.
std::vector<std::string> readPublicKeys(const std::string& fileOrText);

}  // namespace brevina::bundle
