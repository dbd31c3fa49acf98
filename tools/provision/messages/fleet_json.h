#pragma once

// The fleet view's verdicts as JSON, for a pipeline: one object per device, each on one line.

#include <string>

#include "tools/provision/fleet/fleet_tally.h"
#include "tools/provision/fleet/fleet_versions.h"
#include "tools/provision/fleet/report_reader.h"
#include "tools/provision/messages/fleet_messages.h"

namespace business {

// fleetDeviceJson is the JSON object of a device on one line, ending with its line feed.
std::string fleetDeviceJson(const DeviceReport& report, const FleetVersions& versions,
                            const ReportsPlace& place);
std::string repeatedDeviceJson(const RepeatedDevice& device, const ReportsPlace& place);

}  // namespace business
