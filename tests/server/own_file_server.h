// A file server of the test's own, over fresh storage in a private data home,
// started on the calling thread's loop.
#pragma once

#include <string>

#include "app/server/file_server.h"
#include "app/storage/crypto_service.h"
#include "app/storage/local_storage_service.h"
#include "tests/support/run_loop.h"
#include "tests/support/temp_dir.h"

namespace brevina::test {

struct OwnFileServer {
    ScopedDataHome home;
    CryptoService crypto;
    LocalStorageService storage{crypto};
    FileServer server{storage};
    int port = 0;

    OwnFileServer() {
        runTask(storage.init());
        port = runTask(server.start());
    }
    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port) + path; }
};

}  // namespace brevina::test
