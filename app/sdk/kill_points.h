// Named points in the steps of an install or a rollback where a test may end
// the process as a power cut or a kill -9 would. The program itself installs
// no hook, so passing a point costs one pointer check and does nothing; test
// programs install one (tests/support) that reads BREVINA_TEST_KILL_AT and
// kills the process with SIGKILL at the point it names.
//
// Every point's name is listed in killPointNames, the table the tests walk.
#pragma once

#include <array>
#include <string_view>

namespace brevina {

inline constexpr std::array<std::string_view, 12> killPointNames = {
    // install
    "install.staged",           // the new bundle is unpacked, no record written yet
    "install.recorded",         // the journal names the install, nothing moved yet
    "install.kept-dropped",     // the old kept bundle was moved away, not yet deleted
    "install.deleting-kept",    // half-way through deleting the old kept bundle
    "install.swapped",          // the new bundle is live, the replaced one not yet kept
    "install.old-kept",         // the replaced bundle is kept, the journal not yet final
    "install.done",             // the journal is final, the copies for pages not yet written
    // rollback
    "rollback.recorded",        // the journal names the rollback, nothing moved yet
    "rollback.swapped",         // the kept bundle is live again, the failed one not yet gone
    "rollback.failed-dropped",  // the failed bundle was moved away, not yet deleted
    "rollback.deleting-failed", // half-way through deleting the failed bundle
    "rollback.done",            // the journal is final
};

// Called at each named point; the hook decides whether the process ends there.
using KillPointHook = void (*)(std::string_view name);

// Installs the hook (null: none). Test programs only.
void setKillPointHook(KillPointHook hook);

// Passes the point `name` (one of killPointNames). Any thread.
void passKillPoint(std::string_view name);

}  // namespace brevina
