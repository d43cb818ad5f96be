// ProcessExit: ends the process at once with a status, without clean-up.
#pragma once

#include "app/platform/replaceable.h"

namespace brevina::platform {

class ProcessExit : public Replaceable<ProcessExit> {
public:
    virtual ~ProcessExit() = default;
    virtual void exitNow(int status) = 0;

    static ProcessExit& platformDefault();
};

class ImmediateProcessExit final : public ProcessExit {
public:
    [[noreturn]] void exitNow(int status) override;
};

}  // namespace brevina::platform
