/*
 * Passes the companion questions and orders of the device views on to the shared HandheldLink, and
 * turns the exceptions it reports into text they can show.
 */
#include "App/LinkedCompanionControl.hpp"

#include "VantleController/HandheldLink.hpp"

namespace vantle::app {

namespace {

// A null exception pointer means success and gives nullopt. The message can only be reached by
// throwing the exception again and catching it.
std::optional<std::string> textOf(std::exception_ptr failure) {
    if (!failure) return std::nullopt;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return std::string(error.what());
    } catch (...) {
        return std::string("The companion could not be changed.");
    }
}

}  // namespace

LinkedCompanionControl::LinkedCompanionControl(std::shared_ptr<HandheldLink> link, QObject* parent)
    : CompanionControl(parent), link_(std::move(link)) {
    // Uses link_, since the parameter has been moved from by now.
    connect(link_.get(), &HandheldLink::companionStatusesChanged, this, &CompanionControl::companionStatusesChanged);
}

std::optional<AndroidCompanion::Status> LinkedCompanionControl::companionStatus(std::int64_t deviceID) const {
    const auto& statuses = link_->companionStatuses();
    const auto found = statuses.find(deviceID);
    // No entry means that no status is known for this device, which differs from the absence
    // reported below.
    if (found == statuses.end()) return std::nullopt;
    return found->second;
}

bool LinkedCompanionControl::companionAbsent(std::int64_t deviceID) const {
    return link_->companionAbsent().contains(deviceID);
}

void LinkedCompanionControl::installCompanion(const Device& device, const std::string& network, Done done) {
    // The lambda holds its own copy of `done` and not `this`, so the answer does not need this
    // object.
    link_->installCompanion(device, network, [done](std::exception_ptr failure) { done(textOf(failure)); });
}

void LinkedCompanionControl::removeCompanion(const Device& device, Done done) {
    link_->removeCompanion(device, [done](std::exception_ptr failure) { done(textOf(failure)); });
}

}  // namespace vantle::app
