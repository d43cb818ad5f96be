// The brevina-bundle operator tool, run as operators run it: key pairs,
// deterministic archives, signing and verifying, and its answers to bad input.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/archive/zip_extractor.h"
#include "app/runtime/gobject_ptr.h"
#include "app/runtime/json.h"
#include "app/sdk/update_statement.h"
#include "app/storage/base64.h"
#include "app/storage/ed25519.h"
#include "app/storage/hex.h"
#include "app/storage/sha256.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"

using namespace brevina;
namespace fs = std::filesystem;

namespace {

fs::path bundleToolPath() { return fs::path(BREVINA_BINARY_DIR) / "tools/bundle/brevina-bundle"; }

// What one run of the tool left behind. The status stays -1 when the tool could not be started or
// was ended by a signal; the tests here expect 0, 1 or 2, so such a run also fails their status
// check.
struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the tool to its end with the given umask, collecting both output streams.
ToolRun runTool(const std::vector<std::string>& arguments, mode_t umaskForTool = 022) {
    const std::string tool = bundleToolPath().string();
    // The list only borrows its strings, so `tool` and `arguments` have to outlive the spawn. The
    // closing null marks its end.
    std::vector<const char*> argv{tool.c_str()};
    for (const auto& argument : arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);

    GObjectPtr<GSubprocessLauncher> launcher = adoptGObject(
        g_subprocess_launcher_new(GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE)));
    // The child setup is a plain C function pointer, so its lambda cannot capture, and a static
    // carries the umask to it. The setup runs in the child between fork and exec, which leaves the
    // umask of the test process alone. The variable is shared by all calls, so two threads must
    // not be in runTool at once.
    static mode_t childUmask;
    childUmask = umaskForTool;
    g_subprocess_launcher_set_child_setup(launcher.get(), [](gpointer) { ::umask(childUmask); }, nullptr, nullptr);
    GError* error = nullptr;
    GObjectPtr<GSubprocess> process = adoptGObject(g_subprocess_launcher_spawnv(launcher.get(), argv.data(), &error));
    if (!process) {
        ADD_FAILURE() << "cannot start " << tool << ": " << error->message;
        g_error_free(error);
        return {};
    }
    char* out = nullptr;
    char* err = nullptr;
    // Reads both pipes together and waits for the process to end, so a tool that fills one pipe
    // does not block while the other is being read. Output that is not valid UTF-8 makes the call
    // fail.
    if (!g_subprocess_communicate_utf8(process.get(), nullptr, nullptr, &out, &err, &error)) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return {};
    }
    // GLib allows the exit status to be asked for only after a normal exit, hence the check first.
    ToolRun run{g_subprocess_get_if_exited(process.get()) ? g_subprocess_get_exit_status(process.get()) : -1,
                out ? out : "", err ? err : ""};
    g_free(out);
    g_free(err);
    return run;
}

