/*
 * Checks hashing, Ed25519 signing, Base64 and random values by calling the crypto functions
 * directly and comparing them with published vectors or with properties every result must have.
 * Expected values are kept as hex text, and the Ed25519 test turns them into bytes with fromHex
 * before use. The tests share no data, but the libraries stay open for the life of the process.
 * For that reason the last test has two roles, chosen by an environment variable: one starts a
 * second process, the other does the checks in it.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "CompanionTestSupport.hpp"
#include "VantleADB/Crypto.hpp"
#include "VantleADB/QRCodeMatrix.hpp"
#include "VantleSupport/Regex.hpp"
#include "../support/InOwnProcess.hpp"

using namespace vantle;
using vantle::testing::bytes;
using vantle::testing::fromHex;

TEST(SignatureCrypto, Sha256MatchesTheFips180Vectors) {
    struct Case {
        std::string message;
        const char* digest;
    };
    // The lengths reach different padding paths. The 56-byte message needs 9 more bytes for the
    // end mark and the length, 65 in all, so it spills into a second 64-byte block. One million
    // bytes fill exactly 15625 blocks, so the padding gets a block to itself.
    const Case cases[] = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(crypto::sha256Hex(c.message), c.digest) << c.message.size() << " bytes";
        // The raw digest goes through hexLower to the same text, so the byte form and the one-step
        // hex form cannot drift apart.
        EXPECT_EQ(crypto::hexLower(crypto::sha256(c.message)), c.digest);
    }
}

// RFC 8032, section 7.1: TEST 1, 2, 3 and SHA(abc).
TEST(SignatureCrypto, Ed25519MatchesTheRfc8032Vectors) {
    struct Case {
        // The 32-byte seed of the RFC, not the secretKey that ed25519Sign takes;
        // ed25519KeyPairFromSeed derives that one from it.
        const char* secret;
        const char* publicKey;
        const char* message;
        const char* signature;
    };
    const Case cases[] = {
        {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
        {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
         "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
        {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
         "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
         "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
        {"833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
         "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
         "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17ad9bef1177331a704"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.publicKey);
        const auto publicKey = fromHex(c.publicKey);
        const auto message = fromHex(c.message);
        auto signature = fromHex(c.signature);

        const auto pair = crypto::ed25519KeyPairFromSeed(fromHex(c.secret));
        EXPECT_EQ(pair.publicKey, publicKey);
        // Ed25519 signatures are deterministic, with no random input, so the whole signature can
        // be compared with the vector.
        EXPECT_EQ(crypto::ed25519Sign(message, pair.secretKey), signature);
        EXPECT_TRUE(crypto::ed25519Verify(signature, message, publicKey));

        // One flipped bit must be enough to fail. The second flip of the same bit restores the
        // signature; without it the checks below would be rejected for the wrong reason.
        signature[10] ^= 0x01;
        EXPECT_FALSE(crypto::ed25519Verify(signature, message, publicKey));
        signature[10] ^= 0x01;
        auto otherMessage = message;
        otherMessage.push_back(0);
        EXPECT_FALSE(crypto::ed25519Verify(signature, otherMessage, publicKey));
        // A truncated signature is not valid; a key of the wrong size is a key error.
        EXPECT_FALSE(crypto::ed25519Verify(std::span(signature).first(63), message, publicKey));
        EXPECT_THROW(crypto::ed25519Verify(signature, message, std::span(publicKey).first(31)), crypto::InvalidKeyError);
    }
}

TEST(SignatureCrypto, Base64DecodingIsStrict) {
    struct Case {
        const char* text;
        // No value means the text is refused. An empty string means it is accepted and holds zero
        // bytes, as for the first case.
        std::optional<std::string> decoded;
    };
    // Take YQ==: Y is 24 (011000) and Q is 16 (010000), which gives 01100001, the letter a, and
    // four spare zero bits. In YR== the R is 17 (010001), so a spare bit is set and the text is
    // refused, though the byte would be the same.
    const Case cases[] = {
        {"", std::string()},
        {"YQ==", std::string("a")},
        {"YWI=", std::string("ab")},
        {"YWJj", std::string("abc")},
        {"+/+/", std::string("\xfb\xff\xbf", 3)},
        {"YQ", std::nullopt},         // padding missing
        {"YQ=", std::nullopt},        // padding short
        {"YQ===", std::nullopt},      // padding too long
        {"YWJj=", std::nullopt},      // padding after a full group
        {"YR==", std::nullopt},       // unused bits set
        {"YW Jj", std::nullopt},      // nothing is ignored inside
        {" YWJj", std::nullopt},
        {"YWJj\n", std::nullopt},
        {"YW=j", std::nullopt},       // padding in the middle
        {"-_-_", std::nullopt},       // the URL-safe alphabet is another encoding
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto decoded = crypto::base64Decode(c.text);
        // Fatal on purpose: past this line both sides hold a value or neither does, so c.decoded
        // can be dereferenced below.
        ASSERT_EQ(decoded.has_value(), c.decoded.has_value());
        if (decoded) {
            EXPECT_EQ(std::string(decoded->begin(), decoded->end()), *c.decoded);
        }
    }
    // The explicit length keeps the zero byte and what follows it in the view, which the table's C
    // strings cannot do. A decoder that stopped at the zero byte would answer abc.
    EXPECT_FALSE(crypto::base64Decode(std::string_view("YWJj\0===", 8)).has_value());

    const auto all = [] {
        std::vector<std::uint8_t> v;
        for (int i = 0; i < 256; ++i) v.push_back(static_cast<std::uint8_t>(i));
        return v;
    }();
    // Lengths run 0, 37, 74 up to 222. As 37 leaves 1 when divided by 3, the remainders cycle
    // through 0, 1 and 2, so texts with no, two and one padding characters all occur.
    for (std::size_t length = 0; length <= all.size(); length += 37) {
        const auto part = std::span(all).first(length);
        const auto text = crypto::base64Encode(part);
        EXPECT_EQ(text.size() % 4, 0u);
        EXPECT_EQ(crypto::base64Decode(text), std::vector<std::uint8_t>(part.begin(), part.end()));
    }
}

TEST(SignatureCrypto, RandomNumbersStayInRangeAndUuidsHaveTheStandardForm) {
    std::set<std::uint32_t> seen;
    for (int i = 0; i < 2000; ++i) {
        const auto value = crypto::uniformRandom(36);
        // The bound itself is excluded: 36 allows 0 to 35, which is why 36 distinct values are
        // expected below and a bound of 1 leaves only 0.
        ASSERT_LT(value, 36u);
        seen.insert(value);
    }
    EXPECT_EQ(seen.size(), 36u);  // every value turns up in 2000 draws (missing one: p < 1e-22)
    EXPECT_EQ(crypto::uniformRandom(1), 0u);

    // The fixed 4 is the version digit. The digit after the next dash carries the variant in its
    // top two bits, 10, which leaves 8, 9, A or B. Letters must be upper case.
    const Regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    const auto first = crypto::randomUUID();
    EXPECT_TRUE(uuid.matches(first)) << first;
    EXPECT_NE(first, crypto::randomUUID());
}

// libsodium and libqrencode are opened when first used: without them, hashing, signing and the
// pairing QR code each fail with an error naming the library (and libsodium's Debian package),
// instead of the program not starting. The libraries being opened once per process, the test runs
// again in a process of its own with both named as files that are not there.
TEST(SignatureCrypto, WithoutTheirLibrariesHashesAndQrCodesFailNamingThem) {
    // Unset means this is the first process, which may already have the real libraries open, so it
    // only starts the second one and returns. The variable is set there, which also stops it from
    // starting yet another.
    if (!std::getenv("VANTLE_TEST_SONAME_LIBSODIUM")) {
        EXPECT_TRUE(testsupport::passesInOwnProcess({{"VANTLE_TEST_SONAME_LIBSODIUM", "libsodium-vantle-absent.so.23"},
                                                     {"VANTLE_TEST_SONAME_LIBQRENCODE", "libqrencode-vantle-absent.so.4"}}))
            << "the test failed without the libraries";
        return;
    }
    // The fallback text names no library, so a call that unexpectedly succeeds fails the searches
    // below and is shown as such.
    const auto messageOf = [](const auto& call) -> std::string {
        try {
            call();
        } catch (const Error& error) {
            return error.what();
        }
        return "(no error)";
    };
    // Four calls in one process: the error has to come back on each of them, not just on the first
    // attempt to open the library.
    const std::string needsSodium[] = {
        messageOf([] { crypto::sha256(std::string_view("abc")); }),
        messageOf([] { crypto::ed25519GenerateKeyPair(); }),
        messageOf([] { crypto::base64Decode("AAAA"); }),
        messageOf([] { crypto::randomUUID(); }),
    };
    for (const auto& message : needsSodium) {
        EXPECT_NE(message.find("libsodium-vantle-absent.so.23"), std::string::npos) << message;
        // The package name is built from the file name: the part before .so. joined to the number
        // after it, so libsodium-vantle-absent.so.23 gives libsodium-vantle-absent23.
        EXPECT_NE(message.find("libsodium-vantle-absent23"), std::string::npos) << message;
    }
    const auto qr = messageOf([] { QRCodeMatrix::encode("WIFI:T:ADB;S:studio-abc;P:secret;;"); });
    EXPECT_NE(qr.find("libqrencode-vantle-absent.so.4"), std::string::npos) << qr;
}
