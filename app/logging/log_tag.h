// LogTag: the component label that every log line carries.
#pragma once

#include <string>
#include <string_view>

namespace brevina {

// Holds a view of the label, not a copy, so the characters must outlive the tag; the constants
// below meet this with string literals. Equality compares the text, so two tags made separately
// from "App" are equal.
class LogTag {
public:
    explicit constexpr LogTag(std::string_view label) : m_label(label) {}
    constexpr std::string_view label() const { return m_label; }
    bool operator==(const LogTag&) const = default;

    // Only declared here, because LogTag is still incomplete inside its own body; the values
    // follow the class.
    static const LogTag app;
    static const LogTag appShell;
    static const LogTag appVariant;
    static const LogTag bridge;
    static const LogTag bridgeProto;
    static const LogTag crypto;
    static const LogTag devSecurity;
    static const LogTag emulatorDetection;
    static const LogTag fileServer;
    static const LogTag fsProbe;
    static const LogTag sdkManager;
    static const LogTag storage;
    static const LogTag uptime;
    static const LogTag wakelock;

private:
    std::string_view m_label;
};

// Being constexpr, these need no start-up code and can be used by other static initialisers;
// inline lets each source that includes the header share one definition.
inline constexpr LogTag LogTag::app{"App"};
inline constexpr LogTag LogTag::appShell{"AppShell"};
inline constexpr LogTag LogTag::appVariant{"AppVariant"};
inline constexpr LogTag LogTag::bridge{"Bridge"};
inline constexpr LogTag LogTag::bridgeProto{"BridgeProto"};
inline constexpr LogTag LogTag::crypto{"Crypto"};
inline constexpr LogTag LogTag::devSecurity{"DevSecurity"};
inline constexpr LogTag LogTag::emulatorDetection{"EmulatorDetection"};
inline constexpr LogTag LogTag::fileServer{"FileServer"};
inline constexpr LogTag LogTag::fsProbe{"FsProbe"};
inline constexpr LogTag LogTag::sdkManager{"SdkManager"};
inline constexpr LogTag LogTag::storage{"Storage"};
inline constexpr LogTag LogTag::uptime{"Uptime"};
inline constexpr LogTag LogTag::wakelock{"Wakelock"};

}  // namespace brevina
