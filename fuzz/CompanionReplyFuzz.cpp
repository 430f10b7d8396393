// The companion app's replies (`am broadcast` output carrying Base64 of a JSON status record) and
// the JSON manifests of the signed companion and helper bundles. The input is read as the whole
// broadcast output, and again as the JSON inside a well-formed reply.

#include <string>

#include "FuzzSupport.hpp"
#include "VantleADB/AndroidCompanion.hpp"
#include "VantleADB/CompanionSignature.hpp"
#include "VantleADB/Crypto.hpp"
#include "VantleADB/HelperSignature.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)vantle::AndroidCompanion::decodeStatus(vantle::fuzz::text(data, size));

    const std::string reply = "Broadcasting: Intent { act=app.vantle.companion.STATUS flg=0x400000 }\n"
                              "Broadcast completed: result=-1, data=\"" +
                              vantle::crypto::base64Encode(vantle::fuzz::bytes(data, size)) + "\"\n";
    (void)vantle::AndroidCompanion::decodeStatus(reply);

    try {
        (void)vantle::CompanionSignature::Manifest::decode(vantle::fuzz::bytes(data, size));
    } catch (const vantle::Error&) {
    }
    try {
        (void)vantle::HelperSignature::Manifest::decode(vantle::fuzz::bytes(data, size));
    } catch (const vantle::Error&) {
    }
    return 0;
}
