/*
 * Answers the page's file-system and process calls. Handlers that list, delete, unpack or look up
 * files read their arguments first, pass a lambda owning copies of the paths to runOnWorker, and
 * build the JSON reply once it resumes them. An expected refusal comes back from the worker as a
 * value (an empty optional, a flag or an enum), while other errors travel as exceptions. The table
 * at the end wraps six handlers so that their exceptions become failure replies; the three probes
 * stand bare and turn file-system errors into a log line and false or null. No state is kept
 * between calls.
 */
#include "app/bridge/file_system_actions.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "app/archive/zip_extractor.h"
#include "app/bridge/bridge_dispatcher.h"
#include "app/bridge/handler_reply.h"
#include "app/bridge/payload_fields.h"
#include "app/bridge/utf8_text.h"
#include "app/logging/logger.h"
#include "app/platform/subprocess.h"
#include "app/platform/support_directory.h"
#include "app/runtime/file_descriptor.h"
#include "app/runtime/file_io.h"
#include "app/runtime/remove_at.h"
#include "app/runtime/worker.h"
#include "app/storage/utf8.h"

namespace brevina {

namespace fs = std::filesystem;

namespace {

// An absent directory becomes an exception here, because an empty path would normalise to the
// working directory and DELETE_PATH would then take that as its sandbox.
fs::path supportDirectory() {
    std::optional<fs::path> directory = platform::applicationSupportDirectory();
    if (!directory) throw std::runtime_error("Unable to get application support directory");
    return *directory;
}

// ---- LIST_DIR ----

Json entryObject(const fs::directory_entry& entry) {
    // With the error-code overloads one odd entry does not end the listing: a dangling link has
    // status not_found, so it is listed with isFile and isDir both false and a null size.
    std::error_code error;
    const fs::file_status status = entry.status(error);  // follows links
    const bool isFile = fs::is_regular_file(status);
    Json object = Json::object();
    // File names are raw bytes on Linux while JSON text must be UTF-8, hence the lossy decoding; a
    // name with invalid bytes may therefore not lead back to its file when the page sends it
    // again.
    object["name"] = decodeUtf8Lossy(entry.path().filename().string());
    object["path"] = decodeUtf8Lossy(entry.path().string());
    object["isFile"] = isFile;
    object["isDir"] = fs::is_directory(status);
    object["size"] = nullptr;
    if (isFile) {
        // The file can vanish between the status and the size query; the size then stays null and
        // the entry is kept.
        const auto size = entry.file_size(error);
        if (!error) object["size"] = static_cast<std::int64_t>(size);
    }
    return object;
}

// Lists `directory` into `entries`, each directory before its contents when
// recursive. Links are followed, except into a directory that is being listed
// already further up (a link loop).
void listInto(const fs::path& directory, bool recursive, std::set<std::pair<dev_t, ino_t>>& ancestors,
              Json& entries) {
    // `ancestors` holds the device and inode of the directories on the current recursion path, not
    // of all visited ones. If a/b links to a, listing a inserts its identity, b is listed as an
    // entry, and the call for b finds the same identity and returns without contents.
    struct stat info {};
    const bool identified = ::stat(directory.c_str(), &info) == 0;
    const std::pair<dev_t, ino_t> identity{info.st_dev, info.st_ino};
    if (identified && !ancestors.insert(identity).second) return;
    // The throwing iterator is used, so a directory that cannot be opened, at whatever depth, ends
    // the whole LIST_DIR with a failure reply and no partial list.
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        Json object = entryObject(entry);
        // Read before the push, which moves `object` away.
        const bool descend = recursive && object["isDir"].get<bool>();
        entries.push_back(std::move(object));
        if (descend) listInto(entry.path(), recursive, ancestors, entries);
    }
    // Leaving the path again lets two sibling links to one directory each be listed in full;
    // without the erase the second would look like a loop.
    if (identified) ancestors.erase(identity);
}

// ---- DELETE_PATH ----

// Lexically normal and absolute (relative paths are taken from the working
// directory), without a trailing separator. Links are not resolved.
fs::path normalised(const fs::path& path) {
    // Resolving ".." by name comes before any containment check: "/data/app/../x/" becomes
    // "/data/x/", and the next step drops the final separator.
    fs::path normal = (path.is_absolute() ? path : fs::current_path() / path).lexically_normal();
    // A trailing separator would add an empty last component, so that isWithin found "/a/b"
    // outside "/a/" and filename() came back empty. The root has no relative path and stays "/".
    if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
    return normal;
}

// Compares whole components, so "/a/bc" is not within "/a/b" although the text starts alike; a
// path is within itself. Both arguments must already be normal, since a ".." would be matched as
// an ordinary name.
bool isWithin(const fs::path& path, const fs::path& directory) {
    auto p = path.begin();
    for (auto d = directory.begin(); d != directory.end(); ++d, ++p)
        if (p == path.end() || *p != *d) return false;
    return true;
}

// Whether the file `target` (already inside the sandbox by name) also lies
// within it once links among its parent directories are resolved: a linked
// directory must not carry a deletion out of the sandbox.
bool resolvesWithin(const fs::path& target, const fs::path& sandbox) {
    // The sandbox itself is accepted by name: if it is a link, its resolved parent plus its own
    // name would differ from its resolved location and the comparison below would fail.
    if (target == sandbox) return true;
    std::error_code error;
    // weakly_canonical resolves the part of a path that exists and keeps the rest, so missing
    // directories still give an answer. An error counts as outside.
    const fs::path realSandbox = fs::weakly_canonical(sandbox, error);
    if (error) return false;
    // Just the parent is resolved, so a link as last component can itself be deleted. With sandbox
    // /data/app and a link /data/app/out to /srv, the target /data/app/out/f becomes /srv/f and is
    // refused.
    const fs::path realParent = fs::weakly_canonical(target.parent_path(), error);
    if (error) return false;
    return isWithin(realParent / target.filename(), realSandbox);
}

// `refused` leads to the failure reply; otherwise `deleted` is reported in a success reply, where
// false means there was nothing to remove.
struct Deletion {
    bool refused = false;
    bool deleted = false;
};

// Where the open directory `fd` really is, links resolved (as the kernel names it).
std::optional<fs::path> openedPath(int fd) {
    std::error_code error;
    fs::path path = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
    if (error) return std::nullopt;
    return path;
}

// The deletion works on the target's directory as opened once: the opened
// directory itself is checked to lie in the sandbox, and the target (a link
// itself, never what it points to) is removed relative to it, so a link
// swapped in along the path after the check cannot move the deletion.
Deletion deleteInsideSandbox(const fs::path& target, const fs::path& sandbox) {
    // This check goes by path name and can be outdated by the time of the open; the check on the
    // descriptor further down is the binding one.
    if (!resolvesWithin(target, sandbox)) return {true, false};
    const bool wholeSandbox = target == sandbox;
    // An entry is removed by name relative to its parent, so deleting the whole sandbox has to
    // open the directory above it.
    const fs::path parent = wholeSandbox ? sandbox.parent_path() : target.parent_path();
    // O_DIRECTORY makes the open fail with ENOTDIR on anything but a directory, and O_CLOEXEC
    // keeps the descriptor out of programs this process starts.
    FileDescriptor directory(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0) {
        // Without a parent directory the target cannot exist, which is a success with deleted =
        // false and not an error.
        if (errno == ENOENT || errno == ENOTDIR) return {false, false};
        throw std::system_error(errno, std::generic_category(), "open " + parent.string());
    }
    // Skipped for the whole sandbox, whose opened parent lies outside the sandbox by definition.
    if (!wholeSandbox) {
        std::error_code error;
        const fs::path realSandbox = fs::weakly_canonical(sandbox, error);
        const std::optional<fs::path> opened = openedPath(directory.get());
        // A location that cannot be determined is treated like one outside, so nothing is removed
        // on doubt.
        if (error || !opened || !isWithin(*opened, realSandbox)) return {true, false};
    }
    return {false, removeEntryAt(directory.get(), target.filename().string())};
}

// ---- probes ----

// The path payload of a probe: a string, or absent (the empty path).
std::string probePath(const BridgeMessage& message) {
    // An absent payload becomes "", which the callers answer with false or null without touching
    // the disk. A JSON null is not a string and raises the error below.
    if (!message.payload) return "";
    if (!message.payload->is_string())
        throw BridgeMessageError(std::string("The payload must be a path string, not ") + message.payload->type_name());
    return message.payload->get<std::string>();
}

enum class ProbeKind { file, directory };

Task<bool> probeType(std::string path, ProbeKind kind) {
    auto probe = [path, kind] {
        std::error_code error;
        // A missing path, or a plain file in the place of a directory along it, is a valid "no";
        // other errors, such as denied access, are thrown so that the caller can log them. Links
        // are followed.
        const fs::file_status status = fs::status(path, error);
        if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory)
            throw std::system_error(error, path);
        return kind == ProbeKind::file ? fs::is_regular_file(status) : fs::is_directory(status);
    };
    const bool matches = co_await runOnWorker(probe);
    co_return matches;
}

