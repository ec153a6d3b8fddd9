#pragma once
// The index of a collection, <working>/temp/index.html: one row per tape with
// its outcome (failures first), counts, duration and a link to its page, the
// collection's totals, and other orders reachable by links (no script: each
// order is its own table, shown when its link is followed).

#include <filesystem>
#include <string>
#include <vector>

#include "report/tape_folder.h"

inline constexpr const char* INDEX_PAGE_FILE = "index.html";

// The tape folders under working/temp: every folder that holds a run record,
// Corvath's file or an output Irregularity File, ordered by name.
std::vector<std::filesystem::path> collectionTapeFolders(const std::filesystem::path& workingFolder);

// The index page; tapes as read from the folders of collectionTapeFolders.
std::string collectionPageHtml(const std::vector<TapeFolder>& tapes, const std::string& writtenBy);
