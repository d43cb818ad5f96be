// The global state service against the real brevina-mirror tool over loopback,
// with real storage in a temporary support directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/config/global_state_service.h"
#include "app/config/mirror_list.h"
#include "app/storage/crypto_service.h"
#include "app/storage/local_storage_service.h"
#include "tests/storage/log_capture.h"
#include "tests/support/local_http_server.h"
#include "tests/support/run_loop.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/mirror_process.h"

using namespace brevina;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string documentPath(configDocumentPath);
const std::string noConfigMessage = "No config available. Check your internet connection.";

// docA and docB differ in the id of their one SDK entry, so the tests can tell which document is
// in force: firstSdkId gives "reader" for docA and "quiz" for docB.
const Json docA = Json::parse(R"({"id":"doc-a","all_flutter_sdks":[{"id":"reader","local_path":"static-sdk-assets/reader"}]})");
const Json docB = Json::parse(R"({"id":"doc-b","all_flutter_sdks":[{"id":"quiz","local_path":"static-sdk-assets/quiz"}]})");

// A configuration whose `key` (in its one entry when known, else at the top)
// holds 200,000 levels of `open`...`close`: about a megabyte of text.
std::string bombUnder(const std::string& key, const std::string& open, const std::string& close) {
    // With "[" and "]" the text comes to 200,000 × 2 + 1 = 400,001 characters; with {"a": and } it
    // is 200,000 × (5 + 1) + 1 = 1,200,001. Reserving that length up front spares the loops
    // repeated reallocation.
    constexpr std::size_t depth = 200'000;
    std::string bomb;
    bomb.reserve(depth * (open.size() + close.size()) + 2);
    for (std::size_t i = 0; i < depth; ++i) bomb += open;
    bomb += "1";
    for (std::size_t i = 0; i < depth; ++i) bomb += close;
    // The entry is left without its closing brace so that "signature" can be added inside it. The
    // other branch closes the entry and the list first, which puts its key at the top level of the
    // document. Both results are well-formed JSON, so depth is what the parser has to refuse.
    const std::string entry = R"({"id":"reader","local_path":"static-sdk-assets/reader")";
    if (key == "signature") return R"({"id":"doc-bomb","all_flutter_sdks":[)" + entry + R"(,"signature":)" + bomb + "}]}";
    return R"({"id":"doc-bomb","all_flutter_sdks":[)" + entry + R"(}],")" + key + R"(":)" + bomb + "}";
}

// A missing configuration and an empty SDK list give two different bracketed texts. A failed
// comparison then shows which of them occurred, and neither an empty optional nor an empty list is
// dereferenced. The error cases expect "(no config)" exactly.
std::string firstSdkId(const std::optional<GlobalConfig>& config) {
    if (!config) return "(no config)";
    return config->sdks.empty() ? "(no sdks)" : config->sdks.front().id;
}

class GlobalStateServiceTest : public ::testing::Test {
protected:
    // Crypto is initialised to the end before storage, which was constructed on top of it.
    // Services are built in the test bodies, after both are ready.
    void SetUp() override {
        test::runTask(crypto.init());
        test::runTask(storage.init());
    }

    // A directory that a mirror serves, holding `body` as the document.
    fs::path mirrorDirectory(const std::string& name, const std::string& body) {
        const fs::path root = mirrors.path() / name;
        // relative_path() drops the leading slash of the document path. Joining a path that still
        // had it would discard root and point at the top of the file system.
        fs::create_directories(root / fs::path(documentPath).relative_path().parent_path());
        // The stream is a temporary, so the file is flushed and closed before the function
        // returns. Truncation lets a second call with the same name swap the document under a
        // mirror that is already running, which the test without an ETag relies on.
        std::ofstream(root / fs::path(documentPath).relative_path(), std::ios::binary | std::ios::trunc) << body;
        return root;
    }

    // Each call gives a new service with its own HTTP client over the fixture's one storage, so
    // calling it twice in a test acts as a restart that finds what the first service stored. The
    // mirrors are asked in the order of the list.
    std::unique_ptr<GlobalStateService> makeService(std::vector<std::string> urls) {
        // Short time-outs keep the silent-mirror case quick; the rest never waits.
        return std::make_unique<GlobalStateService>(storage, std::move(urls), createHttpClient(2s, 2s));
    }

