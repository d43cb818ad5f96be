// The file-system and process actions on real files in temporary directories
// and real programs.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/bridge/file_system_actions.h"
#include "app/platform/support_directory.h"
#include "app/runtime/file_io.h"
#include "tests/bridge/bridge_test_support.h"
#include "tests/storage/log_capture.h"
#include "tests/support/test_files.h"
#include "tests/tools/zip_builder.h"

using namespace brevina;
using test::LogCapture;
namespace fs = std::filesystem;

namespace {

class FileSystemActionsTest : public ::testing::Test {
protected:
    // A null payload leaves the key out of the message. Other values are sent as they are, since
    // the probe actions take a bare string where the rest take an object.
    Json callWith(const std::string& action, Json payload) {
        Json message = {{"action", action}};
        if (!payload.is_null()) message["payload"] = std::move(payload);
        return test::call(dispatcher, message).value_or(Json("<no reply>"));
    }
    fs::path support() const { return *platform::applicationSupportDirectory(); }

    // Members are built in this order and destroyed in reverse, so the replaced data home is in
    // place before the dispatcher exists and until after it is gone.
    test::ScopedDataHome home;
    test::TempDir dir;
    BridgeDispatcher dispatcher{std::make_shared<test::FakeWebView>(), {}};
};

// Looks entries up by full path, so the tests do not depend on the order of the listing. A null
// result means the path was not listed, which the loop check uses.
Json entryNamed(const Json& entries, const std::string& path) {
    for (const Json& e : entries)
        if (e["path"] == path) return e;
    return nullptr;
}

}  // namespace

TEST_F(FileSystemActionsTest, ListDirDescribesEachEntry) {
    test::writeFile(dir.path() / "a.txt", "12345");
    test::writeFile(dir.path() / "sub" / "b.txt", "xy");
    fs::create_directory(dir.path() / "sub" / "empty");
    fs::create_symlink(dir.path() / "a.txt", dir.path() / "link-to-file");
    fs::create_symlink(dir.path() / "sub", dir.path() / "link-to-dir");
    // The target does not exist. The entry must still be listed, with both isFile and isDir false.
    fs::create_symlink(dir.path() / "gone", dir.path() / "broken");
    fs::create_symlink(dir.path(), dir.path() / "sub" / "loop");  // back to the top: must not hang
    const std::string top = dir.path().string();

    const Json flat = callWith("LIST_DIR", {{"path", top}});
    ASSERT_EQ(flat["success"], true);
    // The five are a.txt, sub and the three links at the top. The contents of sub, including its
    // loop link, show up only in a recursive listing.
    EXPECT_EQ(flat["entries"].size(), 5u);
    EXPECT_EQ(entryNamed(flat["entries"], top + "/a.txt"),
              Json({{"name", "a.txt"}, {"path", top + "/a.txt"}, {"isFile", true}, {"isDir", false}, {"size", 5}}));
    // A directory has a null size, where a.txt reports its 5 bytes.
    EXPECT_EQ(entryNamed(flat["entries"], top + "/sub")["size"], nullptr);
    // A link is classified by what it points to, so one to a file counts as a file and one to a
    // directory as a directory.
    EXPECT_EQ(entryNamed(flat["entries"], top + "/link-to-file")["isFile"], true);
    EXPECT_EQ(entryNamed(flat["entries"], top + "/link-to-dir")["isDir"], true);
    const Json broken = entryNamed(flat["entries"], top + "/broken");
    EXPECT_EQ(broken["isFile"], false);
    EXPECT_EQ(broken["isDir"], false);

    const Json deep = callWith("LIST_DIR", {{"path", top}, {"recursive", true}});
    ASSERT_EQ(deep["success"], true);
    EXPECT_EQ(entryNamed(deep["entries"], top + "/sub/b.txt")["size"], 2);
    EXPECT_EQ(entryNamed(deep["entries"], top + "/sub/empty")["isDir"], true);
    // The entry keeps the path through the link and is not resolved, so the same b.txt is listed
    // under both sub and link-to-dir.
    EXPECT_EQ(entryNamed(deep["entries"], top + "/link-to-dir/b.txt")["name"], "b.txt") << "links are followed";
    EXPECT_EQ(entryNamed(deep["entries"], top + "/sub/loop")["isDir"], true) << "listed, but not entered again";
    // The loop link leads back to the top, which holds a.txt. Had the listing entered it, this
    // path would appear.
    EXPECT_EQ(entryNamed(deep["entries"], top + "/sub/loop/a.txt"), nullptr);

    EXPECT_EQ(callWith("LIST_DIR", {{"path", top + "/sub/empty"}}), Json({{"success", true}, {"entries", Json::array()}}));
}

