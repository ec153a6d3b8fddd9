#pragma once
// Parsing the JSON documents the programs read (the configuration, Corvath's
// Irregularity File). Nesting is limited: a document nested deeper than
// MAX_JSON_NESTING arrays and objects is refused while it is read, before it is
// built, because copying and writing such a document recurses once per level.

#include <string>

#include <nlohmann/json.hpp>

inline constexpr int MAX_JSON_NESTING = 1000;
inline constexpr const char* JSON_TOO_DEEP = "nested more than 1000 levels deep";

// Raised for a document nested deeper than MAX_JSON_NESTING; what() is
// JSON_TOO_DEEP. A nlohmann::json::exception, so that it is reported like the
// parser's own errors.
class JsonTooDeep : public nlohmann::json::exception {
public:
    JsonTooDeep() : nlohmann::json::exception(0, JSON_TOO_DEEP) {}
};

// Parses text as JSON. firstValueOnly: only the first value is read and what
// follows it is not looked at; otherwise only white space may follow it.
// Comments are not accepted. Throws nlohmann::json::parse_error for text that
// is not JSON, nlohmann::json::out_of_range for a number beyond a double's
// range and JsonTooDeep.
nlohmann::json parseJson(const std::string& text, bool firstValueOnly = false);
