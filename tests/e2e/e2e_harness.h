// End-to-end harness: a private session bus, the mirror tool serving a
// temporary directory, the test SDK zipped into it with a configuration
// document, and the real Brevina_LMS_App with its log lines on stderr
// (BREVINA_LOG_TO_STDERR=1). Everything runs on the test's GLib loop.
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/json.h"
#include "app/sdk/update_statement.h"
#include "app/storage/base64.h"
#include "app/storage/ed25519.h"
#include "app/storage/hex.h"
#include "app/storage/sha256.h"
#include "tests/support/run_loop.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"

namespace brevina::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const fs::path binaryDir = BREVINA_BINARY_DIR;
inline const fs::path sourceDir = BREVINA_SOURCE_DIR;
inline constexpr const char* configPath = "pub-json-data/__mirelo-global-docs/global-app-config-doc";

// A child process whose output lines are collected as they arrive.
class Process {
public:
    Process(std::vector<std::string> argv, const std::vector<std::pair<std::string, std::string>>& env,
            GSubprocessFlags streams = GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE)) {
        GSubprocessLauncher* launcher = g_subprocess_launcher_new(streams);
        for (const auto& [name, value] : env) g_subprocess_launcher_setenv(launcher, name.c_str(), value.c_str(), TRUE);
        std::vector<const char*> args;
        for (const auto& a : argv) args.push_back(a.c_str());
        args.push_back(nullptr);
        GError* error = nullptr;
        m_process = g_subprocess_launcher_spawnv(launcher, args.data(), &error);
        g_object_unref(launcher);
        if (!m_process) {
            std::string message = error->message;
            g_error_free(error);
            throw std::runtime_error("cannot start " + argv[0] + ": " + message);
        }
        if (GInputStream* out = g_subprocess_get_stdout_pipe(m_process)) readLines(out);
        if (GInputStream* err = g_subprocess_get_stderr_pipe(m_process)) readLines(err);
        g_subprocess_wait_async(m_process, nullptr, onExited, new std::weak_ptr<State>(m_state));
    }
    ~Process() {
        if (!m_state->exited) {
            g_subprocess_send_signal(m_process, SIGTERM);
            test::runLoopUntil([this] { return m_state->exited; }, 5s);
            if (!m_state->exited) g_subprocess_force_exit(m_process);
        }
        m_state->alive = false;
        g_object_unref(m_process);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    const std::vector<std::string>& lines() const { return m_state->lines; }
    bool exited() const { return m_state->exited; }
    // The process id while it runs (0 once it has exited).
    pid_t pid() const {
        const char* id = g_subprocess_get_identifier(m_process);
        return id ? static_cast<pid_t>(std::atoi(id)) : 0;
    }
    int exitStatus() const { return m_state->status; }

    // The first line containing `fragment` that arrives (or arrived), waiting up to `limit`.
    std::optional<std::string> waitForLine(const std::string& fragment, std::chrono::milliseconds limit = 60s,
                                          std::size_t from = 0) {
        std::optional<std::string> found;
        test::runLoopUntil(
            [&] {
                for (std::size_t i = from; i < m_state->lines.size(); ++i)
                    if (m_state->lines[i].find(fragment) != std::string::npos) {
                        found = m_state->lines[i];
                        return true;
                    }
                return m_state->exited && m_state->openStreams == 0;
            },
            limit);
        return found;
    }
    // Ends the process at once, as a crash or kill -9 would.
    void kill() {
        g_subprocess_send_signal(m_process, SIGKILL);
        waitForExit(10s);
    }
    bool waitForExit(std::chrono::milliseconds limit) {
        test::runLoopUntil([&] { return m_state->exited; }, limit);
        return m_state->exited;
    }
    bool hasLine(const std::string& fragment) const {
        for (const auto& line : m_state->lines)
            if (line.find(fragment) != std::string::npos) return true;
        return false;
    }
    std::string transcript() const {
        std::string all;
        for (const auto& line : m_state->lines) all += line + "\n";
        return all;
    }

private:
    struct State {
        std::vector<std::string> lines;
        bool exited = false;
        int status = -1;
        int openStreams = 0;
        bool alive = true;
    };
    struct Reader {
        std::weak_ptr<State> state;
        GDataInputStream* stream;
    };

    void readLines(GInputStream* stream) {
        auto* reader = new Reader{m_state, g_data_input_stream_new(stream)};
        ++m_state->openStreams;
        nextLine(reader);
    }
    static void nextLine(Reader* reader) {
        g_data_input_stream_read_line_async(reader->stream, G_PRIORITY_DEFAULT, nullptr, onLine, reader);
    }
    static void onLine(GObject* source, GAsyncResult* result, gpointer data) {
        auto* reader = static_cast<Reader*>(data);
        char* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, nullptr, nullptr);
        auto state = reader->state.lock();
        if (!line || !state) {
            if (state) --state->openStreams;
            g_free(line);
            g_object_unref(reader->stream);
            delete reader;
            return;
        }
        state->lines.emplace_back(line);
        if (std::getenv("BREVINA_E2E_VERBOSE")) std::fprintf(stderr, "  | %s\n", line);
        g_free(line);
        nextLine(reader);
    }
    static void onExited(GObject* source, GAsyncResult* result, gpointer data) {
        auto* weak = static_cast<std::weak_ptr<State>*>(data);
        g_subprocess_wait_finish(G_SUBPROCESS(source), result, nullptr);
        if (auto state = weak->lock()) {
            state->exited = true;
            state->status = g_subprocess_get_if_exited(G_SUBPROCESS(source))
                                ? g_subprocess_get_exit_status(G_SUBPROCESS(source))
                                : 128 + g_subprocess_get_term_sig(G_SUBPROCESS(source));
        }
        delete weak;
    }

    GSubprocess* m_process = nullptr;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// A private session bus, so the application's single-instance rule and its
