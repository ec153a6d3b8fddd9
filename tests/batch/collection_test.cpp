// The tapes of a collection: listing a working folder, reading a manifest, and
// the names that cannot go together.

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "batch/collection.h"
#include "test_support.h"
#include "util/utf8.h"

namespace fs = std::filesystem;

namespace {

// Joins each tape's filesName and name with ">", so a single vector comparison checks both values
// and the order of the tapes: filesName "a.mp4" with name "a" becomes "a.mp4>a".
std::vector<std::string> namesOf(const std::vector<CollectionTape>& tapes) {
    std::vector<std::string> names;
    for (const CollectionTape& tape : tapes) names.push_back(tape.filesName + ">" + tape.name);
    return names;
}

TEST(WorkingFolder, ListsTheVideosOfAnyExtensionCaseAndNamesEveryOtherEntryOnce) {
    const fs::path working = testing_support::makeTestFolder();
    const fs::path videos = working / "PreservationAudioVisualFile";
    // In "B\xE4nder.mp4" the byte E4 would open a three-byte UTF-8 sequence, but "n" cannot
    // continue one, so the name is invalid UTF-8. "e.mp4.part" holds .mp4 only in the middle, and
    // "f" has no extension at all.
    for (const char* name : {"b.mov", "a.mp4", "c.avi", "notes.txt", "C0001.MP4", "MVI_1.MOV", "x.Avi", "e.mp4.part",
                             "f", "tab\tname.mp4", "B\xE4nder.mp4"})
        testing_support::writeFile(videos / name, "x");
    // This folder and the pipe below both end in .mp4, so only a check of the entry's type, not of
    // its name, can keep them out of the tapes.
    fs::create_directories(videos / "folder.mp4");
    // No process writes to this pipe, so an ordinary open for reading would wait without end. The
    // listing has to turn it down by its type.
    ASSERT_EQ(::mkfifo((videos / "pipe.mp4").c_str(), 0600), 0);
    std::vector<CollectionTape> tapes;
    std::vector<NotAnalysedFile> notAnalysed;
    std::string error;
    ASSERT_TRUE(listWorkingFolder(working, {true, 7.5f}, tapes, notAnalysed, error)) << error;
    // The order is by byte value, which puts capitals first: "C" and "M" come before "a". A name
    // loses its extension but keeps its case, as C0001 shows.
    EXPECT_EQ(namesOf(tapes), (std::vector<std::string>{"C0001.MP4>C0001", "MVI_1.MOV>MVI_1", "a.mp4>a", "b.mov>b",
                                                        "c.avi>c", "x.Avi>x"}));
    for (const CollectionTape& tape : tapes) {
        EXPECT_TRUE(tape.brands);
        // 7.5 and 15 have exact float values, so comparing speeds with EXPECT_EQ needs no
        // tolerance.
        EXPECT_EQ(tape.speed, 7.5f);
    }
    std::vector<std::string> listed;
    for (const NotAnalysedFile& file : notAnalysed) listed.push_back(file.filesName + ": " + file.reason);
    // These seven entries and the six tapes above make up the thirteen put in the folder (eleven
    // files, a folder and a pipe), so nothing is dropped or reported twice.
    EXPECT_EQ(listed, (std::vector<std::string>{
                          "B\\xE4nder.mp4: its name is not UTF-8, which the Irregularity Files cannot hold",
                          "e.mp4.part: not an .avi, .mp4 or .mov video",
                          "f: not an .avi, .mp4 or .mov video",
                          "folder.mp4: a folder, not a video file",
                          "notes.txt: not an .avi, .mp4 or .mov video",
                          "pipe.mp4: not an ordinary file",
                          "tab\\x09name.mp4: its name holds a tab or a line feed",
                      }));
}

TEST(WorkingFolder, NamesThatDifferInTheExtensionsCaseShareAFolder) {
    const fs::path working = testing_support::makeTestFolder();
    // This needs a file system that tells case apart; elsewhere the second write would land on the
    // first file and leave a single tape.
    for (const char* name : {"tape01.mp4", "tape01.MP4"})
        testing_support::writeFile(working / "PreservationAudioVisualFile" / name, "x");
    std::vector<CollectionTape> tapes;
    std::vector<NotAnalysedFile> notAnalysed;
    std::string error;
    // Listing succeeds although the two tapes clash. The clash is found only by
    // collectionProblems, so a caller has to run both.
    ASSERT_TRUE(listWorkingFolder(working, {true, 7.5f}, tapes, notAnalysed, error)) << error;
    EXPECT_TRUE(notAnalysed.empty());
    // Results go in a folder named after the tape's name, not its file name, and both files give
    // tape01. ".MP4" is named first because "M" sorts before "m".
    EXPECT_EQ(collectionProblems(tapes),
              (std::vector<std::string>{"temp/tape01 would hold the results of tape01.MP4 and tape01.mp4"}));
}

TEST(WorkingFolder, NeedsTheFolderAndTheDefaults) {
    const fs::path working = testing_support::makeTestFolder();
    std::vector<CollectionTape> tapes;
    std::vector<NotAnalysedFile> notAnalysed;
    std::string error;
    // Has to run before the write below puts the video folder in place. Both defaults are given
    // here, so the unreadable folder is what makes the call fail.
    EXPECT_FALSE(listWorkingFolder(working, {true, 15.0f}, tapes, notAnalysed, error));
    EXPECT_NE(error.find("PreservationAudioVisualFile cannot be read"), std::string::npos) << error;
    testing_support::writeFile(working / "PreservationAudioVisualFile" / "a.mp4", "x");
    EXPECT_FALSE(listWorkingFolder(working, {std::nullopt, 15.0f}, tapes, notAnalysed, error));
    EXPECT_NE(error.find("no brands"), std::string::npos) << error;
    // A default of false counts as given, unlike std::nullopt: the call gets past brands and stops
    // at the missing speed.
    EXPECT_FALSE(listWorkingFolder(working, {false, std::nullopt}, tapes, notAnalysed, error));
    EXPECT_NE(error.find("no speed"), std::string::npos) << error;
}

TEST(Manifest, ReadsRowsWithHeaderCommentsQuotesAndDefaults) {
    const std::string text =
        "file,brands,speed\n"
        "# a comment\n"
        "tape01.mp4,true,7.5\n"
        "\n"
        "  tape02.mov , no , 15.0 \n"
        "\"tape, \"\"three\"\".avi\",,\n"
        "tape04.mp4\n";
    std::vector<CollectionTape> tapes;
    std::string error;
    // The defaults are the opposite of the first row's true and 7.5, so that row shows that
    // written values win. The third row's empty fields and the fourth row's absent ones both fall
    // back to false and 15.
    ASSERT_TRUE(readManifestText(text, {false, 15.0f}, tapes, error)) << error;
    ASSERT_EQ(tapes.size(), 4u);
    // Inside quotes a comma belongs to the name and a doubled quote stands for one, while the
    // spaces around the unquoted fields of the tape02 row are dropped.
    EXPECT_EQ(namesOf(tapes), (std::vector<std::string>{"tape01.mp4>tape01", "tape02.mov>tape02",
                                                        "tape, \"three\".avi>tape, \"three\"", "tape04.mp4>tape04"}));
    EXPECT_TRUE(tapes[0].brands);
    EXPECT_EQ(tapes[0].speed, 7.5f);
    EXPECT_FALSE(tapes[1].brands);
    EXPECT_EQ(tapes[1].speed, 15.0f);
    EXPECT_FALSE(tapes[2].brands);
    EXPECT_EQ(tapes[3].speed, 15.0f);
}

TEST(Manifest, NamesTheLineOfEveryKindOfMistake) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"a.mp4,maybe,15\n", "manifest line 1: brands must be true or false, not \"maybe\""},
        {"a.mp4,true,15\nb.mp4,true,10\n", "manifest line 2: speed must be 7.5 or 15, not \"10\""},
        {"a.mp4,true,15,extra\n", "manifest line 1: expected file name,brands,speed"},
        {"#\n,true,15\n", "manifest line 2: no file name"},
        {"\"a.mp4,true,15\n", "manifest line 1: a quoted field is not closed"},
        {"a.mp4,,15\n", "no brands for the tapes"},
        {"a.mp4,true\n", "no speed for the tapes"},
    };
    for (const auto& c : cases) {
        std::vector<CollectionTape> tapes;
        std::string error;
        EXPECT_FALSE(readManifestText(c.text, {}, tapes, error)) << c.text;
        // rfind with position 0 can match only at the start, so this is a prefix test and the
        // message may go on after the expected text.
        EXPECT_EQ(error.rfind(c.expected, 0), 0u) << c.text << " gave: " << error;
    }
}

