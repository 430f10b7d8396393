/*
 * Builds the one shared instance on the first call to shared().
 */
#include "Devices/DeviceOpenRequests.hpp"

namespace vantle::app {

DeviceOpenRequests& DeviceOpenRequests::shared() {
    static DeviceOpenRequests requests;
    return requests;
}

}  // namespace vantle::app