// FILE_EXISTS and DIR_EXISTS: false for the empty path, and false after a
// log line when the file system cannot answer.
Task<ActionReply> existenceProbe(std::string path, ProbeKind kind) {
    if (path.empty()) co_return Json(false);
    std::exception_ptr failure;
    try {
        // `path` is passed as a copy because the log line after a failure still needs it.
        const bool exists = co_await probeType(path, kind);
        co_return Json(exists);
    } catch (...) {
        failure = std::current_exception();
    }
    const char* name = kind == ProbeKind::file ? "fileExists(" : "directoryExists(";
    Logger::error(LogTag::fsProbe, name + path + ")", errorText(failure));
    co_return Json(false);
}

}  // namespace

Task<ActionReply> handleListDir(BridgeDispatcher&, ActionInput input) {
    // Refers into `input`, which the coroutine frame owns, or to payloadObject's static empty
    // object, so it stays valid across the co_await.
    const Json& payload = payloadObject(input.message);
    const std::optional<std::string> path = nonEmptyStringMember(payload, "path");
    const bool recursive = booleanMember(payload, "recursive", false);
    if (!path) co_return failureReply("Missing \"path\" in payload");

    // The empty optional means "not a directory" and is distinct from an empty directory, which
    // succeeds with an empty array.
    auto list = [directory = fs::path(*path), recursive]() -> std::optional<Json> {
        if (!fs::is_directory(directory)) return std::nullopt;
        Json entries = Json::array();
        std::set<std::pair<dev_t, ino_t>> ancestors;
        listInto(directory, recursive, ancestors, entries);
        return entries;
    };
    std::optional<Json> entries = co_await runOnWorker(list);
    if (!entries) co_return failureReply("Directory not found: " + *path);
    co_return Json{{"success", true}, {"entries", std::move(*entries)}};
}

