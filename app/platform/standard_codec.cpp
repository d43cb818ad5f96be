/*
 * Turns Json values, method calls and reply envelopes into bytes and back. The encode functions
 * fill a fresh buffer through a Writer; the decode functions walk the message once with a Reader,
 * which checks the remaining length before it reads. Writer and Reader mirror each other, so a
 * change to a layout rule has to be made in both. Both measure padding from the first byte, so one
 * Writer or Reader must serve the whole message.
 */
#include "app/platform/standard_codec.h"

#include <bit>
#include <cstring>
#include <limits>

namespace brevina::platform {

namespace {

// raw() copies numbers straight from memory, so a big-endian build would emit reversed bytes; it
// stops here instead.
static_assert(std::endian::native == std::endian::little, "the codec writes host byte order, assumed little-endian");

enum Type : std::uint8_t {
    typeNull = 0,
    typeTrue = 1,
    typeFalse = 2,
    typeInt32 = 3,
    typeInt64 = 4,
    typeFloat64 = 6,
    typeString = 7,
    typeList = 12,
    typeMap = 13,
};

// Appends to a buffer it does not own. The buffer has to be empty at the start of a message,
// because align() takes its size as the current offset.
class Writer {
public:
    explicit Writer(Bytes& out) : m_out(out) {}

    void byte(std::uint8_t b) { m_out.push_back(b); }

    template <typename T>
    void raw(T value) {
        std::uint8_t bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        m_out.insert(m_out.end(), bytes, bytes + sizeof(T));
    }

    // The first byte tells how wide the count is: 253 becomes FD, 254 becomes FE FE 00, and 65536
    // becomes FF 00 00 01 00.
    void size(std::size_t n) {
        if (n < 254) {
            byte(static_cast<std::uint8_t>(n));
        } else if (n <= 0xffff) {
            byte(254);
            raw(static_cast<std::uint16_t>(n));
        } else if (n <= 0xffffffffu) {
            byte(255);
            raw(static_cast<std::uint32_t>(n));
        } else {
            throw CodecError("Value too large to encode");
        }
    }

    // A double at the start of a message has its type byte at offset 0, so seven zeros follow and
    // the number starts at offset 8.
    void align(std::size_t alignment) {
        while (m_out.size() % alignment != 0) byte(0);
    }

    void integer(std::int64_t v) {
        if (v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max()) {
            byte(typeInt32);
            raw(static_cast<std::int32_t>(v));
        } else {
            byte(typeInt64);
            raw(v);
        }
    }

    void string(const std::string& s) {
        byte(typeString);
        // The size counts bytes, not characters: a two-byte UTF-8 letter has size 2.
        size(s.size());
        m_out.insert(m_out.end(), s.begin(), s.end());
    }

    void value(const Json& v) {
        switch (v.type()) {
        case Json::value_t::null:
            byte(typeNull);
            return;
        case Json::value_t::boolean:
            byte(v.get<bool>() ? typeTrue : typeFalse);
            return;
        case Json::value_t::number_integer:
            integer(v.get<std::int64_t>());
            return;
        case Json::value_t::number_unsigned: {
            const auto u = v.get<std::uint64_t>();
            // Checked before the cast: 9223372036854775808 would otherwise turn into a negative
            // number.
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                throw CodecError("Integer out of the signed 64-bit range");
            integer(static_cast<std::int64_t>(u));
            return;
        }
        case Json::value_t::number_float:
            byte(typeFloat64);
            align(8);
            raw(v.get<double>());
            return;
        case Json::value_t::string:
            string(v.get_ref<const std::string&>());
            return;
        case Json::value_t::array:
            byte(typeList);
            size(v.size());
            for (const auto& item : v) value(item);
            return;
        case Json::value_t::object:
            byte(typeMap);
            size(v.size());
            for (const auto& [key, item] : v.items()) {
                string(key);
                value(item);
            }
            return;
        default:
            throw CodecError("Unsupported value type");
        }
    }

private:
    Bytes& m_out;
};

// Keeps a reference to the message, which must outlive it. m_pos never passes the end, and need()
// relies on that.
class Reader {
public:
    explicit Reader(const Bytes& in) : m_in(in) {}

    bool atEnd() const { return m_pos == m_in.size(); }

    std::uint8_t byte() {
        need(1);
        return m_in[m_pos++];
    }

    template <typename T>
    T raw() {
        need(sizeof(T));
        T value;
        std::memcpy(&value, m_in.data() + m_pos, sizeof(T));
        m_pos += sizeof(T);
        return value;
    }

    std::size_t size() {
        const std::uint8_t first = byte();
        if (first < 254) return first;
        if (first == 254) return raw<std::uint16_t>();
        return raw<std::uint32_t>();
    }

    // Skips the padding without looking at its content: at offset 1 it moves on by 7, at offset 8
    // by nothing.
    void align(std::size_t alignment) {
        const std::size_t mod = m_pos % alignment;
        if (mod != 0) skip(alignment - mod);
    }

