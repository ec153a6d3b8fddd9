// vistrel_batch on hostile and messy collections: what stands at a tape's
// run record, names a manifest or a folder gives, values written into the
// engines' scripts. Each case ends with the collection finished (or refused
// before anything ran) and the summary naming what was wrong.

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "batch_fixture.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

TEST(HostileRecords, TheSummaryIsWrittenAndNamesEveryDamagedRecord) {
    const auto collection = batchtest::makeCollection();
    ASSERT_EQ(collection.tapes.size(), 4u);
    const struct {
        const char* what;
        std::function<void(const fs::path&)> plant;
        const char* why;
    } planted[] = {
        {"FIFO", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0); }, "not a regular file"},
        {"link to /dev/zero", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); },
         "not a regular file"},
        {"nested 1,000,000 deep",
         [](const fs::path& file) {
             testing_support::writeFile(file, std::string(1000000, '[') + std::string(1000000, ']'));
         },
         "nested more than 1000 levels deep"},
        {"Outcome a number",
         [](const fs::path& file) {
             testing_support::writeFile(file, "{\"Program\":\"vistrel\",\"Outcome\":5,\"Started\":12}");
         },
         "\"Outcome\" is not text"},
    };
    for (size_t i = 0; i < collection.tapes.size(); ++i) {
        const fs::path folder = batchtest::outputOf(collection, batchtest::tapeName(collection.tapes[i]));
        fs::create_directories(folder);
        planted[i].plant(folder / "vistrel_run.json");
    }
    const auto result = batchtest::runBatch(collection, batchtest::collectionArgs(collection, {"--summary-only"}));
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    const auto rows = batchtest::summaryRows(collection);
    ASSERT_EQ(rows.size(), 4u) << result.out << result.err;
    for (size_t i = 0; i < collection.tapes.size(); ++i) {
        SCOPED_TRACE(planted[i].what);
        const std::string name = batchtest::tapeName(collection.tapes[i]);
        const json& row = rows.at(name);
        EXPECT_EQ(row["Outcome"], "not-run");
        const std::string problem = row["Problem"];
        const fs::path file = batchtest::outputOf(collection, name) / "vistrel_run.json";
        EXPECT_EQ(problem.rfind("damaged run record " + file.string() + ": ", 0), 0u) << problem;
        EXPECT_NE(problem.find(planted[i].why), std::string::npos) << problem;
    }
    EXPECT_TRUE(fs::exists(collection.working / "temp" / "collection.csv"));
}

