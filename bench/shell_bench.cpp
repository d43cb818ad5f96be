// The shell against a bare GTK 4 window with a WebKitGTK 6.0 view (the
// reference, this same program started with --reference) loading the same
// page from the same local HTTPS file server:
//   - start to READY (cached configuration and SDK) / reference start to first page load
//   - 1,000 sequential GET_DEVICE_TYPE round trips through AppBridge / 1,000 raw
//     script-message-handler round trips
//   - proportional set size of the program and its web processes with the page
//     loaded / the same of the reference
//   - start to READY while the mirror hangs (its slow mode), with
//     BREVINA_START_FROM_CACHE=1 / the same with it off (the shell then waits
//     out the configuration's and the SDK check's time-outs)
// Needs a display; without one it runs itself under xvfb-run and dbus-run-session.
#include <benchmark/benchmark.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/runtime/async_scope.h"
#include "app/server/file_server.h"
#include "app/storage/crypto_service.h"
#include "app/storage/local_storage_service.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {


fs::path programDir() { return fs::read_symlink("/proc/self/exe").parent_path(); }
fs::path buildDir() { return programDir().parent_path(); }  // bench/ lies in the build directory
const fs::path sourceDir = BREVINA_DATA_DIR;
constexpr const char* sdkId = "bench-page";

// ---- the reference program ---------------------------------------------------

int runReference(const std::string& url, const std::string& certificatePath) {
    gtk_init();
    GtkWidget* window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "reference", nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "report", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::reference",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
                         JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "\"desktop\"");
                         webkit_script_message_reply_return_value(reply, answer);
                         g_object_unref(answer);
                         return TRUE;
                     }),
                     nullptr);
    g_signal_connect(content, "script-message-received::report", G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, gpointer) {
                         char* text = jsc_value_to_string(value);
                         std::printf("%s\n", text);
                         std::fflush(stdout);
                         g_free(text);
                     }),
                     nullptr);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
    GError* error = nullptr;
    GTlsCertificate* certificate = g_tls_certificate_new_from_file(certificatePath.c_str(), &error);
    if (certificate)
        webkit_network_session_allow_tls_certificate_for_host(webkit_web_view_get_network_session(WEBKIT_WEB_VIEW(view)),
                                                              certificate, "localhost");
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                         if (event == WEBKIT_LOAD_FINISHED) {
                             std::printf("REFERENCE-LOADED\n");
                             std::fflush(stdout);
                         }
                     }),
                     nullptr);
    gtk_window_set_child(GTK_WINDOW(window), view);
    gtk_window_maximize(GTK_WINDOW(window));
    gtk_window_present(GTK_WINDOW(window));
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    return 0;
}

// ---- child processes -------------------------------------------------------------

class Child {
public:
    Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
        GSubprocessLauncher* launcher =
            g_subprocess_launcher_new(GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_MERGE));
        for (const auto& [k, v] : env) g_subprocess_launcher_setenv(launcher, k.c_str(), v.c_str(), TRUE);
        std::vector<const char*> args;
        for (const auto& a : argv) args.push_back(a.c_str());
        args.push_back(nullptr);
        m_started = Clock::now();
        m_process = g_subprocess_launcher_spawnv(launcher, args.data(), nullptr);
        g_object_unref(launcher);
        if (!m_process) throw std::runtime_error("cannot start " + argv[0]);
        m_lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(m_process));
        readNext();
    }
    ~Child() {
        g_subprocess_send_signal(m_process, SIGKILL);
        g_subprocess_wait(m_process, nullptr, nullptr);
        m_state->alive = false;
        g_object_unref(m_process);
    }
    // Milliseconds from the start to the first line holding `fragment`; the line itself.
    std::pair<double, std::string> waitFor(const std::string& fragment, int seconds = 60) {
        const auto deadline = Clock::now() + std::chrono::seconds(seconds);
        std::size_t seen = 0;
        while (Clock::now() < deadline) {
            for (; seen < m_state->lines.size(); ++seen)
                if (m_state->lines[seen].first.find(fragment) != std::string::npos)
                    return {std::chrono::duration<double, std::milli>(m_state->lines[seen].second - m_started).count(),
                            m_state->lines[seen].first};
            g_main_context_iteration(nullptr, TRUE);
        }
        throw std::runtime_error("timed out waiting for " + fragment);
    }
    int pid() const { return std::stoi(g_subprocess_get_identifier(m_process)); }

