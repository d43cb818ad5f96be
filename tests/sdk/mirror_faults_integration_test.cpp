// One table of mirror faults, each run against the configuration fetch and
// the SDK archive check and download: the real brevina-mirror tool over
// loopback, real storage, clients with time-outs of a second or two.
//
// For each fault the configuration is fetched with a cached copy and only the
// faulty mirror (the cached copy must serve, untouched), and without a copy
// from the faulty mirror and then a healthy one (the healthy one must serve).
// The SDK is checked with an installed copy (it must serve, untouched, unless
// the mirror's answer is a complete new bundle) and without one (nothing half
// unpacked may be left).
#include <fstream>

#include "app/config/global_state_service.h"
#include "app/config/mirror_list.h"
#include "tests/sdk/sdk_manager_fixture.h"
#include "tests/support/local_http_server.h"

using namespace brevina;
using namespace brevina::test;

namespace {

const std::string documentPath(configDocumentPath);
const Json docOld = Json::parse(R"({"id":"doc-old","all_flutter_sdks":[{"id":"reader","local_path":"static-sdk-assets/reader"}]})");
const Json docNew = Json::parse(R"({"id":"doc-new","all_flutter_sdks":[{"id":"quiz","local_path":"static-sdk-assets/quiz"}]})");

// Where the faulty mirror is reached.
enum class Target {
    mirror,        // the mirror tool, in the row's mode
    refused,       // a loopback port nothing listens on
    unresolvable,  // a host name under .invalid
    tlsToPlain,    // https to the plain mirror, which never answers the handshake
    untrustedTls,  // an https server whose certificate no one trusts
};

// What an SDK check ends with.
enum class SdkOutcome {
    headOnly,        // no download: the copy on disk serves, or the SDK ends in error
    downloadFailed,  // the download failed; nothing was unpacked
    unpackFailed,    // a body arrived but was not an installable bundle
    installed,       // the mirror's bundle is installed
};

struct Fault {
    const char* name;
    Target target = Target::mirror;
    const char* mode = "normal";
    const char* etagMode = "on";
    bool hugeArchive = false;        // the SDK's new archive is 100 MiB (a legitimate bundle)
    bool damagedStoredEtags = false; // the stored "etag" members are numbers
    // The configuration: the error line ("URL" stands for the faulty mirror's
    // URL; empty for none) and whether the faulty mirror still serves the new document.
    std::string configLine;
    bool configServed = false;
    // The SDK, with an installed copy and without one: the outcome and the
    // start of each warning or error line.
    SdkOutcome withCopy;
    std::vector<std::string> withCopyLines;
    SdkOutcome withoutCopy;
    std::vector<std::string> withoutCopyLines;
};

const std::string failedFrom = "App [ERR] GlobalStateService: Failed from URL ";
const std::string headFailed = "SdkManager [WRN] ETag check failed for reader: ";
const std::string downloadFailed = "SdkManager [ERR] Download failed for reader: ";

const std::vector<Fault> faults = {
    {.name = "connection refused", .target = Target::refused,
     .configLine = failedFrom + "[connectionError] status=null error=",
     .withCopy = SdkOutcome::headOnly, .withCopyLines = {headFailed},
     .withoutCopy = SdkOutcome::downloadFailed, .withoutCopyLines = {headFailed, downloadFailed}},
    {.name = "connection closed unanswered", .mode = "down",
     .configLine = failedFrom + "[connectionError] status=null error=",
     .withCopy = SdkOutcome::headOnly, .withCopyLines = {headFailed},
     .withoutCopy = SdkOutcome::downloadFailed, .withoutCopyLines = {headFailed, downloadFailed}},
    {.name = "name that does not resolve", .target = Target::unresolvable,
     .configLine = failedFrom + "[connectionError] status=null error=",
     .withCopy = SdkOutcome::headOnly, .withCopyLines = {headFailed},
     .withoutCopy = SdkOutcome::downloadFailed, .withoutCopyLines = {headFailed, downloadFailed}},
    // The plain server never answers the handshake: the connect time-out ends it.
    {.name = "TLS handshake never answered", .target = Target::tlsToPlain,
     .configLine = failedFrom + "[connectionTimeout] status=null error=",
     .withCopy = SdkOutcome::headOnly, .withCopyLines = {headFailed},
     .withoutCopy = SdkOutcome::downloadFailed, .withoutCopyLines = {headFailed, downloadFailed}},
    {.name = "TLS certificate no one trusts", .target = Target::untrustedTls,
     .configLine = failedFrom + "[badCertificate] status=null error=",
     .withCopy = SdkOutcome::headOnly, .withCopyLines = {headFailed + "badCertificate: "},
     .withoutCopy = SdkOutcome::downloadFailed, .withoutCopyLines = {headFailed + "badCertificate: ", downloadFailed}},
    {.name = "hang before the headers", .mode = "slow",
     .configLine = failedFrom + "[receiveTimeout] status=null error=",
     .withCopy = SdkOutcome::headOnly, .withCopyLines = {headFailed},
     .withoutCopy = SdkOutcome::downloadFailed, .withoutCopyLines = {headFailed, downloadFailed}},
    {.name = "hang mid-body", .mode = "stall",
     .configLine = failedFrom + "[receiveTimeout] status=null error=",
     .withCopy = SdkOutcome::downloadFailed, .withCopyLines = {downloadFailed},
     .withoutCopy = SdkOutcome::downloadFailed, .withoutCopyLines = {downloadFailed}},
    {.name = "body cut short", .mode = "truncate",
     .configLine = failedFrom + "[connectionError] status=null error=null msg=The connection closed after ",
     .withCopy = SdkOutcome::downloadFailed, .withCopyLines = {downloadFailed},
     .withoutCopy = SdkOutcome::downloadFailed, .withoutCopyLines = {downloadFailed}},
    {.name = "500", .mode = "500",
     .configLine = failedFrom + "[badResponse] status=500 error=null msg=The request returned an invalid status code of 500.: ",
     .withCopy = SdkOutcome::headOnly, .withCopyLines = {headFailed},
     .withoutCopy = SdkOutcome::downloadFailed, .withoutCopyLines = {headFailed, downloadFailed}},
    // A maintenance page is not a document and carries no ETag: passed over without a line.
    {.name = "HTML page with 200", .mode = "html",
     .withCopy = SdkOutcome::headOnly,
     .withoutCopy = SdkOutcome::unpackFailed, .withoutCopyLines = {"SdkManager [ERR] reader: Cannot open ZIP archive"}},
    {.name = "redirect loop", .mode = "redirect-loop",
     .configLine = failedFrom + "[unknown] status=null error=",
     .withCopy = SdkOutcome::headOnly, .withCopyLines = {headFailed},
     .withoutCopy = SdkOutcome::downloadFailed, .withoutCopyLines = {headFailed, downloadFailed}},
    // The document has no declared length: the limit is found by counting.
    // A 100 MiB archive is a legitimate bundle and streams to disk.
    {.name = "100 MiB", .mode = "huge", .hugeArchive = true,
     .configLine = failedFrom + "[badResponse] status=200 error=null msg=The response body is larger than 8388608 bytes.: ",
     .withCopy = SdkOutcome::installed, .withoutCopy = SdkOutcome::installed},
    {.name = "several ETag values", .etagMode = "several",
     .configLine = "App [ERR] GlobalStateService: Error from URL: The response has more than one ETag header",
     .withCopy = SdkOutcome::headOnly, .withCopyLines = {headFailed + "The response has more than one ETag header"},
     .withoutCopy = SdkOutcome::installed, .withoutCopyLines = {headFailed + "The response has more than one ETag header"}},
    // The configuration passes the damaged entry over and fetches afresh. An
    // installed SDK goes by its journal, which pages cannot reach, and updates
    // as usual; without a journal the damaged record is read once, to import
    // it, and the SDK takes its failure path and keeps what is on disk.
    {.name = "stored ETag that is not a string", .damagedStoredEtags = true,
     .configLine = "App [ERR] GlobalStateService: Cache load: The stored \"etag\" is not a string", .configServed = true,
     .withCopy = SdkOutcome::installed,
     .withCopyLines = {},
     .withoutCopy = SdkOutcome::headOnly,
     .withoutCopyLines = {"SdkManager [ERR] reader: The stored \"etag\" of reader is not a string"}},
};

std::vector<SdkStatus> expectedStatuses(SdkOutcome outcome, bool withCopy) {
    const SdkStatus last = withCopy || outcome == SdkOutcome::installed ? S::ready : S::error;
    switch (outcome) {
        case SdkOutcome::headOnly: return {S::unknown, last};
        case SdkOutcome::downloadFailed: return {S::unknown, S::downloading, last};
        case SdkOutcome::unpackFailed:
        case SdkOutcome::installed: return {S::unknown, S::downloading, S::extracting, last};
    }
    return {};
}

std::int64_t statusKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field + ":")) return std::stoll(line.substr(field.size() + 1));
    return -1;
}

