#pragma once
// Pictures that an earlier run of the same tape left and the new Irregularity
// Files no longer list. Only names the programs themselves give are touched:
// <n>_<HH-MM-SS-mmm>.jpg in the video scan's folder and
// AudioIrregularity_<HH-MM-SS-mmm>.jpg in Corvath's; anything else a user put
// there stays.

#include <filesystem>

#include <nlohmann/json.hpp>

inline constexpr const char* STALE_PICTURES_REMOVED = "Pictures of an earlier run removed, as no entry lists them: ";

// Removes the regular files with those names in imagesFolder and corvathFolder
// (each only when it is a real folder: a link at its name is not followed)
// whose path is no entry's "ImageURI" in document (the second output file's
// document, already written). Prints STALE_PICTURES_REMOVED with the count on
// standard output when it removed any, and returns the count.
int removeUnlistedPictures(const std::filesystem::path& imagesFolder, const std::filesystem::path& corvathFolder,
                           const nlohmann::json& document);
