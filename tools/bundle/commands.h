// The commands of brevina-bundle: their syntax and what each does with its
// parsed command line. Each prints its result on standard output and raises
// ToolError or UsageError for what stops it.
#pragma once

#include <string_view>
#include <vector>

#include "tools/bundle/command_line.h"
#include "tools/bundle/tool_error.h"

namespace brevina::bundle {

struct Command {
    CommandSyntax syntax;
    std::string_view help;  // the usage lines
    ExitStatus (*run)(const CommandLine&);
};

const std::vector<Command>& allCommands();

}  // namespace brevina::bundle
