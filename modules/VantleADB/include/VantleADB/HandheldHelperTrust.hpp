#pragma once

#include <string>
#include <string_view>

namespace vantle {

class Preferences;

// The Ed25519 public key that the release signer's bundles (the companion package and the handheld
// helper) must verify with, as Base64 of its 32 raw bytes. Only the public half exists in the
// program; releases are signed elsewhere with the private half.
struct HandheldHelperTrust {
    static constexpr std::string_view builtInPublicKey = "irOX9nxBagO3favnB+syxi+Wj2HP6M4aaqgspb8tgp0=";
    // A setting that replaces the built-in key, for builds signed by another release signer.
    static constexpr std::string_view publicKeyPreference = "vantle.bundles.publicKey";

    // The key set under publicKeyPreference when there is one, else the built-in key.
    static std::string publicKey(const Preferences& preferences);
};

}  // namespace vantle