Task<ActionReply> handleDeletePath(BridgeDispatcher&, ActionInput input) {
    const std::optional<std::string> path = nonEmptyStringMember(payloadObject(input.message), "path");
    if (!path) co_return failureReply("Missing \"path\" in payload");

    // Both sides are made normal before they are compared: "/data/app/../other" turns into
    // "/data/other" and is refused for the sandbox /data/app before the disk work starts.
    const fs::path sandbox = normalised(supportDirectory());
    const fs::path target = normalised(*path);
    const std::string refusal =
        "Refusing to delete outside app support dir. path=" + target.string() + ", sandbox=" + sandbox.string();
    // Establishes what resolvesWithin presumes, that the target is inside by name; the worker then
    // checks the links and can still refuse with the same text.
    if (!isWithin(target, sandbox)) co_return failureReply(refusal);

    auto remove = [target, sandbox] { return deleteInsideSandbox(target, sandbox); };
    const Deletion deletion = co_await runOnWorker(remove);
    if (deletion.refused) co_return failureReply(refusal);
    co_return Json{{"success", true}, {"deleted", deletion.deleted}};
}

Task<ActionReply> handleExtractZip(BridgeDispatcher&, ActionInput input) {
    const Json& payload = payloadObject(input.message);
    const std::optional<std::string> zipPath = nonEmptyStringMember(payload, "zipPath");
    const std::optional<std::string> destDir = optionalStringMember(payload, "destDir");
    // Wiping is the default: unless the page sends false, an existing destination directory is
    // emptied before unpacking.
    const bool wipe = booleanMember(payload, "wipeDest", true);
    if (!zipPath) co_return failureReply("Missing \"zipPath\" in payload");

    const fs::path archive(*zipPath);
    // A missing or whitespace-only destDir selects a sibling of the archive: /tmp/a.zip unpacks
    // into /tmp/extracted. Any other value is used as given, without trimming.
    const bool blankDest = !destDir || destDir->find_first_not_of(" \t\r\n") == std::string::npos;
    const fs::path destination = blankDest ? archive.parent_path() / "extracted" : fs::path(*destDir);

    enum class Prepared { ready, noArchive, archiveInDestination };
    auto prepare = [archive, destination, wipe] {
        // Checked before the wipe, so a wrong zipPath leaves the destination untouched.
        if (!fs::is_regular_file(archive)) return Prepared::noArchive;
        if (wipe && fs::is_directory(destination)) {
            // Wiping a destination that holds the archive would destroy the
            // very file to unpack, and everything beside it, for nothing.
            if (isWithin(fs::weakly_canonical(archive), fs::weakly_canonical(destination)))
                return Prepared::archiveInDestination;
            fs::remove_all(destination);
        }
        // Also accepts an existing directory, so without a wipe the earlier contents are still
        // there when the extraction starts.
        fs::create_directories(destination);
        return Prepared::ready;
    };
    const Prepared prepared = co_await runOnWorker(prepare);
    if (prepared == Prepared::noArchive) co_return failureReply("ZIP not found at " + *zipPath);
    if (prepared == Prepared::archiveInDestination)
        co_return failureReply("Refusing to wipe a destination that holds the ZIP. zipPath=" + *zipPath +
                               ", destDir=" + destination.string());

    const ZipExtractResult result = co_await extractZipArchive(archive, destination);
    Json reply = Json::object();
    reply["success"] = true;
    reply["extractDir"] = destination.string();
    reply["fileCount"] = result.filesWritten;
    co_return reply;
}

