#pragma once
// The index of a collection, <working>/temp/index.html: one row per tape with
// its outcome (failures first), counts, duration and a link to its page, the
// collection's totals, and other orders reachable by links (no script: each
// order is its own table, shown when its link is followed).

#include <filesystem>
#include <string>
#include <vector>

#include "report/tape_folder.h"

// The tape folders under working/temp: every folder that holds a run record,
// Corvath's file or an output Irregularity File, ordered by name.
std::vector<std::filesystem::path> collectionTapeFolders(const std::filesystem::path& workingFolder);

// The collection's tapes, read. When working/temp/collection.json (written by
// vistrel_batch) lists tapes, they are the collection: a tape without a run
// record takes its outcome and problem from there, and one without a folder
// is listed all the same. Otherwise every folder of collectionTapeFolders.
std::vector<TapeFolder> readCollection(const std::filesystem::path& workingFolder);

// A file of the video folder that the collection did not analyse, as
// collection.json's "NotAnalysed" lists it.
struct NotAnalysedEntry {
    std::string file;
    std::string reason;
};
std::vector<NotAnalysedEntry> readNotAnalysed(const std::filesystem::path& workingFolder);

// The index page; tapes as read from the folders of collectionTapeFolders.
// The files not analysed are listed after the totals.
std::string collectionPageHtml(const std::vector<TapeFolder>& tapes, const std::string& writtenBy,
                               const std::vector<NotAnalysedEntry>& notAnalysed = {});
