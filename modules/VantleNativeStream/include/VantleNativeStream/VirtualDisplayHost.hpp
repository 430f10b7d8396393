#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vantle {

class ADBClientProtocol;

// Holds one virtual display open on the handheld for the display transfer: a stream session of the
// stream server that created the display, decoding its picture without showing it. Closing the
// session destroys the display; when it was opened with content preservation, Android carries the
// display's task to the handheld's own screen instead. A host serves one display.
//
// Threads: the display transfer calls a host from whichever thread runs its operation; a host may
// be torn down while another thread asks it for its latch or its decoder sample, and then answers
// as a host without a session.
class VirtualDisplayHost {
public:
    virtual ~VirtualDisplayHost() = default;

    // Starts the stream session on a new virtual display of `size` ("<w>x<h>" or "<w>x<h>/<dpi>") and
    // answers the display's id. Throws StreamError (serverStartFailed "virtual display id was not
    // observed" when no new display appeared) or the session's error; a failed open leaves no
    // session running.
    virtual std::int64_t open(std::shared_ptr<ADBClientProtocol> client, const std::string& size,
                              bool preserveContentOnTeardown) = 0;
    // SHA-256 of the luma plane of the last decoded frame (FrameDigest); none without a frame.
    virtual std::optional<std::string> decoderSampleSHA256() = 0;
    // Whether the host's session gave the server "vd_destroy_content=false"; false without one.
    virtual bool contentPreservationLatched() = 0;
    // Stops the session (which destroys the display) and drops it; nothing without a session.
    virtual void teardown() = 0;
};

}  // namespace vantle
