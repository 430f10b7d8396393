#pragma once

#include <variant>

#include "VantleNativeStream/MediaParser.hpp"

namespace vantle {

// What a stream session reports to its owner about the stream: the device's name, each socket's
// codec (width and height 0), and every picture size the server announces. `Ready` exists for
// owners that report it themselves; the session never does.
struct StreamReady {
    bool operator==(const StreamReady&) const = default;
};
using StreamEvent = std::variant<ScrcpyWire::DeviceMeta, ScrcpyWire::CodecMeta, ScrcpyWire::SessionMeta, StreamReady>;

}  // namespace vantle
