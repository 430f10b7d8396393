/*
 * Picks the key for signature checks: the one in the preferences if present, otherwise the
 * built-in one.
 */
#include "VantleADB/HandheldHelperTrust.hpp"

#include "VantleSupport/Preferences.hpp"

namespace vantle {

std::string HandheldHelperTrust::publicKey(const Preferences& preferences) {
    if (auto key = preferences.text(std::string(publicKeyPreference))) return *key;
    return std::string(builtInPublicKey);
}

}  // namespace vantle