    // Returns the entry as it lies in storage, or nothing when there is none. For the document
    // this is a wrapper with the configuration under "data" and, when the mirror sent one, its tag
    // under "etag".
    std::optional<Json> stored(const char* key) { return test::runTask(storage.readJson(StorageNamespace::global, key)); }

    // The cache consists of two entries, the document record and a separate tag entry, and both
    // have to go for a start to count as a first one. It also runs before anything has been
    // stored.
    void forgetCache() {
        test::runTask(storage.deleteRecord(StorageNamespace::global, "global-config-doc"));
        test::runTask(storage.deleteRecord(StorageNamespace::global, "global-config-etag"));
    }

    static std::string docUrl(const test::MirrorProcess& mirror) { return mirror.url(documentPath); }

    // The ETag the mirror gives its document now (asked after the requests under test were read).
    static std::string etagOf(const test::MirrorProcess& mirror) {
        auto client = createHttpClient();
        auto response = test::runTask(client->send({.method = "HEAD", .url = docUrl(mirror), .responseType = ResponseType::text}));
        // A response without the header gives an empty string, so the comparison in the test fails
        // with a readable message.
        return response.header("etag").value_or("");
    }

    test::ScopedDataHome home;
    CryptoService crypto;
    // Storage is constructed from crypto, so crypto must stay declared above it; destruction in
    // reverse order then also ends storage first.
    LocalStorageService storage{crypto};
    test::TempDir mirrors;
    // This capture spans the whole test. Tests that loop over cases open their own caseLog, so
    // that their counts cover one case each.
    test::LogCapture log;
};

}  // namespace

TEST_F(GlobalStateServiceTest, FirstStartStoresTheDocumentWithItsEtagAndAsksNoOtherMirror) {
    test::MirrorProcess a(mirrorDirectory("a", docA.dump()));
    test::MirrorProcess b(mirrorDirectory("b", docB.dump()));
    auto service = makeService({docUrl(a), docUrl(b)});
    std::vector<GlobalAppState> states;
    // Subscribed before init, so the vector receives the changes init makes. A first start is
    // expected to report running alone; loading appears when init is repeated on the same
    // instance.
    auto subscription = service->state().observe([&](GlobalAppState s) { states.push_back(s); });

    test::runTask(service->init());

    EXPECT_EQ(service->state().get(), GlobalAppState::running);
    EXPECT_EQ(states, std::vector<GlobalAppState>{GlobalAppState::running});
    EXPECT_EQ(firstSdkId(service->config().get()), "reader");
    EXPECT_FALSE(service->errorMessage());

    // Taken as a snapshot before etagOf sends its own HEAD request to the same mirror.
    const Json requestsA = a.requests();
    ASSERT_EQ(requestsA.size(), 1u);
    EXPECT_EQ(requestsA[0]["method"], "GET");
    EXPECT_TRUE(requestsA[0]["ifNoneMatch"].is_null()) << "nothing was cached, so nothing is revalidated";
    EXPECT_EQ(b.requests().size(), 0u);

    const std::string etag = etagOf(a);
    const auto record = stored("global-config-doc");
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["data"], docA);
    EXPECT_EQ((*record)["etag"], etag);
    // The tag is kept twice, inside the document record and in an entry of its own. After a normal
    // download both must equal the mirror's tag, and storedEtag must agree.
    EXPECT_EQ(stored("global-config-etag"), Json({{"etag", etag}}));
    EXPECT_EQ(service->storedEtag(), etag);

    EXPECT_EQ(log.matching("App [DBG] GlobalStateService: GET " + docUrl(a) + " → 200").size(), 1u);
    EXPECT_TRUE(log.matching("[ERR]").empty());
}