private:
    struct State {
        std::vector<std::pair<std::string, Clock::time_point>> lines;
        bool alive = true;
    };
    void readNext() {
        g_data_input_stream_read_line_async(m_lines, G_PRIORITY_DEFAULT, nullptr, onLine,
                                            new std::shared_ptr<State>(m_state));
    }
    static void onLine(GObject* source, GAsyncResult* result, gpointer data) {
        auto* state = static_cast<std::shared_ptr<State>*>(data);
        char* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, nullptr, nullptr);
        if (line && (*state)->alive) {
            (*state)->lines.emplace_back(line, Clock::now());
            g_free(line);
            g_data_input_stream_read_line_async(G_DATA_INPUT_STREAM(source), G_PRIORITY_DEFAULT, nullptr, onLine,
                                                new std::shared_ptr<State>(*state));
        } else {
            g_free(line);
        }
        delete state;
    }
    GSubprocess* m_process;
    GDataInputStream* m_lines;
    Clock::time_point m_started;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

std::string readFile(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// PSS in KiB of `pid` and every process below it.
long treePssKiB(int root) {
    std::map<int, int> parent;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = readFile(entry.path() / "stat");
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state;
        int ppid;
        rest >> state >> ppid;
        parent[std::stoi(name)] = ppid;
    }
    long total = 0;
    for (const auto& [pid, ppid] : parent) {
        int p = pid;
        while (p > 1 && p != root) p = parent.count(p) ? parent[p] : 0;
        if (p != root) continue;
        std::istringstream rollup(readFile("/proc/" + std::to_string(pid) + "/smaps_rollup"));
        std::string line;
        while (std::getline(rollup, line))
            if (line.rfind("Pss:", 0) == 0) total += std::stol(line.substr(4));
    }
    return total;
}

}  // namespace

namespace {

// The bench's fixture, made once: a private session bus, a mirror serving the
// bench page as an SDK, a support directory warmed with the configuration and
// the SDK, and the same file server for the reference.
struct Fixture {
    fs::path dir;
    std::unique_ptr<Child> bus;
    std::string busAddress;
    std::unique_ptr<Child> mirror;
    std::string mirrorUrl;
    std::string referenceUrl;
    fs::path certificate;
    std::unique_ptr<brevina::FileServer> server;

    std::map<std::string, std::string> appEnvironment() const {
        return {{"DBUS_SESSION_BUS_ADDRESS", busAddress},
                {"XDG_DATA_HOME", (dir / "home").string()},
                {"BREVINA_CONFIG_MIRRORS", mirrorUrl + "pub-json-data/__mirelo-global-docs/global-app-config-doc"},
                {"BREVINA_LOG_TO_STDERR", "1"}};
    }

    Fixture() {
        char pattern[] = "/tmp/brevina-shell-bench-XXXXXX";
        dir = mkdtemp(pattern);
        bus = std::make_unique<Child>(std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=1"},
                                      std::map<std::string, std::string>{});
        busAddress = bus->waitFor("unix:", 10).second;

        const fs::path root = dir / "mirror";
        fs::create_directories(root / "sdks");
        fs::create_directories(root / "pub-json-data/__mirelo-global-docs");
        mirror = std::make_unique<Child>(
            std::vector<std::string>{(buildDir() / "tools/mirror/brevina-mirror").string(), "--port", "0", root.string()},
            std::map<std::string, std::string>{});
        const std::string line = mirror->waitFor("listening on ", 10).second;
        mirrorUrl = line.substr(line.find("http://"));
        const std::string zip = "cd '" + (sourceDir / "bench/shell_bench_page").string() + "' && zip -q -X -r '" +
                                (root / "sdks" / (std::string(sdkId) + ".zip")).string() + "' .";
        if (std::system(zip.c_str()) != 0) throw std::runtime_error("zip failed");
        std::ofstream(root / "pub-json-data/__mirelo-global-docs/global-app-config-doc")
            << R"({"all_flutter_sdks":[{"id":")" << sdkId << R"(","main_file":"index.html","local_path":"static-sdk-assets/)"
            << sdkId << R"(","remote_path":"sdks/)" << sdkId << R"(.zip","remote_cdn_url":")" << mirrorUrl << "\"}]}";