    Json value(int depth = 0) {
        // Nesting is bounded so that a hostile message cannot exhaust the stack.
        if (depth > 256) throw CodecError("Message nested too deeply");
        switch (byte()) {
        case typeNull:
            return nullptr;
        case typeTrue:
            return true;
        case typeFalse:
            return false;
        case typeInt32:
            return raw<std::int32_t>();
        case typeInt64:
            return raw<std::int64_t>();
        case typeFloat64:
            align(8);
            return raw<double>();
        case typeString:
            return stringBody();
        case typeList: {
            const std::size_t n = size();
            Json list = Json::array();
            // No space is reserved from the count: the list grows as items arrive, and since an
            // item takes at least one byte, an inflated count ends in a truncation error.
            for (std::size_t i = 0; i < n; ++i) list.push_back(value(depth + 1));
            return list;
        }
        case typeMap: {
            const std::size_t n = size();
            Json map = Json::object();
            for (std::size_t i = 0; i < n; ++i) {
                // The key has a type byte of its own, so it is read as a full value; a repeated
                // key overwrites the earlier entry.
                Json key = value(depth + 1);
                if (!key.is_string()) throw CodecError("Map keys must be strings");
                map[key.get<std::string>()] = value(depth + 1);
            }
            return map;
        }
        default:
            throw CodecError("Message corrupted: unknown value type");
        }
    }

    std::string stringBody() {
        const std::size_t n = size();
        // Checked before the string is built, so a false size cannot cause a read past the end.
        need(n);
        std::string s(reinterpret_cast<const char*>(m_in.data() + m_pos), n);
        m_pos += n;
        return s;
    }

private:
    void need(std::size_t n) const {
        // Comparing with the remainder avoids the overflow that m_pos + n could have. With 10
        // bytes and m_pos at 8, need(2) passes and need(3) throws.
        if (n > m_in.size() - m_pos) throw CodecError("Message corrupted: truncated");
    }
    void skip(std::size_t n) {
        need(n);
        m_pos += n;
    }

    const Bytes& m_in;
    std::size_t m_pos = 0;
};

void requireEnd(const Reader& reader) {
    if (!reader.atEnd()) throw CodecError("Message corrupted: trailing bytes");
}

}  // namespace

std::string PlatformError::text() const {
    return message ? code + ": " + *message : code;
}

Bytes encodeValue(const Json& value) {
    Bytes out;
    Writer(out).value(value);
    return out;
}

Json decodeValue(const Bytes& message) {
    Reader reader(message);
    Json value = reader.value();
    requireEnd(reader);
    return value;
}

// Name and arguments follow each other with no count between. For "go" and 1.5 the name takes 4
// bytes and the type byte 1, so three zeros bring the double to offset 8.
Bytes encodeMethodCall(const MethodCall& call) {
    Bytes out;
    Writer writer(out);
    writer.string(call.method);
    writer.value(call.arguments);
    return out;
}

MethodCall decodeMethodCall(const Bytes& message) {
    Reader reader(message);
    Json method = reader.value();
    if (!method.is_string()) throw CodecError("Method call corrupted: the method name is not a string");
    Json arguments = reader.value();
    requireEnd(reader);
    return MethodCall{method.get<std::string>(), std::move(arguments)};
}

Bytes encodeSuccessEnvelope(const Json& result) {
    Bytes out;
    Writer writer(out);
    // The envelope tag is a bare byte, not a typed value, yet it counts towards the padding of a
    // double in the result.
    writer.byte(0);
    writer.value(result);
    return out;
}

Bytes encodeErrorEnvelope(const PlatformError& error) {
    Bytes out;
    Writer writer(out);
    writer.byte(1);
    writer.string(error.code);
    // An absent message is written as null to keep details in third place.
    writer.value(error.message ? Json(*error.message) : Json(nullptr));
    writer.value(error.details);
    return out;
}

// The empty reply that stands for an unimplemented method must be handled before this call; here
// it raises a truncation error.
std::variant<Json, PlatformError> decodeEnvelope(const Bytes& envelope) {
    Reader reader(envelope);
    const std::uint8_t tag = reader.byte();
    if (tag == 0) {
        Json result = reader.value();
        requireEnd(reader);
        return result;
    }
    if (tag != 1) throw CodecError("Invalid envelope");
    Json code = reader.value();
    Json message = reader.value();
    Json details = reader.value();
    if (!reader.atEnd()) {
        // The optional fourth value is read so that requireEnd() can pass, and its type is
        // checked, but PlatformError does not carry it.
        Json stackTrace = reader.value();
        if (!stackTrace.is_string() && !stackTrace.is_null()) throw CodecError("Invalid envelope");
    }
    requireEnd(reader);
    if (!code.is_string() || !(message.is_string() || message.is_null())) throw CodecError("Invalid envelope");
    PlatformError error{code.get<std::string>(), std::nullopt, std::move(details)};
    if (message.is_string()) error.message = message.get<std::string>();
    return error;
}

}  // namespace brevina::platform
