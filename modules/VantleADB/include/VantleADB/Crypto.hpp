#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "VantleSupport/Error.hpp"

// Hashing, signatures, Base64 and secure random numbers, over libsodium. Nothing else in the
// system includes libsodium's header.
namespace vantle::crypto {

using Bytes = std::vector<std::uint8_t>;
using Sha256Digest = std::array<std::uint8_t, 32>;

inline constexpr std::size_t ed25519PublicKeySize = 32;
inline constexpr std::size_t ed25519SignatureSize = 64;

// A public key that is not 32 raw bytes long.
class InvalidKeyError : public Error {
public:
    explicit InvalidKeyError(std::size_t size);
    std::size_t size() const { return size_; }

private:
    std::size_t size_;
};

// libsodium could not start (no usable source of randomness).
class CryptoUnavailableError : public Error {
public:
    CryptoUnavailableError();
};

std::span<const std::uint8_t> bytesOf(std::string_view text);

Sha256Digest sha256(std::span<const std::uint8_t> data);
Sha256Digest sha256(std::string_view data);
// The digest as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::span<const std::uint8_t> data);
std::string sha256Hex(std::string_view data);
std::string hexLower(std::span<const std::uint8_t> data);

// Does `signature` verify `message` under the raw Ed25519 `publicKey`? A signature of the wrong
// length is simply not valid; a key of the wrong length throws InvalidKeyError.
bool ed25519Verify(std::span<const std::uint8_t> signature, std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t> publicKey);

// A fresh key pair and detached signatures; used by release tooling and tests.
struct Ed25519KeyPair {
    Bytes publicKey;  // 32 bytes
    Bytes secretKey;  // 64 bytes (seed and public key)
};
Ed25519KeyPair ed25519GenerateKeyPair();
Ed25519KeyPair ed25519KeyPairFromSeed(std::span<const std::uint8_t> seed);  // seed: 32 bytes
Bytes ed25519Sign(std::span<const std::uint8_t> message, std::span<const std::uint8_t> secretKey);

// Standard Base64 (RFC 4648 alphabet, padding required). Decoding is strict: every character must
// belong to the encoding, padding must be complete and unused bits zero. Nothing is skipped.
std::string base64Encode(std::span<const std::uint8_t> data);
std::optional<Bytes> base64Decode(std::string_view text);

// A uniformly distributed number in [0, upperBound), free of modulo bias. upperBound > 0.
std::uint32_t uniformRandom(std::uint32_t upperBound);
// A random version 4 UUID in its standard upper-case text form.
std::string randomUUID();

}  // namespace vantle::crypto