// The growth of the resident set over a piece of work, from the kernel's peak.
class PeakMemory {
public:
    PeakMemory() {
        std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak to the current size
        m_start = statusKiB("VmRSS");
    }
    std::int64_t growthMiB() const { return (statusKiB("VmHWM") - m_start) / 1024; }

private:
    std::int64_t m_start;
};

// Nothing the fault gets to memory may come near a whole 100 MiB body.
constexpr std::int64_t peakGrowthLimitMiB = 40;

class MirrorFaultsTest : public SdkManagerTest {
protected:
    // A 100 MiB archive must not trip the receive time-out on a busy machine.
    MirrorFaultsTest() : SdkManagerTest(1s, 2s) {}

    void SetUp() override {
        SdkManagerTest::SetUp();
        writeDocument(mirrorRoot.path(), docNew);
        writeDocument(healthyRoot.path(), docNew);
        healthy.emplace(healthyRoot.path());
    }

    static void writeDocument(const fs::path& root, const Json& document) {
        const fs::path file = root / fs::path(documentPath).relative_path();
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary | std::ios::trunc) << document.dump();
    }

    // The faulty mirror's base URL ("http://host:port"), reached as the row says.
    std::string faultyBase(const Fault& fault) const {
        switch (fault.target) {
            case Target::mirror: return mirror->url("");
            case Target::refused: return "http://127.0.0.1:" + std::to_string(closedLoopbackPort());
            case Target::unresolvable: return "http://mirror.brevina.invalid";
            case Target::tlsToPlain: return "https" + mirror->url("").substr(4);
            case Target::untrustedTls: return untrusted.url("");
        }
        return {};
    }

    // Makes the mirror faulty; a new document and a new bundle are published,
    // so that an answer taken for a good one would show.
    void breakMirror(const Fault& fault) {
        if (fault.hugeArchive) {
            ZipBuilder big = bundle("v2");
            big.file("padding.bin", std::string(100 * 1024 * 1024, 'p'), ZipBuilder::Compression::store);
            publish("reader.zip", big);
        } else {
            publish("reader.zip", bundle("v2"));
        }
        mirror->setMode(fault.mode);
        mirror->setEtagMode(fault.etagMode);
        mirror->clearRequests();
    }

    void damageStoredEtag(const char* key) {
        runTask(storage.writeJson(StorageNamespace::global, key, Json({{"etag", 5}})));
    }

    std::optional<Json> stored(const char* key) { return runTask(storage.readJson(StorageNamespace::global, key)); }

    void expectLines(const LogCapture& log, std::vector<std::string> expected, const std::string& url) {
        std::vector<std::string> lines = log.matching("[ERR]");
        for (const auto& line : log.matching("[WRN]")) lines.push_back(line);
        std::erase_if(expected, [](const std::string& line) { return line.empty(); });
        ASSERT_EQ(lines.size(), expected.size()) << (lines.empty() ? "" : lines.front());
        for (auto& fragment : expected)
            if (auto at = fragment.find("URL"); at != std::string::npos) fragment.replace(at, 3, url);
        for (const auto& fragment : expected) {
            const bool found = std::ranges::any_of(lines, [&](const std::string& line) { return line.starts_with(fragment); });
            EXPECT_TRUE(found) << "no line starts with: " << fragment << "\nfirst line: " << lines.front();
        }
    }

    std::string firstSdkId(GlobalStateService& service) {
        const auto& config = service.config().get();
        if (!config) return "(no config)";
        return config->sdks.empty() ? "(no sdks)" : config->sdks.front().id;
    }

    // The mirror's requests with repeats in a row folded: "HEAD", "GET".
    std::vector<std::string> methodsSeen() {
        std::vector<std::string> methods;
        for (const auto& method : requestedMethods())
            if (methods.empty() || methods.back() != method) methods.push_back(method);
        return methods;
    }

    void configWithCachedCopy(const Fault& fault) {
        SCOPED_TRACE("configuration, cached copy, only the faulty mirror");
        runTask(storage.saveRecord(StorageNamespace::global, "global-config-doc", docOld, "\"old\""));
        runTask(storage.writeJson(StorageNamespace::global, "global-config-etag", Json({{"etag", "\"old\""}})));
        if (fault.damagedStoredEtags) damageStoredEtag("global-config-etag");
        const std::optional<Json> documentBefore = stored("global-config-doc");
        const std::optional<Json> etagBefore = stored("global-config-etag");
        const std::string url = faultyBase(fault) + documentPath;
        LogCapture log;
        PeakMemory peak;

        GlobalStateService service(storage, {url}, createHttpClient(1s, 1s));
        runTask(service.init());

        EXPECT_LT(peak.growthMiB(), peakGrowthLimitMiB);
        EXPECT_EQ(service.state().get(), GlobalAppState::running);
        expectLines(log, {fault.configLine}, url);
        if (fault.configServed) {
            EXPECT_EQ(firstSdkId(service), "quiz");
            EXPECT_EQ((*stored("global-config-doc"))["data"], docNew);
            EXPECT_TRUE((*stored("global-config-etag"))["etag"].is_string()) << "the damaged entry is replaced";
        } else {
            EXPECT_EQ(firstSdkId(service), "reader");
            EXPECT_EQ(stored("global-config-doc"), documentBefore) << "the cached copy is untouched";
            EXPECT_EQ(stored("global-config-etag"), etagBefore);
        }
    }

    void configWithoutCopy(const Fault& fault) {
        SCOPED_TRACE("configuration, no copy, the faulty mirror and then a healthy one");
        runTask(storage.deleteRecord(StorageNamespace::global, "global-config-doc"));
        runTask(storage.deleteRecord(StorageNamespace::global, "global-config-etag"));
        if (fault.damagedStoredEtags) damageStoredEtag("global-config-etag");
        healthy->clearRequests();
        const std::string url = faultyBase(fault) + documentPath;
        LogCapture log;
        PeakMemory peak;

        GlobalStateService service(storage, {url, healthy->url(documentPath)}, createHttpClient(1s, 1s));
        runTask(service.init());

        EXPECT_LT(peak.growthMiB(), peakGrowthLimitMiB);
        EXPECT_EQ(service.state().get(), GlobalAppState::running);
        EXPECT_EQ(firstSdkId(service), "quiz");
        EXPECT_EQ(healthy->requests().size(), fault.configServed ? 0u : 1u);
        EXPECT_EQ((*stored("global-config-doc"))["data"], docNew) << "only a whole document is stored";
        expectLines(log, {fault.configLine}, url);
    }

    void sdkWithCopy(const Fault& fault) {
        SCOPED_TRACE("SDK archive, installed copy");
        installV1();
        if (fault.damagedStoredEtags) damageStoredEtag("sdk-etag-reader");
        const std::optional<Json> etagBefore = etagRecord("reader");
        breakMirror(fault);
        LogCapture log;
        PeakMemory peak;

        EXPECT_TRUE(ensure(reader(faultyBase(fault) + "/")));

        EXPECT_LT(peak.growthMiB(), peakGrowthLimitMiB);
        EXPECT_EQ(recorded, expectedStatuses(fault.withCopy, true));
        expectLines(log, fault.withCopyLines, "");
        const bool replaced = fault.withCopy == SdkOutcome::installed;
        EXPECT_EQ(installedVersion(), replaced ? "<html>v2</html>" : "<html>v1</html>");
        EXPECT_EQ(fs::exists(readerDir() / "only-in-v1.txt"), !replaced) << "the bundle is whole, old or new";
        EXPECT_EQ(fs::exists(readerDir() / "only-in-v2.txt"), replaced);
        if (fault.target == Target::mirror) {
            const std::vector<std::string> methods =
                fault.withCopy == SdkOutcome::headOnly ? std::vector<std::string>{"HEAD"} : std::vector<std::string>{"HEAD", "GET"};
            EXPECT_EQ(methodsSeen(), methods);
        }
        mirror->setMode("normal");
        mirror->setEtagMode("on");
        if (replaced && fault.etagMode == std::string("on"))
            EXPECT_EQ(etagRecord("reader").value_or(Json::object()).value("etag", ""), mirrorEtag("reader.zip"));
        else
            EXPECT_EQ(etagRecord("reader"), etagBefore);
        EXPECT_TRUE(leftovers().empty());
    }

    void sdkWithoutCopy(const Fault& fault) {
        SCOPED_TRACE("SDK archive, no copy");
        uninstall();
        if (fault.damagedStoredEtags) damageStoredEtag("sdk-etag-reader");
        const std::optional<Json> etagBefore = etagRecord("reader");
        breakMirror(fault);
        LogCapture log;
        PeakMemory peak;

        const bool installed = fault.withoutCopy == SdkOutcome::installed;
        EXPECT_EQ(ensure(reader(faultyBase(fault) + "/")), installed);

        EXPECT_LT(peak.growthMiB(), peakGrowthLimitMiB);
        EXPECT_EQ(recorded, expectedStatuses(fault.withoutCopy, false));
        expectLines(log, fault.withoutCopyLines, "");
        EXPECT_EQ(fs::exists(readerDir()), installed) << "nothing half-unpacked is left in place";
        if (installed) EXPECT_EQ(installedVersion(), "<html>v2</html>");
        mirror->setMode("normal");
        mirror->setEtagMode("on");
        if (installed && fault.etagMode == std::string("on"))
            EXPECT_EQ(etagRecord("reader").value_or(Json::object()).value("etag", ""), mirrorEtag("reader.zip"));
        else
            EXPECT_EQ(etagRecord("reader"), etagBefore);
        EXPECT_TRUE(leftovers().empty());
    }

    TempDir healthyRoot;
    std::optional<MirrorProcess> healthy;
    TempDir identityDir;
    SelfSignedIdentity identity = makeSelfSignedIdentity(identityDir.path());
    LocalHttpServer untrusted{&identity};
};

}  // namespace

TEST_F(MirrorFaultsTest, EveryFaultEndsInTheDocumentedStateForTheConfigurationAndTheSdkArchive) {
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        // The configuration asks with GET only: the fault's mode holds for every request.
        mirror->setMode(fault.mode);
        mirror->setEtagMode(fault.etagMode);
        configWithCachedCopy(fault);
        configWithoutCopy(fault);
        mirror->setMode("normal");
        mirror->setEtagMode("on");
        sdkWithCopy(fault);
        sdkWithoutCopy(fault);
    }
}
