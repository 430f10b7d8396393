// The device manifest (resources/device-manifest.json, replaceable by the user) and matching
// devices against the rules it holds.

#include <string>

#include "FuzzSupport.hpp"
#include "VantleModels/DeviceManifest.hpp"
#include "VantleModels/ModelsError.hpp"
#include "VantleModels/Records.hpp"

// Decodes the input as a manifest and, if it is accepted, matches it against fixed evidence, a
// device record and empty evidence. A ModelsError is the expected answer to bad input; any other
// exception counts as a finding.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vantle::DeviceManifest manifest;
    try {
        manifest = vantle::DeviceManifest::decode(vantle::fuzz::text(data, size));
    } catch (const vantle::ModelsError&) {
        return 0;
    }
    vantle::DeviceManifestEvidence evidence;
    evidence.adbSerial = "192.168.1.20:37099";
    evidence.hardwareSerial = "RP4PRO0001";
    evidence.props["ro.product.model"] = {"Retroid Pocket 4 Pro"};
    evidence.props["ro.product.manufacturer"] = {"Retroid"};
    // A second, empty value exercises properties that hold more than one.
    evidence.props["ro.board.platform"] = {"kalama", ""};
    // Ends in a line feed, as such system files do when read whole.
    evidence.files["/sys/class/dmi/id/product_name"] = "RP4\n";
    // No match is a normal result; only a match has to name an entry of this manifest.
    if (const auto match = manifest.match(evidence)) {
        vantle::fuzz::require(manifest.entriesByID().count(match->entry.id) == 1, "a match names a known entry");
    }
    vantle::Device device;
    device.serial = "emulator-5554";
    device.displayName = "Pocket";
    device.model = "AYN Odin2";
    (void)manifest.match(device);
    (void)manifest.match(vantle::DeviceManifestEvidence{});
    return 0;
}