TEST_F(GlobalStateServiceTest, SecondStartRevalidatesTheCachedDocumentAndKeepsItOn304) {
    test::MirrorProcess a(mirrorDirectory("a", docA.dump()));
    test::MirrorProcess b(mirrorDirectory("b", docB.dump()));
    // The temporary service lives until the end of the full expression, so init has finished
    // before the service is destroyed. What remains for the second start is in storage.
    test::runTask(makeService({docUrl(a), docUrl(b)})->init());
    a.clearRequests();

    // A fresh service over the same storage: the next start of the application.
    auto service = makeService({docUrl(a), docUrl(b)});
    test::runTask(service->init());

    EXPECT_EQ(service->state().get(), GlobalAppState::running);
    // A 304 response carries no body, so "reader" must have come from the stored document.
    EXPECT_EQ(firstSdkId(service->config().get()), "reader");
    const Json requestsA = a.requests();
    ASSERT_EQ(requestsA.size(), 1u);
    EXPECT_EQ(requestsA[0]["ifNoneMatch"], etagOf(a));
    EXPECT_EQ(b.requests().size(), 0u) << "304 ends the fetch";
    EXPECT_EQ(log.matching("GlobalStateService: GET " + docUrl(a) + " → 304").size(), 1u);

    // A retry on the same instance goes through loading again.
    std::vector<GlobalAppState> states;
    // Subscribed after the first init, so the vector holds the changes of the retry alone.
    auto subscription = service->state().observe([&](GlobalAppState s) { states.push_back(s); });
    test::runTask(service->init());
    EXPECT_EQ(states, (std::vector<GlobalAppState>{GlobalAppState::loading, GlobalAppState::running}));
}

