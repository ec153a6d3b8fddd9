#pragma once
// A small sample collection (four short 960 x 540 tapes: a splice, a leader at
// 7.5 ips, a turned head, a video cut short) in a fresh test folder, and
// vistrel_batch run on it, in the foreground or in the background.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sample_collection.h"
#include "test_support.h"

namespace batchtest {

std::string batchProgram();

// A copy of the sample collection in a new test folder; seconds per tape. The
// collection is made once (by the samplecollection program, shared through
// testing_support::sharedTestData) for every test that asks for the same
// length, and copied for each.
samplecollection::SampleCollection makeCollection(double seconds = 2.0);

// The arguments of a collection over the manifest with the station's files.
std::vector<std::string> collectionArgs(const samplecollection::SampleCollection& collection,
                                        const std::vector<std::string>& more = {});

// The same without the manifest: every video of the working folder, with the
// configuration's brands and speed.
std::vector<std::string> folderArgs(const samplecollection::SampleCollection& collection,
                                    const std::vector<std::string>& more = {});

// Runs vistrel_batch from the station's run/ folder.
testing_support::ProgramResult runBatch(const samplecollection::SampleCollection& collection,
                                        const std::vector<std::string>& args);

// Starts vistrel_batch from the station's run/ folder in the background, its
// output going to outputFile; returns its id.
pid_t startBatch(const samplecollection::SampleCollection& collection, const std::vector<std::string>& args,
                 const std::filesystem::path& outputFile);

// Waits for a background program; its exit status, or -1 when a signal ended it.
int waitFor(pid_t pid);

// The ids of running vistrel processes whose command line names this
// collection's working folder (every run the collection started), and of
// the one that analyses the tape of this name (-1 when none does).
std::vector<pid_t> runsOf(const samplecollection::SampleCollection& collection, const std::string& tape = "");
pid_t runOf(const samplecollection::SampleCollection& collection, const std::string& tape);

// Polls until predicate holds or timeoutMs pass; returns whether it held.
bool waitUntil(const std::function<bool()>& predicate, int timeoutMs);

// The per-video folder name of a sample tape (its file name without the extension).
std::string tapeName(const samplecollection::SampleCollectionTape& tape);

// The tape's output folder and run record (empty when none).
std::filesystem::path outputOf(const samplecollection::SampleCollection& collection, const std::string& tape);
nlohmann::json recordOf(const samplecollection::SampleCollection& collection, const std::string& tape);

// Whether a run wrote the tape's record again: stampRecord gives the record file
// an old modification time that only a new write changes (an inode can be
// handed back by the file system, a time in whole seconds can repeat).
void stampRecord(const samplecollection::SampleCollection& collection, const std::string& tape);
bool recordRewritten(const samplecollection::SampleCollection& collection, const std::string& tape);

// The folders of the collection commands that ran GNU parallel
// (temp/collection_parallel/<time>-<pid>/), oldest first.
std::vector<std::filesystem::path> batchFolders(const samplecollection::SampleCollection& collection);

// temp/collection.json, and its rows by tape name.
nlohmann::json summaryOf(const samplecollection::SampleCollection& collection);
std::map<std::string, nlohmann::json> summaryRows(const samplecollection::SampleCollection& collection);

}  // namespace batchtest
