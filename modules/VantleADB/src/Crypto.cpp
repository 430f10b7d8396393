#include "VantleADB/Crypto.hpp"

#include <sodium.h>

#include <cstdio>

namespace vantle::crypto {

namespace {

// sodium_init is safe to call from several threads and more than once; the first call does the work.
void ensureSodium() {
    static const int result = sodium_init();
    if (result < 0) throw CryptoUnavailableError();
}

}  // namespace

InvalidKeyError::InvalidKeyError(std::size_t size)
    : Error("The public key is not a valid Ed25519 key: it has " + std::to_string(size) +
            " bytes instead of 32."),
      size_(size) {}

CryptoUnavailableError::CryptoUnavailableError()
    : Error("The system's secure random number generator is not available.") {}

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

Sha256Digest sha256(std::span<const std::uint8_t> data) {
    ensureSodium();
    Sha256Digest digest{};
    crypto_hash_sha256(digest.data(), data.data(), data.size());
    return digest;
}

Sha256Digest sha256(std::string_view data) { return sha256(bytesOf(data)); }

std::string hexLower(std::span<const std::uint8_t> data) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(data.size() * 2);
    for (std::uint8_t byte : data) {
        hex.push_back(digits[byte >> 4]);
        hex.push_back(digits[byte & 0x0F]);
    }
    return hex;
}

std::string sha256Hex(std::span<const std::uint8_t> data) { return hexLower(sha256(data)); }
std::string sha256Hex(std::string_view data) { return sha256Hex(bytesOf(data)); }

bool ed25519Verify(std::span<const std::uint8_t> signature, std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t> publicKey) {
    ensureSodium();
    if (publicKey.size() != crypto_sign_PUBLICKEYBYTES) throw InvalidKeyError(publicKey.size());
    if (signature.size() != crypto_sign_BYTES) return false;
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                       publicKey.data()) == 0;
}

Ed25519KeyPair ed25519GenerateKeyPair() {
    ensureSodium();
    Ed25519KeyPair pair{Bytes(crypto_sign_PUBLICKEYBYTES), Bytes(crypto_sign_SECRETKEYBYTES)};
    crypto_sign_keypair(pair.publicKey.data(), pair.secretKey.data());
    return pair;
}

Ed25519KeyPair ed25519KeyPairFromSeed(std::span<const std::uint8_t> seed) {
    ensureSodium();
    if (seed.size() != crypto_sign_SEEDBYTES) throw InvalidKeyError(seed.size());
    Ed25519KeyPair pair{Bytes(crypto_sign_PUBLICKEYBYTES), Bytes(crypto_sign_SECRETKEYBYTES)};
    crypto_sign_seed_keypair(pair.publicKey.data(), pair.secretKey.data(), seed.data());
    return pair;
}

Bytes ed25519Sign(std::span<const std::uint8_t> message, std::span<const std::uint8_t> secretKey) {
    ensureSodium();
    if (secretKey.size() != crypto_sign_SECRETKEYBYTES) throw InvalidKeyError(secretKey.size());
    Bytes signature(crypto_sign_BYTES);
    crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), secretKey.data());
    return signature;
}

std::string base64Encode(std::span<const std::uint8_t> data) {
    ensureSodium();
    const std::size_t length = sodium_base64_ENCODED_LEN(data.size(), sodium_base64_VARIANT_ORIGINAL);
    std::string text(length, '\0');  // includes the terminating NUL libsodium writes
    sodium_bin2base64(text.data(), text.size(), data.data(), data.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(length - 1);
    return text;
}

std::optional<Bytes> base64Decode(std::string_view text) {
    ensureSodium();
    // Padded Base64 always comes in groups of four; anything else cannot be whole.
    if (text.size() % 4 != 0) return std::nullopt;
    Bytes bytes(text.size() / 4 * 3 + 1);
    std::size_t length = 0;
    // No characters to ignore and no end pointer: libsodium then fails unless the whole text is
    // one complete, canonical encoding.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

std::uint32_t uniformRandom(std::uint32_t upperBound) {
    ensureSodium();
    return randombytes_uniform(upperBound);
}

std::string randomUUID() {
    ensureSodium();
    std::array<std::uint8_t, 16> raw{};
    randombytes_buf(raw.data(), raw.size());
    raw[6] = static_cast<std::uint8_t>((raw[6] & 0x0F) | 0x40);  // version 4
    raw[8] = static_cast<std::uint8_t>((raw[8] & 0x3F) | 0x80);  // RFC 4122 variant
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", raw[0],
                  raw[1], raw[2], raw[3], raw[4], raw[5], raw[6], raw[7], raw[8], raw[9], raw[10],
                  raw[11], raw[12], raw[13], raw[14], raw[15]);
    return text;
}

}  // namespace vantle::crypto
