// BinaryMessenger: carries encoded messages between the library and the host
// program on named channels. The library sends; the host answers.
//
// Without a host (tests, a host without channels) the installed messenger is
// the "no host" one, which never answers: every call is then not implemented.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "app/platform/replaceable.h"
#include "app/platform/standard_codec.h"
#include "app/runtime/task.h"

namespace brevina::platform {

class BinaryMessenger : public Replaceable<BinaryMessenger> {
public:
    virtual ~BinaryMessenger() = default;
    // The reply to `message` on `channel`; absent when no handler answers there.
    [[nodiscard]] virtual Task<std::optional<Bytes>> send(std::string channel, Bytes message) = 0;

    static BinaryMessenger& platformDefault();
};

// No host attached: no channel has a handler.
class NoHostMessenger final : public BinaryMessenger {
public:
    [[nodiscard]] Task<std::optional<Bytes>> send(std::string channel, Bytes message) override;
};

// Host and library in one process: the host registers one handler per channel,
// which answers each message before it returns (an empty reply: not implemented).
class InProcessMessenger final : public BinaryMessenger {
public:
    using Handler = std::function<Bytes(const Bytes& message)>;

    void setHandler(std::string channel, Handler handler);
    void removeHandler(const std::string& channel);
    [[nodiscard]] Task<std::optional<Bytes>> send(std::string channel, Bytes message) override;

private:
    std::map<std::string, Handler, std::less<>> m_handlers;
};

}  // namespace brevina::platform
