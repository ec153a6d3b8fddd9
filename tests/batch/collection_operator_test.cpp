// An archive's operator at work, with real GNU parallel: camera files with
// upper-case extensions and other files in the video folder.

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "batch_fixture.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

fs::path videoFolder(const samplecollection::SampleCollection& collection) {
    return collection.working / "PreservationAudioVisualFile";
}

// Only the first tape stays in the video folder, under an upper-case
// extension as a camera writes it, beside a file that is no video.
void keepCameraTapeAndNotes(const samplecollection::SampleCollection& collection) {
    const fs::path videos = videoFolder(collection);
    for (const auto& tape : collection.tapes)
        if (tape.filesName != "tape01_splice.mp4") fs::remove(videos / tape.filesName);
    fs::rename(videos / "tape01_splice.mp4", videos / "tape01_splice.MP4");
    testing_support::writeFile(videos / "notes.txt", "reel box scanned separately");
}

TEST(Operator, UpperCaseVideosAreAnalysedAndEveryOtherFileIsNamedOnce) {
    const auto collection = batchtest::makeCollection();
    keepCameraTapeAndNotes(collection);
    const auto result = batchtest::runBatch(collection, batchtest::folderArgs(collection));
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("Not analysed: notes.txt (not an .avi, .mp4 or .mov video)\nAnalysing 1 of 1 tapes"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(batchtest::recordOf(collection, "tape01_splice").value("Outcome", ""), "ok");

    const json summary = batchtest::summaryOf(collection);
    EXPECT_EQ(summary["Counts"]["Tapes"], 1);
    EXPECT_EQ(summary["Counts"]["NotAnalysed"], 1);
    EXPECT_EQ(summary["Tapes"][0]["File"], "tape01_splice.MP4");
    EXPECT_EQ(summary["NotAnalysed"],
              json::parse(R"([{"File":"notes.txt","Reason":"not an .avi, .mp4 or .mov video"}])"));
    const std::string csv = testing_support::readFile(collection.working / "temp" / "collection.csv");
    // A row of its own: no tape, the file, the word and the reason.
    EXPECT_NE(
        csv.find("\n\"\",\"notes.txt\",\"not-analysed\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"not an .avi, .mp4 or "
                 ".mov video\"\n"),
        std::string::npos)
        << csv;
    const std::string index = testing_support::readFile(collection.working / "temp" / "index.html");
    EXPECT_NE(index.find("<h2>Files not analysed</h2>"), std::string::npos);
    EXPECT_NE(index.find("<td>notes.txt</td>"), std::string::npos) << index;

    // Only other files: nothing to analyse, and still each is named.
    fs::remove(videoFolder(collection) / "tape01_splice.MP4");
    const auto none = batchtest::runBatch(collection, batchtest::folderArgs(collection));
    EXPECT_EQ(none.status, 255);
    EXPECT_NE(none.out.find("Not analysed: notes.txt (not an .avi, .mp4 or .mov video)\n"), std::string::npos)
        << none.out;
    EXPECT_NE(none.err.find("No video in "), std::string::npos) << none.err;
}

TEST(Operator, InputsTouchedButUnchangedRunNothingAgain) {
    const auto collection = batchtest::makeCollection();
    const auto args = batchtest::collectionArgs(collection);
    ASSERT_EQ(batchtest::runBatch(collection, args).status, 1) << "the damaged tape fails";
    for (const auto& tape : collection.tapes) batchtest::stampRecord(collection, batchtest::tapeName(tape));

    // A save without change, a checkout, an rsync without times: new times, the same content.
    const auto now = fs::file_time_type::clock::now() + std::chrono::hours(1);
    fs::last_write_time(collection.config, now);
    fs::last_write_time(collection.templates / "readingHead.png", now);
    for (const auto& tape : collection.tapes) {
        fs::last_write_time(videoFolder(collection) / tape.filesName, now);
        fs::last_write_time(
            batchtest::outputOf(collection, batchtest::tapeName(tape)) / "Corvath_IrregularityFileOutput1.json", now);
    }
    const auto again = batchtest::runBatch(collection, args);
    EXPECT_NE(again.out.find("Nothing to do: all 4 tapes are up to date"), std::string::npos) << again.out;
    for (const auto& tape : collection.tapes)
        EXPECT_FALSE(batchtest::recordRewritten(collection, batchtest::tapeName(tape))) << tape.filesName;

    // The same size, another content: that tape runs again.
    const fs::path corvath = batchtest::outputOf(collection, "tape02_slow") / "Corvath_IrregularityFileOutput1.json";
    std::string text = testing_support::readFile(corvath);
    text[text.find("\"IrregularityID\"") + 1] = 'i';  // an unknown key, the file the same size
    testing_support::writeFile(corvath, text);
    const auto changed = batchtest::runBatch(collection, args);
    EXPECT_NE(changed.out.find("Analysing 1 of 4 tapes"), std::string::npos) << changed.out;
    EXPECT_TRUE(batchtest::recordRewritten(collection, "tape02_slow"));
}

}  // namespace
