/*
 * Pins the exact text of an irregularity document and how it is read and written. Entries are
 * appended to a JSON document, which irregularityFileText turns into one compact line ending in a
 * newline; the writing test compares the file with that same text. The expectations are whole
 * strings, so a change in key order, spacing or escaping fails here.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "irregularity/irregularity_file.h"
#include "test_support.h"

using nlohmann::json;
using namespace testing_support;

namespace {

// A default json is null and becomes an object only with its first entry, so the text is not an
// empty list.
TEST(IrregularityFile, DocumentWithoutEntriesIsNull) {
    const json document;
    EXPECT_EQ(irregularityFileText(document), "null\n");
}

TEST(IrregularityFile, EntriesAreAppendedInOrderWithSortedKeys) {
    json first, second;
    // Without a picture path the entry has no ImageURI key at all, while a null ID further down is
    // written as null.
    appendIrregularity(first, makeVideoIrregularity("id-1", "00:00:05.000"));
    appendIrregularity(second,
                       makeVideoIrregularity("id-1", "00:00:05.000", "/t/IrregularityImages/0_00-00-05-000.jpg"));
    appendIrregularity(second,
                       makeAudioIrregularity(17, "00:00:01.5", "/t/fromCorvath/AudioIrregularity_00-00-01.5.jpg"));
    appendIrregularity(second, makeAudioIrregularity(nullptr, "00:01:00.000", "/t/a.jpg"));
    EXPECT_EQ(irregularityFileText(first),
              R"({"Irregularities":[{"IrregularityID":"id-1","Source":"v","TimeLabel":"00:00:05.000"}]})"
              "\n");
    EXPECT_EQ(
        irregularityFileText(second),
        R"({"Irregularities":[)"
        R"({"ImageURI":"/t/IrregularityImages/0_00-00-05-000.jpg","IrregularityID":"id-1","Source":"v","TimeLabel":"00:00:05.000"},)"
        R"({"ImageURI":"/t/fromCorvath/AudioIrregularity_00-00-01.5.jpg","IrregularityID":17,"Source":"a","TimeLabel":"00:00:01.5"},)"
        R"({"ImageURI":"/t/a.jpg","IrregularityID":null,"Source":"a","TimeLabel":"00:01:00.000"}]})"
        "\n");
}

TEST(IrregularityFile, StringsKeepNonAsciiAndEscapeOnlyWhatJsonNeeds) {
    json document;
    appendIrregularity(document, makeVideoIrregularity("q\"b\\t\x01", "00:00:00.000", "/archivio/nastro è/ü.jpg"));
    EXPECT_EQ(irregularityFileText(document),
              "{\"Irregularities\":[{\"ImageURI\":\"/archivio/nastro è/ü.jpg\",\"IrregularityID\":"
              "\"q\\\"b\\\\t\\u0001\",\"Source\":\"v\",\"TimeLabel\":\"00:00:00.000\"}]}\n");
}

TEST(IrregularityFile, ReadingTakesTheFirstValueOnly) {
    std::istringstream in(R"({"Irregularities":[{"TimeLabel":"00:00:01.000"}]} trailing words)");
    const json document = readIrregularityFile(in);
    EXPECT_EQ(document["Irregularities"][0]["TimeLabel"], "00:00:01.000");
    // Input that ends inside the array throws; no partial document is returned.
    std::istringstream broken("{\"Irregularities\": [");
    EXPECT_THROW(readIrregularityFile(broken), json::parse_error);
    std::istringstream comment("// note\n{}");
    EXPECT_THROW(readIrregularityFile(comment), json::parse_error);
}

TEST(IrregularityFile, WritingReplacesAnOldFile) {
    const auto folder = makeTestFolder();
    const auto path = (folder / "Vistrel_IrregularityFileOutput1.json").string();
    // The old content, 5014 bytes, is longer than the new text, so a file overwritten without
    // being cut would keep a tail.
    writeFile(path, std::string(5000, ' ') + "{\"old\": true}\n");
    json document;
    appendIrregularity(document, makeVideoIrregularity("x", "00:00:00.040"));
    ASSERT_TRUE(writeIrregularityFile(path, document));
    EXPECT_EQ(readFile(path), irregularityFileText(document));
    ASSERT_TRUE(writeIrregularityFile(path, json()));
    EXPECT_EQ(readFile(path), "null\n");
}

}  // namespace
