// Helpers for bridge and media tests: a fake web view, captured log lines,
// one call through a dispatcher, and real storage in a temporary support
// directory shared by the test program.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/bridge/bridge_dispatcher.h"
#include "app/storage/crypto_service.h"
#include "app/storage/local_storage_service.h"
#include "tests/storage/log_capture.h"
#include "tests/support/run_loop.h"
#include "tests/support/temp_dir.h"

namespace brevina::test {

// Records every script the dispatcher asks the page to evaluate; `document`
// stands for the page shown (a navigation changes it).
class FakeWebView : public WebViewChannel {
public:
    Task<void> evaluateScript(std::string script) override {
        scripts.push_back(std::move(script));
        co_return;
    }
    std::uint64_t currentDocument() const override { return document; }
    std::vector<std::string> scripts;
    std::uint64_t document = 1;
};

// Log lines "Tag [LVL] message" exactly, the level as the logger prints it.
inline std::size_t countLines(const LogCapture& log, std::string_view tag, std::string_view level,
                              std::string_view message) {
    const std::string line = std::string(tag) + " [" + std::string(level) + "] " + std::string(message);
    const auto found = log.matching(line);
    return std::count(found.begin(), found.end(), line);
}

// Log lines that contain `part`.
inline std::size_t countContaining(const LogCapture& log, std::string_view part) { return log.matching(part).size(); }

// One page call with a single argument.
inline std::optional<Json> call(BridgeDispatcher& dispatcher, Json argument) {
    std::vector<Json> arguments;
    arguments.push_back(std::move(argument));
    return runTask(dispatcher.handleCall(std::move(arguments)));
}

// The process-wide crypto and storage services, initialised once in a
// temporary support directory that lives until the test program ends.
inline LocalStorageService& testStorage() {
    static ScopedDataHome home;  // removed when the program ends
    static bool ready = [] {
        runTask(CryptoService::instance().init());
        runTask(LocalStorageService::instance().init());
        return true;
    }();
    (void)ready;
    return LocalStorageService::instance();
}

// Empties every namespace directory, so each test starts from no records.
inline void clearTestStorage() {
    LocalStorageService& storage = testStorage();
    storage.setDownloadRoot(std::nullopt);
    for (auto ns : {StorageNamespace::global, StorageNamespace::projects, StorageNamespace::staticSdkAssets,
                    StorageNamespace::downloadedFiles}) {
        for (const auto& entry : std::filesystem::directory_iterator(storage.namespaceDir(ns)))
            std::filesystem::remove_all(entry.path());
    }
}

}  // namespace brevina::test
