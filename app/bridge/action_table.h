// ActionTable: THE mapping from each bridge action to its handler.
//
// action_table.cpp builds the standard table from one row list per group of
// actions (storage, HTTP request, streams, downloads, files and processes,
// device information, system UI); each group's handlers live in that group's
// own files. It is also the one place that wires hooks between groups (the
// download-root loader of SAVE). An action without a row is treated by the
// dispatcher like an unknown action: "Unknown action: " is logged and the call
// completes with no value.
#pragma once

#include <array>
#include <initializer_list>

#include "app/bridge/action_handler.h"
#include "app/bridge/bridge_action.h"

namespace brevina {

struct ActionRow {
    BridgeActionFromSdk action;
    ActionHandler handler;
};

class ActionTable {
public:
    ActionTable() = default;
    // A later row for the same action replaces an earlier one. Rows for the
    // shell messages (READY, NAVIGATE, CLOSE, ERROR) are ignored: those go to
    // the shell's reactions.
    ActionTable(std::initializer_list<ActionRow> rows);
    void add(ActionRow row);

    // The handler of an action, or null when it has none.
    const ActionHandler* find(BridgeActionFromSdk action) const;

    // Every group's rows; built once.
    static const ActionTable& standard();

private:
    std::array<ActionHandler, bridgeActionCount> m_handlers;
};

}  // namespace brevina
