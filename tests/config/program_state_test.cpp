// resetProgramState: every program-wide variable back to its value at program
// start, so that a second run in one process starts as a fresh program would.
// The state is compared member by member with a default-constructed one.

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "config/program_state.h"
#include "run/run_record.h"
#include "run/run_start.h"
#include "util/atomic_file.h"
#include "util/printed_warnings.h"

using nlohmann::json;

namespace {

// Checks that resetProgramState() undoes whatever a run leaves behind, so that a second run in one
// process starts as the first did. membersOf() lays a ProgramState out as one flat tuple of
// references, sameMembers() compares two such tuples with the same() overloads, and the result is
// one bool for each member. The main test compares the state with a fresh one three times: at the
// start, after changeEveryVariable(), and after the reset. The other tests cover what is
// remembered outside a plain comparison: warnings given once, and the stage named when a run
// fails.
bool same(const cv::Mat& a, const cv::Mat& b) {
    // Two empty matrices count as the same only if their data pointers agree too, so one that
    // still points at a buffer differs from a fresh one. Empty ones are settled here and never
    // reach cv::norm.
    if (a.empty() || b.empty()) return a.empty() == b.empty() && a.data == b.data;
    // Size and type come first because cv::norm throws when they differ. A largest difference of 0
    // means that no element differs.
    return a.size == b.size && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

bool same(const cv::RotatedRect& a, const cv::RotatedRect& b) {
    return a.center == b.center && a.size == b.size && a.angle == b.angle;
}

// For the other member types. An overload that is not a template wins when both fit equally well,
// so matrices and rotated rectangles go to the functions above; for cv::Mat, == would give a
// matrix expression and not a bool.
template <typename T>
bool same(const T& a, const T& b) {
    return a == b;
}

// The members of the two structs, in their order. A structured binding must
// name every member, so a member added to the struct and not here stops the
// build instead of going unchecked.
auto membersOf(const RunOptions& options) {
    // Bound by reference, so that the tuple refers to the caller's struct. With a plain auto the
    // names would belong to a local copy, and the returned references would dangle.
    const auto& [o1, o2, o3, o4, o5, o6, o7, o8, o9, o10, o11] = options;
    return std::tie(o1, o2, o3, o4, o5, o6, o7, o8, o9, o10, o11);
}

// The twentieth member is itself a RunOptions and is spread out in its place, so a failure names
// the single option and not the whole group. That gives 44 + 11 = 55 entries, counted from 0: s1
// to s19 are 0 to 18, the options 19 to 29, and s21 is 30.
auto membersOf(const ProgramState& whole) {
    const auto& [s1, s2, s3, s4, s5, s6, s7, s8, s9, s10, s11, s12, s13, s14, s15, s16, s17, s18, s19, s20, s21, s22,
                 s23, s24, s25, s26, s27, s28, s29, s30, s31, s32, s33, s34, s35, s36, s37, s38, s39, s40, s41, s42,
                 s43, s44, s45] = whole;
    return std::tuple_cat(
        std::tie(s1, s2, s3, s4, s5, s6, s7, s8, s9, s10, s11, s12, s13, s14, s15, s16, s17, s18, s19), membersOf(s20),
        std::tie(s21, s22, s23, s24, s25, s26, s27, s28, s29, s30, s31, s32, s33, s34, s35, s36, s37, s38, s39, s40,
                 s41, s42, s43, s44, s45));
}

// For each member, in order, whether it is the same in a and in b.
template <size_t... I>
std::vector<bool> sameMembers(const ProgramState& a, const ProgramState& b, std::index_sequence<I...>) {
    const auto left = membersOf(a);
    const auto right = membersOf(b);
    // Elements in braces are evaluated from left to right and stored in that order, so the
    // position in the result is the member number printed by the tests.
    return {same(std::get<I>(left), std::get<I>(right))...};
}

// Takes the number of entries from the tuple's type, so a new member needs adding to membersOf()
// but not here.
std::vector<bool> sameMembers(const ProgramState& a, const ProgramState& b) {
    return sameMembers(a, b, std::make_index_sequence<std::tuple_size_v<decltype(membersOf(a))>>());
}

// Gives each variable a value other than the one at program start. A value that happened to equal
// the default would prove nothing about the reset, so the test checks the difference for each
// member. A new member of ProgramState needs a line here as well.
void changeEveryVariable() {
    configurationFile = {{"WorkingPath", "/changed"}};
    workingPath = "/changed";
    filesName = "changed.mp4";
    brands = true;
    speed = 15;
    tapeThresholdPercentual = 81;
    capstanThresholdPercentual = 52;
    minDist = angleThresh = scaleThresh = posThresh = 3;
    minDistTape = angleThreshTape = scaleThreshTape = posThreshTape = 4;
    minDistCapstan = angleThreshCapstan = scaleThreshCapstan = posThreshCapstan = 5;
    configurationPath = "/station/config.json";
    templatesFolder = "/station/input";
    logFilePath = "/station/run.log";
    areaFolderOption = "/station";
    stationPath = "/station/station.json";
    stationFallback = true;
    saveStationPath = "/station/saved.json";
    writeMeasurements = true;
    robustMode = true;
    decoderThreads = 3;
    fileName = "changed";
    extension = "mp4";
    videoPath = "/changed/PreservationAudioVisualFile/changed.mp4";
    irregularityFileInputPath = "/changed/temp/changed/Corvath_IrregularityFileOutput1.json";
    outputPath = "/changed/temp/changed";
    irregularityImagesPath = "/changed/temp/changed/IrregularityImages";
    irregularityFileInput = {{"Irregularities", json::array()}};
    irregularityFileOutput1 = {{"Irregularities", json::array({1})}};
    irregularityFileOutput2 = {{"Irregularities", json::array({2})}};
    myFrame = cv::Mat(4, 6, CV_8UC3, cv::Scalar(1, 2, 3));
    rect = cv::RotatedRect(cv::Point2f(10, 20), cv::Size2f(30, 40), 5);
    rectTape = cv::RotatedRect(cv::Point2f(11, 21), cv::Size2f(31, 41), 6);
    rectCapstan = cv::RotatedRect(cv::Point2f(12, 22), cv::Size2f(32, 42), 7);
    // False is the changed value here, since a fresh state holds true.
    firstBrand = false;
    endTapeSaved = true;
    mediaPrevFrame = 99.5f;
    firstInstant = 1234;
    progressMode = ProgressMode::perSecond;
    areaFinderMessages = true;
    runRecordFolder = "/changed/temp/changed";
    lockedRunFolder = "/changed/temp/changed";
    runRecordAdditions["Areas"] = {{"Source", "station"}};
    runRecordExtraInputs["Station"] = "/station/station.json";
    runRecordInputs = {{"Video", {{"Path", "/changed.mp4"}}}};
    // What follows is changed through functions and not by assignment. The test looks at the
    // outcome and the warnings by separate calls, besides the comparison of members.
    startRunRecord();
    setRunOutcome(OUTCOME_AREAS_NOT_FOUND);
    // Captured only to keep the warning out of the test's own output; the text is dropped, but the
    // warning still counts as printed.
    testing::internal::CaptureStderr();
    printWarning(std::cerr, "a warning\n");
    testing::internal::GetCapturedStderr();
}

TEST(ProgramState, ResetGivesTheStateOfAFreshStart) {
    const ProgramState fresh;
    // Comparing a fresh state with itself supplies the number of entries. It is an ASSERT because
    // the later comparisons mean nothing if the state did not start out fresh.
    ASSERT_EQ(sameMembers(state, fresh), std::vector<bool>(sameMembers(fresh, fresh).size(), true))
        << "the program starts with the state of a default-constructed one";
    changeEveryVariable();
    // Every member was changed through its name, so the names are the members
    // and the reset below is tested for each.
    const std::vector<bool> changed = sameMembers(state, fresh);
    // Guards the test itself: a member left unchanged would pass the check after the reset even if
    // the reset forgot it.
    for (size_t member = 0; member < changed.size(); ++member)
        EXPECT_FALSE(changed[member]) << "member " << member << " of ProgramState was not changed";
    // Shows that an outcome was recorded: for the same -1 a fresh program would answer
    // OUTCOME_FAILED, as it must again after the reset.
    EXPECT_NE(runOutcomeFor(-1), OUTCOME_FAILED);
    EXPECT_FALSE(printedWarnings().empty());

    resetProgramState();
    const std::vector<bool> reset = sameMembers(state, fresh);
    for (size_t member = 0; member < reset.size(); ++member)
        EXPECT_TRUE(reset[member]) << "member " << member << " of ProgramState was not reset";
    EXPECT_EQ(runOutcomeFor(-1), OUTCOME_FAILED);
    EXPECT_TRUE(printedWarnings().empty());
}

TEST(ProgramState, ResetReportsAnUnwritableFileAgain) {
    const std::string path = "/nonexistent folder/changed.txt";
    // Tells whether the call printed a warning that names the path. The function is given only the
    // path, so no file has to be written for this.
    const auto warned = [&] {
        testing::internal::CaptureStderr();
        warnUnwritableOnce(path);
        return testing::internal::GetCapturedStderr().find(path) != std::string::npos;
    };
    // Forgets any path that was already reported, so the first call has to warn.
    resetProgramState();
    EXPECT_TRUE(warned());
    EXPECT_FALSE(warned()) << "once per run";
    resetProgramState();
    EXPECT_TRUE(warned()) << "again in the next run";
    // Leaves a fresh state for whichever test comes next.
    resetProgramState();
}

// Leaves the stage alone, so the report must name the one that runGuarded() began with.
int failBeforeAnyStage(int, char*[], const char*&) { throw std::runtime_error("disk on fire"); }

// Sets the stage through the reference before throwing. It points to a string literal, which is
// still valid once the exception has left this function.
int failWhileScanning(int, char*[], const char*& stage) {
    stage = "scanning the video";
    throw std::runtime_error("disk on fire");
}

// The order of the two runs is the point: the first leaves "scanning the video" as its stage, and
// the second, which sets none, must be reported as "starting" and not with the stage left over.
TEST(ProgramState, EachGuardedRunStartsAtTheFirstStage) {
    // A writable array, since argv holds char* and a literal is const. The closing nullptr matches
    // what main receives and is not counted in the 1.
    char program[] = "vistrel";
    char* argv[] = {program, nullptr};
    const auto reportOf = [&](int (*run)(int, char*[], const char*&)) {
        testing::internal::CaptureStderr();
        // The exception must end inside runGuarded() and come back as -1; if it escaped, the
        // capture would stay open.
        EXPECT_EQ(runGuarded(run, 1, argv, "vistrel"), -1);
        return testing::internal::GetCapturedStderr();
    };
    EXPECT_NE(reportOf(failWhileScanning).find("vistrel stopped while scanning the video: disk on fire"),
              std::string::npos);
    const std::string next = reportOf(failBeforeAnyStage);
    EXPECT_NE(next.find("vistrel stopped while starting: disk on fire"), std::string::npos) << next;
    resetProgramState();
}

}  // namespace
