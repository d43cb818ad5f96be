// Runs a program to its end and collects what it printed: for tests of the
// command-line programs and tools. An environment entry with no value unsets
// the variable for the child.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brevina::test {

struct ProgramResult {
    int status = -1;  // the exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

using EnvironmentChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

ProgramResult runProgram(const std::vector<std::string>& argv, const EnvironmentChanges& environment = {});

// The text's lines without their line feeds.
std::vector<std::string> linesOf(const std::string& text);

}  // namespace brevina::test
