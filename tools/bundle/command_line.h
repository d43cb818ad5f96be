// The arguments of one brevina-bundle command: its operands in order and its
// options by name. An option takes one value, given as "--name VALUE",
// "--name=VALUE" or, where it has one, the short form "-x VALUE", unless it
// is a switch ("--name" alone); "--" ends the options. "--help" or "-h" anywhere before "--" asks for the usage text.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brevina::bundle {

struct OptionSpec {
    std::string_view name;   // without the leading "--"
    char shortName = '\0';   // '\0' when there is none
    bool isSwitch = false;   // given alone, without a value
};

struct CommandSyntax {
    std::string_view command;
    std::vector<std::string_view> operands;  // names for messages, e.g. "DIR"
    std::vector<OptionSpec> options;
};

class CommandLine {
public:
    // Raises UsageError for an unknown or repeated option, an option without
    // its value, and too few or too many operands.
    static CommandLine parse(const CommandSyntax& syntax, std::span<const std::string_view> arguments);

    bool helpRequested() const { return m_help; }
    const std::string& operand(std::size_t index) const { return m_operands.at(index); }
    std::optional<std::string> option(std::string_view name) const;
    // Raises UsageError naming the option when it was not given.
    std::string requiredOption(std::string_view name) const;
    // Whether the switch `name` was given.
    bool hasSwitch(std::string_view name) const { return m_options.contains(name); }

private:
    std::string_view m_command;
    bool m_help = false;
    std::vector<std::string> m_operands;
    std::map<std::string, std::string, std::less<>> m_options;
};

}  // namespace brevina::bundle