// The names in a directory, sorted; empty when it does not exist.
std::vector<std::string> listing(const fs::path& directory) {
    std::vector<std::string> names;
    // With an error_code the iterator does not throw when the directory cannot be opened but
    // compares equal to the end, so the loop is skipped. The refusal test for pack relies on this
    // for its output directory that does not exist.
    std::error_code error;
    for (const auto& item : fs::directory_iterator(directory, error)) names.push_back(item.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// "x\n" passes; an empty text, "x" without its line feed and "x\ny\n" do not.
bool isOneLine(const std::string& text) {
    return !text.empty() && text.back() == '\n' && std::count(text.begin(), text.end(), '\n') == 1;
}

std::string upperCase(std::string text) {
    // toupper is undefined for negative values other than EOF, which a plain char above 0x7f can
    // be, so each byte goes through unsigned char.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The mask keeps the permission, setuid, setgid and sticky bits and drops the file type: 0100600
// becomes 0600. lstat describes a link itself, and if it fails the zeroed structure makes the
// result 0.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// Sets access and modification time to the same whole second. For a symbolic link this changes the
// link, not its target.
void setTimes(const fs::path& path, time_t seconds) {
    const struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ::lutimes(path.c_str(), times);
}

// A tree by relative path: file contents, and "<dir>" for directories.
using Tree = std::map<std::string, std::string>;

// A directory that holds files needs no entry, since writeFile makes the parents; "<dir>" is for
// one that would otherwise be missing. Files already under `root` that the tree does not name
// stay, so a tree can be written in several calls.
void writeTree(const fs::path& root, const Tree& tree) {
    for (const auto& [relative, content] : tree) {
        if (content == "<dir>")
            fs::create_directories(root / relative);
        else
            test::writeFile(root / relative, content);
    }
}

// Unlike the input of writeTree, the result has an entry for each directory. sdkContent has 8
// entries but reads back as 11, with a, js and js/lib added, so the tests compare one read tree
// with another and not with sdkContent itself.
Tree readTree(const fs::path& root) {
    Tree tree;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        const std::string relative = item.path().lexically_relative(root).generic_string();
        tree[relative] = item.is_directory() ? "<dir>" : test::readFile(item.path());
    }
    return tree;
}

// The content of a small SDK: nested directories, an empty directory, an empty
// file, binary bytes, and names that sort differently bytewise than by
// directory ("a-b" before "a/", upper case before lower case).
const Tree sdkContent = {
    {"index.html", "<!doctype html><script src=\"js/app.js\"></script>"},
    {"js/app.js", "AppBridge.call({action: 'READY'});\n"},
    {"js/lib/util.js", std::string(5000, 'x')},
    {"a-b.txt", ""},
    {"a/Z.bin", std::string("\0\x01\xff\xfe binary", 11)},
    {"a/b.txt", "b"},
    {"empty", "<dir>"},
    {"Caps.css", "body{}"},
};

// GoogleTest builds a new fixture for each test, so every test starts with an empty temporary
// directory and can reuse names such as "ops" or "sdk". The helpers that return a value check with
// EXPECT, because ASSERT works only in functions returning void; after a failure in one of them
// the test therefore goes on.
class BundleToolTest : public ::testing::Test {
protected:
    fs::path path(const std::string& relative) const { return temp.path() / relative; }

    // A fresh key pair under `name`; the raw keys.
    ed25519::KeyPair keygen(const std::string& name) {
        const ToolRun run = runTool({"keygen", "--out", path(name).string()});
        EXPECT_EQ(run.status, 0) << run.err;
        // 32 bytes make 44 base64 characters (11 groups of 4), and substr cuts off the line feed
        // after them. Text that does not decode gives an empty key.
        return {base64::decode(publicKeyText(name)).value_or(""),
                base64::decode(test::readFile(path(name + ".key")).substr(0, 44)).value_or("")};
    }
    std::string publicKeyText(const std::string& name) const {
        return test::readFile(path(name + ".pub")).substr(0, 44);
    }

    // sdkContent in "sdk", packed into "sdk.zip".
    fs::path packSdk() {
        writeTree(path("sdk"), sdkContent);
        const ToolRun run = runTool({"pack", path("sdk").string(), "-o", path("sdk.zip").string()});
        EXPECT_EQ(run.status, 0) << run.err;
        return path("sdk.zip");
    }

    // The members that `sign` prints, parsed as the members of a JSON object.
    Json sign(const fs::path& archive, const std::string& keyName) {
        // The id "reader" and version 12 are repeated in the statement that the signing test
        // rebuilds and in the `release` options of the verifying test, so the three have to change
        // together.
        const ToolRun run = runTool(
            {"sign", archive.string(), "--key", path(keyName + ".key").string(), "--id", "reader", "--version", "12"});
        EXPECT_EQ(run.status, 0) << run.err;
        // The tool prints members without the braces around them, ready to be pasted into a larger
        // object. Adding the braces makes the output parse on its own, and also shows that it has
        // no stray text or trailing comma.
        return Json::parse("{" + run.out + "}");
    }

    test::TempDir temp;
};

}  // namespace

TEST_F(BundleToolTest, KeygenWritesAnOwnerOnlyPrivateKeyAndItsPublicKey) {
    // With no umask at all, only the mode the tool asks for protects the key.
    const ToolRun run = runTool({"keygen", "--out", path("ops").string()}, 0);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(modeOf(path("ops.key")), 0600u);
    EXPECT_EQ(modeOf(path("ops.pub")), 0644u);

    // Both files: base64 of the raw 32 bytes and a newline, one entry of the build setting.
    const std::string keyFile = test::readFile(path("ops.key"));
    const std::string pubFile = test::readFile(path("ops.pub"));
    ASSERT_EQ(keyFile.size(), 45u);
    ASSERT_EQ(pubFile.size(), 45u);
    EXPECT_EQ(keyFile.back(), '\n');
    EXPECT_EQ(pubFile.back(), '\n');
    const std::string privateKey = base64::decode(keyFile.substr(0, 44)).value_or("");
    ASSERT_EQ(privateKey.size(), 32u);
    // Ties the two files together: the public file has to parse as a list of exactly one key, and
    // that key has to be the one derived from the private file.
    EXPECT_EQ(ed25519::parsePublicKeyList(pubFile.substr(0, 44)), std::vector{ed25519::publicKeyOf(privateKey)});
    EXPECT_NE(run.out.find(pubFile.substr(0, 44)), std::string::npos) << run.out;

    // A second pair differs from the first.
    keygen("other");
    EXPECT_NE(test::readFile(path("other.key")), keyFile);
}

// Each round leaves one half of a pair in place. Keygen has to notice either half before it writes
// anything, because a new file beside an old one would be a private and a public key that do not
// belong together.
TEST_F(BundleToolTest, KeygenNeverOverwritesEitherFileOfAPair) {
    for (const std::string existing : {"old.key", "old.pub"}) {
        SCOPED_TRACE(existing);
        // The round before leaves its own file behind, so both names are cleared to make sure that
        // just one exists.
        fs::remove_all(path("old.key"));
        fs::remove_all(path("old.pub"));
        test::writeFile(path(existing), "kept\n");

        const ToolRun run = runTool({"keygen", "--out", path("old").string()});
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(isOneLine(run.err)) << run.err;
        EXPECT_NE(run.err.find("already exists"), std::string::npos) << run.err;
        EXPECT_EQ(test::readFile(path(existing)), "kept\n");
        const std::string other = existing == "old.key" ? "old.pub" : "old.key";
        EXPECT_FALSE(fs::exists(path(other))) << "a half pair was written";
    }
}

TEST_F(BundleToolTest, PackGivesTheSameBytesForTheSameContent) {
    writeTree(path("first"), sdkContent);
    ASSERT_EQ(runTool({"pack", path("first").string(), "-o", path("first.zip").string()}).status, 0);
    const std::string bytes = test::readFile(path("first.zip"));

    // The same content made in the opposite order, with other times and modes,
    // packed under a different umask.
    for (auto it = sdkContent.rbegin(); it != sdkContent.rend(); ++it) writeTree(path("second"), {*it});
    // The times are set after the whole tree is written, since adding an entry to a directory
    // changes that directory's modification time.
    for (const auto& item : fs::recursive_directory_iterator(path("second"))) {
        setTimes(item.path(), 1700000000);
        if (item.is_regular_file()) fs::permissions(item.path(), fs::perms(0750));
    }
    // This run differs from the first in the umask, 077 against 022, and also takes the output in
    // its `--out=` form where the first used `-o`.
    ASSERT_EQ(runTool({"pack", path("second").string(), "--out=" + path("second.zip").string()}, 077).status, 0);
    // Comparing inside EXPECT_TRUE instead of using EXPECT_EQ keeps the binary content of both
    // archives out of a failure message.
    EXPECT_TRUE(test::readFile(path("second.zip")) == bytes) << "the archive depends on more than the content";

    // Packing the first tree again after touching it replaces the archive with the same bytes.
    for (const auto& item : fs::recursive_directory_iterator(path("first"))) setTimes(item.path(), 1234567890);
    ASSERT_EQ(runTool({"pack", path("first").string(), "-o", path("first.zip").string()}).status, 0);
    EXPECT_TRUE(test::readFile(path("first.zip")) == bytes);

    // Different content, different bytes.
    test::writeFile(path("first/js/app.js"), "changed");
    ASSERT_EQ(runTool({"pack", path("first").string(), "-o", path("first.zip").string()}).status, 0);
    // Gives the equalities above their meaning: if the archives could not be read, readFile would
    // return "<missing>" on both sides, and this check would fail.
    EXPECT_FALSE(test::readFile(path("first.zip")) == bytes);
}

TEST_F(BundleToolTest, PackedArchiveHoldsTheTreeSortedWithFixedTimesAndModes) {
    const fs::path archive = packSdk();

    // The application's own extractor gives back the same tree.
    const ZipExtractResult extracted = extractZipArchiveNow(archive, path("unpacked"));
    EXPECT_EQ(extracted.skipped(), 0u);
    EXPECT_EQ(readTree(path("unpacked")), readTree(path("sdk")));

    int code = 0;
    // ZIP_CHECKCONS asks libzip for stricter consistency checks while opening. On failure the
    // result is null and `code` tells the reason.
    zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    ASSERT_NE(zip, nullptr) << code;
    std::vector<std::string> names;
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        // The raw flag returns the name's bytes as stored, without conversion, so the order
        // checked below is that of the stored bytes.
        const std::string name = zip_get_name(zip, index, ZIP_FL_ENC_RAW);
        names.push_back(name);
        SCOPED_TRACE(name);
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(zip, index, 0, &system, &attributes);
        EXPECT_EQ(system, ZIP_OPSYS_UNIX);
        // For entries marked as Unix the upper 16 bits hold the file mode, type included: 0100644
        // for a file and 040755 for a directory. A directory is known by the slash at the end of
        // its name.
        EXPECT_EQ(attributes >> 16, name.ends_with("/") ? (S_IFDIR | 0755u) : (S_IFREG | 0644u));
        // Times and owners kept in extra fields would defeat the fixed time.
        EXPECT_EQ(zip_file_extra_fields_count(zip, index, ZIP_FL_LOCAL | ZIP_FL_CENTRAL), 0);
        zip_stat_t stat;
        zip_stat_index(zip, index, 0, &stat);
        // ZIP's basic time field has no time zone, and libzip reads it as local time. Turning it
        // back with localtime_r gives the stored fields whatever zone the test runs in. The first
        // of January 1980 is the earliest date the field can hold.
        struct tm local {};
        localtime_r(&stat.mtime, &local);
        EXPECT_EQ(local.tm_year + 1900, 1980);
        EXPECT_EQ(local.tm_mon, 0);
        EXPECT_EQ(local.tm_mday, 1);
        EXPECT_EQ(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec, 0);
    }
    // Closes the archive without writing anything back.
    zip_discard(zip);
    // std::string compares bytes as unsigned values, so "Caps.css" comes before "a-b.txt", and
    // "a-b.txt" before "a/" because '-' is 0x2d and '/' is 0x2f.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // Every directory is an entry: the empty one, and a/, js/, js/lib/ that hold files.
    EXPECT_EQ(names.size(), readTree(path("sdk")).size());
}

