// AES in counter mode: AES-128, -192 or -256 by key length (16, 24, 32
// bytes). The initial counter block is the iv, padded on the right with zero
// bytes when shorter than 16; after each block the whole 16-byte counter is
// incremented as one big-endian number, wrapping at the top. Encryption and
// decryption are the same operation; the output has the input's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brevina {

// Raises std::invalid_argument for a key of another length or an iv longer
// than 16 bytes, std::runtime_error when the cipher fails.
std::string aesCtrTransform(std::string_view key, std::string_view iv, std::string_view data);

// The same, in place over `size` bytes at `data`.
void aesCtrTransformInPlace(std::string_view key, std::string_view iv, unsigned char* data, std::size_t size);

// The same for `size` bytes that start `offset` bytes into the stream that
// `iv` begins: the counter starts at iv + offset / 16 and the first
// offset % 16 bytes of its keystream are skipped, so any byte range of a
// stream can be decrypted on its own.
void aesCtrTransformAtOffset(std::string_view key, std::string_view iv, std::uint64_t offset, unsigned char* data,
                             std::size_t size);

}  // namespace brevina
