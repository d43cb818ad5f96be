// handleCall on arbitrary input: as the JSON text a page may pass, and, when
// that text parses, as the value itself. A call may reply or fail; it must
// never crash, hang or leak. Handlers that reach the network are left out of
// the table; storage is not initialised, so storage actions take their
// failure paths without touching the disk.
#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/bridge/bridge_dispatcher.h"
#include "app/bridge/storage_actions.h"
#include "app/bridge/stream_actions.h"
#include "app/runtime/async_scope.h"
#include "app/runtime/bounded_json.h"

using namespace brevina;

namespace {

class SilentWebView : public WebViewChannel {
public:
    Task<void> evaluateScript(std::string) override { co_return; }
};

const ActionTable& fuzzTable() {
    static const ActionTable table = [] {
        ActionTable t;
        for (const ActionRow& row : storageActionRows()) t.add(row);
        for (const ActionRow& row : streamActionRows())
            if (row.action != BridgeActionFromSdk::fetchDecryptedSegment) t.add(row);
        return t;
    }();
    return table;
}

BridgeDispatcher& dispatcher() {
    static BridgeDispatcher instance(std::make_shared<SilentWebView>(),
                                     {[] {}, [](Json) {}, [](std::optional<std::string>) {}, [](std::string) {}},
                                     fuzzTable());
    return instance;
}

void callOnce(Json argument) {
    bool done = false;
    auto body = [&]() -> Task<void> {
        try {
            std::vector<Json> arguments;
            arguments.push_back(std::move(argument));
            std::optional<Json> reply = co_await dispatcher().handleCall(std::move(arguments));
            if (reply) (void)reply->dump(-1, ' ', false, Json::error_handler_t::replace);
        } catch (...) {
            // A failed call: the page's promise rejects.
        }
        done = true;
    };
    AsyncScope scope(nullptr);
    Task<void> task = body();
    scope.spawn(std::move(task));
    for (int turns = 0; !done && turns < 1000; ++turns) g_main_context_iteration(nullptr, FALSE);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    callOnce(Json(text));
    Json parsed = parseJsonOrDiscarded(text);  // as the page's arguments are parsed: bounded nesting
    if (!parsed.is_discarded()) callOnce(std::move(parsed));
    return 0;
}
