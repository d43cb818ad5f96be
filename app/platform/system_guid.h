// The application-specific machine identifier.
//
// /etc/machine-id must not be handed out as it is; like systemd's
// sd_id128_get_machine_app_specific(), the identifier is HMAC-SHA256 keyed by
// the 128-bit machine id over this application's fixed 128-bit id, its first 16
// bytes marked as a version-4 UUID. It is stable on one machine across restarts
// and reinstalls, and differs from one application to another.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brevina::platform {

// "XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX" in upper case, from the text of a
// machine-id file (32 hex digits, surrounding white space allowed); absent when
// the text is not a machine id.
std::optional<std::string> applicationSpecificMachineGuid(std::string_view machineIdText);

}  // namespace brevina::platform
