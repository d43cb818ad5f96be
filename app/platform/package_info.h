// The application's version and build number, fixed when it is built.
#pragma once

#include <string>

namespace brevina::platform {

struct PackageInfo {
    std::string version;
    std::string buildNumber;
};

inline PackageInfo packageInfo() { return PackageInfo{BREVINA_APP_VERSION, BREVINA_BUILD_NUMBER}; }

}  // namespace brevina::platform