TEST_F(FileSystemActionsTest, ListDirRefusals) {
    LogCapture log;
    test::writeFile(dir.path() / "file.txt", "x");
    const std::string file = (dir.path() / "file.txt").string();
    struct Case {
        const char* name;
        Json payload;
        std::string error;  // empty: any text, and logged
    };
    // A path that is no directory and a missing or empty path are refused with a fixed text and no
    // log line. A field of the wrong type is an error: its text is left open, but it must be
    // logged once.
    const Case cases[] = {
        {"a file", {{"path", file}}, "Directory not found: " + file},
        {"missing", {{"path", file + "/nope"}}, "Directory not found: " + file + "/nope"},
        {"no path", Json::object(), "Missing \"path\" in payload"},
        {"empty path", {{"path", ""}}, "Missing \"path\" in payload"},
        {"recursive not a boolean", {{"path", dir.path().string()}, {"recursive", "yes"}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh capture for each case keeps the count below to the lines of this one call.
        LogCapture log;
        const Json reply = callWith("LIST_DIR", c.payload);
        EXPECT_EQ(reply["success"], false);
        if (!c.error.empty()) EXPECT_EQ(reply["error"], c.error);
        EXPECT_EQ(log.matching("Bridge [ERR] LIST_DIR: ").size(), c.error.empty() ? 1u : 0u);
    }
}

TEST_F(FileSystemActionsTest, DeletePathStaysInsideTheSupportDirectory) {
    const fs::path sandbox = support();
    test::writeFile(sandbox / "data" / "f.txt", "x");
    test::writeFile(sandbox / "tree" / "deep" / "g.txt", "y");
    // Comparing the paths as plain strings would accept this sibling, since its path begins with
    // the sandbox path. The check has to respect whole path components.
    test::writeFile(sandbox.string() + "2/h.txt", "a sibling whose name starts like the sandbox");
    test::writeFile(dir.path() / "outside.txt", "must survive");
    // This link sits inside the sandbox but leads out of it, so a path can look contained and
    // still reach outside.txt.
    fs::create_symlink(dir.path(), sandbox / "escape");
    fs::create_symlink(dir.path() / "outside.txt", sandbox / "link.txt");
    const std::string s = sandbox.string();
    const std::string refusal = "Refusing to delete outside app support dir. path=";

    struct Case {
        const char* name;
        std::string path;
        Json reply;
    };
    // The cases share one tree and run in order. Dot segments are resolved before the check:
    // "/./data/../data//x" becomes data/x, inside but absent, so it succeeds with deleted false.
    // "/data/../../outside.txt" ends one level above the sandbox, and the error names that
    // resolved path. A link in the middle of a path is refused, while a link as the last component
    // is removed itself.
    const Case cases[] = {
        {"a file", s + "/data/f.txt", {{"success", true}, {"deleted", true}}},
        {"a tree", s + "/tree/", {{"success", true}, {"deleted", true}}},
        {"nothing there", s + "/data/none.txt", {{"success", true}, {"deleted", false}}},
        {"dot segments inside", s + "/./data/../data//x", {{"success", true}, {"deleted", false}}},
        {"climbing out", s + "/data/../../outside.txt",
         {{"success", false}, {"error", refusal + home.dataHome().string() + "/outside.txt, sandbox=" + s}}},
        {"a sibling", s + "2/h.txt", {{"success", false}, {"error", refusal + s + "2/h.txt, sandbox=" + s}}},
        {"through a linked directory", s + "/escape/outside.txt",
         {{"success", false}, {"error", refusal + s + "/escape/outside.txt, sandbox=" + s}}},
        {"a link itself", s + "/link.txt", {{"success", true}, {"deleted", true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(callWith("DELETE_PATH", {{"path", c.path}}), c.reply);
    }
    EXPECT_FALSE(fs::exists(sandbox / "data" / "f.txt"));
    EXPECT_FALSE(fs::exists(sandbox / "tree"));
    // symlink_status looks at the link and not at its target, so this checks that the link is
    // gone; the next line checks that its target is not.
    EXPECT_FALSE(fs::exists(fs::symlink_status(sandbox / "link.txt")));
    EXPECT_TRUE(fs::exists(dir.path() / "outside.txt"));
    EXPECT_TRUE(fs::exists(sandbox.string() + "2/h.txt"));

    EXPECT_EQ(callWith("DELETE_PATH", Json::object())["error"], "Missing \"path\" in payload");
    // The sandbox itself may go.
    EXPECT_EQ(callWith("DELETE_PATH", {{"path", s}}), Json({{"success", true}, {"deleted", true}}));
    EXPECT_FALSE(fs::exists(sandbox));
    // The escape link was still in the tree when the whole sandbox was deleted, so the removal had
    // to drop the link without descending into it.
    EXPECT_TRUE(fs::exists(dir.path() / "outside.txt")) << "removing a tree does not follow its links";
}

// Real DELETE_PATH calls while another thread keeps swapping the target's
// directory with a link to a directory outside the sandbox (an atomic
// exchange of the two names): whichever the call finds, it deletes inside the
// sandbox or refuses, and the file outside is never touched.
TEST_F(FileSystemActionsTest, ADirectoryLinkSwappedDuringDeletePathDoesNotMoveTheDeletion) {
    const fs::path sandbox = support();
    const fs::path inside = sandbox / "lesson";
    // The outside file has the same name as the one deleted inside, so a deletion that followed
    // the link would hit exactly this file.
    test::writeFile(dir.path() / "victim.txt", "must survive");
    fs::create_directories(inside);
    fs::create_symlink(dir.path(), sandbox / "lesson-link");

    std::atomic<bool> stop = false;
    std::atomic<int> swaps = 0;
    // The thread uses locals by reference and has to be joined before they go. There is no ASSERT
    // between here and the join, because leaving early would destroy a running thread and end the
    // program.
    std::thread swapper([&] {
        // The exchange is atomic, so both names exist at every moment and each call meets either
        // the real directory or the link, never a gap between two renames.
        while (!stop) {
            // The real directory and the link change names in one step.
            if (::renameat2(AT_FDCWD, inside.c_str(), AT_FDCWD, (sandbox / "lesson-link").c_str(), RENAME_EXCHANGE) ==
                0)
                ++swaps;
        }
    });
    int deleted = 0, refused = 0;
    for (int i = 0; i < 1000; ++i) {
        // Put a victim back in whichever name is the real directory now (never through the link).
        for (const fs::path& name : {inside, sandbox / "lesson-link"}) {
            // O_NOFOLLOW makes the open fail when the name is the link at that moment, so a
            // descriptor always belongs to the real directory.
            const int directory = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (directory < 0) continue;
            // Created relative to the open descriptor and not by path, so a swap since the open
            // cannot redirect it to the outside directory. The new file is empty, which also sets
            // it apart from the outside victim.
            const int file = ::openat(directory, "victim.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (file >= 0) ::close(file);
            ::close(directory);
        }
        // The request names the same path each time; what that path leads to depends on the
        // swapper.
        const Json reply = callWith("DELETE_PATH", {{"path", (inside / "victim.txt").string()}});
        // Success with deleted false counts in neither total. It can happen when both opens above
        // met the link and no file was put back.
        if (reply["success"] == true) deleted += reply["deleted"] == true ? 1 : 0;
        else refused += 1;
    }
    stop = true;
    swapper.join();
    // Shows that the exchange worked on this file system; without any swap the test would prove
    // nothing about the race.
    EXPECT_GT(swaps.load(), 0);
    EXPECT_GT(deleted, 0) << "some calls found the real directory";
    EXPECT_GT(refused, 0) << "some calls found the link";
    EXPECT_EQ(test::readFile(dir.path() / "victim.txt"), "must survive");
}

TEST_F(FileSystemActionsTest, ExtractZipUnpacksNextToTheArchiveOrIntoDestDir) {
    const fs::path archive = dir.path() / "bundle.zip";
    // Of these entries only index.html and assets/app.js may be unpacked as files. The climbing
    // path, the absolute path and the symbolic link are left out without failing the whole
    // extraction.
    test::ZipBuilder()
        .directory("assets/")
        .file("index.html", "<html>")
        .file("assets/app.js", "js")
        .file("../evil.txt", "climbs out")
        .file("/abs/evil.txt", "absolute")
        .symlink("assets/passwd", "/etc/passwd")
        .writeTo(archive);

    // A destDir of blanks counts as not given, so the files go to a directory named extracted
    // beside the archive.
    const Json reply = callWith("EXTRACT_ZIP", {{"zipPath", archive.string()}, {"destDir", "  "}});
    const fs::path extracted = dir.path() / "extracted";
    // The count is 2 because neither the directory entry nor the entries left out are included.
    EXPECT_EQ(reply, Json({{"success", true}, {"extractDir", extracted.string()}, {"fileCount", 2}}));
    EXPECT_EQ(readFileIfExistsNow(extracted / "assets" / "app.js"), "js");
    EXPECT_FALSE(fs::exists(dir.path() / "evil.txt"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(extracted / "assets" / "passwd")));

    // wipeDest false keeps what the archive does not hold; the default wipes.
    const fs::path dest = dir.path() / "out";
    test::writeFile(dest / "keep.txt", "old");
    EXPECT_EQ(callWith("EXTRACT_ZIP", {{"zipPath", archive.string()}, {"destDir", dest.string()}, {"wipeDest", false}})["fileCount"], 2);
    EXPECT_TRUE(fs::exists(dest / "keep.txt"));
    // Same destination as before but without wipeDest, so keep.txt, which survived the first call,
    // is now removed before unpacking.
    callWith("EXTRACT_ZIP", {{"zipPath", archive.string()}, {"destDir", dest.string()}});
    EXPECT_FALSE(fs::exists(dest / "keep.txt"));
    EXPECT_TRUE(fs::exists(dest / "index.html"));

    const fs::path onlyDirs = dir.path() / "dirs.zip";
    test::ZipBuilder().directory("a/").directory("a/b/").writeTo(onlyDirs);
    const Json dirsReply = callWith("EXTRACT_ZIP", {{"zipPath", onlyDirs.string()}, {"destDir", (dir.path() / "d").string()}});
    // Directories do not count as files, so the reply says 0 although both levels were created.
    EXPECT_EQ(dirsReply["fileCount"], 0);
    EXPECT_TRUE(fs::is_directory(dir.path() / "d" / "a" / "b"));
}

TEST_F(FileSystemActionsTest, ExtractZipRefusals) {
    LogCapture log;
    test::writeFile(dir.path() / "broken.zip", "not a zip archive at all");
    const std::string missing = (dir.path() / "none.zip").string();
    EXPECT_EQ(callWith("EXTRACT_ZIP", Json::object())["error"], "Missing \"zipPath\" in payload");
    EXPECT_EQ(callWith("EXTRACT_ZIP", {{"zipPath", missing}})["error"], "ZIP not found at " + missing);
    // An existing directory is treated like a missing archive, because zipPath has to name a file.
    EXPECT_EQ(callWith("EXTRACT_ZIP", {{"zipPath", dir.path().string()}})["error"], "ZIP not found at " + dir.path().string());
    // Checked before the damaged archive is tried: the refusals so far are ordinary answers and
    // log nothing, while a file that cannot be read as a ZIP logs one error.
    EXPECT_EQ(log.matching("[ERR]").size(), 0u);

    const Json broken = callWith("EXTRACT_ZIP", {{"zipPath", (dir.path() / "broken.zip").string()}});
    EXPECT_EQ(broken["success"], false);
    EXPECT_EQ(log.matching("Bridge [ERR] EXTRACT_ZIP: ").size(), 1u);
    EXPECT_EQ(callWith("EXTRACT_ZIP", {{"zipPath", missing}, {"wipeDest", 1}})["success"], false);

    // A destination that holds the archive is not wiped: the archive and its neighbours stay.
    const fs::path archive = dir.path() / "keep" / "a.zip";
    test::writeFile(dir.path() / "keep" / "notes.txt", "mine");
    test::ZipBuilder().file("x.txt", "x").writeTo(archive);
    // The archive lies one level below the destination, in keep, so comparing only its parent
    // directory would miss it. wipeDest is left out, which means wiping, and that would delete the
    // archive before it could be unpacked.
    const Json refused = callWith("EXTRACT_ZIP", {{"zipPath", archive.string()}, {"destDir", dir.path().string()}});
    EXPECT_EQ(refused["error"], "Refusing to wipe a destination that holds the ZIP. zipPath=" + archive.string() +
                                    ", destDir=" + dir.path().string());
    EXPECT_TRUE(fs::exists(archive));
    EXPECT_TRUE(fs::exists(dir.path() / "keep" / "notes.txt"));
    // Without wiping, unpacking next to the archive is fine.
    EXPECT_EQ(callWith("EXTRACT_ZIP", {{"zipPath", archive.string()}, {"destDir", archive.parent_path().string()},
                                       {"wipeDest", false}})["fileCount"], 1);
}

TEST_F(FileSystemActionsTest, GetAppSupportDirRepliesTheSupportDirectory) {
    // Called without any payload, since the action takes no arguments.
    EXPECT_EQ(callWith("GET_APP_SUPPORT_DIR", nullptr), Json({{"success", true}, {"path", support().string()}}));
}

TEST_F(FileSystemActionsTest, RunCommandRunsAProgramWithoutAShell) {
    LogCapture log;
    struct Case {
        const char* name;
        Json payload;
        Json reply;  // compared whole when "success" is true, else only "error" when it is a string
    };
    // Success means that the program ran, whatever its exit code. Arguments reach it unchanged, so
    // "$HOME" and "*" come back literally, and "echo hi" is looked up as a program with a space in
    // its name. printf turns the four characters \377 into the byte 0xFF, which is not valid UTF-8
    // and so comes back as the replacement character, EF BF BD.
    const Case cases[] = {
        {"exit code 3 is still success", {{"command", "sh"}, {"args", {"-c", "printf out; printf err >&2; exit 3"}}},
         {{"success", true}, {"exitCode", 3}, {"stdout", "out"}, {"stderr", "err"}}},
        {"arguments are not expanded", {{"command", "echo"}, {"args", {"$HOME", "*", "a;b"}}},
         {{"success", true}, {"exitCode", 0}, {"stdout", "$HOME * a;b\n"}, {"stderr", ""}}},
        {"no args", {{"command", "true"}}, {{"success", true}, {"exitCode", 0}, {"stdout", ""}, {"stderr", ""}}},
        {"invalid UTF-8 output", {{"command", "printf"}, {"args", {"\\377"}}},
         {{"success", true}, {"exitCode", 0}, {"stdout", "\xEF\xBF\xBD"}, {"stderr", ""}}},
        {"no payload", nullptr, {{"success", false}, {"error", "Missing payload with command"}}},
        {"payload not an object", "ls", {{"success", false}, {"error", "Missing payload with command"}}},
        {"no command", {{"args", {"x"}}}, {{"success", false}, {"error", "Missing \"command\" in payload"}}},
        {"a command line is one program name", {{"command", "echo hi"}}, {{"success", false}}},
        {"args not strings", {{"command", "echo"}, {"args", {1}}}, {{"success", false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json reply = callWith("RUN_COMMAND", c.payload);
        // Cases that give neither success nor an error text are those whose wording is left open;
        // for them only the failure is checked.
        if (c.reply["success"] == true || c.reply.contains("error"))
            EXPECT_EQ(reply, c.reply);
        else
            EXPECT_EQ(reply["success"], false);
    }
    // The two are the program that cannot be found and the argument that is no string. Requests
    // without a command or a usable payload are refused without logging.
    EXPECT_EQ(log.matching("Bridge [ERR] RUN_COMMAND: ").size(), 2u);
}

TEST_F(FileSystemActionsTest, SpawnDetachedProcessStartsTheCheckedFile) {
    const fs::path marker = dir.path() / "started";
    // With sh -c, the argument after the script becomes $0. The marker path is thus passed as data
    // and needs no quoting inside the script text.
    const Json reply = callWith("SPAWN_DETACHED_PROCESS",
                                {{"exePath", "/bin/sh"}, {"args", {"-c", "touch \"$0\"", marker.string()}}});
    ASSERT_EQ(reply["success"], true);
    EXPECT_GT(reply["pid"].get<int>(), 0);
    // The reply does not wait for the detached program, so the marker may appear later. The test
    // polls for up to 10 seconds.
    EXPECT_TRUE(test::runLoopUntil([&] { return fs::exists(marker); }, std::chrono::seconds(10)));

    const std::string directory = dir.path().string();
    EXPECT_EQ(callWith("SPAWN_DETACHED_PROCESS", {{"exePath", directory}}),
              Json({{"success", false}, {"error", "Executable not found: " + directory}}));
    // A bare name is a file in the working directory, not a program found through PATH.
    EXPECT_EQ(callWith("SPAWN_DETACHED_PROCESS", {{"exePath", "sh"}})["error"], "Executable not found: sh");
    EXPECT_EQ(callWith("SPAWN_DETACHED_PROCESS", Json::object())["error"], "Missing \"exePath\" in payload");

    // The file exists, so it gets past the not-found check, and the failure must come from
    // starting it. The text is left open; only its being a string is checked.
    test::writeFile(dir.path() / "not-executable", "data");
    const Json refused = callWith("SPAWN_DETACHED_PROCESS", {{"exePath", (dir.path() / "not-executable").string()}});
    EXPECT_EQ(refused["success"], false);
    EXPECT_TRUE(refused["error"].is_string());
}

TEST_F(FileSystemActionsTest, ProbesAnswerBareValues) {
    LogCapture log;
    test::writeFile(dir.path() / "text.txt", "héllo\n");
    // The length is given because the data ends in a zero byte, at which a plain literal would
    // stop. The first two bytes are not valid UTF-8.
    test::writeFile(dir.path() / "binary.bin", std::string("\xff\xfe\x00", 3));
    const std::string d = dir.path().string();
    struct Case {
        std::string action;
        Json payload;
        Json reply;
    };
    // These actions take the path itself as payload and answer with a bare value, without a
    // success field. Each probe tells files from directories, and a path below a regular file
    // simply does not exist. A file that cannot be read gives null.
    const Case cases[] = {
        {"FILE_EXISTS", d + "/text.txt", true},
        {"FILE_EXISTS", d, false},
        {"FILE_EXISTS", d + "/none", false},
        {"FILE_EXISTS", d + "/text.txt/below", false},
        {"FILE_EXISTS", "", false},
        {"FILE_EXISTS", nullptr, false},
        {"DIR_EXISTS", d, true},
        {"DIR_EXISTS", d + "/text.txt", false},
        {"DIR_EXISTS", "", false},
        {"READ_SYSTEM_FILE", d + "/text.txt", "héllo\n"},
        {"READ_SYSTEM_FILE", d + "/none", nullptr},
        {"READ_SYSTEM_FILE", d, nullptr},
        {"READ_SYSTEM_FILE", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action + " " + c.payload.dump());
        EXPECT_EQ(callWith(c.action, c.payload), c.reply);
    }
    // This has to come before the next calls, which are expected to log.
    EXPECT_TRUE(log.lines().empty()) << "nothing logged for missing files";

    // The reply is null as for a missing file, so only the log line tells content that cannot be
    // passed on as text from a file that is absent.
    EXPECT_EQ(callWith("READ_SYSTEM_FILE", d + "/binary.bin"), nullptr);
    EXPECT_EQ(log.matching("FsProbe [ERR] readFileAsString(" + d + "/binary.bin): ").size(), 1u);

    // The relative target is the link's own name, so resolving it never ends and the system
    // reports an error. The answer is still false, but it is logged, unlike a plain absence.
    fs::create_symlink("loop", dir.path() / "loop");
    EXPECT_EQ(callWith("FILE_EXISTS", d + "/loop"), false);
    EXPECT_EQ(log.matching("FsProbe [ERR] fileExists(" + d + "/loop): ").size(), 1u);

    // A payload that is not a path string makes the call fail.
    EXPECT_THROW(callWith("FILE_EXISTS", 42), BridgeMessageError);
}
