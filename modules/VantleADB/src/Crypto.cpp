/*
 * Wraps libsodium for hashing, Ed25519 signatures, Base64 and random values. Functions that need
 * the library call ensureSodium first, which fills one shared table of function pointers and
 * throws when the library is unusable. The sizes come from macros in sodium.h, so they need no
 * loaded library. Binary results are returned by value, and the SHA-256 text helpers pass their
 * digest through hexLower.
 */
#include "VantleADB/Crypto.hpp"

#include <sodium.h>

#include <cstdio>
#include <vector>

#include "VantleSupport/OnDemandLibrary.hpp"

namespace vantle::crypto {

namespace {

// The libsodium functions this file calls, by their own names.
#define VANTLE_SODIUM_FUNCTIONS(X)                                                                      \
    X(sodium_init) X(crypto_hash_sha256) X(crypto_sign_verify_detached) X(crypto_sign_keypair)          \
    X(crypto_sign_seed_keypair) X(crypto_sign_detached) X(sodium_bin2base64) X(sodium_base642bin)       \
    X(randombytes_uniform) X(randombytes_buf)

// libsodium, opened on the first call (from any thread) and kept, and started once: the program
// does not load it with its first window. When it cannot be opened, `loaded` is false and `error`
// says why.
struct Sodium {
    bool loaded = false;
    // Starts at -1 so that a table never initialised counts as failed; sodium_init gives 0 on
    // first success, 1 when already done and -1 on failure.
    int started = -1;  // sodium_init's answer
    std::string error;
    std::vector<MissingLibrary> missing;
// Each member takes its pointer type from the declaration in sodium.h, so a call through the table
// is type-checked like a direct one.
#define VANTLE_SODIUM_MEMBER(name) decltype(&::name) name = nullptr;
    VANTLE_SODIUM_FUNCTIONS(VANTLE_SODIUM_MEMBER)
#undef VANTLE_SODIUM_MEMBER
};

// sodium_init is safe to call from several threads and more than once; the first call does the work.
const Sodium& ensureSodium() {
    // A function-local static is initialised once even when threads race to it. A failed load is
    // stored as well, so later calls throw again without another attempt.
    static const Sodium functions = [] {
        OnDemandLibrary library(VANTLE_SODIUM_SONAME);
        Sodium made = OnDemandLibrary::table<Sodium>({&library}, [&](Sodium& table) {
            bool all = true;
// bind stands left of && so that it runs for each name even after an earlier one failed.
#define VANTLE_SODIUM_BIND(name) all = library.bind(table.name, #name) && all;
            VANTLE_SODIUM_FUNCTIONS(VANTLE_SODIUM_BIND)
#undef VANTLE_SODIUM_BIND
            return all;
        });
        // The pointer may be called only when the table was loaded.
        if (made.loaded) made.started = made.sodium_init();
        return made;
    }();
    if (!functions.loaded) {
        const auto& missing = functions.missing;
        throw Error("Hashing and signatures are not available: " + functions.error +
                    (missing.empty() ? std::string() : " (Debian package " + missing.front().package + ")") + ".");
    }
    if (functions.started < 0) throw CryptoUnavailableError();
    return functions;
}

}  // namespace

InvalidKeyError::InvalidKeyError(std::size_t size)
    : Error("The public key is not a valid Ed25519 key: it has " + std::to_string(size) +
            " bytes instead of 32."),
      size_(size) {}

CryptoUnavailableError::CryptoUnavailableError()
    : Error("The system's secure random number generator is not available.") {}

// The span points into the caller's text and copies nothing, so the text must outlive it.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

Sha256Digest sha256(std::span<const std::uint8_t> data) {
    const auto& sodium = ensureSodium();
    Sha256Digest digest{};
    sodium.crypto_hash_sha256(digest.data(), data.data(), data.size());
    return digest;
}

Sha256Digest sha256(std::string_view data) { return sha256(bytesOf(data)); }

std::string hexLower(std::span<const std::uint8_t> data) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(data.size() * 2);
    for (std::uint8_t byte : data) {
        // The high half of the byte goes first: 0xAF gives 'a' from 0xA, then 'f' from 0xF.
        hex.push_back(digits[byte >> 4]);
        hex.push_back(digits[byte & 0x0F]);
    }
    return hex;
}

std::string sha256Hex(std::span<const std::uint8_t> data) { return hexLower(sha256(data)); }
std::string sha256Hex(std::string_view data) { return sha256Hex(bytesOf(data)); }

