/*
 * Parses one command's arguments against its syntax in a single pass from left to right. An
 * argument becomes an operand, the end marker, a help request or an option, which may take up the
 * next argument as its value; the first error raises UsageError. Options are stored under their
 * long names, and the lookups use those. Parsing does not check that a required option is present:
 * that happens when a command calls requiredOption.
 */
#include "tools/bundle/command_line.h"

#include <algorithm>

#include "tools/bundle/tool_error.h"

namespace brevina::bundle {

namespace {

const OptionSpec* findOption(const CommandSyntax& syntax, std::string_view argument) {
    const auto matches = [&](const OptionSpec& spec) {
        if (argument.starts_with("--")) return argument.substr(2) == spec.name;
        // The whole argument must be the dash and one letter, so "-oFILE" is not recognised.
        return spec.shortName != '\0' && argument.size() == 2 && argument[1] == spec.shortName;
    };
    const auto found = std::find_if(syntax.options.begin(), syntax.options.end(), matches);
    return found == syntax.options.end() ? nullptr : &*found;
}

}  // namespace

CommandLine CommandLine::parse(const CommandSyntax& syntax, std::span<const std::string_view> arguments) {
    CommandLine line;
    line.m_command = syntax.command;
    const std::string prefix = std::string(syntax.command) + ": ";
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (optionsEnded || argument == "-" || !argument.starts_with("-")) {
            if (line.m_operands.size() == syntax.operands.size())
                throw UsageError(prefix + "unexpected argument \"" + std::string(argument) + "\"");
            line.m_operands.emplace_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        // Returning at once skips the operand count at the end, so "pack --help" parses without
        // its DIR.
        if (argument == "--help" || argument == "-h") {
            line.m_help = true;
            return line;
        }

        const std::size_t equals = argument.find('=');
        // Only long options are split, and at the first "=": "--out=a=b" gives the flag "--out"
        // and the value "a=b".
        const bool inlineValue = argument.starts_with("--") && equals != std::string_view::npos;
        const std::string_view flag = inlineValue ? argument.substr(0, equals) : argument;
        const OptionSpec* spec = findOption(syntax, flag);
        if (!spec) throw UsageError(prefix + "unknown option " + std::string(flag));
        // Storing by the long name makes "-o a --out b" count as a repeat.
        const std::string name(spec->name);
        if (line.m_options.contains(name)) throw UsageError(prefix + "--" + name + " given twice");
        if (spec->isSwitch) {
            if (inlineValue) throw UsageError(prefix + "--" + name + " takes no value");
            line.m_options[name] = "";
            continue;
        }
        std::string_view value;
        if (inlineValue) {
            value = argument.substr(equals + 1);
        } else if (i + 1 < arguments.size()) {
            value = arguments[++i];
        }
        // Catches an option that comes last, one followed by an empty argument, and "--out=" with
        // nothing after the sign.
        if (value.empty()) throw UsageError(prefix + "--" + name + " needs a value");
        line.m_options[name] = std::string(value);
    }
    // Operands fill up in order, so their count is also the index of the first missing one.
    if (line.m_operands.size() < syntax.operands.size())
        throw UsageError(prefix + "missing " + std::string(syntax.operands[line.m_operands.size()]));
    return line;
}

std::optional<std::string> CommandLine::option(std::string_view name) const {
    const auto found = m_options.find(name);
    if (found == m_options.end()) return std::nullopt;
    return found->second;
}

std::string CommandLine::requiredOption(std::string_view name) const {
    std::optional<std::string> value = option(name);
    if (!value) throw UsageError(std::string(m_command) + ": --" + std::string(name) + " is required");
    return *value;
}

}  // namespace brevina::bundle
