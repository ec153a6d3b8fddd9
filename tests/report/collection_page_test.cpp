// The collection's index from what vistrel_batch's summary says beyond the
// tapes' folders: the files of the video folder it did not analyse, and the
// tapes an interrupted collection left undone.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "report/collection_page.h"
#include "report_fixture.h"
#include "test_support.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

TEST(CollectionPage, NamesTheFilesNotAnalysedAndTheTapesInterrupted) {
    const fs::path work = testing_support::makeTestFolder();
    const fs::path temp = work / "temp";
    report_fixture::FixtureOptions done, undone;
    done.tape = "done";
    undone.tape = "undone";  // its record is an earlier run's, ok
    report_fixture::makeTapeFixture(temp, done);
    report_fixture::makeTapeFixture(temp, undone);
    const json summary = {
        {"Program", "vistrel_batch"},
        {"Tapes",
         {{{"Tape", "done"}, {"Outcome", "ok"}, {"Problem", ""}},
          {{"Tape", "undone"},
           {"Outcome", "interrupted"},
           {"Problem", "the collection was stopped by SIGINT before this tape's run ended"}}}},
        {"NotAnalysed", {{{"File", "notes <b>.txt"}, {"Reason", "not an .avi, .mp4 or .mov video"}}, 5}}};
    testing_support::writeFile(temp / "collection.json", summary.dump());

    const auto tapes = readCollection(work);
    ASSERT_EQ(tapes.size(), 2u);
    EXPECT_EQ(tapeOutcome(tapes[0]), "ok");
    EXPECT_EQ(tapeOutcome(tapes[1]), "interrupted") << "before the earlier run's record";

    const auto files = readNotAnalysed(work);
    ASSERT_EQ(files.size(), 2u) << "a damaged row is listed, without its text";
    EXPECT_EQ(files[0].file, "notes <b>.txt");
    EXPECT_EQ(files[1].file, "");
    const std::string page = collectionPageHtml(tapes, "test", files);
    EXPECT_NE(page.find("<h2>Files not analysed</h2>"), std::string::npos);
    EXPECT_NE(page.find("<td>notes &lt;b&gt;.txt</td>"), std::string::npos) << page;
    EXPECT_NE(page.find("not an .avi, .mp4 or .mov video"), std::string::npos);
    EXPECT_NE(page.find("the collection was stopped by SIGINT before this tape"), std::string::npos);

    // Without such files the page has no such section.
    EXPECT_EQ(collectionPageHtml(tapes, "test").find("Files not analysed"), std::string::npos);
}

}  // namespace
