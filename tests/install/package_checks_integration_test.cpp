// The Debian package, as built by CPack for this build: what the validators
// say, what the control fields ask for, and where the files land.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

#include "tests/install/package_under_test.h"
#include "tests/support/test_files.h"

using namespace brevina;
using test::linesOf;
using test::runProgram;
namespace fs = std::filesystem;

namespace {

// The desktop entry, the metainfo file and the icons all take their file names from this id, so
// renaming one of them in the package means changing it here and in the others.
constexpr const char* appId = "com.brevina.LmsApp";

// Unpacking is done once for the whole suite, and the tests share that one scratch root. They must
// only read it: a file changed by one test would be seen changed by those that run after it.
class PackageChecks : public ::testing::Test {
protected:
    // GoogleTest makes a new fixture object for each test, so the package hangs on a static
    // pointer instead of being a member.
    static void SetUpTestSuite() { unpacked = new test::UnpackedPackage(); }
    static void TearDownTestSuite() {
        delete unpacked;
        unpacked = nullptr;
    }
    // Valid only between SetUpTestSuite and TearDownTestSuite, as the pointer is null outside
    // them.
    static const test::UnpackedPackage& package() { return *unpacked; }

    // Asks the .deb itself, not the unpacked tree, which holds no control data. The trailing
    // newlines are cut off; for empty output find_last_not_of gives npos, npos + 1 wraps to 0, and
    // the result is an empty string.
    static std::string controlField(const std::string& field) {
        const auto result = runProgram({"dpkg-deb", "--field", test::packageUnderTest().string(), field});
        EXPECT_EQ(result.status, 0) << result.err;
        return result.out.substr(0, result.out.find_last_not_of('\n') + 1);
    }
    // The value of `key` in the desktop entry's [Desktop Entry] group.
    static std::string desktopKey(const std::string& key) {
        std::ifstream in(package().usr() / "share/applications" / (std::string(appId) + ".desktop"));
        for (std::string line; std::getline(in, line);)
            if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
        // A missing file and a missing key both end here. The callers then fail on the empty
        // value: for Exec the path becomes the bin directory itself, which is no regular file.
        return {};
    }

