// Start to READY while the mirror hangs (its slow mode), with
// BREVINA_START_FROM_CACHE=1 / the same with it off (the shell then waits out
// the configuration's and the SDK check's time-outs). The shell against a bare
// window, its round trips and its memory are in_program_bench.sh.
// Needs a display; without one it runs itself under xvfb-run and dbus-run-session.
#include <benchmark/benchmark.h>
#include <gio/gio.h>
#include <signal.h>
#include <unistd.h>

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


namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {


// The path comes from the running executable's own link, so the sibling programs are found
// whatever the working directory is.
fs::path programDir() { return fs::read_symlink("/proc/self/exe").parent_path(); }
fs::path buildDir() { return programDir().parent_path(); }  // bench/ lies in the build directory
const fs::path sourceDir = BREVINA_DATA_DIR;
// This one id names the zip on the mirror, the configuration entry and the local directory; they
// are built from it so that they agree.
constexpr const char* sdkId = "bench-page";

// ---- child processes -------------------------------------------------------------

class Child {
public:
    // Standard error is merged into the one pipe, so waitFor finds a line whichever stream the
    // program wrote it to. The given variables are added to the inherited environment and replace
    // those of the same name.
    Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
        GSubprocessLauncher* launcher =
            g_subprocess_launcher_new(GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_MERGE));
        for (const auto& [k, v] : env) g_subprocess_launcher_setenv(launcher, k.c_str(), v.c_str(), TRUE);
        // The pointers borrow from argv, which outlives the spawn; the list must end in a null
        // pointer.
        std::vector<const char*> args;
        for (const auto& a : argv) args.push_back(a.c_str());
        args.push_back(nullptr);
        // Taken before the spawn, so the cost of creating the process counts in the times of
        // waitFor.
        m_started = Clock::now();
        m_process = g_subprocess_launcher_spawnv(launcher, args.data(), nullptr);
        g_object_unref(launcher);
        if (!m_process) throw std::runtime_error("cannot start " + argv[0]);
        m_lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(m_process));
        readNext();
    }
    // A read may still be pending when the object goes. Its callback owns a share of State, so on
    // a later turn of the main loop it finds alive false and asks for no further line.
    ~Child() {
        g_subprocess_send_signal(m_process, SIGKILL);
        g_subprocess_wait(m_process, nullptr, nullptr);
        m_state->alive = false;
        g_object_unref(m_process);
    }
    // Milliseconds from the start to the first line holding `fragment`; the line itself.
    std::pair<double, std::string> waitFor(const std::string& fragment, int seconds = 60) {
        const auto deadline = Clock::now() + std::chrono::seconds(seconds);
        // Each call searches from the first line ever read, so a line that came before the call is
        // found too, with its own arrival time. A line stamped 1,250 ms after m_started gives
        // 1250.0, however late the call was made.
        std::size_t seen = 0;
        while (Clock::now() < deadline) {
            for (; seen < m_state->lines.size(); ++seen)
                if (m_state->lines[seen].first.find(fragment) != std::string::npos)
                    return {std::chrono::duration<double, std::milli>(m_state->lines[seen].second - m_started).count(),
                            m_state->lines[seen].first};
            // Lines arrive only while the main context turns. The children share that context, so
            // waiting for one also collects the output of the others.
            g_main_context_iteration(nullptr, TRUE);
        }
        throw std::runtime_error("timed out waiting for " + fragment);
    }
    int pid() const { return std::stoi(g_subprocess_get_identifier(m_process)); }

private:
    // Kept apart from Child and held by shared_ptr, because a pending read can outlive the Child
    // that asked for it.
    struct State {
        std::vector<std::pair<std::string, Clock::time_point>> lines;
        bool alive = true;
    };
    void readNext() {
        // A C callback carries just a raw pointer, so every request gets a shared_ptr of its own
        // on the heap, which onLine deletes.
        g_data_input_stream_read_line_async(m_lines, G_PRIORITY_DEFAULT, nullptr, onLine,
                                            new std::shared_ptr<State>(m_state));
    }
    static void onLine(GObject* source, GAsyncResult* result, gpointer data) {
        auto* state = static_cast<std::shared_ptr<State>*>(data);
        // Null means the end of the stream or a failed read; either ends the chain of reads.
        char* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, nullptr, nullptr);
        if (line && (*state)->alive) {
            (*state)->lines.emplace_back(line, Clock::now());
            g_free(line);
            g_data_input_stream_read_line_async(G_DATA_INPUT_STREAM(source), G_PRIORITY_DEFAULT, nullptr, onLine,
                                                new std::shared_ptr<State>(*state));
        } else {
            g_free(line);
        }
        // Frees this request's share; the next request, if there is one, already holds its own
        // copy.
        delete state;
    }
    GSubprocess* m_process;
    GDataInputStream* m_lines;
    Clock::time_point m_started;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};


}  // namespace

namespace {

// The bench's fixture, made once: a private session bus, a mirror serving the
// bench page as an SDK, and a support directory warmed with the configuration
// and the SDK.
struct Fixture {
    fs::path dir;
    std::unique_ptr<Child> bus;
    std::string busAddress;
    std::unique_ptr<Child> mirror;
    // Paths are appended to it directly, so it must end in a slash.
    std::string mirrorUrl;

    std::map<std::string, std::string> appEnvironment() const {
        return {{"DBUS_SESSION_BUS_ADDRESS", busAddress},
                {"XDG_DATA_HOME", (dir / "home").string()},
                {"BREVINA_CONFIG_MIRRORS", mirrorUrl + "pub-json-data/__mirelo-global-docs/global-app-config-doc"},
                {"BREVINA_LOG_TO_STDERR", "1"}};
    }

