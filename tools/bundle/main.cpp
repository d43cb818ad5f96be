// brevina-bundle: makes and checks signed SDK bundles for the mirrors.
//
//   brevina-bundle keygen --out NAME
//   brevina-bundle pack DIR -o ARCHIVE
//   brevina-bundle sign ARCHIVE --key FILE --id SDK_ID --version N
//   brevina-bundle verify ARCHIVE [--pub KEY] [--sha256 HEX] [--signature BASE64 --id SDK_ID --version N]
//
// Results go to standard output; anything that stops a command is one line
// on standard error. Exit status: 0 done, 1 a check failed, 2 bad usage or input.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "tools/bundle/commands.h"

using namespace brevina::bundle;

namespace {

void printUsage(std::FILE* stream) {
    std::fprintf(stream, "usage: brevina-bundle COMMAND [ARGUMENTS]\n\n");
    for (const Command& command : allCommands()) std::fprintf(stream, "%.*s", int(command.help.size()), command.help.data());
    std::fprintf(stream, "\nexit status: 0 done, 1 a check failed, 2 bad usage or input\n");
}

// One line, whatever the message holds.
int fail(std::string message) {
    std::replace(message.begin(), message.end(), '\n', ' ');
    std::fprintf(stderr, "brevina-bundle: %s\n", message.c_str());
    return static_cast<int>(ExitStatus::trouble);
}

const Command* findCommand(std::string_view name) {
    for (const Command& command : allCommands())
        if (command.syntax.command == name) return &command;
    return nullptr;
}

int run(const std::vector<std::string_view>& arguments) {
    if (arguments.empty()) throw UsageError("no command given");
    const std::string_view name = arguments.front();
    if (name == "--help" || name == "-h" || name == "help") {
        printUsage(stdout);
        return 0;
    }
    const Command* command = findCommand(name);
    if (!command) throw UsageError("unknown command \"" + std::string(name) + "\"");
    const CommandLine line =
        CommandLine::parse(command->syntax, std::span(arguments).subspan(1));
    if (line.helpRequested()) {
        printUsage(stdout);
        return 0;
    }
    return static_cast<int>(command->run(line));
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    try {
        return run(arguments);
    } catch (const UsageError& e) {
        return fail(std::string(e.what()) + " (see brevina-bundle --help)");
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}
