#include "app/bridge/action_table.h"

#include <vector>

#include "app/bridge/device_info_actions.h"
#include "app/bridge/download_actions.h"
#include "app/bridge/file_system_actions.h"
#include "app/bridge/http_request_action.h"
#include "app/bridge/storage_actions.h"
#include "app/bridge/stream_actions.h"
#include "app/bridge/system_ui_actions.h"

namespace brevina {

ActionTable::ActionTable(std::initializer_list<ActionRow> rows) {
    for (const ActionRow& row : rows) add(row);
}

void ActionTable::add(ActionRow row) {
    if (handlerInput(row.action) == HandlerInput::shellMessage) return;
    m_handlers[static_cast<std::size_t>(row.action)] = std::move(row.handler);
}

const ActionHandler* ActionTable::find(BridgeActionFromSdk action) const {
    const ActionHandler& handler = m_handlers[static_cast<std::size_t>(action)];
    return handler ? &handler : nullptr;
}

namespace {

ActionTable buildStandardTable() {
    // One row list per group of actions. A group adds its rows (and any hook
    // it fills) here and nowhere else.
    const std::vector<std::vector<ActionRow>> groups = {
        storageActionRows(),
        httpRequestActionRows(),
        streamActionRows(),
        downloadActionRows(),
        fileSystemActionRows(),
        deviceInfoActionRows(),
        systemUiActionRows(),
    };
    ActionTable table;
    for (const auto& rows : groups)
        for (const ActionRow& row : rows) table.add(row);

    // Hooks between groups: SAVE of "__global"/"download_root" runs the
    // download actions' loader.
    setDownloadRootLoader(loadDownloadRoot);
    return table;
}

}  // namespace

const ActionTable& ActionTable::standard() {
    static const ActionTable table = buildStandardTable();
    return table;
}

}  // namespace brevina