Task<ActionReply> handleGetAppSupportDir(BridgeDispatcher&, ActionInput) {
    co_return Json{{"success", true}, {"path", supportDirectory().string()}};
}

Task<ActionReply> handleRunCommand(BridgeDispatcher&, ActionInput input) {
    const std::optional<Json>& payload = input.message.payload;
    // Tested here and not through payloadObject, so that an absent payload and one of the wrong
    // type get the same fixed reply.
    if (!payload || !payload->is_object()) co_return failureReply("Missing payload with command");
    const std::optional<std::string> command = nonEmptyStringMember(*payload, "command");
    if (!command) co_return failureReply("Missing \"command\" in payload");
    std::vector<std::string> argv = stringListMember(*payload, "args");
    // The command becomes argv[0]: "ls" with args ["-l"] runs as {"ls", "-l"}. No shell is
    // involved, so a "*" in an argument stays literal.
    argv.insert(argv.begin(), *command);

    const platform::ProcessResult result = co_await platform::runProcess(std::move(argv));
    Json reply = Json::object();
    // Success means that the process was run; a non-zero exit status is reported through exitCode
    // alone.
    reply["success"] = true;
    reply["exitCode"] = result.exitCode;
    reply["stdout"] = decodeUtf8Lossy(result.standardOutput);
    reply["stderr"] = decodeUtf8Lossy(result.standardError);
    co_return reply;
}

