/*
 * Starts three services strictly one after another; an exception from one init leaves the later
 * ones unstarted.
 */
#include "app/core/entry.h"

#include "app/core/log_file_sink.h"
#include "app/storage/crypto_service.h"
#include "app/storage/local_storage_service.h"

namespace brevina {

Task<void> appMain() {
    co_await CryptoService::instance().init();
    co_await LogFileSink::instance().init();
    co_await LocalStorageService::instance().init();
}

}  // namespace brevina
