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

}  // namespace