Task<ActionReply> handleSpawnDetachedProcess(BridgeDispatcher&, ActionInput input) {
    const Json& payload = payloadObject(input.message);
    const std::optional<std::string> exePath = nonEmptyStringMember(payload, "exePath");
    if (!exePath) co_return failureReply("Missing \"exePath\" in payload");
    std::vector<std::string> args = stringListMember(payload, "args");

    // The very file that was checked is started: a name without a directory
    // means the working directory here, never a program found through PATH.
    auto locate = [exePath = *exePath]() -> std::optional<fs::path> {
        if (!fs::is_regular_file(exePath)) return std::nullopt;
        // With the working directory /work, "tool" becomes "/work/tool"; the slash in the result
        // is what rules out a PATH search.
        return fs::absolute(exePath);
    };
    const std::optional<fs::path> executable = co_await runOnWorker(locate);
    if (!executable) co_return failureReply("Executable not found: " + *exePath);

    args.insert(args.begin(), executable->string());
    const pid_t pid = platform::spawnDetached(args);
    co_return Json{{"success", true}, {"pid", pid}};
}

Task<ActionReply> handleFileExists(BridgeDispatcher&, ActionInput input) {
    // Read outside existenceProbe's try block, so a payload of the wrong type leaves the handler
    // as an exception and is not answered with false.
    std::string path = probePath(input.message);
    ActionReply reply = co_await existenceProbe(std::move(path), ProbeKind::file);
    co_return reply;
}

Task<ActionReply> handleDirectoryExists(BridgeDispatcher&, ActionInput input) {
    std::string path = probePath(input.message);
    ActionReply reply = co_await existenceProbe(std::move(path), ProbeKind::directory);
    co_return reply;
}

Task<ActionReply> handleReadSystemFile(BridgeDispatcher&, ActionInput input) {
    const std::string path = probePath(input.message);
    if (path.empty()) co_return Json(nullptr);
    std::exception_ptr failure;
    try {
        // Directories, devices and pipes are answered with null before a read is attempted, since
        // reading a pipe could block.
        const bool isFile = co_await probeType(path, ProbeKind::file);
        if (!isFile) co_return Json(nullptr);
        // Looked up again at the read, because the file may have gone since the probe; that too
        // gives null without a log line.
        std::optional<std::string> content = co_await readFileIfExists(path);
        if (!content) co_return Json(nullptr);
        // Invalid text is rejected, not repaired, so the page does not get altered content; the
        // throw lands in the catch below, which leads to the log line and null.
        if (!utf8::isValid(*content)) throw std::runtime_error("The file is not valid UTF-8 text");
        co_return Json(std::move(*content));
    } catch (...) {
        failure = std::current_exception();
    }
    Logger::error(LogTag::fsProbe, "readFileAsString(" + path + ")", errorText(failure));
    co_return Json(nullptr);
}

std::vector<ActionRow> fileSystemActionRows() {
    // The six actions with arguments reply failures, also for arguments of a
    // wrong type; the probes let a payload of the wrong type fail the call.
    const ArgumentErrors reply = ArgumentErrors::replyFailure;
    return {
        {BridgeActionFromSdk::listDir, replyingFailures(handleListDir, reply)},
        {BridgeActionFromSdk::deletePath, replyingFailures(handleDeletePath, reply)},
        {BridgeActionFromSdk::extractZip, replyingFailures(handleExtractZip, reply)},
        {BridgeActionFromSdk::getAppSupportDir, replyingFailures(handleGetAppSupportDir, reply)},
        {BridgeActionFromSdk::runCommand, replyingFailures(handleRunCommand, reply)},
        {BridgeActionFromSdk::spawnDetachedProcess, replyingFailures(handleSpawnDetachedProcess, reply)},
        {BridgeActionFromSdk::fileExists, handleFileExists},
        {BridgeActionFromSdk::directoryExists, handleDirectoryExists},
        {BridgeActionFromSdk::readSystemFile, handleReadSystemFile},
    };
}

}  // namespace brevina
