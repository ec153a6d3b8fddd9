// vistrel_batch on hostile and messy collections: what stands at a tape's
// run record, names a manifest or a folder gives, values written into the
// engines' scripts. Each case ends with the collection finished (or refused
// before anything ran) and the summary naming what was wrong.

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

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

}  // namespace
