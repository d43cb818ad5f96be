// The configuration mirrors: the ordered document URLs the global state
// service tries.
//
// Built in: "https://" + host + the document path for each host of the build
// setting BREVINA_MIRROR_HOSTS (comma-separated, primary hosts first). At run
// time a non-empty BREVINA_CONFIG_MIRRORS replaces the whole list with its
// comma-separated document URLs. Only https URLs are taken, and plain http
// only for a loopback host (127.0.0.0/8, ::1, localhost); any other entry is
// logged and skipped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brevina {

inline constexpr std::string_view configDocumentPath = "/pub-json-data/__mirelo-global-docs/global-app-config-doc";
inline constexpr const char* configMirrorsVariable = "BREVINA_CONFIG_MIRRORS";

// One document URL per host of a comma-separated host list, in list order.
std::vector<std::string> mirrorUrlsFromHosts(std::string_view commaSeparatedHosts = BREVINA_MIRROR_HOSTS);

// The acceptable URLs of a comma-separated URL list, in list order; blanks
// around entries and empty entries are ignored, unacceptable ones logged.
std::vector<std::string> mirrorUrlsFromSetting(std::string_view commaSeparatedUrls);

// Whether a mirror URL may be used: https, or http to a loopback host.
bool isAcceptableMirrorUrl(std::string_view url);

// The list in force: BREVINA_CONFIG_MIRRORS when set and not empty, else the built-in list.
std::vector<std::string> configuredMirrorUrls();

}  // namespace brevina