// Bodies that are no configuration; the mirror faults (transport, status,
// size, ETags) are in the SDK tests' mirror fault table, run against both.
TEST_F(GlobalStateServiceTest, AFirstMirrorServingNoConfigurationIsLoggedAndTheNextOneServes) {
    // Mirror A gets a different body in each case while B stays good, so each case must end on B's
    // document after one request to B. The number of error lines is exact: a JSON array and an
    // empty body are passed over without one.
    struct Case {
        const char* label;
        std::string bodyOfA;
        std::vector<std::string> errorLines;  // the start of each expected error line; "A" stands for A's URL
    };
    const std::vector<Case> cases = {
        {.label = "broken JSON", .bodyOfA = "{\"id\": ",
         .errorLines = {"App [ERR] GlobalStateService: JSON parse: "}},
        {.label = "JSON that is not a configuration", .bodyOfA = R"({"all_flutter_sdks":"reader"})",
         .errorLines = {"App [ERR] GlobalStateService: Error from A: "}},
        {.label = "JSON array", .bodyOfA = "[1, 2]"},
        {.label = "empty body", .bodyOfA = ""},
        // Nesting far past what a copy or dump() of the value survives: refused while parsing.
        {.label = "array bomb under a known key", .bodyOfA = bombUnder("signature", "[", "]"),
         .errorLines = {"App [ERR] GlobalStateService: JSON parse: "}},
        {.label = "object bomb under a known key", .bodyOfA = bombUnder("signature", "{\"a\":", "}"),
         .errorLines = {"App [ERR] GlobalStateService: JSON parse: "}},
        {.label = "array bomb under an unknown key", .bodyOfA = bombUnder("extra", "[", "]"),
         .errorLines = {"App [ERR] GlobalStateService: JSON parse: "}},
        {.label = "object bomb under an unknown key", .bodyOfA = bombUnder("extra", "{\"a\":", "}"),
         .errorLines = {"App [ERR] GlobalStateService: JSON parse: "}},
    };
    test::MirrorProcess b(mirrorDirectory("b", docB.dump()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case ends with docB stored. Left in place, it would give the next case a cache to
        // revalidate, and "quiz" would no longer prove that B had served it.
        forgetCache();
        test::MirrorProcess a(mirrorDirectory(std::string("a-") + c.label, c.bodyOfA));
        b.clearRequests();
        const std::string urlA = docUrl(a);
        test::LogCapture caseLog;

        auto service = makeService({urlA, docUrl(b)});
        test::runTask(service->init());

        EXPECT_EQ(service->state().get(), GlobalAppState::running);
        EXPECT_EQ(firstSdkId(service->config().get()), "quiz");
        EXPECT_EQ(b.requests().size(), 1u);
        EXPECT_EQ((*stored("global-config-doc"))["data"], docB) << "only the document that parsed is stored";
        const auto errors = caseLog.matching("[ERR]");
        // This has to stop the test on a mismatch, because the loop below uses the same index for
        // both vectors.
        ASSERT_EQ(errors.size(), c.errorLines.size());
        for (std::size_t i = 0; i < errors.size(); ++i) {
            std::string expected = c.errorLines[i];
            // "from " is five characters long, so at + 5 is the position of the placeholder "A",
            // and that one character is replaced by A's URL. Lines without the placeholder, such
            // as the "JSON parse: " ones, stay as they are.
            if (auto at = expected.find("from A:"); at != std::string::npos) expected.replace(at + 5, 1, urlA);
            EXPECT_TRUE(errors[i].starts_with(expected)) << errors[i] << "\n does not start with\n" << expected;
        }
    }
}

// A 304 to a request without If-None-Match confirms no copy: the fetch goes on.
TEST_F(GlobalStateServiceTest, AStray304IsPassedOverForTheNextMirror) {
    test::LocalHttpServer stray;
    stray.on("/", [](SoupServerMessage* m, const std::string&) { test::LocalHttpServer::reply(m, 304, ""); });
    test::MirrorProcess b(mirrorDirectory("b", docB.dump()));

    auto service = makeService({stray.url(documentPath), docUrl(b)});
    test::runTask(service->init());

    EXPECT_EQ(service->state().get(), GlobalAppState::running);
    // Nothing was stored beforehand, so "quiz" can have come from b alone. Had the 304 ended the
    // fetch, as it does for a cached document, there would be no configuration here.
    EXPECT_EQ(firstSdkId(service->config().get()), "quiz");
    EXPECT_EQ(b.requests().size(), 1u);
    EXPECT_EQ((*stored("global-config-doc"))["data"], docB);
}

// The body is well-formed JSON whose SDK id is a number, so it fails when it is read as a
// configuration and is logged as "Error from", not "JSON parse". With a single mirror there is no
// other to turn to, and the load ends in error.
TEST_F(GlobalStateServiceTest, ADocumentThatDoesNotParseIsNeverStored) {
    test::MirrorProcess a(mirrorDirectory("a", R"({"id":"doc","all_flutter_sdks":[{"id":7}]})"));
    auto service = makeService({docUrl(a)});
    test::runTask(service->init());

    EXPECT_EQ(service->state().get(), GlobalAppState::error);
    EXPECT_EQ(service->errorMessage(), noConfigMessage);
    EXPECT_EQ(log.matching("App [ERR] GlobalStateService: Error from " + docUrl(a) + ": ").size(), 1u);
    EXPECT_FALSE(stored("global-config-doc")) << "it would fail every later cache load";
    EXPECT_FALSE(stored("global-config-etag"));
    EXPECT_FALSE(service->storedEtag());
}

TEST_F(GlobalStateServiceTest, WithoutNetworkTheCachedDocumentServesOrTheLoadEndsInError) {
    const std::string dead = "http://127.0.0.1:" + std::to_string(test::closedLoopbackPort()) + documentPath;
    // The same dead address three times makes three separate attempts, hence the three error lines
    // expected below, with or without a cache.
    const std::vector<std::string> urls(3, dead);
    struct Case {
        bool cached;
        GlobalAppState state;
        std::optional<std::string> errorMessage;
        std::string sdk;
    };
    const Case cases[] = {
        {false, GlobalAppState::error, noConfigMessage, "(no config)"},
        {true, GlobalAppState::running, std::nullopt, "reader"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cached ? "with cache" : "without cache");
        forgetCache();
        if (c.cached) {
            // Fills the cache directly, in the two-entry shape that a download leaves. The quotes
            // are part of the tag, as in an ETag header.
            test::runTask(storage.saveRecord(StorageNamespace::global, "global-config-doc", docA, "\"tag-1\""));
            test::runTask(storage.writeJson(StorageNamespace::global, "global-config-etag", Json({{"etag", "\"tag-1\""}})));
        }
        test::LogCapture caseLog;
        auto service = makeService(urls);
        test::runTask(service->init());

        EXPECT_EQ(service->state().get(), c.state);
        EXPECT_EQ(service->errorMessage(), c.errorMessage);
        EXPECT_EQ(firstSdkId(service->config().get()), c.sdk);
        EXPECT_EQ(caseLog.matching("App [ERR] GlobalStateService: Failed from " + dead + " [connectionError]").size(), 3u);
        // The total equals the count of connection failures above, so no further error is logged,
        // not even when the load ends in the error state.
        EXPECT_EQ(caseLog.matching("[ERR]").size(), 3u);
    }
}

TEST_F(GlobalStateServiceTest, ADamagedCacheIsReportedAndTheMirrorsAreStillAskedWithoutRevalidation) {
    struct Case {
        const char* label;
        Json cachedDocument;
        Json cachedEtagEntry;
        bool mirrorsReachable;
        GlobalAppState state;
        std::string sdk;
    };
    const std::vector<Case> cases = {
        {"document that does not parse", Json::parse(R"({"all_flutter_sdks":"reader"})"), Json({{"etag", "\"t\""}}), true,
         GlobalAppState::running, "quiz"},
        {"document that does not parse, no network", Json::parse(R"({"all_flutter_sdks":"reader"})"),
         Json({{"etag", "\"t\""}}), false, GlobalAppState::error, "(no config)"},
    };
    test::MirrorProcess b(mirrorDirectory("b", docB.dump()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Both entries are overwritten at the start of each case, so the docB that the first case
        // leaves behind does not reach the second.
        test::runTask(storage.saveRecord(StorageNamespace::global, "global-config-doc", c.cachedDocument, "\"t\""));
        test::runTask(storage.writeJson(StorageNamespace::global, "global-config-etag", c.cachedEtagEntry));
        b.clearRequests();
        const std::string url =
            c.mirrorsReachable ? docUrl(b) : "http://127.0.0.1:" + std::to_string(test::closedLoopbackPort()) + documentPath;
        test::LogCapture caseLog;

        auto service = makeService({url});
        test::runTask(service->init());

        EXPECT_EQ(service->state().get(), c.state);
        EXPECT_EQ(firstSdkId(service->config().get()), c.sdk);
        EXPECT_EQ(caseLog.matching("App [ERR] GlobalStateService: Cache load: ").size(), 1u);
        EXPECT_TRUE(caseLog.matching("GlobalStateService: Init").empty());
        if (c.mirrorsReachable) {
            const Json requests = b.requests();
            ASSERT_EQ(requests.size(), 1u);
            EXPECT_TRUE(requests[0]["ifNoneMatch"].is_null()) << "a 304 must not leave the damaged copy in force";
            EXPECT_EQ((*stored("global-config-doc"))["data"], docB) << "the damaged copy is replaced";
        } else {
            // Unlike the intact copy in the test above, a damaged one cannot stand in for
            // unreachable mirrors.
            EXPECT_EQ(service->errorMessage(), noConfigMessage);
        }
    }
}

TEST_F(GlobalStateServiceTest, ADocumentWithoutEtagIsStoredAndTheOldEtagIsKept) {
    const fs::path root = mirrorDirectory("a", docA.dump());
    test::MirrorProcess a(root);
    test::runTask(makeService({docUrl(a)})->init());
    // The tag has to be read now: the document is about to be replaced and the mirror told to stop
    // sending tags.
    const std::string oldEtag = etagOf(a);

    // A new document, preceded by blank lines, served without an ETag.
    mirrorDirectory("a", "\n\n  \t" + docB.dump());
    a.setEtags(false);
    // Drops the requests recorded so far, so that index 0 below is the second service's request.
    a.clearRequests();
    auto service = makeService({docUrl(a)});
    test::runTask(service->init());

    EXPECT_EQ(a.requests()[0]["ifNoneMatch"], oldEtag);
    EXPECT_EQ(firstSdkId(service->config().get()), "quiz");
    const auto record = stored("global-config-doc");
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["data"], docB);
    // The new record replaces the old one whole and has no tag, while the separate entry still
    // holds the tag of docA. The two entries are expected to differ here, and storedEtag follows
    // the separate one.
    EXPECT_FALSE(record->contains("etag"));
    EXPECT_EQ(stored("global-config-etag"), Json({{"etag", oldEtag}}));
    EXPECT_EQ(service->storedEtag(), oldEtag);
}
