// The request head parser on hostile input: a head is complete, incomplete
// or invalid, never a crash; a complete head lies inside the input, and its
// path is absolute with no dot segment left, so no route ever sees "..".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/http/request_head.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const brevina::HeadParse parse = brevina::parseRequestHead(bytes);
    switch (parse.state) {
    case brevina::HeadState::complete: {
        const std::string& path = parse.head.path;
        if (parse.size == 0 || parse.size > size || parse.size > brevina::maxRequestHeadSize) std::abort();
        if (path.empty() || path.front() != '/') std::abort();
        if (path.find("/../") != std::string::npos || path.ends_with("/..")) std::abort();
        if (parse.head.minorVersion != 0 && parse.head.minorVersion != 1) std::abort();
        (void)parse.head.keepAlive();
        (void)parse.head.hasBody();
        break;
    }
    case brevina::HeadState::invalid:
        if (parse.status != 400 && parse.status != 431 && parse.status != 505) std::abort();
        break;
    case brevina::HeadState::incomplete:
        if (size >= brevina::maxRequestHeadSize) std::abort();
        break;
    }
    return 0;
}
