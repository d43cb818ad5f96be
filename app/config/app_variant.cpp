/*
 * Finds the first asset candidate that is a regular file, reads it and turns its text into the two
 * settings that the lookups answer from. Loading from a search or from a given path ends in the
 * same synchronous step, which also takes the case of no text. That step catches its own parse
 * errors, so callers see a failure just as an absent project id. Lookups made before a load see
 * empty settings.
 */
#include "app/config/app_variant.h"


#include <system_error>

#include "app/logging/logger.h"
#include "app/platform/program_directory.h"
#include "app/runtime/file_io.h"
#include "app/runtime/json.h"

namespace brevina {

namespace {

constexpr const char* assetPath = "assets/app_variant.json";

}  // namespace

AppVariant& AppVariant::instance() {
    // Never deleted, so references to it stay valid while other static objects are destroyed at
    // exit.
    static auto* variant = new AppVariant();
    return *variant;
}

std::vector<std::filesystem::path> AppVariant::assetCandidates() {
    std::vector<std::filesystem::path> candidates;
    if (auto dir = platform::programDirectory()) {
        candidates.push_back(*dir / assetPath);
        candidates.push_back(*dir / ".." / "share" / "brevina" / assetPath);
    }
    candidates.push_back(std::filesystem::path(BREVINA_DATA_DIR) / assetPath);
    return candidates;
}

Task<void> AppVariant::load() {
    for (auto& candidate : assetCandidates()) {
        std::error_code error;
        // With the error_code overload, a path that cannot be examined yields false and the search
        // moves on instead of throwing.
        if (std::filesystem::is_regular_file(candidate, error)) {
            co_await loadFrom(candidate);
            co_return;
        }
    }
    apply(std::nullopt);
}

Task<void> AppVariant::loadFrom(std::filesystem::path asset) {
    std::optional<std::string> text;
    try {
        text = co_await readFileIfExists(asset);
    } catch (const std::exception&) {
        text.reset();  // an unreadable asset counts as a missing one
    }
    apply(text);
}

void AppVariant::apply(const std::optional<std::string>& assetText) {
    // Each step may throw; whatever completed before the failure stays, except
    // that a failure always leaves fixedProjectId absent.
    try {
        if (!assetText) throw std::runtime_error("asset missing");
        const Json document = Json::parse(*assetText);
        if (!document.is_object()) throw std::runtime_error("asset is not a JSON object");

        const auto fixed = document.find("fixedProjectId");
        if (fixed == document.end() || fixed->is_null()) {
            m_fixedProjectId.reset();
        } else if (fixed->is_string()) {
            m_fixedProjectId = fixed->get<std::string>();
        } else {
            throw std::runtime_error("fixedProjectId is not a string");
        }

        const auto servers = document.find("devServers");
        // A missing or non-object "devServers" is no error: the current list stays as it is.
        if (servers != document.end() && servers->is_object()) {
            DevServers parsed;
            for (const auto& [id, url] : servers->items()) {
                if (!url.is_string()) throw std::runtime_error("devServers value is not a string");
                parsed.emplace_back(id, url.get<std::string>());
            }
            // Replaced only after every entry has passed, so one non-string URL keeps the previous
            // list whole.
            m_devServers = std::move(parsed);
        }
    } catch (const std::exception&) {
        // Also drops an id set moments earlier: {"fixedProjectId": "p", "devServers": {"a": 1}}
        // ends with no id.
        m_fixedProjectId.reset();
    }

    if (!m_devServers.empty()) {
        Logger::info(LogTag::appVariant, "DEV MODE — " + std::to_string(m_devServers.size()) + " servers");
    } else {
        Logger::info(LogTag::appVariant, "Production mode");
    }
}

std::optional<std::string> AppVariant::devServerFor(std::string_view sdkId) const {
    for (const auto& [id, url] : m_devServers)
        if (id == sdkId) return url;
    return std::nullopt;
}

}  // namespace brevina
