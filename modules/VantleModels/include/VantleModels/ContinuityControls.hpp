#pragma once

// Which continuity commands a handheld offers, which of them can be used now and why not, and the
// answer to a request for one of them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "VantleModels/LiveContinuity.hpp"

namespace vantle {

// One offered command.
struct ContinuityControl {
    ContinuityCommand command = ContinuityCommand::pickup;
    std::string title{};
    std::string help{};
    bool isEnabled = false;
    std::optional<std::string> unavailableReason{};  // absent when enabled

    bool operator==(const ContinuityControl&) const = default;
};

// The answer to one request.
struct ContinuityCommandReceipt {
    ContinuityCommand command = ContinuityCommand::pickup;
    int64_t deviceID = 0;
    bool accepted = false;
    std::string message{};

    bool operator==(const ContinuityCommandReceipt&) const = default;
};

struct PendingContinuityCommand {
    ContinuityCommand command = ContinuityCommand::pickup;
    int64_t deviceID = 0;
    std::string message{};

    bool operator==(const PendingContinuityCommand&) const = default;
};

namespace DeviceOwnership {

// Who holds this PC's session: one owner, or several claimants (ascending), or nobody.
struct SessionClaims {
    std::optional<int64_t> macOwnerID{};
    std::vector<int64_t> ambiguousIDs{};

    bool operator==(const SessionClaims&) const = default;
};

// The controls offered for one handheld, at most four, in the order pick up, leave on handheld,
// quit session, recover.
std::vector<ContinuityControl> controls(const ContinuityStatus& status, int64_t deviceID, const SessionClaims& claims,
                                        bool armedOnDevice, const std::optional<std::string>& ownerName);

// Answers a request for one command with the same inputs as the controls.
ContinuityCommandReceipt request(ContinuityCommand command, int64_t deviceID, const ContinuityStatus& status,
                                 const SessionClaims& claims, bool armedOnDevice,
                                 const std::optional<std::string>& ownerName);

std::string acceptedMessage(ContinuityCommand command);

}  // namespace DeviceOwnership

}  // namespace vantle