        // Warm the support directory: configuration cached, SDK unpacked, TLS identity made.
        {
            Child app({(buildDir() / "Brevina_LMS_App").string()}, appEnvironment());
            app.waitFor("BENCH-ROUNDTRIP", 120);
        }
        // The same file server, on the same support directory, for the reference.
        setenv("XDG_DATA_HOME", (dir / "home").c_str(), 1);
        brevina::AsyncScope scope;
        bool started = false;
        auto start = [&]() -> brevina::Task<void> {
            co_await brevina::CryptoService::instance().init();
            co_await brevina::LocalStorageService::instance().init();
            server = std::make_unique<brevina::FileServer>();
            co_await server->start();
            started = true;
        };
        scope.spawn(start(), "file server");
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (!started && Clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
        if (!started) throw std::runtime_error("the reference's file server did not start");
        referenceUrl = *server->sdkFileUrl(sdkId, "index.html");
        certificate = dir / "certificate.pem";
        std::ofstream(certificate) << server->certificatePem().value_or("");
    }
    ~Fixture() {
        mirror.reset();
        bus.reset();
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    std::unique_ptr<Child> startApp(const std::map<std::string, std::string>& extra = {}) const {
        auto environment = appEnvironment();
        environment.insert(extra.begin(), extra.end());
        return std::make_unique<Child>(std::vector<std::string>{(buildDir() / "Brevina_LMS_App").string()}, environment);
    }
    void setMirrorMode(const std::string& mode) const {
        const std::string command = "curl -s -o /dev/null -X POST '" + mirrorUrl + "__control?mode=" + mode + "'";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("mirror control failed");
    }
    std::unique_ptr<Child> startReference() const {
        return std::make_unique<Child>(std::vector<std::string>{(programDir() / "shell_bench").string(), "--reference",
                                                                referenceUrl, certificate.string()},
                                       std::map<std::string, std::string>{{"DBUS_SESSION_BUS_ADDRESS", busAddress}});
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

double roundTripMs(const std::string& line) { return std::stod(line.substr(line.find("BENCH-ROUNDTRIP ") + 16)); }

// Start to READY against start to the first page load; the round trips and
// PSS are taken from the same runs once the page has finished them.
void BM_ShellAgainstReference(benchmark::State& state) {
    auto& f = fixture();
    double appStart = 0, refStart = 0, appTrips = 0, refTrips = 0, appPss = 0, refPss = 0;
    for (auto _ : state) {
        {
            auto app = f.startApp();
            appStart += app->waitFor("Bridge ← READY").first;
            appTrips += roundTripMs(app->waitFor("BENCH-ROUNDTRIP").second);
            appPss += treePssKiB(app->pid()) / 1024.0;
        }
        {
            auto reference = f.startReference();
            refStart += reference->waitFor("REFERENCE-LOADED").first;
            refTrips += roundTripMs(reference->waitFor("BENCH-ROUNDTRIP").second);
            refPss += treePssKiB(reference->pid()) / 1024.0;
        }
        state.SetIterationTime(appStart / 1000.0 / (state.iterations() + 1));
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["start_ms"] = appStart / n;
    state.counters["ref_start_ms"] = refStart / n;
    state.counters["start_ratio"] = appStart / refStart;
    state.counters["1000_trips_ms"] = appTrips / n;
    state.counters["ref_1000_trips_ms"] = refTrips / n;
    state.counters["trips_ratio"] = appTrips / refTrips;
    state.counters["pss_MiB"] = appPss / n;
    state.counters["ref_pss_MiB"] = refPss / n;
    state.counters["pss_ratio"] = appPss / refPss;
}
BENCHMARK(BM_ShellAgainstReference)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_StartFromCacheOnASlowMirror(benchmark::State& state) {
    auto& f = fixture();
    f.setMirrorMode("slow");
    double fromCache = 0, waiting = 0;
    for (auto _ : state) {
        {
            auto app = f.startApp({{"BREVINA_START_FROM_CACHE", "1"}});
            fromCache += app->waitFor("Bridge ← READY", 300).first;
        }
        {
            auto app = f.startApp({{"BREVINA_START_FROM_CACHE", "0"}});
            waiting += app->waitFor("Bridge ← READY", 300).first;
        }
        state.SetIterationTime(fromCache / 1000.0 / (state.iterations() + 1));
    }
    f.setMirrorMode("normal");
    const double n = static_cast<double>(state.iterations());
    state.counters["from_cache_ms"] = fromCache / n;
    state.counters["waiting_ms"] = waiting / n;
    state.counters["ratio"] = fromCache / waiting;
}
BENCHMARK(BM_StartFromCacheOnASlowMirror)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--reference") return runReference(argv[2], argv[3]);
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("BREVINA_BENCH_NO_XVFB")) {
        // No display: run again under a virtual X server and a session bus.
        std::vector<char*> args{const_cast<char*>("xvfb-run"), const_cast<char*>("-a"),
                                const_cast<char*>("-s"), const_cast<char*>("-screen 0 1600x1000x24"),
                                const_cast<char*>("dbus-run-session"), const_cast<char*>("--")};
        std::string self = (programDir() / "shell_bench").string();
        args.push_back(self.data());
        for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        setenv("BREVINA_BENCH_NO_XVFB", "1", 1);
        execvp("xvfb-run", args.data());
        std::perror("shell_bench: xvfb-run");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
