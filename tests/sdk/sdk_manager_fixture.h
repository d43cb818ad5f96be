// The SDK manager's test fixture: the real brevina-mirror tool over loopback,
// real storage and real archives in a temporary support directory.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/sdk/sdk_manager.h"
#include "app/storage/crypto_service.h"
#include "app/storage/local_storage_service.h"
#include "tests/storage/log_capture.h"
#include "tests/support/run_loop.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"
#include "tests/tools/mirror_process.h"
#include "tests/tools/zip_builder.h"

namespace brevina::test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A bundle whose files say which version they belong to.
inline ZipBuilder bundle(const std::string& version) {
    ZipBuilder builder;
    builder.file("index.html", "<html>" + version + "</html>")
        .directory("js/")
        .file("js/app.js", "console.log('" + version + "');")
        .file("only-in-" + version + ".txt", version);
    return builder;
}

// The storage and manager of a test's child process (a program killed in the
// middle of a change), on the data home it inherited, and its reader SDK.
struct ManagerInChild {
    explicit ManagerInChild(const std::string& mirrorUrl)
        : reader{"reader", "index.html", "static-sdk-assets/reader", "sdks/reader.zip", mirrorUrl} {
        test::runTask(crypto.init());
        test::runTask(storage.init());
    }
    CryptoService crypto;
    LocalStorageService storage{crypto};
    SdkManager manager{storage, createHttpClient(2s, 5s), SignaturePolicy{}};
    SdkDescriptor reader;
};

class SdkManagerTest : public ::testing::Test {
protected:
    SdkManagerTest() : SdkManagerTest(2s, 5s) {}
    SdkManagerTest(std::chrono::milliseconds connectTimeout, std::chrono::milliseconds receiveTimeout)
        : manager{storage, createHttpClient(connectTimeout, receiveTimeout), SignaturePolicy{}} {}

    void SetUp() override {
        // A cut download is tried twice, after a short pause.
        manager.setFetchOptions(ArchiveFetchOptions{.resume = {.tries = 2, .firstPause = 50ms, .keepPartial = true}});
        test::runTask(crypto.init());
        test::runTask(storage.init());
        publish("reader.zip", bundle("v1"));
        publish("quiz.zip", bundle("quiz"));
        mirror = std::make_unique<test::MirrorProcess>(mirrorRoot.path());
        recorder = manager.statuses().observe([this](const SdkManager::StatusMap& statuses) {
            auto it = statuses.find(recordedId);
            if (it != statuses.end() && (recorded.empty() || recorded.back() != it->second)) recorded.push_back(it->second);
        });
    }

    // Replaces an archive on the mirror in one step (the mirror maps files it serves).
    void publish(const std::string& name, const ZipBuilder& archive) {
        fs::create_directories(mirrorRoot.path() / "sdks");
        archive.writeTo(mirrorRoot.path() / "sdks" / (name + ".new"));
        fs::rename(mirrorRoot.path() / "sdks" / (name + ".new"), mirrorRoot.path() / "sdks" / name);
    }
    void publishBytes(const std::string& name, const std::string& bytes) {
        std::ofstream(mirrorRoot.path() / "sdks" / (name + ".new"), std::ios::binary) << bytes;
        fs::rename(mirrorRoot.path() / "sdks" / (name + ".new"), mirrorRoot.path() / "sdks" / name);
    }

    SdkDescriptor reader(std::optional<std::string> cdn = std::nullopt) const {
        return {"reader", "index.html", "static-sdk-assets/reader", "sdks/reader.zip", cdn.value_or(mirror->url("/"))};
    }
    SdkDescriptor quiz() const {
        return {"quiz", "index.html", "static-sdk-assets/quiz", "sdks/quiz.zip", mirror->url("/")};
    }

    fs::path assetsDir() const { return storage.rootPath() / "static-sdk-assets"; }
    fs::path readerDir() const { return assetsDir() / "reader"; }
    // The reader's internal directory (kept, staging and download directories) and kept bundle.
    fs::path internalDir() const { return storage.rootPath() / "sdk-bundles" / "reader"; }
    fs::path keptDir() const { return internalDir() / "kept"; }
    fs::path readerJournal() const { return journalPath(storage.rootPath(), "reader"); }
    // Everything the program knows of the reader's bundles goes.
    void forgetReader() {
        fs::remove_all(readerDir());
        fs::remove_all(internalDir());
        fs::remove(readerJournal());
        for (const char* key : {"sdk-etag-reader", "sdk-probation-reader", "sdk-blocked-etag-reader"})
            test::runTask(storage.deleteRecord(StorageNamespace::global, key));
    }
    std::string installedVersion() const {
        const fs::path page = readerDir() / "index.html";
        return fs::exists(page) ? test::readFile(page) : "(none)";
    }
    std::optional<Json> etagRecord(const std::string& id) {
        return test::runTask(storage.readJson(StorageNamespace::global, "sdk-etag-" + id));
    }
    std::string mirrorEtag(const std::string& name) {
        auto client = createHttpClient();
        return test::runTask(client->send({.method = "HEAD", .url = mirror->url("/sdks/" + name),
                                           .responseType = ResponseType::text}))
            .header("etag")
            .value_or("");
    }
    std::vector<std::string> requestedMethods() {
        std::vector<std::string> methods;
        for (const auto& request : mirror->requests()) methods.push_back(request["method"]);
        return methods;
    }
    // Names in static-sdk-assets that are not SDK directories, and names in
    // the internal directories other than the kept bundles: download, staging
    // and deletion leftovers.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(assetsDir())) {
            const std::string name = entry.path().filename();
            if (name.starts_with(".")) names.push_back(name);
        }
        std::error_code error;
        for (fs::recursive_directory_iterator it(storage.rootPath() / "sdk-bundles", error), end; !error && it != end;
             it.increment(error)) {
            const std::string name = it->path().filename();
            // The kept bundle, the kept archive and a cut download's partial file are meant to stay.
            const bool kept = name == "kept" || name == "archive.zip" || name.starts_with("partial.zip");
            if (it.depth() == 1 && !kept) names.push_back(it->path().string());
            if (it.depth() >= 1) it.disable_recursion_pending();
        }
        return names;
    }
    bool ensure(SdkDescriptor sdk) {
        recordedId = sdk.id;
        recorded.clear();
        return test::runTask(manager.ensureSdk(std::move(sdk)));
    }
    // Starts a case from a clean, current install of v1.
    void installV1() {
        mirror->setMode("normal");
        mirror->setEtags(true);
        publish("reader.zip", bundle("v1"));
        forgetReader();
        ASSERT_TRUE(ensure(reader()));
        ASSERT_EQ(installedVersion(), "<html>v1</html>");
        // Without the kept archive the next update is a full download, the
        // path these cases are about (delta updates have tests of their own).
        fs::remove(internalDir() / "archive.zip");
        mirror->clearRequests();
    }
    void uninstall() {
        mirror->setMode("normal");
        mirror->setEtags(true);
        publish("reader.zip", bundle("v1"));
        forgetReader();
        mirror->clearRequests();
    }

    test::ScopedDataHome home;
    CryptoService crypto;
    LocalStorageService storage{crypto};
    test::TempDir mirrorRoot;
    std::unique_ptr<test::MirrorProcess> mirror;
    // No trusted keys, whatever the build trusts: these archives are unsigned.
    SdkManager manager;
    std::string recordedId;
    std::vector<SdkStatus> recorded;
    Subscription recorder;
};

using S = SdkStatus;

}  // namespace brevina::test
