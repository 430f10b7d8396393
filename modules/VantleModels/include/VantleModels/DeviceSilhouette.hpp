#pragma once

// The body shape of a handheld model, looked up by the id of its entry in the handheld-model
// manifest (for example "anbernic-rg405v"). The table is fixed in code; an id it does not list has
// no silhouette. Plain data: callable from any thread.

#include <array>
#include <optional>
#include <span>
#include <string_view>

namespace vantle {

enum class DeviceSilhouette {
    portrait,   // a vertical body
    landscape,  // a horizontal body
    clamshell,  // a folding body of two halves
    compact,    // a list of its own that every reader treats like `landscape`
};

// The silhouette whose list holds exactly `entryID` (whole string, case-sensitive, no trimming),
// else nothing.
std::optional<DeviceSilhouette> deviceSilhouette(std::string_view entryID);

// The entry ids listed for one silhouette, in table order.
std::span<const std::string_view> deviceSilhouetteEntryIDs(DeviceSilhouette silhouette);

// Every silhouette, in declaration order.
inline constexpr std::array<DeviceSilhouette, 4> allDeviceSilhouettes{
    DeviceSilhouette::portrait, DeviceSilhouette::landscape, DeviceSilhouette::clamshell,
    DeviceSilhouette::compact};

}  // namespace vantle
