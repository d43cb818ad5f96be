// Runs one DOWNLOAD_TO_PATH through a bridge dispatcher, as a page would, for
// bench/download_to_path_bench.sh:
//
//   download_to_path_helper URL DEST_PATH
//
// Prints "MBPS <MB/s>" (10^6 bytes per second of wall time, from the call to
// its reply) and "RSS_GROWTH_MB <MiB>": the peak resident set during the
// call over the resident set before it. Progress messages are sent to a page
// that drops them, as often as the action's rate limit allows.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "app/bridge/bridge_dispatcher.h"
#include "app/runtime/task.h"
#include "tests/support/run_loop.h"

using namespace brevina;

namespace {

class DiscardingPage : public WebViewChannel {
public:
    Task<void> evaluateScript(std::string) override { co_return; }
};

long statusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s URL DEST_PATH\n", argv[0]);
        return 2;
    }
    BridgeDispatcher dispatcher(std::make_shared<DiscardingPage>(), {});
    Json message = {{"action", "DOWNLOAD_TO_PATH"},
                    {"payload", {{"url", argv[1]}, {"destPath", argv[2]}, {"progressAction", "PROGRESS"}}}};

    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from the current size
    const long before = statusKiB("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    std::vector<Json> arguments{std::move(message)};
    const std::optional<Json> reply = test::runTask(dispatcher.handleCall(std::move(arguments)), std::chrono::minutes(5));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long peak = statusKiB("VmHWM:");

    if (!reply || (*reply)["success"] != true) {
        std::fprintf(stderr, "download failed: %s\n", reply ? reply->dump().c_str() : "no reply");
        return 1;
    }
    const double bytes = (*reply)["size"].get<double>();
    std::printf("MBPS %.1f\n", bytes / 1e6 / seconds);
    std::printf("RSS_GROWTH_MB %.1f\n", static_cast<double>(peak - before) / 1024.0);
    return 0;
}