// Manifests as spreadsheets and other systems write them: a byte order mark,
// CRLF line ends (also after a quoted last field), comments and blank lines
// before the header. Each reads as the plain manifest does.
TEST(Manifest, ReadsAByteOrderMarkCrlfAndAHeaderAfterComments) {
    // The byte order mark is a literal of its own before "file" and "a b.mp4" because a hex escape
    // takes in every hex digit that follows: "\xBFf" would be read as one escape. Before "#" no
    // split is needed. The last text also ends without a line feed.
    const std::vector<std::string> texts = {
        "\xEF\xBB\xBF"
        "file,brands,speed\na b.mp4,true,15\nc.mov,false,7.5\n",
        "\xEF\xBB\xBF"
        "a b.mp4,true,15\nc.mov,false,7.5\n",
        "file,brands,speed\r\n\"a b.mp4\",\"true\",\"15\"\r\nc.mov,false,\"7.5\"\r\n",
        "# tapes of shelf 4\n\n  \nfile name,brands,speed\na b.mp4,true,15\n# done\nc.mov,false,7.5\n",
        "\xEF\xBB\xBF# shelf 4\r\n\r\nfile,brands,speed\r\na b.mp4,yes,15\r\nc.mov,no,7.5",
    };
    for (const std::string& text : texts) {
        std::vector<CollectionTape> tapes;
        std::string error;
        ASSERT_TRUE(readManifestText(text, {}, tapes, error)) << escapedForMessage(text) << ": " << error;
        // A count of two also shows that the header row was not taken for a tape.
        ASSERT_EQ(tapes.size(), 2u) << escapedForMessage(text);
        EXPECT_EQ(tapes[0].filesName, "a b.mp4");
        EXPECT_TRUE(tapes[0].brands);
        EXPECT_EQ(tapes[0].speed, 15.0f);
        EXPECT_EQ(tapes[1].filesName, "c.mov");
        EXPECT_FALSE(tapes[1].brands);
        EXPECT_EQ(tapes[1].speed, 7.5f);
    }
    // A header is only the first row: a later "file..." line is a tape.
    std::vector<CollectionTape> tapes;
    std::string error;
    ASSERT_TRUE(readManifestText("a.mp4,true,15\nfiles.mp4,false,15\n", {}, tapes, error)) << error;
    EXPECT_EQ(tapes.size(), 2u);
}

