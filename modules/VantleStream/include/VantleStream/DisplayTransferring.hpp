#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "VantleADB/ADBClientProtocol.hpp"
#include "VantleModels/LiveContinuity.hpp"
#include "VantleStream/DisplayTransferRequest.hpp"

namespace vantle {

// A service that moves a running game between the handheld's own screen and a game-aspect virtual
// display on the handheld (the display a stream shows on the PC). It runs one transfer at a time
// and refuses a second one while a transfer is in progress, in its result.
class DisplayTransferring {
public:
    virtual ~DisplayTransferring() = default;

    // 1. What runs of the package on the handheld (task, process, display); moves nothing. Facts
    // that cannot be read are left out.
    virtual std::optional<RunningTaskObservation> observe(ADBClientProtocol& client,
                                                          const std::string& packageName) = 0;
    // 2. Opens a virtual display of `size` ("<width>x<height>") on the handheld, keeping its content
    // on teardown when asked, and keeps it for a following transfer. Answers the display's id;
    // throws when it cannot be opened.
    virtual std::int64_t openGameAspectDisplay(const std::string& serial, const std::string& size,
                                               bool preserveContentOnTeardown,
                                               const std::optional<std::string>& windowTitle) = 0;
    // 3. Carries out the request. Never throws: every outcome, a refusal before anything was
    // touched included, is a result whose phase, blocker and evidence note say what happened.
    virtual TransferResult transfer(const DisplayTransferRequest& request, ADBClientProtocol& client) = 0;
    // 4. After a transfer that did not finish, where the package's game now is; moves nothing.
    virtual TransferResult recover(ADBClientProtocol& client, const std::string& packageName) = 0;
};

}  // namespace vantle
