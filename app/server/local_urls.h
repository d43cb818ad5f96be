// The URLs of the local file server for a given port. The host is always
// "localhost" (the socket itself is bound to 127.0.0.1). Nothing is
// percent-encoded: the arguments are inserted verbatim.
#pragma once

#include <string>
#include <string_view>

namespace brevina {

// "https://localhost:" + port, without a trailing slash.
std::string localBaseUrl(int port);

// base + "/sdk/" + sdkId + "/" + file: an SDK's file, such as its entry page.
std::string localSdkFileUrl(int port, std::string_view sdkId, std::string_view file);

// base + "/downloaded-files/" + relPath: a file stored by the download actions.
std::string localDownloadedFileUrl(int port, std::string_view relPath);

}  // namespace brevina