    static inline test::UnpackedPackage* unpacked = nullptr;
};

TEST_F(PackageChecks, LintianFindsNoErrorOrWarning) {
    // Without --fail-on, warnings would be printed but leave the exit status at 0.
    const auto result = runProgram({"lintian", "--fail-on", "error,warning", test::packageUnderTest().string()});
    EXPECT_EQ(result.status, 0) << result.out << result.err;
}

TEST_F(PackageChecks, DesktopEntryAndMetainfoValidate) {
    const auto desktop =
        runProgram({"desktop-file-validate", (package().usr() / "share/applications" / (std::string(appId) + ".desktop")).string()});
    EXPECT_EQ(desktop.status, 0) << desktop.out << desktop.err;
    EXPECT_EQ(desktop.out, "");  // warnings and hints too

    // --no-net keeps the validator from fetching the URLs in the file, so the result does not hang
    // on the network.
    const auto metainfo = runProgram(
        {"appstreamcli", "validate", "--no-net", (package().usr() / "share/metainfo" / (std::string(appId) + ".metainfo.xml")).string()});
    EXPECT_EQ(metainfo.status, 0) << metainfo.out << metainfo.err;
}

TEST_F(PackageChecks, DependsOnTheLibrariesAndOnWhatIsLoadedAtRunTime) {
    const std::string depends = controlField("Depends");
    std::set<std::string> names;
    // Takes the name at the start or after a comma and skips version bounds: "libc6 (>= 2.38),
    // libssl3" gives libc6 and libssl3. An alternative after "|" is not collected.
    const std::regex name(R"((?:^|,\s*)([a-z0-9.+-]+))");
    for (auto it = std::sregex_iterator(depends.begin(), depends.end(), name); it != std::sregex_iterator(); ++it)
        names.insert((*it)[1]);
    // From the binaries (dpkg-shlibdeps) and the run-time loads: TLS through
    // GIO's modules, media through GStreamer's plugins.
    for (const char* expected : {"libc6", "libstdc++6", "libglib2.0-0", "libgtk-4-1", "libwebkitgtk-6.0-4", "libsoup-3.0-0",
                                 "libssl3", "libzip4", "glib-networking", "gstreamer1.0-plugins-base",
                                 "gstreamer1.0-plugins-good"})
        EXPECT_TRUE(names.count(expected)) << expected << " missing from Depends: " << depends;
    EXPECT_EQ(depends.find("libApp"), std::string::npos) << "the private library is part of the package: " << depends;
    EXPECT_EQ(controlField("Package"), "brevina");
    // Upstream version, hyphen, Debian revision: "1.4.0" and "12" give "1.4.0-12". The build
    // number must be a string literal, since it is joined to "-" by the compiler.
    EXPECT_EQ(controlField("Version"), std::string(BREVINA_APP_VERSION) + "-" BREVINA_BUILD_NUMBER);
}

TEST_F(PackageChecks, EverythingLiesUnderUsr) {
    for (const auto& entry : fs::directory_iterator(package().root()))
        EXPECT_EQ(entry.path().filename(), "usr") << entry.path();
    // The archive's own listing is checked as well, at full depth, where the loop above looks only
    // at the top level of the unpacked tree.
    const auto listing = runProgram({"dpkg-deb", "--contents", test::packageUnderTest().string()});
    ASSERT_EQ(listing.status, 0) << listing.err;
    for (const auto& line : linesOf(listing.out)) {
        // The path is the last column, so this relies on packaged paths without spaces. "./" is
        // the entry of the root directory itself.
        const std::string path = line.substr(line.rfind(' ') + 1);
        EXPECT_TRUE(path == "./" || path.starts_with("./usr/")) << line;
    }
}

TEST_F(PackageChecks, HoldsTheDesktopIntegrationFiles) {
    const fs::path share = package().usr() / "share";
    const std::string id = appId;
    for (const fs::path file : {
             share / "applications" / (id + ".desktop"),
             share / "metainfo" / (id + ".metainfo.xml"),
             share / "icons/hicolor/scalable/apps" / (id + ".svg"),
             share / "brevina/assets/app_variant.json",
             share / "doc/brevina/copyright",
             share / "doc/brevina/changelog.Debian.gz",
         })
        EXPECT_TRUE(fs::is_regular_file(file)) << file;
    // Every PNG icon is as large as its directory says (the PNG header's width and height).
    for (int size : {48, 128, 256}) {
        const fs::path png = share / "icons/hicolor" / (std::to_string(size) + "x" + std::to_string(size)) / "apps" / (id + ".png");
        const std::string bytes = test::readFile(png);
        // The signature takes 8 bytes, the first chunk's length and type 8, width and height 4
        // each: 24 in all, so the reads below stay within the string.
        ASSERT_GE(bytes.size(), 24u) << png;
        // Byte 0 of the signature is not ASCII; the letters start at byte 1.
        ASSERT_EQ(bytes.substr(1, 3), "PNG") << png;
        // The casts matter: where char is signed, a byte from 0x80 up would be sign-extended and
        // spoil the sum. The bytes 00 00 01 00 give 1 << 8 = 256.
        auto bigEndian = [&](std::size_t at) {
            return (std::uint8_t(bytes[at]) << 24) | (std::uint8_t(bytes[at + 1]) << 16) | (std::uint8_t(bytes[at + 2]) << 8) |
                   std::uint8_t(bytes[at + 3]);
        };
        EXPECT_EQ(bigEndian(16), unsigned(size)) << png;
        EXPECT_EQ(bigEndian(20), unsigned(size)) << png;
    }
    for (const char* language : {"de", "fr", "es", "ar"}) {
        const fs::path catalogue = share / "locale" / language / "LC_MESSAGES/brevina.mo";
        EXPECT_TRUE(fs::is_regular_file(catalogue)) << catalogue;
    }
    // The launcher names the program and the icon that the package installs.
    EXPECT_TRUE(fs::is_regular_file(package().usr() / "bin" / desktopKey("Exec"))) << desktopKey("Exec");
    // An icon name without directory or extension is looked up in the icon theme, so it must equal
    // the base name of the files checked above.
    EXPECT_EQ(desktopKey("Icon"), id);
}

TEST_F(PackageChecks, EveryProgramHasAManualPage) {
    std::size_t programs = 0;
    for (const auto& entry : fs::directory_iterator(package().usr() / "bin")) {
        ++programs;
        const fs::path page = package().usr() / "share/man/man1" / (entry.path().filename().string() + ".1.gz");
        EXPECT_TRUE(fs::is_regular_file(page)) << page;
        // Formatting warnings go to stderr and need not change the exit status, so both are
        // checked. The fixed MANWIDTH keeps line-breaking warnings independent of the terminal.
        const auto rendered = runProgram({"man", "--warnings", "-l", page.string()}, {{"MANWIDTH", "80"}});
        EXPECT_EQ(rendered.status, 0) << rendered.err;
        EXPECT_EQ(rendered.err, "") << page;
    }
    // Guards against an empty bin directory, for which the loop would pass without checking
    // anything.
    EXPECT_GE(programs, 2u);
}

TEST_F(PackageChecks, MetainfoNamesThisReleaseAndTheLauncher) {
    const std::string metainfo = test::readFile(package().usr() / "share/metainfo" / (std::string(appId) + ".metainfo.xml"));
    // The newest release comes first; the package's version must have an entry.
    const std::regex release(R"re(<release version="([^"]+)")re");
    std::smatch first;
    // The search stops at the leftmost match, which is the topmost release. The match refers into
    // metainfo, so that string must outlive it.
    ASSERT_TRUE(std::regex_search(metainfo, first, release));
    EXPECT_EQ(first[1], BREVINA_APP_VERSION);
    EXPECT_NE(metainfo.find(std::string("<launchable type=\"desktop-id\">") + appId + ".desktop</launchable>"),
              std::string::npos);
}

TEST_F(PackageChecks, ProgramsFindTheLibraryBesideThemselves) {
    for (const char* program : {"Brevina_LMS_App", "brevina-logs"}) {
        const auto dynamic = runProgram({"readelf", "-d", (package().usr() / "bin" / program).string()});
        ASSERT_EQ(dynamic.status, 0) << dynamic.err;
        std::smatch runpath;
        ASSERT_TRUE(std::regex_search(dynamic.out, runpath, std::regex(R"(RUNPATH\)\s+Library runpath: \[([^\]]*)\])")))
            << dynamic.out;
        EXPECT_TRUE(std::string(runpath[1]).starts_with("$ORIGIN/")) << runpath[1];
        EXPECT_EQ(std::string(runpath[1]).find(BREVINA_BINARY_DIR), std::string::npos) << runpath[1];
        // The loader replaces $ORIGIN with the program's own directory; substr(8) drops "$ORIGIN/"
        // and bin takes its place. A runpath of "$ORIGIN/../lib/x" leads to usr/lib/x/libApp.so.
        // weakly_canonical accepts a path that does not exist, so a missing library shows as a
        // failed expectation, not as an exception.
        const fs::path library = fs::weakly_canonical(package().usr() / "bin" / (std::string(runpath[1]).substr(8) + "/libApp.so"));
        EXPECT_TRUE(fs::is_regular_file(library)) << library;
    }
}

// The installed program speaks the locale's language from the catalogues
// beside it: its --help, which needs no display.
TEST_F(PackageChecks, TheInstalledProgramsHelpIsInTheLocalesLanguage) {
    struct Case {
        const char* language;
        const char* expected;
    };
    // "xx" has no catalogue, so its case checks the fallback to the untranslated text.
    const Case cases[] = {
        {"de", "Version und Build-Nummer ausgeben"},
        {"ar", "اطبع الإصدار ورقم البناء"},
        {"xx", "Print the version and the build number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        // LANGUAGE selects the catalogue, while C.UTF-8 supplies the character set that the Arabic
        // text needs without a German or Arabic system locale.
        const auto help = runProgram({(package().usr() / "bin/Brevina_LMS_App").string(), "--help"},
                                     {{"LANGUAGE", c.language}, {"LC_ALL", "C.UTF-8"}, {"BREVINA_LOCALE_DIR", std::nullopt}});
        EXPECT_EQ(help.status, 0) << help.err;
        EXPECT_NE(help.out.find(c.expected), std::string::npos) << help.out;
    }
}

}  // namespace