// What a line holds is shown with its control characters escaped, so that a
// carriage return or a tab in a field can be seen in the message.
TEST(Manifest, MessagesShowControlCharactersEscaped) {
    // A carriage return inside the quotes is part of the field and so shows up in the message,
    // while the one before the line feed only ends the line. The bytes \x1B[2J are the terminal
    // sequence that clears the screen, which a raw message would set off.
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"a.mp4,\"maybe\r\",15\r\n", "manifest line 1: brands must be true or false, not \"maybe\\x0D\""},
        {"a.mp4,true,\"15\r\"\n", "manifest line 1: speed must be 7.5 or 15, not \"15\\x0D\""},
        {"a.mp4,\"tr\tue\",15\n", "manifest line 1: brands must be true or false, not \"tr\\x09ue\""},
        {"a.mp4,true,\"\x1B[2J15\"\n", "manifest line 1: speed must be 7.5 or 15, not \"\\x1B[2J15\""},
    };
    for (const auto& c : cases) {
        std::vector<CollectionTape> tapes;
        std::string error;
        EXPECT_FALSE(readManifestText(c.text, {}, tapes, error)) << escapedForMessage(c.text);
        EXPECT_EQ(error, c.expected) << escapedForMessage(c.text);
    }
}

// A manifest names files inside the video folder, videos of the three
// extensions, in UTF-8: anything else is listed before anything runs, named
// with its control characters and bad bytes escaped, and nothing else is.
TEST(CollectionProblems, AManifestNamesOnlyVideosInsideTheVideoFolder) {
    // filesName is a std::string built with an explicit length of 7 for the NUL case; made from a
    // plain char pointer it would stop at "a". "..tape06.mp4" passes because its dots only begin a
    // name, whereas ".." as a whole path part is refused.
    const struct {
        std::string filesName;
        std::string problem;  // empty: none
    } cases[] = {
        {"../outside.mp4",
         "../outside.mp4 is not a file inside PreservationAudioVisualFile/ (no absolute path, no \"..\")"},
        {"shelf/../../outside.mp4",
         "shelf/../../outside.mp4 is not a file inside PreservationAudioVisualFile/ (no absolute path, no \"..\")"},
        {"/etc/hosts.mp4",
         "/etc/hosts.mp4 is not a file inside PreservationAudioVisualFile/ (no absolute path, no \"..\")"},
        {std::string("a\0b.mp4", 7), "a\\x00b.mp4 holds a NUL byte"},
        {"B\xE4nder.mp4", "B\\xE4nder.mp4: its name is not UTF-8, which the Irregularity Files cannot hold"},
        {"notes.txt", "notes.txt is not an .avi, .mp4 or .mov video"},
        {"tape.mp4.bak", "tape.mp4.bak is not an .avi, .mp4 or .mov video"},
        {"tab\there.mp4", "tab\\x09here.mp4 holds a tab or a line feed"},
        {"shelf/tape05.mp4", ""},
        {"..tape06.mp4", ""},
        {"C0001.MP4", ""},
        {"Bänder.mov", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(escapedForMessage(c.filesName));
        CollectionTape tape;
        tape.filesName = c.filesName;
        tape.name = tapeNameOf(c.filesName);
        // Each tape is checked alone, so no duplicate or shared folder can add a message, and a
        // bad name has to give exactly one.
        const std::vector<std::string> problems = collectionProblems({tape});
        EXPECT_EQ(problems, c.problem.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.problem});
    }
}