TEST_F(BundleToolTest, PackLeavesOutHiddenFilesAndListsThemUnlessAskedToIncludeThem) {
    writeTree(path("sdk"), sdkContent);
    test::writeFile(path("sdk/.env"), "SECRET=1");
    test::writeFile(path("sdk/.git/config"), "[core]");
    test::writeFile(path("sdk/a/.DS_Store"), "x");
    // Not checked once left out: a hidden link would otherwise be refused.
    fs::create_symlink("/etc/passwd", path("sdk/.link"));

    const ToolRun run = runTool({"pack", path("sdk").string(), "-o", path("sdk.zip").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    // The space after the name makes the match end there, so a report about a longer name that
    // merely begins with ".env" would not count.
    for (const char* name : {".env", ".git", ".link", "a/.DS_Store"})
        EXPECT_NE(run.out.find("left out hidden " + std::string(name) + " "), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(".git/config"), std::string::npos) << "a left-out directory's content is not listed";
    extractZipArchiveNow(path("sdk.zip"), path("unpacked"));
    // The expected tree is written afresh, because "sdk" itself now holds the hidden files too.
    writeTree(path("expected"), sdkContent);
    EXPECT_EQ(readTree(path("unpacked")), readTree(path("expected")));

    // With --include-hidden the link would no longer be skipped, and pack refuses symbolic links,
    // as the next test shows.
    fs::remove(path("sdk/.link"));
    const ToolRun all =
        runTool({"pack", path("sdk").string(), "-o", path("all.zip").string(), "--include-hidden"});
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.out.find("left out"), std::string::npos);
    extractZipArchiveNow(path("all.zip"), path("all"));
    // Here "sdk" itself is the expectation: the archive has to give back the hidden files at the
    // top and in a subdirectory, and the content of the hidden directory.
    EXPECT_EQ(readTree(path("all")), readTree(path("sdk")));
}

TEST_F(BundleToolTest, PackRefusesWhatItCannotPackFaithfullyAndKeepsTheOldArchive) {
    // One reason for pack to refuse. `arrange` spoils a freshly written "dir", and `expected` is a
    // part of the error message, not the whole of it.
    struct Case {
        const char* label;
        std::function<void(const fs::path& dir)> arrange;
        std::string output;  // relative to the temporary directory
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"symbolic link to a file", [](const fs::path& d) { fs::create_symlink("index.html", d / "link.html"); },
         "out/sdk.zip", "symbolic link"},
        {"symbolic link to a directory", [](const fs::path& d) { fs::create_directory_symlink("/etc", d / "js/etc"); },
         "out/sdk.zip", "symbolic link"},
        {"named pipe", [](const fs::path& d) { ::mkfifo((d / "pipe").c_str(), 0644); }, "out/sdk.zip", "named pipe"},
        {"directories only", [](const fs::path& d) { fs::remove_all(d); fs::create_directories(d / "a/b"); },
         "out/sdk.zip", "no files"},
        {"missing directory", [](const fs::path& d) { fs::remove_all(d); }, "out/sdk.zip", "no such directory"},
        {"archive inside the directory", [](const fs::path&) {}, "dir/sdk.zip", "inside the directory"},
        {"archive into a missing directory", [](const fs::path&) {}, "none/sdk.zip", "none/sdk.zip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Starts every case from the same state, since a case may have removed or changed "dir".
        // remove_all deletes a symbolic link without following it, so the link to /etc that one
        // case makes does not lead it out of the temporary directory.
        fs::remove_all(path("dir"));
        fs::remove_all(path("out"));
        writeTree(path("dir"), sdkContent);
        // An old archive is put at both places that the cases write to, apart from the one whose
        // directory is missing. A refused run has to leave it as it was.
        test::writeFile(path("out/sdk.zip"), "old archive");
        test::writeFile(path("dir/sdk.zip"), "old archive");
        c.arrange(path("dir"));

        const fs::path output = path(c.output);
        // Taken after `arrange` and just before the run, so a difference afterwards comes from the
        // tool. For the missing directory both listings are empty, which also shows that the tool
        // did not create it and put a file there.
        const std::vector<std::string> before = listing(output.parent_path());

        const ToolRun run = runTool({"pack", path("dir").string(), "-o", output.string()});
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(isOneLine(run.err)) << run.err;
        EXPECT_NE(run.err.find(c.expected), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(listing(output.parent_path()), before) << "a temporary file was left behind";
        // The file may be absent only in the case of the missing output directory; the listings
        // compared above would already show an old archive that had vanished.
        if (fs::exists(output)) EXPECT_EQ(test::readFile(output), "old archive");
    }
}

TEST_F(BundleToolTest, SignPrintsTheMembersAndASignatureOfTheUpdateStatement) {
    const ed25519::KeyPair keys = keygen("ops");
    const fs::path archive = packSdk();
    const Json members = sign(archive, "ops");

    // The digest is used in two forms: the printed member is its hexadecimal text, while the
    // signed statement is built from the value as ofFile returns it.
    const std::string digest = Sha256::ofFile(archive);
    const std::uint64_t size = fs::file_size(archive);
    EXPECT_EQ(members.value("sha256", ""), encodeHex(digest));
    EXPECT_EQ(members.value("size", std::uint64_t{0}), size);
    EXPECT_EQ(members.value("version", std::uint64_t{0}), 12u);
    const std::string signature = base64::decode(members.value("signature", "")).value_or("");
    // The application checks exactly this statement.
    EXPECT_TRUE(ed25519::verify(keys.publicKey, updateStatement("reader", 12, digest, size), signature));
    EXPECT_FALSE(ed25519::verify(keys.publicKey, digest, signature)) << "a bare digest signature can be replayed";
    // The four are sha256, size, version and signature, so a further member, such as the id, would
    // fail here.
    EXPECT_EQ(members.size(), 4u);
}

TEST_F(BundleToolTest, VerifyPassesOnlyWhenEverythingGivenMatches) {
    keygen("ops");
    keygen("other");
    const fs::path archive = packSdk();
    const Json members = sign(archive, "ops");
    const std::string sha256 = members["sha256"];
    const std::string signature = members["signature"];
    const std::string pubFile = path("ops.pub").string();
    const std::string pubText = publicKeyText("ops");
    const std::string otherPub = path("other.pub").string();

    // The fallback has the length of a real signature, so index 10 is in range even if decoding
    // fails.
    std::string flipped = base64::decode(signature).value_or(std::string(ed25519::signatureSize, '\0'));
    // Flipping one bit keeps the length, so the signature is still well formed and has to be
    // refused as a mismatch with status 1, not as bad input with status 2.
    flipped[10] ^= 0x01;
    // One space after the end is enough to change the digest, the size and with them the signed
    // statement.
    test::writeFile(path("changed.zip"), test::readFile(archive) + " ");

    // `options` leaves out the id and version unless they are the point of the case; the loop
    // below adds them. The status is 0 when everything given matches and 1 when something differs.
    struct Case {
        const char* label;
        std::string archive;
        std::vector<std::string> options;
        int status;
        std::string expected;
    };
    // Option names and values alternate, which is why the loop below steps by two.
    const std::vector<std::string> release = {"--id", "reader", "--version", "12"};
    // Where a digest and a signature are both given, the report has to speak of both, even after
    // the first has failed: a wrong digest with a good signature reads "sha256 differs" and then
    // "signature valid". The list case puts the other key first, so the match is reported as key 2
    // of 2.
    const std::vector<Case> cases = {
        {"both, key file", archive, {"--pub", pubFile, "--sha256", sha256, "--signature", signature}, 0,
         "sha256 matches, signature valid"},
        {"signature, key text", archive, {"--pub", pubText, "--signature", signature}, 0, "signature valid (key 1 of 1)"},
        {"signature, the build setting's list", archive,
         {"--pub", publicKeyText("other") + ", " + pubText, "--signature", signature}, 0,
         "signature valid (key 2 of 2)"},
        {"digest only, upper case", archive, {"--sha256", upperCase(sha256)}, 0, "sha256 matches"},
        {"changed archive", path("changed.zip").string(),
         {"--pub", pubFile, "--sha256", sha256, "--signature", signature}, 1, "sha256 differs"},
        {"changed archive, signature only", path("changed.zip").string(), {"--pub", pubFile, "--signature", signature},
         1, "signature does not match"},
        {"wrong key", archive, {"--pub", otherPub, "--sha256", sha256, "--signature", signature}, 1,
         "sha256 matches, signature does not match"},
        {"bad signature", archive, {"--pub", pubFile, "--signature", base64::encode(flipped)}, 1,
         "signature does not match"},
        {"wrong digest, good signature", archive,
         {"--pub", pubFile, "--sha256", std::string(64, 'a'), "--signature", signature}, 1,
         "sha256 differs (the archive's is " + sha256 + "), signature valid"},
        {"signed for another SDK", archive, {"--pub", pubFile, "--signature", signature, "--id", "quiz"}, 1,
         "signature does not match quiz version 12"},
        {"signed as another version", archive, {"--pub", pubFile, "--signature", signature, "--version", "13"}, 1,
         "signature does not match reader version 13"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> arguments{"verify", c.archive};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        // The release the archive was signed as, unless the case names another.
        const bool hasSignature = std::find(c.options.begin(), c.options.end(), "--signature") != c.options.end();
        // Adds each pair whose name the case does not give. With "--version 13" in the case only
        // "--id reader" is added, so the tool sees no option twice. Without a signature nothing is
        // added, which shows that a digest can be checked without a release.
        for (std::size_t i = 0; hasSignature && i < release.size(); i += 2)
            if (std::find(c.options.begin(), c.options.end(), release[i]) == c.options.end())
                arguments.insert(arguments.end(), {release[i], release[i + 1]});
        const ToolRun run = runTool(arguments);
        EXPECT_EQ(run.status, c.status) << run.err;
        // Success is reported on standard output and a mismatch on standard error. The other
        // stream has to stay empty, so a script can rely on either.
        const std::string& report = c.status == 0 ? run.out : run.err;
        EXPECT_TRUE(isOneLine(report)) << run.out << run.err;
        EXPECT_NE(report.find(c.expected), std::string::npos) << report;
        EXPECT_EQ((c.status == 0 ? run.err : run.out), "");
    }
}

TEST_F(BundleToolTest, BadInputGetsOneLineOnStandardErrorAndStatusTwo) {
    keygen("ops");
    const fs::path archive = packSdk();
    const std::string signature = sign(archive, "ops")["signature"];
    const std::string key = path("ops.key").string();
    const std::string pub = path("ops.pub").string();
    // These files exist and can be read, so the tool has to refuse them for what they hold and not
    // because they are missing.
    test::writeFile(path("garbage.key"), "not base64 at all\n");
    test::writeFile(path("short.key"), base64::encode("31 bytes, one short of a key..") + "\n");
    test::writeFile(path("notes.txt"), "not an archive");
    const std::string sdk = path("sdk").string();

    struct Case {
        const char* label;
        std::vector<std::string> arguments;
        const char* expected;
    };
    // Several cases break more than one rule, so the expected text also fixes which check comes
    // first. The case with --key given twice lacks --id and --version as well, yet the repeated
    // option is reported; a malformed --pub is reported before the missing --id. Reordering the
    // tool's checks can fail these cases.
    const std::vector<Case> cases = {
        {"no command", {}, "no command given"},
        {"unknown command", {"publish", archive}, "unknown command \"publish\""},
        {"unknown option", {"pack", sdk, "-o", path("x.zip").string(), "--level", "9"}, "unknown option --level"},
        {"option without its value", {"keygen", "--out"}, "--out needs a value"},
        {"empty option value", {"keygen", "--out="}, "--out needs a value"},
        {"option given twice", {"sign", archive.string(), "--key", key, "--key", key}, "--key given twice"},
        {"signing without an id", {"sign", archive.string(), "--key", key, "--version", "1"}, "--id is required"},
        {"signing without a version", {"sign", archive.string(), "--key", key, "--id", "a"}, "--version is required"},
        {"version that is not a whole number", {"sign", archive.string(), "--key", key, "--id", "a", "--version", "-3"},
         "expected a whole number"},
        {"version with a leading zero", {"sign", archive.string(), "--key", key, "--id", "a", "--version", "07"},
         "without leading zeros"},
        {"verifying a signature without the version",
         {"verify", archive.string(), "--pub", pub, "--signature", signature, "--id", "a"}, "--version is required"},
        {"missing operand", {"pack", "-o", path("x.zip").string()}, "missing DIR"},
        {"extra operand", {"sign", archive.string(), archive.string(), "--key", key, "--id", "a", "--version", "1"}, "unexpected argument"},
        {"missing required option", {"pack", sdk}, "--out is required"},
        {"missing archive", {"sign", path("none.zip").string(), "--key", key, "--id", "a", "--version", "1"}, "none.zip"},
        {"missing key file", {"sign", archive.string(), "--key", path("none.key").string(), "--id", "a", "--version", "1"}, "none.key: no such file"},
        {"key that is not base64", {"sign", archive.string(), "--key", path("garbage.key").string(), "--id", "a", "--version", "1"},
         "not an Ed25519 private key"},
        {"key of the wrong size", {"sign", archive.string(), "--key", path("short.key").string(), "--id", "a", "--version", "1"},
         "not an Ed25519 private key"},
        {"public key given to sign", {"sign", archive.string(), "--key", pub, "--id", "a", "--version", "1"}, "a public key file"},
        {"signing something that is no archive", {"sign", path("notes.txt").string(), "--key", key, "--id", "a", "--version", "1"},
         "not a ZIP archive"},
        {"malformed public key", {"verify", archive.string(), "--pub", "abc", "--signature", signature},
         "not a base64 Ed25519 public key"},
        {"malformed key file", {"verify", archive.string(), "--pub", path("garbage.key").string(), "--signature",
                                signature},
         "not a base64 Ed25519 public key"},
        {"digest that is not hex", {"verify", archive.string(), "--sha256", std::string(64, 'g')},
         "expected 64 hexadecimal digits"},
        {"digest too short", {"verify", archive.string(), "--sha256", "abcd"}, "expected 64 hexadecimal digits"},
        {"signature that is not base64", {"verify", archive.string(), "--pub", pub, "--signature", "%%%"},
         "64-byte Ed25519 signature"},
        {"nothing to verify", {"verify", archive.string(), "--pub", pub}, "give --sha256, --signature or both"},
        {"signature without a key", {"verify", archive.string(), "--signature", signature}, "--signature needs --pub"},
        {"verify a missing archive", {"verify", path("none.zip").string(), "--sha256", std::string(64, '0')},
         "none.zip: cannot read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const ToolRun run = runTool(c.arguments);
        // Status 2 means that the request could not be carried out, as opposed to 1, which verify
        // gives for a sound request whose archive does not match.
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(isOneLine(run.err)) << run.err;
        // The program's name in front tells the reader of a longer script's output where the line
        // came from.
        EXPECT_TRUE(run.err.starts_with("brevina-bundle: ")) << run.err;
        EXPECT_NE(run.err.find(c.expected), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

TEST_F(BundleToolTest, HelpDescribesEveryCommand) {
    // The loop deduces the list's element type from the first entry, which is why only that one
    // spells it out. Help asked for after a command has to describe all four commands too, and
    // exits with 0 although verify's operand is missing.
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--help"}, {"verify", "--help"}}) {
        const ToolRun run = runTool(arguments);
        EXPECT_EQ(run.status, 0);
        for (const char* command : {"keygen --out NAME", "pack DIR", "sign ARCHIVE", "verify ARCHIVE"})
            EXPECT_NE(run.out.find(command), std::string::npos) << command;
    }
}
