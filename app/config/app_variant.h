// AppVariant: the build variant read once from the packaged asset
// "assets/app_variant.json": whether this build is fixed to one project, and
// which SDKs load from development servers instead of the local server.
//
// The asset is looked up beside the program ("<program dir>/assets/" and
// "<program dir>/../share/brevina/assets/") and then in the source tree the
// build came from (BREVINA_DATA_DIR). A build without the asset runs in
// production mode. load() never fails: a missing or malformed asset leaves
// fixedProjectId absent and logs the mode it ends in.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime/task.h"

namespace brevina {

class AppVariant {
public:
    // SDK id -> URL, in the asset's order (the order boot uses when it builds
    // one SDK per development server).
    using DevServers = std::vector<std::pair<std::string, std::string>>;

    static AppVariant& instance();

    AppVariant() = default;
    AppVariant(const AppVariant&) = delete;
    AppVariant& operator=(const AppVariant&) = delete;

    // Reads the packaged asset (first candidate that exists) and fills the fields.
    [[nodiscard]] Task<void> load();
    // The same from an explicit file: a missing file counts as a missing asset.
    [[nodiscard]] Task<void> loadFrom(std::filesystem::path asset);
    // The same from the asset's text (absent: no asset); synchronous.
    void apply(const std::optional<std::string>& assetText);

    const std::optional<std::string>& fixedProjectId() const { return m_fixedProjectId; }
    std::optional<std::string> devServerFor(std::string_view sdkId) const;
    // A copy of the development servers, for callers that list them all.
    DevServers devServers() const { return m_devServers; }

    // Where load() looks, in order.
    static std::vector<std::filesystem::path> assetCandidates();

private:
    std::optional<std::string> m_fixedProjectId;
    DevServers m_devServers;
};

}  // namespace brevina
