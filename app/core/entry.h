// The application library's entry: runs the start sequence on the loop.
#pragma once

#include "app/core/task.h"

namespace brevina {

// Starts the services in their order. Failures of the crypto service, the log
// files, the storage service or the file server leave it as an exception.
[[nodiscard]] Task<void> appMain();

}  // namespace brevina