// actions do not meet any other test's instance.
class SessionBus {
public:
    SessionBus()
        : m_daemon({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, {}) {
        auto line = m_daemon.waitForLine("unix:", 10s);
        if (!line) throw std::runtime_error("dbus-daemon did not start");
        m_address = *line;
    }
    const std::string& address() const { return m_address; }

    // org.gtk.Actions of the running application.
    GVariant* callActions(const char* method, GVariant* parameters, const GVariantType* replyType) {
        GError* error = nullptr;
        if (!m_connection) {
            m_connection = g_dbus_connection_new_for_address_sync(
                m_address.c_str(),
                GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
            if (!m_connection) {
                g_clear_error(&error);
                return nullptr;
            }
        }
        GVariant* reply = g_dbus_connection_call_sync(m_connection, "com.brevina.LmsApp", "/com/brevina/LmsApp",
                                                      "org.gtk.Actions", method, parameters, replyType,
                                                      G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, &error);
        g_clear_error(&error);
        return reply;
    }
    // The string state of the application's "shell-state" action, or "" when unknown.
    std::string shellState() {
        GVariant* reply = callActions("Describe", g_variant_new("(s)", "shell-state"), G_VARIANT_TYPE("((bgav))"));
        if (!reply) return {};
        gboolean enabled = FALSE;
        const char* signature = nullptr;
        GVariantIter* states = nullptr;
        g_variant_get(reply, "((b&gav))", &enabled, &signature, &states);
        std::string state;
        GVariant* value = nullptr;
        if (g_variant_iter_next(states, "v", &value)) {
            state = g_variant_get_string(value, nullptr);
            g_variant_unref(value);
        }
        g_variant_iter_free(states);
        g_variant_unref(reply);
        return state;
    }
    bool activate(const char* action) {
        GVariantBuilder noParameter, platformData;
        g_variant_builder_init(&noParameter, G_VARIANT_TYPE("av"));
        g_variant_builder_init(&platformData, G_VARIANT_TYPE("a{sv}"));
        GVariant* reply = callActions("Activate", g_variant_new("(sava{sv})", action, &noParameter, &platformData),
                                      nullptr);
        if (!reply) return false;
        g_variant_unref(reply);
        return true;
    }
    ~SessionBus() {
        if (m_connection) {
            g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
            g_object_unref(m_connection);
        }
    }

private:
    Process m_daemon;
    std::string m_address;
    GDBusConnection* m_connection = nullptr;
};

// The mirror tool serving `root`.
class Mirror {
public:
    explicit Mirror(const fs::path& root, const char* mode = "normal")
        : m_root(ensureDirectory(root)),
          m_process({(binaryDir / "tools/mirror/brevina-mirror").string(), "--port", "0", "--mode", mode,
                     root.string()},
                    {}) {
        auto line = m_process.waitForLine("listening on ", 10s);
        if (!line) throw std::runtime_error("the mirror did not start:\n" + m_process.transcript());
        m_url = line->substr(line->find("http://"));
    }
    const std::string& url() const { return m_url; }  // ends with "/"
    // Switches the fault mode through the control endpoint.
    void setMode(const std::string& mode) {
        const std::string command = "curl -s -o /dev/null -X POST '" + m_url + "__control?mode=" + mode + "'";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("mirror control failed");
    }

private:
    static fs::path ensureDirectory(const fs::path& root) {
        fs::create_directories(root);
        return root;
    }
    fs::path m_root;
    Process m_process;
    std::string m_url;
};

// The "sha256", "size", "version" and "signature" members of an archive's
// entry, signed as release `version` of `sdkId` with the demo key that the
// default build trusts.
inline Json sealedBy(const fs::path& archive, const std::string& sdkId, std::uint64_t version,
                     const fs::path& privateKeyFile = sourceDir / "demo/keys/demo-sdk.key") {
    std::string keyText = test::readFile(privateKeyFile);
    while (!keyText.empty() && (keyText.back() == '\n' || keyText.back() == '\r')) keyText.pop_back();
    const std::optional<std::string> key = base64::decode(keyText);
    if (!key) throw std::runtime_error("cannot read " + privateKeyFile.string());
    const std::string digest = Sha256::ofFile(archive);
    const std::uint64_t size = fs::file_size(archive);
    return {{"sha256", encodeHex(digest)},
            {"size", size},
            {"version", version},
            {"signature", base64::encode(ed25519::sign(*key, updateStatement(sdkId, version, digest, size)))}};
}

// Each archive a test publishes is a newer release than the one before, as
// an operator's would be.
inline std::uint64_t nextReleaseVersion() {
    static std::uint64_t version = 0;
    return ++version;
}

// Replaces the test SDK's files in the staging directory before it is zipped
// (a page that never sends READY, a marked new version).
using AdjustBundle = std::function<void(const fs::path& stage)>;

// The mirror content of one test: the test SDK zipped under "sdks/" (signed
// with the demo key) and a configuration document whose SDK loads `mainFile`
// from it.
inline void writeMirrorContent(const fs::path& root, const std::string& sdkMirrorUrl, const std::string& sdkId,
                               const std::string& mainFile, const std::string& mirrorUrlForPage,
                               const AdjustBundle& adjust = {}) {
    fs::create_directories(root / "sdks");
    fs::create_directories(root / "pub-json-data/__mirelo-global-docs");
    fs::create_directories(root / "media");
    const fs::path stage = root / ".." / ("sdk-" + sdkId);
    fs::remove_all(stage);
    fs::create_directories(stage);
    fs::copy(sourceDir / "tests/e2e/sdk", stage, fs::copy_options::recursive);
    std::ofstream(stage / "e2e-config.js") << "window.E2E = " << Json{{"mirror", mirrorUrlForPage}}.dump() << ";\n";
    if (adjust) adjust(stage);
    const fs::path archive = root / "sdks" / (sdkId + ".zip");
    const fs::path partial = root / "sdks" / (sdkId + ".zip.new");
    fs::remove(partial);
    const std::string zip = "cd '" + stage.string() + "' && zip -q -X -r '" + partial.string() + "' .";
    if (std::system(zip.c_str()) != 0) throw std::runtime_error("zip failed");
    fs::rename(partial, archive);  // the mirror never serves half an archive
    fs::copy_file(sourceDir / "tests/e2e/sdk/outside.html", root / "outside.html", fs::copy_options::overwrite_existing);
    fs::copy_file(sourceDir / "tests/e2e/sdk/frame.html", root / "frame.html", fs::copy_options::overwrite_existing);

    Json sdk = {{"id", sdkId}, {"main_file", mainFile}, {"local_path", "static-sdk-assets/" + sdkId},
                {"remote_path", "sdks/" + sdkId + ".zip"}, {"remote_cdn_url", sdkMirrorUrl}};
    sdk.update(sealedBy(archive, sdkId, nextReleaseVersion()));
    std::ofstream(root / configPath) << Json{{"id", "e2e"}, {"all_flutter_sdks", Json::array({sdk})}}.dump(2);
}

// A mirror serving one course: the test SDK as `sdkId`, whose page is
// `mainFile`, both the archive and the configuration on this mirror.
class CourseMirror : public Mirror {
public:
    CourseMirror(const fs::path& root, const std::string& sdkId, const std::string& mainFile,
                 const AdjustBundle& adjust = {})
        : Mirror(root) {
        writeMirrorContent(root, url(), sdkId, mainFile, url(), adjust);
    }
};

// Media the test page downloads: a short WebM video and an encrypted segment.
inline void writeMedia(const fs::path& root) {
    fs::create_directories(root / "media");
    const std::string video = "gst-launch-1.0 -q videotestsrc num-buffers=240 ! video/x-raw,width=320,height=180,framerate=30/1"
                              " ! vp8enc deadline=1 keyframe-max-dist=15 ! webmmux ! filesink location='" +
                              (root / "media/clip.webm").string() + "'";
    if (std::system(video.c_str()) != 0) throw std::runtime_error("gst-launch-1.0 failed");
}

// The e2e course with its SDK archive on a mirror that is down (every
// request fails) and its configuration on a working one: the program shows
// the error view until the SDK mirror is set back to "normal".
class CourseWithSdkMirrorDown {
public:
    explicit CourseWithSdkMirrorDown(const fs::path& dir)
        : sdkMirror(dir / "sdk-mirror", "down"), configMirror(dir / "config-mirror") {
        for (const auto& root : {dir / "sdk-mirror", dir / "config-mirror"})
            writeMirrorContent(root, sdkMirror.url(), "e2e-course", "index.html", configMirror.url());
    }
    Mirror sdkMirror;
    Mirror configMirror;
};

// The application under test.
class App {
public:
    App(const SessionBus& bus, const fs::path& dataHome, const std::string& mirrorUrl,
        std::vector<std::pair<std::string, std::string>> extraEnv = {})
        : m_process({(binaryDir / "Brevina_LMS_App").string()}, environment(bus, dataHome, mirrorUrl, extraEnv)) {}

    Process& process() { return m_process; }

    static std::vector<std::pair<std::string, std::string>> environment(
        const SessionBus& bus, const fs::path& dataHome, const std::string& mirrorUrl,
        std::vector<std::pair<std::string, std::string>> extra) {
        extra.push_back({"DBUS_SESSION_BUS_ADDRESS", bus.address()});
        extra.push_back({"XDG_DATA_HOME", dataHome.string()});
        extra.push_back({"BREVINA_CONFIG_MIRRORS", mirrorUrl + configPath});
        extra.push_back({"BREVINA_LOG_TO_STDERR", "1"});
        return extra;
    }

private:
    Process m_process;
};

// The test page's report of one step: the JSON after "SDK: E2E <name> ".
inline std::optional<Json> pageReport(const Process& app, const std::string& name) {
    const std::string marker = "SDK: E2E " + name + " ";
    for (const auto& line : app.lines()) {
        auto at = line.find(marker);
        if (at != std::string::npos) return Json::parse(line.substr(at + marker.size()), nullptr, false);
    }
    return std::nullopt;
}

// Waits until the application's "shell-state" satisfies `accept`; returns every distinct state seen.
inline std::vector<std::string> watchShellState(SessionBus& bus, const std::function<bool(const std::string&)>& accept,
                                                std::chrono::milliseconds limit) {
    std::vector<std::string> seen;
    auto lastAsked = std::chrono::steady_clock::now() - 1s;
    test::runLoopUntil(
        [&] {
            if (std::chrono::steady_clock::now() - lastAsked < 20ms) return false;
            lastAsked = std::chrono::steady_clock::now();
            const std::string state = bus.shellState();
            if (!state.empty() && (seen.empty() || seen.back() != state)) seen.push_back(state);
            return !state.empty() && accept(state);
        },
        limit);
    return seen;
}

// Saves a screenshot of the whole virtual screen when BREVINA_SCREENSHOT_DIR is
// set and ImageMagick's `import` is available (a documentation aid, not a check).
inline void screenshot(const std::string& name) {
    const char* dir = std::getenv("BREVINA_SCREENSHOT_DIR");
    if (!dir || std::system("command -v import >/dev/null 2>&1") != 0) return;
    // Let the application paint its latest state first.
    const auto until = std::chrono::steady_clock::now() + 1500ms;
    test::runLoopUntil([&] { return std::chrono::steady_clock::now() > until; }, 2s);
    const std::string command = "import -window root '" + (fs::path(dir) / (name + ".png")).string() + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "screenshot %s failed\n", name.c_str());
}

}  // namespace brevina::e2e
