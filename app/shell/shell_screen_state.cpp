/*
 * Gives each shell phase its enumerator's name as constant text, and "?" for a value outside the
 * enumeration.
 */
#include "app/shell/shell_screen_state.h"

namespace brevina {

const char* phaseName(ShellPhase phase) {
    switch (phase) {
        case ShellPhase::loadingConfig: return "loadingConfig";
        case ShellPhase::downloadingSdks: return "downloadingSdks";
        case ShellPhase::running: return "running";
        case ShellPhase::error: return "error";
    }
    return "?";
}

}  // namespace brevina