TEST(CollectionProblems, ReportsSharedFoldersAndUnusableNamesAndNothingElse) {
    std::vector<CollectionTape> tapes;
    std::string error;
    ASSERT_TRUE(
        readManifestText("tape01.mp4\ntape01.mov\ntape02.mp4\ntape03.avi\ntape01.avi\n"
                         "tape02.mp4\n..mp4\ncollection.json.mp4\ntape04.mov\n",
                         {false, 15.0f}, tapes, error))
        << error;
    const std::vector<std::string> problems = collectionProblems(tapes);
    // Problems of single rows come first, in manifest order, and shared folders last, with all
    // their files in one message. The repeated tape02.mp4 is reported as a duplicate but not also
    // as a shared folder. "..mp4" without its extension leaves ".", which would mean temp/ itself.
    EXPECT_EQ(problems, (std::vector<std::string>{
                            "tape02.mp4 is listed twice",
                            "..mp4 has no usable name for its folder in temp/",
                            "collection.json.mp4 would take the place of the collection's own temp/collection.json",
                            "temp/tape01 would hold the results of tape01.mp4, tape01.mov and tape01.avi",
                        }));
    // Only tape01.mp4 is left. It was part of a clash above but has no problem alone, so the
    // result depends on the whole set passed in.
    tapes.resize(1);
    EXPECT_TRUE(collectionProblems(tapes).empty());
}

}  // namespace
