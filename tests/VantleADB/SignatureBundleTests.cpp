/*
 * Builds small signed bundles in scratch folders and checks which ones the companion and helper
 * verifiers accept, and which error each refused one raises. A bundle is a manifest, a Base64
 * signature over the manifest's exact bytes, and a payload whose SHA-256 the manifest names, so
 * trust runs from key to manifest to payload. The expectations also pin the order of the checks:
 * signature, then manifest fields, then the helper's minimum version, then the payload digest.
 * Because of that order, a case meant to reach a later check has to be sound in the earlier ones,
 * which is why altered manifests are usually signed afresh.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include "CompanionTestSupport.hpp"
#include "VantleADB/BundledHandheldHelper.hpp"
#include "VantleADB/CompanionSignature.hpp"
#include "VantleADB/Crypto.hpp"
#include "VantleADB/HandheldHelperTrust.hpp"
#include "VantleADB/HelperSignature.hpp"
#include "VantleSupport/Preferences.hpp"

using namespace vantle;
using vantle::testing::bytes;
using vantle::testing::ScratchFolder;
using vantle::testing::writeFile;
using Case = HelperSignature::VerificationError::Case;

namespace {

// The explicit length of 31 keeps the bytes after the embedded NUL; built from the bare literal,
// the string would stop at 23 bytes. Count again if the text changes, since too large a number
// reads past the literal.
const std::string apk{std::string_view("PK\x03\x04 companion package \x00\xff bytes", 31)};
const std::string script = "#!/system/bin/sh\nsettings put global adb_wifi_enabled 1\n";

// A throwaway release signer: a fresh key pair for every test.
struct Signer {
    // The initializer runs once for each Signer, so two signers in one test hold unrelated keys,
    // which the case with another signer's key relies on.
    crypto::Ed25519KeyPair keys = crypto::ed25519GenerateKeyPair();
    std::string publicKey() const { return crypto::base64Encode(keys.publicKey); }
    std::string signature(std::string_view manifest) const {
        // The signature covers the manifest byte for byte, not its parsed meaning, and comes back
        // as Base64 text, the form manifest.sig holds.
        return crypto::base64Encode(crypto::ed25519Sign(crypto::bytesOf(manifest), keys.secretKey));
    }
};

// The text is spelled out by hand so that tests control each byte, including the spacing that some
// of them alter or search for. `extra` is pasted in after the digest and must bring its own
// leading comma; an empty one leaves the certificate field out altogether.
std::string companionManifest(const std::string& digest, const std::string& extra = R"(, "certificateSHA256": "ab")",
                              const std::string& identifier = "app.vantle.companion", int schema = 1, int version = 4) {
    return "{\n  \"schema\": " + std::to_string(schema) + ",\n  \"identifier\": \"" + identifier +
           "\",\n  \"version\": " + std::to_string(version) + ",\n  \"sha256\": \"" + digest + "\"" + extra + "\n}\n";
}

// Unlike the companion's, this manifest is compact and carries a "notes" field that the decoder
// must tolerate. The default digest matches `script`, so a test gets a mismatch by changing the
// payload alone.
std::string helperManifest(int version, int schema = 1, const std::string& identifier = "app.vantle.wifi-recovery",
                           const std::string& digest = crypto::sha256Hex(script)) {
    return R"({"schema":)" + std::to_string(schema) + R"(,"identifier":")" + identifier + R"(","version":)" +
           std::to_string(version) + R"(,"sha256":")" + digest + R"(","notes":"ignored"})";
}

// Can be called again on the same folder: existing directories are accepted and the three files
// are written anew. Nothing is checked for consistency here, so callers can pair a manifest with a
// signature or payload that does not fit it.
void writeBundle(const std::filesystem::path& folder, const std::string& manifest, const std::string& signature,
                 const std::string& payloadName, const std::string& payload) {
    std::filesystem::create_directories(folder);
    writeFile(folder / "manifest.json", manifest);
    writeFile(folder / "manifest.sig", signature);
    writeFile(folder / payloadName, payload);
}

// Runs `f` and returns the kind of VerificationError it throws. Other exception types, such as a
// read or decoding error, are not caught and fail the test through the framework.
template <typename F>
Case verificationCase(F&& f) {
    try {
        f();
    } catch (const HelperSignature::VerificationError& error) {
        return error.kind();
    }
    // The failure is recorded before returning, so a test that expects missingBundle still fails
    // when nothing was thrown; the value below only satisfies the return type.
    ADD_FAILURE() << "no verification error";
    return Case::missingBundle;
}

}  // namespace

TEST(SignatureBundle, ASoundCompanionBundleGivesItsManifestAndTheVerifiedBytes) {
    ScratchFolder folder;
    Signer signer;
    const auto manifest = companionManifest(crypto::sha256Hex(apk));
    writeBundle(folder.path(), manifest, signer.signature(manifest) + "\n", "vantle-companion.apk", apk);

    const auto verified = CompanionSignature::verifiedPackage(folder.path(), signer.publicKey());
    EXPECT_EQ(verified.package, bytes(apk));
    EXPECT_EQ(verified.manifest.schema, 1);
    EXPECT_EQ(verified.manifest.identifier, "app.vantle.companion");
    EXPECT_EQ(verified.manifest.version, 4);
    EXPECT_EQ(verified.manifest.certificateSHA256, "ab");
    // The form that returns only the manifest must agree with the one that also hands back the
    // package bytes.
    EXPECT_EQ(CompanionSignature::verify(folder.path(), signer.publicKey()), verified.manifest);

    // White space and line breaks around the signature text do not matter.
    writeFile(folder.path() / "manifest.sig", " \r\n" + signer.signature(manifest) + "\r\n\n");
    EXPECT_NO_THROW(CompanionSignature::verify(folder.path(), signer.publicKey()));

    // The release tooling's manifest for the same package, written back and read again.
    const auto made = CompanionSignature::Manifest::forPackage(4, bytes(apk), "ab");
    EXPECT_EQ(made, verified.manifest);
    // Serialising and decoding again must lose no field, or manifests made by forPackage would not
    // read back as they were written.
    EXPECT_EQ(CompanionSignature::Manifest::decode(bytes(made.toJson().dump())), made);
}

// Table-driven: each row spoils one bundle, and the loop signs it, writes it to a folder of its
// own and compares the failure reported.
TEST(SignatureBundle, EachDamageToACompanionBundleReportsItsFailure) {
    const Signer signer;
    const Signer stranger;
    const auto digest = crypto::sha256Hex(apk);
    const auto sound = companionManifest(digest);
    struct Damage {
        const char* what;
        std::string manifest;        // the bytes on disk
        // Left empty, this means the manifest on disk is itself what gets signed. Rows that expect
        // invalidManifest or changedScript depend on that, since a bad signature would be reported
        // first and hide them.
        std::string signedManifest;  // the bytes the signature covers
        std::string package;
        std::string signature;  // empty: a good signature over signedManifest
        std::string publicKey;  // empty: the signer's key
        Case expected;
    };
    // The same digest value in capitals: the comparison is on exact text, so the manifest must use
    // the lower-case form that sha256Hex gives.
    std::string upperDigest = digest;
    for (auto& c : upperDigest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string changedWhiteSpace = sound;
    // Puts a space right after the opening brace. The JSON still means the same, so only a
    // signature check over the raw bytes can notice it.
    changedWhiteSpace.insert(1, " ");
    // A row names only what it spoils and leaves the rest empty for the loop to fill in. A key
    // that is not Base64 counts as an invalid signature here, whereas a Base64 key of the wrong
    // length raises InvalidKeyError, as the next test shows.
    const Damage damages[] = {
        {"one changed byte of white space", changedWhiteSpace, sound, apk, "", "", Case::invalidSignature},
        {"another signer's key", sound, sound, apk, "", stranger.publicKey(), Case::invalidSignature},
        {"a signature that is not Base64", sound, sound, apk, "not base64!", "", Case::invalidSignature},
        {"a signature of the wrong length", sound, sound, apk, "YWJj", "", Case::invalidSignature},
        {"a key that is not Base64", sound, sound, apk, "", "%%%", Case::invalidSignature},
        {"a changed package", sound, sound, apk + "x", "", "", Case::changedScript},
        {"the digest in upper case", companionManifest(upperDigest), "", apk, "", "", Case::changedScript},
        {"the helper's identifier", companionManifest(digest, R"(, "certificateSHA256": "")", "app.vantle.wifi-recovery"),
         "", apk, "", "", Case::invalidManifest},
        {"schema 2", companionManifest(digest, R"(, "certificateSHA256": "")", "app.vantle.companion", 2), "", apk, "", "",
         Case::invalidManifest},
        {"version 0", companionManifest(digest, R"(, "certificateSHA256": "")", "app.vantle.companion", 1, 0), "", apk, "",
         "", Case::invalidManifest},
        // Signature before content: a changed package under a bad manifest reports the manifest.
        {"bad manifest and changed package", companionManifest(digest, R"(, "certificateSHA256": "")", "x"), "", "other",
         "", "", Case::invalidManifest},
    };
    for (const auto& d : damages) {
        SCOPED_TRACE(d.what);
        ScratchFolder folder;
        // Picks the bytes to sign: the separate signedManifest if the row gives one, otherwise the
        // manifest as written to disk.
        const auto& covered = d.signedManifest.empty() ? d.manifest : d.signedManifest;
        writeBundle(folder.path(), d.manifest, d.signature.empty() ? signer.signature(covered) : d.signature,
                    "vantle-companion.apk", d.package);
        const auto key = d.publicKey.empty() ? signer.publicKey() : d.publicKey;
        EXPECT_EQ(verificationCase([&] { CompanionSignature::verifiedPackage(folder.path(), key); }), d.expected);
    }
}

TEST(SignatureBundle, UnreadableFilesAndUndecodableManifestsAreNotVerificationErrors) {
    const Signer signer;
    ScratchFolder folder;
    // Correctly signed but without certificateSHA256, so verification gets past the signature and
    // fails in decoding: the field is required even though its value is not compared.
    const auto withoutCertificate = companionManifest(crypto::sha256Hex(apk), "");
    writeBundle(folder.path(), withoutCertificate, signer.signature(withoutCertificate), "vantle-companion.apk", apk);
    EXPECT_THROW(CompanionSignature::verify(folder.path(), signer.publicKey()), HelperSignature::ManifestDecodingError);

    for (const std::string notARecord : {"[1, 2]", "{\"schema\": \"1\"}", "{\"schema\": 1.5}", "{", ""}) {
        writeFile(folder.path() / "manifest.json", notARecord);
        // Each broken text is signed as it stands, the empty one included; otherwise the signature
        // check would fail first and the decoder would never be reached.
        writeFile(folder.path() / "manifest.sig", signer.signature(notARecord));
        EXPECT_THROW(CompanionSignature::verify(folder.path(), signer.publicKey()), HelperSignature::ManifestDecodingError)
            << notARecord;
    }

    // Any certificate value passes, since nothing compares it.
    const auto sound = companionManifest(crypto::sha256Hex(apk), R"(, "certificateSHA256": "anything at all")");
    writeBundle(folder.path(), sound, signer.signature(sound), "vantle-companion.apk", apk);
    EXPECT_NO_THROW(CompanionSignature::verify(folder.path(), signer.publicKey()));

    std::filesystem::remove(folder.path() / "vantle-companion.apk");
    // Manifest and signature are sound at this point, so the missing package is the sole cause of
    // the read error.
    EXPECT_THROW(CompanionSignature::verify(folder.path(), signer.publicKey()), HelperSignature::BundleReadError);
    std::filesystem::remove(folder.path() / "manifest.sig");
    try {
        CompanionSignature::verify(folder.path(), signer.publicKey());
        FAIL();
    } catch (const HelperSignature::BundleReadError& error) {
        // The package is gone as well, yet the error names manifest.sig, which shows that the
        // signature file is read before the package.
        EXPECT_EQ(error.path(), folder.path() / "manifest.sig");
        EXPECT_NE(error.message().find("No such file"), std::string::npos) << error.message();
    }

    // A Base64 key that is not 32 bytes long is the key's own error.
    writeFile(folder.path() / "manifest.sig", signer.signature(sound));
    // The key text is valid Base64 for 16 bytes. The package is still missing here, so this also
    // pins that the key's length is checked before the package is read.
    EXPECT_THROW(CompanionSignature::verify(folder.path(), crypto::base64Encode(bytes("sixteen bytes!!!"))),
                 crypto::InvalidKeyError);
}

TEST(SignatureBundle, HelperBundlesCheckTheMinimumVersionAfterTheManifestAndBeforeTheScript) {
    const Signer signer;
    ScratchFolder folder;
    // Rewrites the whole bundle and signs the given manifest, so the signature holds in each call
    // and only the version, the manifest fields or the payload can cause a failure.
    auto verifyWith = [&](const std::string& manifest, std::int64_t minimum, const std::string& payload = script) {
        writeBundle(folder.path(), manifest, signer.signature(manifest), "service.sh", payload);
        return HelperSignature::verify(folder.path(), minimum, signer.publicKey());
    };

    // Version 3 against a minimum of 3 passes: the minimum is inclusive, so the installed version
    // can be verified again.
    const auto manifest = verifyWith(helperManifest(3), 3);
    EXPECT_EQ(manifest, HelperSignature::Manifest::forScript(3, bytes(script)));
    EXPECT_EQ(HelperSignature::Manifest::decode(bytes(manifest.toJson().dump())), manifest);
    EXPECT_EQ(verificationCase([&] { verifyWith(helperManifest(3), 4); }), Case::downgrade);
    // Both the version and the script are wrong; downgrade is reported because the minimum is
    // compared before the script's digest.
    EXPECT_EQ(verificationCase([&] { verifyWith(helperManifest(3), 4, "changed"); }), Case::downgrade);
    EXPECT_EQ(verificationCase([&] { verifyWith(helperManifest(3), 3, "changed"); }), Case::changedScript);
    EXPECT_EQ(verificationCase([&] { verifyWith(helperManifest(3, 2), 0); }), Case::invalidManifest);
    // Version 3 is also below the minimum of 10, but the unsupported schema is reported first.
    EXPECT_EQ(verificationCase([&] { verifyWith(helperManifest(3, 2), 10); }), Case::invalidManifest);
    EXPECT_EQ(verificationCase([&] { verifyWith(helperManifest(3, 1, "app.vantle.companion"), 0); }), Case::invalidManifest);
    // A minimum of 0 does not let version 0 through: it is refused as an invalid manifest, not as
    // a downgrade.
    EXPECT_EQ(verificationCase([&] { verifyWith(helperManifest(0), 0); }), Case::invalidManifest);

    // The in-memory form takes raw bytes; a key of the wrong size is the key's error.
    const auto text = helperManifest(5);
    const auto signature = crypto::ed25519Sign(crypto::bytesOf(text), signer.keys.secretKey);
    EXPECT_EQ(HelperSignature::verify(bytes(script), bytes(text), signature, signer.keys.publicKey, 5).version, 5);
    EXPECT_THROW(HelperSignature::verify(bytes(script), bytes(text), signature, bytes("short"), 5), crypto::InvalidKeyError);

    EXPECT_EQ(HelperSignature::VerificationError(Case::invalidSignature).message(),
              "The helper signature is not trusted by this version of Vantle.");
    EXPECT_EQ(HelperSignature::VerificationError(Case::invalidManifest).message(), "The helper release information is invalid.");
    EXPECT_EQ(HelperSignature::VerificationError(Case::changedScript).message(), "The helper has changed since it was signed.");
    EXPECT_EQ(HelperSignature::VerificationError(Case::downgrade).message(), "This helper is older than the installed version.");
}

// A manifest signed the way a release signer would: with the openssl command line.
TEST(SignatureBundle, AManifestSignedWithOpensslVerifies) {
    using vantle::testing::run;
    using vantle::testing::shellQuoted;
    ScratchFolder work;
    ScratchFolder bundle;
    const auto manifest = companionManifest(crypto::sha256Hex(apk));
    // The empty signature only holds the place; the openssl steps below sign the manifest file
    // exactly as written here and overwrite manifest.sig.
    writeBundle(bundle.path(), manifest, "", "vantle-companion.apk", apk);

    const auto key = shellQuoted((work.path() / "signer.pem").string());
    ASSERT_TRUE(run("openssl genpkey -algorithm ed25519 -out " + key));
    ASSERT_TRUE(run("openssl pkey -in " + key + " -pubout -outform DER -out " + shellQuoted((work.path() / "public.der").string())));
    // With -rawin openssl takes the file as the message itself and not as a digest made
    // beforehand, which matches how ed25519Sign is given the manifest.
    ASSERT_TRUE(run("openssl pkeyutl -sign -inkey " + key + " -rawin -in " +
                    shellQuoted((bundle.path() / "manifest.json").string()) + " -out " + shellQuoted((work.path() / "sig.bin").string())));
    ASSERT_TRUE(run("base64 -w0 < " + shellQuoted((work.path() / "sig.bin").string()) + " > " +
                    shellQuoted((bundle.path() / "manifest.sig").string())));
    const auto der = vantle::testing::readFile(work.path() / "public.der");
    ASSERT_EQ(der.size(), 44u);  // the SubjectPublicKeyInfo prefix, then the 32 raw key bytes
    // Skips the 12-byte prefix, as 44 - 12 = 32 leaves just the raw key, the form the verifiers
    // expect inside the Base64.
    const auto publicKey = crypto::base64Encode(bytes(der.substr(12)));
    // Base64 turns 32 bytes into 11 groups of 4 characters, so 44 again; that it equals the DER
    // size above is a coincidence.
    ASSERT_EQ(publicKey.size(), 44u);

    EXPECT_EQ(CompanionSignature::verify(bundle.path(), publicKey).version, 4);

    // Dropping the first byte changes the package's digest while the signed manifest stays as it
    // was, so the failure comes from the digest check.
    writeFile(bundle.path() / "vantle-companion.apk", apk.substr(1));
    EXPECT_EQ(verificationCase([&] { CompanionSignature::verify(bundle.path(), publicKey); }), Case::changedScript);
    writeFile(bundle.path() / "vantle-companion.apk", apk);

    auto changed = manifest;
    // The text `"version": ` is 11 characters long, so the offset lands on the digit and 4 becomes
    // 5. The manifest stays well formed but no longer matches its signature.
    changed[changed.find("\"version\": 4") + 11] = '5';
    writeFile(bundle.path() / "manifest.json", changed);
    EXPECT_EQ(verificationCase([&] { CompanionSignature::verify(bundle.path(), publicKey); }), Case::invalidSignature);
}

TEST(SignatureBundle, BundledFoldersUseTheTrustedKeyAndAMissingFolderIsReportedAsMissing) {
    const Signer signer;
    ScratchFolder resources;
    const char* previous = std::getenv("VANTLE_RESOURCES_DIR");
    // Copied before setenv runs, because changing the variable may invalidate the pointer that
    // getenv returned; afterwards `previous` is only tested for null.
    const std::string previousResources = previous ? previous : "";
    ASSERT_EQ(setenv("VANTLE_RESOURCES_DIR", resources.path().c_str(), 1), 0);
    InMemoryPreferences preferences;

    // With no preference stored, the key falls back to the built-in one.
    EXPECT_EQ(HandheldHelperTrust::publicKey(preferences), HandheldHelperTrust::builtInPublicKey);
    EXPECT_EQ(crypto::base64Decode(HandheldHelperTrust::builtInPublicKey)->size(), 32u);

    // The resources folder exists but is still empty, so a bundle folder that is absent altogether
    // gives missingBundle and not a BundleReadError.
    try {
        CompanionSignature::verifiedBundledPackage(preferences);
        FAIL();
    } catch (const HelperSignature::VerificationError& error) {
        EXPECT_EQ(error.kind(), Case::missingBundle);
        EXPECT_EQ(error.message(), "This copy of Vantle does not include the Vantle Companion package.");
    }
    EXPECT_EQ(verificationCase([&] { BundledHandheldHelper::verifiedDirectory(1, preferences); }), Case::missingBundle);

    const auto manifest = companionManifest(crypto::sha256Hex(apk));
    // The folder names matter: the bundled lookups expect Companion and HandheldHelper directly
    // under the resources directory.
    writeBundle(resources.path() / "Companion", manifest, signer.signature(manifest), "vantle-companion.apk", apk);
    const auto helper = helperManifest(2);
    writeBundle(resources.path() / "HandheldHelper", helper, signer.signature(helper), "service.sh", script);

    // Signed by a key the program does not trust...
    EXPECT_EQ(verificationCase([&] { CompanionSignature::verifiedBundledDirectory(preferences); }), Case::invalidSignature);
    // ...until the setting names it.
    preferences.setText(std::string(HandheldHelperTrust::publicKeyPreference), signer.publicKey());
    EXPECT_EQ(CompanionSignature::verifiedBundledDirectory(preferences), resources.path() / "Companion");
    EXPECT_EQ(CompanionSignature::verifiedBundledPackage(preferences).package, bytes(apk));
    // One preference serves both kinds of bundle. The helper is version 2, so a minimum of 2
    // passes and 3 is a downgrade.
    EXPECT_EQ(BundledHandheldHelper::verifiedDirectory(2, preferences), resources.path() / "HandheldHelper");
    EXPECT_EQ(verificationCase([&] { BundledHandheldHelper::verifiedDirectory(3, preferences); }), Case::downgrade);

    // The environment belongs to the whole process, so later tests would otherwise look in the
    // deleted scratch folder. A variable that was unset is removed again, not left as an empty
    // string.
    if (previous) setenv("VANTLE_RESOURCES_DIR", previousResources.c_str(), 1);
    else unsetenv("VANTLE_RESOURCES_DIR");
}
