/*
 * Keeps one process-wide hook in an atomic, so that setting it and passing a point need no lock.
 */
#include "app/sdk/kill_points.h"

#include <atomic>

namespace brevina {

namespace {

std::atomic<KillPointHook> installedHook{nullptr};

}  // namespace

void setKillPointHook(KillPointHook hook) { installedHook.store(hook); }

void passKillPoint(std::string_view name) {
    if (KillPointHook hook = installedHook.load()) hook(name);
}

}  // namespace brevina
