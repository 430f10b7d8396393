#pragma once

#include <cstdint>
#include <string>

namespace vantle::sessionregistry {

// The servers this program launched on each handheld and has not yet seen ended.
void noteLaunched(const std::string& serial, std::uint32_t scid);
void noteEnded(const std::string& serial, std::uint32_t scid);

}  // namespace vantle::sessionregistry
