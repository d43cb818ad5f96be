// GlobalAppState: where the load of the global configuration stands.
#pragma once

namespace brevina {

enum class GlobalAppState {
    loading,  // a load is under way (also the initial value)
    running,  // a configuration is available
    error,    // the load ended without a configuration
};

}  // namespace brevina
