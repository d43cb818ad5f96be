// What the signature of an SDK archive vouches for: not the bare digest but a
// short statement that binds the archive to its SDK and its place in the
// SDK's release order, so that a signed archive cannot be replayed as another
// SDK, as an older release, or as a body of another length.
//
// The statement's bytes (UTF-8, "\n" between lines, no final newline):
//
//     brevina-sdk-archive/1
//     version=<decimal, no leading zeros>
//     size=<decimal byte count of the archive>
//     sha256=<64 lower-case hex digits>
//     id=<the SDK id, as the configuration gives it>
//
// Every line before the id has a fixed alphabet, so the id (which may hold
// any text) comes last and the bytes read back to one statement only.
//
// The entry's "version" and "size" members are whole numbers; with signing
// keys trusted they are required, without keys they are checked when given.
//
// Plain functions: any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/config/global_config.h"
#include "app/sdk/sdk_journal.h"

namespace brevina {

// An update the program will not take; the text is the one error line's detail.
class UpdateRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The entry's "version" and "size", read as whole numbers.
struct UpdateClaims {
    std::optional<std::uint64_t> version;
    std::optional<std::uint64_t> size;
};

// The canonical statement; `sha256` is the raw 32-byte digest.
std::string updateStatement(std::string_view sdkId, std::uint64_t version, std::string_view sha256,
                            std::uint64_t size);

// Reads the members; raises UpdateRefused when one is not a whole number, or,
// when `required` (signing keys are trusted), when one is missing.
UpdateClaims readUpdateClaims(const SdkDescriptor& sdk, bool required);

// Before anything is downloaded: raises UpdateRefused for a version lower
// than the highest installed for the SDK, or the version of a bundle that was
// rolled back (served again under another ETag). The kept bundle can still be
// restored locally: that is no install.
void refuseReplay(const SdkDescriptor& sdk, const UpdateClaims& claims, const SdkJournal& journal);

}  // namespace brevina