    // The order matters: the configuration needs the mirror's address, and the warming start needs
    // the bus, the zip and the configuration in place.
    Fixture() {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // literal.
        char pattern[] = "/tmp/brevina-shell-bench-XXXXXX";
        dir = mkdtemp(pattern);
        // With --nofork the daemon stays the direct child, so the kill in ~Child reaches it.
        bus = std::make_unique<Child>(std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=1"},
                                      std::map<std::string, std::string>{});
        busAddress = bus->waitFor("unix:", 10).second;

        const fs::path root = dir / "mirror";
        fs::create_directories(root / "sdks");
        fs::create_directories(root / "pub-json-data/__mirelo-global-docs");
        // Port 0 lets the system choose a free port, which is why the address is read back from
        // the output.
        mirror = std::make_unique<Child>(
            std::vector<std::string>{(buildDir() / "tools/mirror/brevina-mirror").string(), "--port", "0", root.string()},
            std::map<std::string, std::string>{});
        const std::string line = mirror->waitFor("listening on ", 10).second;
        mirrorUrl = line.substr(line.find("http://"));
        // Zipping from inside the page's directory puts index.html at the archive's root, where
        // main_file names it.
        const std::string zip = "cd '" + (sourceDir / "bench/shell_bench_page").string() + "' && zip -q -X -r '" +
                                (root / "sdks" / (std::string(sdkId) + ".zip")).string() + "' .";
        if (std::system(zip.c_str()) != 0) throw std::runtime_error("zip failed");
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the application starts.
        std::ofstream(root / "pub-json-data/__mirelo-global-docs/global-app-config-doc")
            << R"({"all_flutter_sdks":[{"id":")" << sdkId << R"(","main_file":"index.html","local_path":"static-sdk-assets/)"
            << sdkId << R"(","remote_path":"sdks/)" << sdkId << R"(.zip","remote_cdn_url":")" << mirrorUrl << "\"}]}";

        // Warm the support directory: configuration cached, SDK unpacked, TLS identity made.
        {
            Child app({(buildDir() / "Brevina_LMS_App").string()}, appEnvironment());
            app.waitFor("BENCH-ROUNDTRIP", 120);
        }
    }
    // The children stop before their directory is removed. The error code keeps a failed removal
    // from throwing out of the destructor.
    ~Fixture() {
        mirror.reset();
        bus.reset();
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    std::unique_ptr<Child> startApp(const std::map<std::string, std::string>& extra = {}) const {
        auto environment = appEnvironment();
        // insert keeps existing keys, so extra can add variables but not replace those of
        // appEnvironment.
        environment.insert(extra.begin(), extra.end());
        return std::make_unique<Child>(std::vector<std::string>{(buildDir() / "Brevina_LMS_App").string()}, environment);
    }
    void setMirrorMode(const std::string& mode) const {
        const std::string command = "curl -s -o /dev/null -X POST '" + mirrorUrl + "__control?mode=" + mode + "'";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("mirror control failed");
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_StartFromCacheOnASlowMirror(benchmark::State& state) {
    // The first call builds the fixture, so the warming start runs before the mirror is slowed and
    // outside the measured times.
    auto& f = fixture();
    f.setMirrorMode("slow");
    double fromCache = 0, waiting = 0;
    for (auto _ : state) {
        {
            // The inner scope kills this start before the next begins, since both use the same
            // support directory.
            auto app = f.startApp({{"BREVINA_START_FROM_CACHE", "1"}});
            fromCache += app->waitFor("Bridge ← READY", 300).first;
        }
        {
            auto app = f.startApp({{"BREVINA_START_FROM_CACHE", "0"}});
            waiting += app->waitFor("Bridge ← READY", 300).first;
        }
        // Manual time is in seconds and the waits are in milliseconds: with the single registered
        // iteration, 1,800 ms gives 1800 / 1000 / 1 = 1.8 s.
        state.SetIterationTime(fromCache / 1000.0 / (state.iterations() + 1));
    }
    f.setMirrorMode("normal");
    const double n = static_cast<double>(state.iterations());
    state.counters["from_cache_ms"] = fromCache / n;
    state.counters["waiting_ms"] = waiting / n;
    // Both sums cover the same starts, so n cancels out: 1,800 ms against 9,000 ms gives 0.2.
    state.counters["ratio"] = fromCache / waiting;
}
// The count is fixed because the library would otherwise choose its own number of these long
// starts. The waiting start shows in the counters, not in the reported time.
BENCHMARK(BM_StartFromCacheOnASlowMirror)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("BREVINA_BENCH_NO_XVFB")) {
        // No display: run again under a virtual X server and a session bus.
        std::vector<char*> args{const_cast<char*>("xvfb-run"), const_cast<char*>("-a"),
                                const_cast<char*>("-s"), const_cast<char*>("-screen 0 1600x1000x24"),
                                const_cast<char*>("dbus-run-session"), const_cast<char*>("--")};
        // args points into this string, so it must live until execvp.
        std::string self = (programDir() / "shell_bench").string();
        args.push_back(self.data());
        for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        // Inherited by the second run, where it stops the program from starting itself again if
        // there is still no display.
        setenv("BREVINA_BENCH_NO_XVFB", "1", 1);
        // Returns only on failure; on success the new program replaces this one.
        execvp("xvfb-run", args.data());
        std::perror("shell_bench: xvfb-run");
        return 1;
    }
    // Comes after the restart because it removes the flags it recognises from argv, and the second
    // run needs them all.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
