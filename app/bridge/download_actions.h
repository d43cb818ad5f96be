// The download and save actions: DOWNLOAD_FILE, SAVE_BASE64_FILE, DELETE_FILE,
// SAVE_FILE_TO_DOWNLOADS and DOWNLOAD_TO_PATH, and the download-root loader
// that SAVE runs after the page stores the "__global" record "download_root".
//
// Stored downloads live in the downloads area of the local storage service and
// are served by the file server under "/downloaded-files/". DOWNLOAD_TO_PATH
// streams to any path and pushes progress messages to the page, at most one
// per 100 ms, the first and the completing one always.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "app/bridge/action_table.h"
#include "app/runtime/task.h"

namespace brevina {

[[nodiscard]] Task<ActionReply> handleDownloadFile(BridgeDispatcher& dispatcher, ActionInput input);
[[nodiscard]] Task<ActionReply> handleSaveBase64File(BridgeDispatcher& dispatcher, ActionInput input);
[[nodiscard]] Task<ActionReply> handleDeleteFile(BridgeDispatcher& dispatcher, ActionInput input);
[[nodiscard]] Task<ActionReply> handleSaveFileToDownloads(BridgeDispatcher& dispatcher, ActionInput input);
[[nodiscard]] Task<ActionReply> handleDownloadToPath(BridgeDispatcher& dispatcher, ActionInput input);

// Reads "download_root" and makes its "activePath" the active download root
// (absent when the record is missing or not an object). Logs its own failures.
[[nodiscard]] Task<void> loadDownloadRoot();

// Which progress messages of one download are sent, on the current clock: a
// message is skipped only while the transfer is incomplete (total <= 0 or
// received < total) and at most 99,999 us have passed since the last one sent.
class ProgressThrottle {
public:
    bool shouldSend(std::int64_t received, std::int64_t total);

private:
    std::optional<std::chrono::steady_clock::time_point> m_lastSent;
};

std::vector<ActionRow> downloadActionRows();

}  // namespace brevina
