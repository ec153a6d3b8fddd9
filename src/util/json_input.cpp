#include "util/json_input.h"

#include <cstddef>

namespace {

using json = nlohmann::json;

// The library's document builder, with a count of open arrays and objects:
// one level too many stops the parse before the value is built.
class NestingLimitedBuilder {
public:
    explicit NestingLimitedBuilder(json& result) : builder(result) {}

    bool null() { return builder.null(); }
    bool boolean(bool value) { return builder.boolean(value); }
    bool number_integer(json::number_integer_t value) { return builder.number_integer(value); }
    bool number_unsigned(json::number_unsigned_t value) { return builder.number_unsigned(value); }
    bool number_float(json::number_float_t value, const json::string_t& text) {
        return builder.number_float(value, text);
    }
    bool string(json::string_t& value) { return builder.string(value); }
    bool binary(json::binary_t& value) { return builder.binary(value); }
    bool start_object(std::size_t size) { return enter() && builder.start_object(size); }
    bool key(json::string_t& value) { return builder.key(value); }
    bool end_object() {
        --depth;
        return builder.end_object();
    }
    bool start_array(std::size_t size) { return enter() && builder.start_array(size); }
    bool end_array() {
        --depth;
        return builder.end_array();
    }
    template <typename Error>
    bool parse_error(std::size_t position, const std::string& token, const Error& error) {
        return builder.parse_error(position, token, error);  // raises error
    }

    bool tooDeep = false;

private:
    bool enter() {
        tooDeep = ++depth > MAX_JSON_NESTING;
        return !tooDeep;
    }

    nlohmann::detail::json_sax_dom_parser<json> builder;
    int depth = 0;
};

}  // namespace

nlohmann::json parseJson(const std::string& text, bool firstValueOnly) {
    json result;
    NestingLimitedBuilder builder(result);
    // The builder raises every other failure itself; the parse stops without
    // one only at the nesting limit.
    if (!json::sax_parse(text, &builder, json::input_format_t::json, !firstValueOnly) || builder.tooDeep)
        throw JsonTooDeep();
    return result;
}
