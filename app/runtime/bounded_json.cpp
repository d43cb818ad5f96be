#include "app/runtime/bounded_json.h"

#include <string>

namespace brevina {

namespace {

// The parser's own DOM builder, with a count of open arrays and objects that
// stops the parse at the first one past the limit, before it is built.
class BoundedDomBuilder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    explicit BoundedDomBuilder(Json& result) : m_builder(result) {}

    bool null() { return m_builder.null(); }
    bool boolean(bool value) { return m_builder.boolean(value); }
    bool number_integer(number_integer_t value) { return m_builder.number_integer(value); }
    bool number_unsigned(number_unsigned_t value) { return m_builder.number_unsigned(value); }
    bool number_float(number_float_t value, const string_t& text) { return m_builder.number_float(value, text); }
    bool string(string_t& value) { return m_builder.string(value); }
    bool binary(binary_t& value) { return m_builder.binary(value); }
    bool key(string_t& value) { return m_builder.key(value); }

    bool start_object(std::size_t size) {
        enter();
        return m_builder.start_object(size);
    }
    bool end_object() {
        --m_depth;
        return m_builder.end_object();
    }
    bool start_array(std::size_t size) {
        enter();
        return m_builder.start_array(size);
    }
    bool end_array() {
        --m_depth;
        return m_builder.end_array();
    }

    // A template, as the builder's: the error keeps its own type (parse_error, out_of_range) when thrown.
    template <typename Exception>
    bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
        return m_builder.parse_error(position, token, error);
    }

private:
    void enter() {
        if (++m_depth > maxJsonDepth)
            throw Json::parse_error::create(
                113, 0, "nesting deeper than " + std::to_string(maxJsonDepth) + " levels", nullptr);
    }

    nlohmann::detail::json_sax_dom_parser<Json> m_builder;
    std::size_t m_depth = 0;
};

}  // namespace

Json parseJson(std::string_view text) {
    Json result;
    BoundedDomBuilder builder(result);
    Json::sax_parse(text, &builder);  // strict: text after the value is an error too
    return result;
}

Json parseJsonOrDiscarded(std::string_view text) {
    try {
        return parseJson(text);
    } catch (const Json::parse_error&) {
        return Json(Json::value_t::discarded);
    }
}

}  // namespace brevina
