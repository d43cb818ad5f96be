// How brevina-bundle ends: its exit statuses and the two errors that end a
// command early. Exit statuses follow diff and cmp: 1 means the check ran and
// found a difference, 2 means the command could not do what it was asked.
#pragma once

#include <stdexcept>

namespace brevina::bundle {

enum class ExitStatus : int { ok = 0, checkFailed = 1, trouble = 2 };

// Input or an operation failed: a missing file, a malformed key, a refused write.
class ToolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The command line itself is wrong; the message then points at --help.
class UsageError : public ToolError {
public:
    using ToolError::ToolError;
};

}  // namespace brevina::bundle