bool ed25519Verify(std::span<const std::uint8_t> signature, std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t> publicKey) {
    const auto& sodium = ensureSodium();
    // A key of the wrong size is a caller's mistake and throws, while a signature of the wrong
    // size is simply one that does not match. libsodium takes both as bare pointers and reads
    // fixed lengths, so both sizes must be checked before the call.
    if (publicKey.size() != crypto_sign_PUBLICKEYBYTES) throw InvalidKeyError(publicKey.size());
    if (signature.size() != crypto_sign_BYTES) return false;
    return sodium.crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                       publicKey.data()) == 0;
}

Ed25519KeyPair ed25519GenerateKeyPair() {
    const auto& sodium = ensureSodium();
    // The buffers must have their full size beforehand, since libsodium writes 32 public and 64
    // secret bytes through the pointers.
    Ed25519KeyPair pair{Bytes(crypto_sign_PUBLICKEYBYTES), Bytes(crypto_sign_SECRETKEYBYTES)};
    sodium.crypto_sign_keypair(pair.publicKey.data(), pair.secretKey.data());
    return pair;
}

// The same seed always gives the same pair, unlike ed25519GenerateKeyPair.
Ed25519KeyPair ed25519KeyPairFromSeed(std::span<const std::uint8_t> seed) {
    const auto& sodium = ensureSodium();
    if (seed.size() != crypto_sign_SEEDBYTES) throw InvalidKeyError(seed.size());
    Ed25519KeyPair pair{Bytes(crypto_sign_PUBLICKEYBYTES), Bytes(crypto_sign_SECRETKEYBYTES)};
    sodium.crypto_sign_seed_keypair(pair.publicKey.data(), pair.secretKey.data(), seed.data());
    return pair;
}

Bytes ed25519Sign(std::span<const std::uint8_t> message, std::span<const std::uint8_t> secretKey) {
    const auto& sodium = ensureSodium();
    if (secretKey.size() != crypto_sign_SECRETKEYBYTES) throw InvalidKeyError(secretKey.size());
    Bytes signature(crypto_sign_BYTES);
    // The null argument skips the length output, as a detached Ed25519 signature is always 64
    // bytes.
    sodium.crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), secretKey.data());
    return signature;
}

std::string base64Encode(std::span<const std::uint8_t> data) {
    const auto& sodium = ensureSodium();
    const std::size_t length = sodium_base64_ENCODED_LEN(data.size(), sodium_base64_VARIANT_ORIGINAL);
    std::string text(length, '\0');  // includes the terminating NUL libsodium writes
    sodium.sodium_bin2base64(text.data(), text.size(), data.data(), data.size(), sodium_base64_VARIANT_ORIGINAL);
    // Drops the NUL: 3 input bytes give a length of 5, of which 4 characters remain.
    text.resize(length - 1);
    return text;
}

std::optional<Bytes> base64Decode(std::string_view text) {
    const auto& sodium = ensureSodium();
    // Padded Base64 always comes in groups of four; anything else cannot be whole.
    if (text.size() % 4 != 0) return std::nullopt;
    // Four characters hold at most three bytes, and the extra one keeps the buffer non-empty for
    // empty text. Eight characters ending in one '=' get room for 7 bytes, and the resize below
    // cuts that to the 5 decoded.
    Bytes bytes(text.size() / 4 * 3 + 1);
    std::size_t length = 0;
    // No characters to ignore and no end pointer: libsodium then fails unless the whole text is
    // one complete, canonical encoding.
    if (sodium.sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

// The result lies below upperBound, without the bias that a plain remainder would bring; a bound
// of 0 or 1 gives 0.
std::uint32_t uniformRandom(std::uint32_t upperBound) {
    const auto& sodium = ensureSodium();
    return sodium.randombytes_uniform(upperBound);
}

std::string randomUUID() {
    const auto& sodium = ensureSodium();
    std::array<std::uint8_t, 16> raw{};
    sodium.randombytes_buf(raw.data(), raw.size());
    // Only the upper four bits are replaced: a random 0xAB becomes 0x4B.
    raw[6] = static_cast<std::uint8_t>((raw[6] & 0x0F) | 0x40);  // version 4
    // Only the top two bits are fixed, so 0xFF becomes 0xBF and the first digit here is 8, 9, A or
    // B.
    raw[8] = static_cast<std::uint8_t>((raw[8] & 0x3F) | 0x80);  // RFC 4122 variant
    // 32 hex digits, 4 dashes and the terminating NUL.
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", raw[0],
                  raw[1], raw[2], raw[3], raw[4], raw[5], raw[6], raw[7], raw[8], raw[9], raw[10],
                  raw[11], raw[12], raw[13], raw[14], raw[15]);
    return text;
}

}  // namespace vantle::crypto