// Values a Slurm script cannot carry: a line feed (which would end the
// directive and make the rest a line of shell code) or another control
// character in the working path, the partition or a path of the command, and
// a backslash in the folder of Slurm's output files. Refused before anything
// is written.
TEST(HostileSlurmValues, AreRefusedBeforeAnyScriptIsWritten) {
    const auto collection = batchtest::makeCollection();
    const struct {
        const char* what;
        std::string working;  // empty: the collection's
        std::vector<std::string> more;
        const char* message;
    } cases[] = {
        {"line feed in the partition",
         "",
         {"--partition", "tapes\ntouch /tmp/x"},
         "--partition holds a line feed or another control character, which a Slurm script cannot carry: "
         "tapes\\x0Atouch /tmp/x"},
        {"carriage return in the partition", "", {"--partition", "tapes\r"}, "--partition holds a line feed"},
        {"line feed in the working path",
         "work\n#SBATCH --wrap=touch",
         {},
         "the folder of Slurm's output files holds a line feed or another control character"},
        {"tab in the configuration's path",
         "",
         {"--config", (collection.station / "con\tfig.json").string()},
         "--config holds a line feed or another control character, which a Slurm script cannot carry: "},
        {"backslash in the working path",
         "work\\one",
         {},
         "the folder of Slurm's output files holds a backslash, which would keep Slurm from naming each task's "
         "output file: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path working = collection.working;
        if (!c.working.empty()) {
            working = collection.station / c.working;
            fs::copy(collection.working, working, fs::copy_options::recursive);
        }
        std::vector<std::string> args = batchtest::collectionArgs(collection, {"--slurm"});
        args[1] = working.string();
        for (size_t i = 0; i + 1 < c.more.size(); i += 2) {
            const auto given = std::find(args.begin(), args.end(), c.more[i]);
            if (given == args.end())
                args.insert(args.end(), {c.more[i], c.more[i + 1]});
            else
                given[1] = c.more[i + 1];
        }
        const auto result = batchtest::runBatch(collection, args);
        EXPECT_EQ(result.status, 255) << result.out << result.err;
        EXPECT_NE(result.err.find(std::string("Cannot write the Slurm scripts: ")), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_FALSE(fs::exists(working / "temp" / "collection_slurm")) << "nothing written";
    }
}

// Only the first tape, and copies of it under names that differ from it and
// from each other by spaces; each with Corvath's file in its folder.
void spacedTwins(const samplecollection::SampleCollection& collection, const std::vector<std::string>& names) {
    const fs::path videos = collection.working / "PreservationAudioVisualFile";
    for (const auto& tape : collection.tapes)
        if (tape.filesName != "tape01_splice.mp4") fs::remove(videos / tape.filesName);
    const fs::path corvath = batchtest::outputOf(collection, "tape01_splice") / "Corvath_IrregularityFileOutput1.json";
    for (const std::string& name : names) {
        fs::copy_file(videos / "tape01_splice.mp4", videos / (name + ".mp4"));
        fs::create_directories(batchtest::outputOf(collection, name));
        fs::copy_file(corvath, batchtest::outputOf(collection, name) / corvath.filename());
    }
}

// GNU parallel trimmed a name's leading spaces: " tape01_splice.mp4" ran
// tape01_splice.mp4 again and "  lead.mp4" left a stray temp/lead/.
TEST(HostileNames, EveryNameWhateverItsSpacesRunsExactlyThatTape) {
    const auto collection = batchtest::makeCollection();
    const std::vector<std::string> twins = {" tape01_splice", "  lead", "trail ", " both  "};
    spacedTwins(collection, twins);
    const auto result = batchtest::runBatch(collection, batchtest::folderArgs(collection, {"--jobs", "2"}));
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    std::vector<std::string> names = twins;
    names.push_back("tape01_splice");
    for (const std::string& name : names) {
        SCOPED_TRACE("'" + name + "'");
        const json record = batchtest::recordOf(collection, name);
        EXPECT_EQ(record.value("Outcome", ""), "ok");
        EXPECT_EQ(record["Parameters"].value("FilesName", ""), name + ".mp4");
    }
    for (const char* stray : {"lead", "trail", "both"})
        EXPECT_FALSE(fs::exists(batchtest::outputOf(collection, stray))) << stray;
    const auto rows = batchtest::summaryRows(collection);
    EXPECT_EQ(rows.size(), names.size());
    const std::vector<fs::path> batches = batchtest::batchFolders(collection);
    ASSERT_EQ(batches.size(), 1u);
    const std::string joblog = testing_support::readFile(batches[0] / "joblog");
    EXPECT_EQ(std::count(joblog.begin(), joblog.end(), '\n'), static_cast<long>(names.size()) + 1) << joblog;
}

// GNU parallel truncates the job log it is given, through a link at its name:
// the batch gives it one it made itself, in a folder of its own, and a link
// where that folder belongs stops the batch before anything runs.
TEST(HostileJobLogs, ALinkAtTheJobLogsNameIsNeverWrittenThrough) {
    const auto collection = batchtest::makeCollection();
    spacedTwins(collection, {});
    const fs::path temp = collection.working / "temp";
    const fs::path outside = collection.station / "outside.txt";
    testing_support::writeFile(outside, "not the batch's");
    fs::create_symlink(outside, temp / "collection.joblog");
    const auto result = batchtest::runBatch(collection, batchtest::folderArgs(collection));
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(testing_support::readFile(outside), "not the batch's");
    EXPECT_EQ(batchtest::batchFolders(collection).size(), 1u);

    const fs::path outsideFolder = collection.station / "elsewhere";
    fs::create_directories(outsideFolder);
    fs::remove_all(temp / "collection_parallel");
    fs::create_symlink(outsideFolder, temp / "collection_parallel");
    const auto linked = batchtest::runBatch(collection, batchtest::folderArgs(collection, {"--force"}));
    EXPECT_EQ(linked.status, 255) << linked.out << linked.err;
    EXPECT_NE(
        linked.err.find("Cannot make this batch's folder for GNU parallel: " + (temp / "collection_parallel").string() +
                        " is a link or a file, not a folder: remove it"),
        std::string::npos)
        << linked.err;
    EXPECT_TRUE(fs::is_empty(outsideFolder));
    EXPECT_TRUE(batchtest::recordOf(collection, "tape01_splice").value("Outcome", "") == "ok");
}

// A link planted at a tape's folder in temp/ (which others may write) would
// have the tape's run, its console file and its sweep of old console files
// work in the folder it points to: the tape is not run, and says why.
TEST(HostileOutputs, ALinkAtATapesFolderIsNeverWrittenThrough) {
    const auto collection = batchtest::makeCollection();
    spacedTwins(collection, {"second"});
    const fs::path linked = batchtest::outputOf(collection, "tape01_splice");
    const fs::path elsewhere = collection.station / "elsewhere";
    fs::rename(linked, elsewhere);
    testing_support::writeFile(elsewhere / "vistrel_console.txt.run.1", "not the batch's");
    fs::create_symlink(elsewhere, linked);
    const auto namesIn = [](const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> before = namesIn(elsewhere);

    const auto result = batchtest::runBatch(collection, batchtest::folderArgs(collection));
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_EQ(namesIn(elsewhere), before);
    EXPECT_EQ(testing_support::readFile(elsewhere / "vistrel_console.txt.run.1"), "not the batch's");
    // Nor the tape's review page: the report says it could not write them all.
    EXPECT_NE(result.err.find("vistrel_report did not write the collection's report."), std::string::npos)
        << result.err;
    EXPECT_TRUE(fs::exists(collection.working / "temp" / "index.html"));
    const auto rows = batchtest::summaryRows(collection);
    ASSERT_EQ(rows.count("tape01_splice"), 1u);
    EXPECT_EQ(rows.at("tape01_splice")["Outcome"], "not-run");
    EXPECT_EQ(rows.at("tape01_splice")["Problem"], "The tape's folder " + linked.string() +
                                                       " is a link; a run writes only into a real folder in temp/: "
                                                       "remove the link and run again.");
    EXPECT_EQ(batchtest::recordOf(collection, "second").value("Outcome", ""), "ok") << "the others run";
}

// A login file that is not there is a mistake of the command line: nothing
// runs, no summary is written (it gave status 1 with the rows of earlier records).
TEST(HostileCommandLine, AMissingLoginFileRunsNothing) {
    const auto collection = batchtest::makeCollection();
    const auto result = batchtest::runBatch(
        collection, batchtest::collectionArgs(collection, {"--sshloginfile", (collection.station / "hosts").string()}));
    EXPECT_EQ(result.status, 255);
    EXPECT_NE(result.err.find("vistrel_batch: --sshloginfile cannot be read: " +
                              (collection.station / "hosts").string() + " (see --help)"),
              std::string::npos)
        << result.err;
    EXPECT_FALSE(fs::exists(collection.working / "temp" / "collection.json"));
    EXPECT_TRUE(batchtest::batchFolders(collection).empty());
    for (const auto& tape : collection.tapes)
        EXPECT_TRUE(batchtest::recordOf(collection, batchtest::tapeName(tape)).empty()) << tape.filesName;
}

// A record that says ok is not enough: with a picture or an Irregularity File
// of the run deleted (or changed), the tape is analysed again; with all there
// and unchanged, it is left as it is.
TEST(HostileOutputs, ATapeWhoseOutputsAreGoneIsAnalysedAgain) {
    const auto collection = batchtest::makeCollection();
    spacedTwins(collection, {});
    const fs::path output = batchtest::outputOf(collection, "tape01_splice");
    const auto args = batchtest::folderArgs(collection);
    ASSERT_EQ(batchtest::runBatch(collection, args).status, 0);
    const fs::path picture = *fs::directory_iterator(output / "IrregularityImages");
    const struct {
        const char* what;
        std::function<void()> spoil;
    } cases[] = {
        {"a picture deleted", [&] { fs::remove(picture); }},
        {"a picture cut short", [&] { fs::resize_file(picture, 10); }},
        {"the second Irregularity File deleted", [&] { fs::remove(output / "Vistrel_IrregularityFileOutput2.json"); }},
        {"a Corvath picture deleted", [&] { fs::remove(*fs::directory_iterator(output / "fromCorvath")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = batchtest::runBatch(collection, args);
        EXPECT_NE(before.out.find("Nothing to do: all 1 tapes are up to date"), std::string::npos) << before.out;
        c.spoil();
        // The summary alone no longer says ok.
        batchtest::runBatch(collection, batchtest::folderArgs(collection, {"--summary-only"}));
        const json row = batchtest::summaryRows(collection)["tape01_splice"];
        EXPECT_EQ(row["Outcome"], "not-run");
        EXPECT_EQ(row["Problem"].get<std::string>().rfind("an output is missing or changed: ", 0), 0u) << row;
        const auto again = batchtest::runBatch(collection, args);
        EXPECT_EQ(again.status, 0) << again.out << again.err;
        EXPECT_NE(again.out.find("Analysing 1 of 1 tapes"), std::string::npos) << again.out;
        EXPECT_TRUE(fs::exists(picture));
        EXPECT_TRUE(fs::exists(output / "Vistrel_IrregularityFileOutput2.json"));
    }
}

// A manifest's name outside the video folder read a file there and ran again
// on every batch: it is refused with the other names before anything runs.
TEST(HostileManifests, ANameOutsideTheVideoFolderStopsEverythingBeforeItRuns) {
    const auto collection = batchtest::makeCollection();
    fs::copy_file(collection.working / "PreservationAudioVisualFile" / "tape01_splice.mp4",
                  collection.working / "outside.mp4");
    testing_support::writeFile(collection.manifest,
                               "\xEF\xBB\xBF# shelf 4\r\nfile,brands,speed\r\ntape01_splice.mp4,false,15\r\n"
                               "../outside.mp4,false,15\r\nnotes.txt,false,15\r\n");
    const auto result = batchtest::runBatch(collection, batchtest::collectionArgs(collection));
    EXPECT_EQ(result.status, 255) << result.out << result.err;
    EXPECT_NE(result.err.find("These videos cannot be analysed as one collection:"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("../outside.mp4 is not a file inside PreservationAudioVisualFile/"), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("notes.txt is not an .avi, .mp4 or .mov video"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("tape01_splice"), std::string::npos)
        << "the manifest's header and ends are read: " << result.err;
    EXPECT_TRUE(batchtest::recordOf(collection, "tape01_splice").empty()) << "nothing ran";
    EXPECT_FALSE(fs::exists(collection.working / "temp" / "outside"));
}

// A video whose name is not UTF-8 (which JSON cannot hold) ended the batch
// with a type error after the others ran, and no summary: it is named before
// anything runs, escaped, the others run, and the summaries are written.
TEST(HostileNames, ANameThatIsNotUtf8IsListedFirstAndTheRestRunsAndIsSummarised) {
    const auto collection = batchtest::makeCollection();
    spacedTwins(collection, {});
    const fs::path videos = collection.working / "PreservationAudioVisualFile";
    fs::copy_file(videos / "tape01_splice.mp4", videos / "B\xE4nder.mp4");
    const auto result = batchtest::runBatch(collection, batchtest::folderArgs(collection));
    EXPECT_EQ(result.err.find("type_error"), std::string::npos) << result.err;
    const size_t listed = result.out.find("B\\xE4nder.mp4 (its name is not UTF-8");
    EXPECT_NE(listed, std::string::npos) << result.out;
    EXPECT_LT(listed, result.out.find("Analysing 1 of 1 tapes")) << result.out;
    EXPECT_EQ(batchtest::recordOf(collection, "tape01_splice").value("Outcome", ""), "ok");
    const json summary = batchtest::summaryOf(collection);
    ASSERT_TRUE(summary.is_object()) << result.out << result.err;
    EXPECT_EQ(summary["Counts"]["Ok"], 1);
    EXPECT_EQ(summary["NotAnalysed"][0]["File"], "B\\xE4nder.mp4");
    EXPECT_TRUE(fs::exists(collection.working / "temp" / "collection.csv"));
    EXPECT_TRUE(fs::exists(collection.working / "temp" / "index.html"));
    EXPECT_FALSE(fs::exists(collection.working / "temp" / "B\xE4nder")) << "nothing ran on it";
    // A tape left out is not a collection done: the status says so (another
    // kind of file, as notes.txt, leaves it 0).
    EXPECT_EQ(result.status, 1) << result.out << result.err;
}

}  // namespace
