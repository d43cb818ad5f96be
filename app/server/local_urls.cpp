/*
 * Appends each route to the base URL, which ends at the port number, so each route literal must
 * bring its own leading slash or it would run into the digits.
 */
#include "app/server/local_urls.h"

namespace brevina {

std::string localBaseUrl(int port) { return "https://localhost:" + std::to_string(port); }

std::string localSdkFileUrl(int port, std::string_view sdkId, std::string_view file) {
    std::string url = localBaseUrl(port);
    url += "/sdk/";
    url += sdkId;
    url += '/';
    url += file;
    return url;
}

std::string localDownloadedFileUrl(int port, std::string_view relPath) {
    std::string url = localBaseUrl(port);
    url += "/downloaded-files/";
    url += relPath;
    return url;
}

}  // namespace brevina
