#pragma once

#include <functional>
#include <memory>
#include <string>

#include "qvk/core/Logging.h"

namespace qvk::connections::path {
class Connection;
}

namespace qvk::device_finder_extensions::scsi_ports {

// Walks the SCSI ports the registry lists under HARDWARE\DEVICEMAP\Scsi, in the registry's
// order, opens each as "\\.\SCSI<n>:" and hands every port that opens to visit. The walk
// ends at the first subkey that cannot be read (the end of the list, or a name of 16
// characters or more). Its lines are the scan's at site; purpose ends the line of a port
// that does not open ("check for NVMe drives"); scanningLine is logged before each visit.
void walk(const core::LogSite& site, const std::string& purpose, const std::string& scanningLine,
          const std::function<void(const std::shared_ptr<connections::path::Connection>&)>& visit);

// The port path without every "\\.\SCSI" and ":" ("\\.\SCSI2:" gives "2").
std::string portText(const std::string& portPath);

} // namespace qvk::device_finder_extensions::scsi_ports
