/*
 * Checks the JSON reader's nesting limit and its agreement with the underlying library. Generated
 * documents sit at the limit, one level past it and far beyond it; short literals then pin which
 * exception each kind of bad text raises and what the optional second argument permits.
 */
#include <gtest/gtest.h>

#include <string>

#include "util/json_input.h"

using nlohmann::json;

namespace {

// depth arrays, or objects under the key "k", around 0.
std::string nested(int depth, bool objects) {
    // For depth 2 this gives [[0]] with arrays and {"k":{"k":0}} with objects.
    std::string text;
    for (int i = 0; i < depth; ++i) text += objects ? "{\"k\":" : "[";
    text += "0";
    for (int i = 0; i < depth; ++i) text += objects ? "}" : "]";
    return text;
}

TEST(JsonInput, NestingUpToTheLimitIsReadDeeperIsRefused) {
    for (const bool objects : {false, true}) {
        SCOPED_TRACE(objects ? "objects" : "arrays");
        const json document = parseJson(nested(MAX_JSON_NESTING, objects));
        // Descends by pointer, so no level is copied; at() throws if one is missing.
        const json* inner = &document;
        for (int i = 0; i < MAX_JSON_NESTING; ++i) inner = objects ? &inner->at("k") : &inner->at(0);
        EXPECT_EQ(*inner, 0);
        EXPECT_THROW(parseJson(nested(MAX_JSON_NESTING + 1, objects)), JsonTooDeep);
    }
    // Deep enough to overflow the stack when copied or written: refused while read.
    const std::string deep = "{\"Irregularities\":[],\"extra\":" + nested(200000, true) + "}";
    // Caught as json::exception to show that handlers written for the library's own errors also
    // receive this one.
    try {
        parseJson(deep, true);
        FAIL() << "a document 200000 levels deep was read";
    } catch (const json::exception& error) {
        EXPECT_STREQ(error.what(), "nested more than 1000 levels deep");
    }
}

TEST(JsonInput, ParserErrorsAndTrailingTextAsTheLibraryHasThem) {
    EXPECT_EQ(parseJson(" {\"a\": [1, 2.5, null, true, \"x\"]} \n"),
              json::parse(R"({"a": [1, 2.5, null, true, "x"]})"));
    EXPECT_THROW(parseJson("{\"a\": 1} trailing"), json::parse_error);
    // Passing true accepts text after the first complete value; by default it is a parse error.
    EXPECT_EQ(parseJson("{\"a\": 1} trailing", true), json({{"a", 1}}));
    EXPECT_THROW(parseJson(""), json::parse_error);
    EXPECT_THROW(parseJson("[1,"), json::parse_error);
    EXPECT_THROW(parseJson("// note\n{}"), json::parse_error);
    // 1e400 is well-formed but too large for a double, hence out_of_range and not parse_error.
    EXPECT_THROW(parseJson("[1e400]"), json::out_of_range);
    try {
        parseJson("{\"Brands\": yes}");
        FAIL();
    } catch (const json::parse_error& error) {
        // The y of yes is the twelfth character of the line.
        EXPECT_NE(std::string(error.what()).find("line 1, column 12"), std::string::npos) << error.what();
    }
}

}  // namespace
